// Connections that would hold the server's descriptors or memory: not logged
// in in time, silent for long, sending a large unfinished request before a
// login, or one past the connection cap; and the open-file limit raised.
#include "tests/wire/WireFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace wire {
namespace {

const std::string kVersion = "[ \"Korva\", 1, 0, 0 ]";

class LimitsWire : public ServerWire {};

TEST_F(LimitsWire, LoginTimeoutClosesOnlyTheConnectionsNotLoggedIn) {
    Start({"--login-timeout", "1"});
    auto admin = LoggedIn("AdminLogin", kAdminPassword);
    auto service = LoggedIn("ServiceLogin", kServicePassword);
    auto asking = Connect();
    EXPECT_EQ(asking->Call(Request("GetVersion", "[ ]", 2)), Result(kVersion, 2));
    auto wrong = Connect();
    EXPECT_EQ(wrong->Call(Request("AdminLogin", "[ \"nope\" ]", 3)), Result("false", 3));
    auto silent = Connect();

    EXPECT_TRUE(asking->WaitClosed(30000));
    EXPECT_TRUE(wrong->WaitClosed(30000));
    EXPECT_TRUE(silent->WaitClosed(30000));
    EXPECT_EQ(admin->Call(Request("GetProtocol", "[ ]", 4)), Result("2050", 4));
    EXPECT_EQ(service->Call(Request("GetProtocol", "[ ]", 5)), Result("2050", 5));
    EXPECT_TRUE(WaitFor([&] { return LogRows("Client connection login time-out") == 3; }));
}

TEST_F(LimitsWire, IdleTimeoutClosesASilentConnectionEvenLoggedIn) {
    Start({"--idle-timeout", "1"});
    auto admin = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_TRUE(admin->WaitClosed(30000));
    EXPECT_TRUE(WaitFor([&] { return LogRows("Client connection idle time-out") == 1; }));
    // The server goes on.
    auto fresh = Connect();
    EXPECT_EQ(fresh->Call(Request("GetVersion", "[ ]", 2)), Result(kVersion, 2));
}

// A connection in use is never idle, however long it lives.
TEST_F(LimitsWire, IdleTimeoutSparesAConnectionInUse) {
    Start({"--idle-timeout", "1"});
    auto client = Connect();
    const auto start = std::chrono::steady_clock::now();
    for (int id = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(3); ++id) {
        ASSERT_EQ(client->Call(Request("GetProtocol", "[ ]", id)), Result("2050", id)) << "request " << id;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    EXPECT_EQ(LogRows("Client connection idle time-out"), 0u);
}

// A client on a plain socket with a small receive buffer: what it does not
// read stays in the server's send queue.
class PlainClient {
public:
    PlainClient(int port, int receiveBuffer) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PlainClient() { ::close(fd); }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool Connected() const { return connected; }
    // Sends until all is gone, the connection fails, or the socket has taken
    // nothing for a while (the server no longer reads). The bytes sent.
    size_t Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 500) == 0)
                break;
        }
        return sent;
    }
    // What has come, up to most bytes, once at least one has; "" when the
    // connection has ended.
    std::string Read(size_t most) {
        std::string buffer(most, '\0');
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return "";
        const ssize_t n = recv(fd, &buffer[0], most, 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }
    // Reads one whole answer of a plain request (no braces inside strings).
    std::string ReadAnswer() {
        std::string answer;
        int depth = 0;
        do {
            const std::string piece = Read(1);
            if (piece.empty())
                return answer;
            answer += piece;
            depth += piece[0] == '{' ? 1 : piece[0] == '}' ? -1 : 0;
        } while (depth > 0);
        return answer;
    }

private:
    int fd;
    bool connected = false;
};

