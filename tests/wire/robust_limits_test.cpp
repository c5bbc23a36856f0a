// Connections that would hold the server's descriptors or memory: not logged
// in in time, silent for long, sending a large unfinished request before a
// login, or one past the connection cap; and the open-file limit raised.
#include "tests/wire/WireFixture.h"

#include <fstream>
#include <sstream>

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