// Not logged in in time: closed, even while the answers it asked for stick
// in the send because it reads none of them.
TEST_F(LimitsWire, LoginTimeoutClosesAConnectionThatReadsNoAnswer) {
    Start({"--login-timeout", "2"});
    PlainClient client(server->Port(), 4096);
    ASSERT_TRUE(client.Connected());
    // Each answer carries its 60 KB id back: 12 MB in all, far more than the
    // socket buffers hold.
    const std::string request =
        "{\"method\":\"GetProtocol\",\"params\":[],\"id\":" + Quote(std::string(60000, 'i')) + "}";
    std::string requests;
    for (int i = 0; i < 200; ++i)
        requests += request;
    client.Send(requests);
    // The row first: the log's own thread may write it after the connection
    // has gone, and before the server has taken the connection there is none
    // to see either.
    EXPECT_TRUE(WaitFor([&] { return LogRows("Client connection login time-out") == 1; }, 60000));
    EXPECT_TRUE(WaitFor([&] { return NoConnection(server->Pid()); }, 60000));
}

// Logged in, with idle time-out: an answer that does not move for that long
// is idle, one the client takes slowly but steadily is not.
TEST_F(LimitsWire, IdleTimeoutClosesAConnectionThatReadsNoAnswerAndSparesASlowReader) {
    Start({"--idle-timeout", "1"});
    const std::string login = Request("AdminLogin", "[ \"plumb\" ]", 1);
    // 100,000 cells of 100 bytes: about 10 MB, far more than the server's
    // send queue holds.
    const std::string query =
        Request("QueryClientDB",
                "[ " + Quote("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 100000) "
                             "SELECT printf('%0100d', x) FROM n") + " ]",
                2);
    // Small receive buffers: each read of the reader opens the window at
    // once, as the small segments of a real network would (loopback's are
    // 64 KB, which a slow reader would free only every few seconds).
    auto logInAndAsk = [&](PlainClient& c) {
        ASSERT_TRUE(c.Connected());
        ASSERT_EQ(c.Send(login), login.size());
        ASSERT_EQ(c.ReadAnswer(), Result("true", 1));
        ASSERT_EQ(c.Send(query), query.size());
    };

    // Alone, so the row is its own: the server closes it, though the test
    // still holds its end.
    PlainClient stalled(server->Port(), 4096);
    logInAndAsk(stalled);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitFor([&] { return LogRows("Client connection idle time-out") == 1; }, 60000));
    EXPECT_TRUE(WaitFor([&] { return NoConnection(server->Pid()); }, 60000));

    std::unique_ptr<PlainClient> reader(new PlainClient(server->Port(), 4096));
    logInAndAsk(*reader);
    ASSERT_FALSE(HasFatalFailure());
    const std::string head = "{ \"result\": { \"nrows\": 100000, \"ncols\": 1, \"data\": [ ";
    const std::string tail = " ], \"schema\": [ \"printf('%0100d', x)\" ] }, \"error\": null, \"id\": 2 }";
    const size_t size = head.size() + 100000 * 102 + 99999 * 2 + tail.size();
    // From its first byte, 2 KB every 100 ms for five idle periods: the send
    // queue, far larger than a second of this, has no room all the while, so
    // the socket takes none of the answer; only the bytes the client takes
    // from the queue show that it moves.
    std::string answer = reader->Read(2048);
    const auto slowFrom = std::chrono::steady_clock::now();
    while (!answer.empty() && std::chrono::steady_clock::now() - slowFrom < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string piece = reader->Read(2048);
        if (piece.empty())
            break;  // ended
        answer += piece;
    }
    // Then the rest as fast as it comes.
    while (answer.size() < size) {
        const std::string piece = reader->Read(65536);
        if (piece.empty())
            break;  // ended
        answer += piece;
    }
    ASSERT_EQ(answer.size(), size);
    EXPECT_EQ(answer.compare(0, head.size(), head), 0) << answer.substr(0, 200);
    EXPECT_EQ(answer.compare(size - tail.size(), tail.size(), tail), 0) << answer.substr(size - 200);
    reader.reset();
    EXPECT_TRUE(WaitFor([&] { return NoConnection(server->Pid()); }, 60000));
}

// Before a login a request may not grow past 64 KB; after it the usual limit
// of 1,024,000 bytes stands.
TEST_F(LimitsWire, UnfinishedRequestIsCappedAt64KBUntilLogin) {
    Start({});
    const std::string head = "{ \"method\": \"GetVersion\", \"params\": [ \"";
    const std::string tail = "\" ], \"id\": 2 }";
    const struct {
        const char* name;
        bool login;
        size_t size;  // of the whole request
        bool answered;
    } cases[] = {
        {"at the cap before login", false, 64 * 1024, true},
        {"one past the cap before login", false, 64 * 1024 + 1, false},
        {"large after login", true, 1000000, true},
    };
    for (const auto& c : cases) {
        auto client = c.login ? LoggedIn("AdminLogin", kAdminPassword) : Connect();
        const std::string request = head + std::string(c.size - head.size() - tail.size(), 'x') + tail;
        client->Send(request);
        if (c.answered)
            EXPECT_EQ(client->ReadObject(30000), Result(kVersion, 2)) << c.name;
        else
            EXPECT_TRUE(client->WaitClosed(30000)) << c.name;
    }
}

TEST_F(LimitsWire, ConnectionsPastTheCapAreClosedWithOneLineABurst) {
    Start({"--max-connections", "2"});
    const std::string line = "Too many client connections (2): closing new ones";
    auto first = Connect();
    EXPECT_EQ(first->Call(Request("GetVersion", "[ ]", 2)), Result(kVersion, 2));
    auto second = Connect();
    EXPECT_EQ(second->Call(Request("GetVersion", "[ ]", 2)), Result(kVersion, 2));

    for (int burst = 1; burst <= 2; ++burst) {
        for (int i = 0; i < 3; ++i) {
            auto extra = Connect();
            EXPECT_TRUE(extra->WaitClosed(30000));
        }
        EXPECT_TRUE(WaitFor([&] { return LogRows(line) == static_cast<size_t>(burst); })) << burst;
        // The ones it has are served; one that leaves makes room.
        EXPECT_EQ(second->Call(Request("GetProtocol", "[ ]", 3)), Result("2050", 3));
        first->Close();
        EXPECT_TRUE(WaitFor([&] {
            first = Connect();
            return first->Call(Request("GetVersion", "[ ]", 4), 5000) == Result(kVersion, 4);
        }));
    }
    EXPECT_EQ(LogRows(line), 2u);
}

long long SoftOpenFileLimit(long long pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            long long soft = -1;
            fields >> soft;
            return soft;
        }
    }
    return -1;
}

// Each connection costs descriptors: a low soft limit would lock clients out
// long before the hard one.
TEST(OpenFileLimitWire, SoftLimitIsRaisedToTheHardOne) {
    korva_test::ServerProcess server(KORVA3SERVER_BIN);
    server.SetLauncher({"prlimit", "--nofile=64:4096"});
    ASSERT_TRUE(server.Start()) << server.Error();
    EXPECT_EQ(SoftOpenFileLimit(server.Pid()), 4096);

    std::vector<std::unique_ptr<korva_test::RawClient>> idle;
    for (int i = 0; i < 80; ++i) {
        idle.emplace_back(new korva_test::RawClient);
        ASSERT_TRUE(idle.back()->Connect(server.Port()));
        ASSERT_EQ(idle.back()->Call(Request("GetProtocol", "[ ]", i)), Result("2050", i)) << i;
    }
    korva_test::RawClient fresh;
    ASSERT_TRUE(fresh.Connect(server.Port()));
    EXPECT_EQ(fresh.Call(Request("GetVersion", "[ ]", 1)), Result(kVersion, 1));
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

}  // namespace
}  // namespace wire
