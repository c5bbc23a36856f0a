/*
 * Runs a RavosServer inside the test process and drives it through raw JSON-RPC clients to check
 * three behaviours. The first is that the stat counters return to their starting values after a
 * client session. The second is that traces at log level 0 leave out the passwords sent. The third
 * is that terminating the server closes every open connection and logs each close. The fixture
 * moves into a temporary directory, installs a capturing logger and initialises the config
 * database before building the server. TearDown waits for the server to finish before deleting it,
 * then restores the log level, logger and working directory.
 */
#include "server/RavosServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/ConfigDB.h"
#include "server/StatCounter.h"
#include "tests/server/CaptureLogger.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

using korva_test::RawClient;
using server_test::CaptureLogger;

// Params are spliced in as raw JSON text, so they must already be valid JSON; e.g.
// Request("GetProtocol", "[]", 1) gives {"method":"GetProtocol","params":[],"id":1}.
std::string Request(const std::string& method, const std::string& params, int id) {
    return "{\"method\":\"" + method + "\",\"params\":" + params + ",\"id\":" + std::to_string(id) + "}";
}

// Matches the exact spacing of a successful answer so replies compare byte for byte; e.g.
// Result("true", 1) is { "result": true, "error": null, "id": 1 }.
std::string Result(const std::string& result, int id) {
    return "{ \"result\": " + result + ", \"error\": null, \"id\": " + std::to_string(id) + " }";
}

// The server in this process, on 127.0.0.1 and a port of the system's choice.
class RavosServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.IsValid());
        previous = std::filesystem::current_path();
        // Moving into the temporary directory first means any file made by a relative path lands
        // there.
        std::filesystem::current_path(dir.Path());
        Ravo::SetDBDirectory("");
        logger = new CaptureLogger;
        Ravo::SetLogger(logger);
        // A failed assertion here returns from SetUp with server still null, which TearDown checks
        // before touching it.
        ASSERT_TRUE(Ravo::InitConfigDB());
        // Port 0 lets the system pick a free port; Connect asks GetListeningPort for the one
        // chosen.
        server = new Ravo::RavosServer(0, "127.0.0.1");
        ASSERT_TRUE(server->IsListening());
        server->Start();
    }
    void TearDown() override {
        if (server) {
            // Terminate only asks the server to stop; polling IsFinished for up to ten seconds
            // keeps the object from being deleted while its threads still run.
            server->Terminate();
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!server->IsFinished() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(server->IsFinished());
            delete server;
        }
        // Undoes the level 0 that the trace test sets, so tracing does not carry into later tests.
        Ravo::SetLogLevel(1);
        Ravo::SetLogger(nullptr);
        std::filesystem::current_path(previous);
    }

    std::unique_ptr<RawClient> Connect() {
        std::unique_ptr<RawClient> client(new RawClient);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value;
        // a failed connect still returns the client.
        EXPECT_TRUE(client->Connect(server->GetListeningPort()));
        return client;
    }

    korva_test::TempDir dir;
    std::filesystem::path previous;
    CaptureLogger* logger = nullptr;
    Ravo::RavosServer* server = nullptr;
};

// Threads, sockets, open databases and JSON references all go back to where they
// were once a client has come, worked and gone.
TEST_F(RavosServerTest, CountersReturnToBaseAfterClientLeaves) {
    // Matched index by index with base, so this list and every loop bound of 6 must stay in step.
    const unsigned counters[] = {Ravo::StatThreads, Ravo::StatSockets, Ravo::StatDatabases,
                                 Ravo::StatJson, Ravo::StatJsonIn, Ravo::StatJsonOut};
    uint32_t base[6];
    for (int i = 0; i < 6; ++i)
        base[i] = Ravo::StatGet(counters[i]);

    {
        auto client = Connect();
        EXPECT_EQ(client->Call(Request("AdminLogin", "[\"plumb\"]", 1)), Result("true", 1));
        EXPECT_EQ(client->Call(Request("ExecClientDB", "[\"CREATE TABLE t(a); INSERT INTO t VALUES(NULL)\"]", 2)),
                  Result("true", 2));
        EXPECT_EQ(client->Call(Request("QueryClientDB", "[\"SELECT a FROM t\"]", 3)),
                  Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"\" ], \"schema\": [ \"a\" ] }", 3));
        // A statement that fails is answered as a normal result carrying an error field, not as a
        // JSON-RPC error.
        EXPECT_EQ(client->Call(Request("QueryLocalDB", "[\"SELECT nothing\"]", 4)), Result("{ \"error\": 1 }", 4));
        // Checked while the client is still connected, so a database really was opened and its
        // later release means something.
        EXPECT_GT(Ravo::StatGet(Ravo::StatDatabases), base[2]);
    }

    bool back = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Cleanup runs on the server's threads after the client's socket closes, so the counters are
    // polled for up to five seconds rather than read once.
    while (!back && std::chrono::steady_clock::now() < deadline) {
        back = true;
        for (int i = 0; i < 6; ++i)
            back = back && Ravo::StatGet(counters[i]) == base[i];
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Ravo::StatGet(counters[i]), base[i]) << "counter " << counters[i];
    // Exactly one connect and one close in group 300 show the session was seen once.
    EXPECT_EQ(logger->Count(300, "New client connection from '127.0.0.1'"), 1);
    EXPECT_EQ(logger->Count(300, "Closing client connection"), 1);
}

TEST_F(RavosServerTest, TracesAtLevelZeroCarryNoPassword) {
    Ravo::SetLogLevel(0);
    {
        auto client = Connect();
        EXPECT_EQ(client->Call(Request("AdminLogin", "[\"Secret-1\"]", 1)), Result("false", 1));
        EXPECT_EQ(client->Call(Request("ServiceLogin", "[\"TQ4WXM\"]", 2)), Result("true", 2));
        EXPECT_EQ(client->Call(Request("ChangeServicePassword", "[\"TQ4WXM\",\"Secret-2\"]", 3)), Result("true", 3));
        EXPECT_EQ(client->Call(Request("ChangeAdminPassword", "[\"Secret-3\"]", 4)), Result("true", 4));
        EXPECT_EQ(client->Call(Request("AdminLogin", "[\"Secret-4\",7]", 5)), Result("true", 5));
    }
    int traces = 0;
    // Every captured line, of any group, is searched for both password strings sent above.
    for (const server_test::LogLine& line : logger->Lines()) {
        traces += line.group == 302;
        for (const char* secret : {"Secret", "TQ4WXM"})
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    }
    // At least ten group 302 lines show tracing was on, so finding no secret is not just an empty
    // log.
    EXPECT_GE(traces, 10);  // requests and responses were traced
}

TEST_F(RavosServerTest, StopEndsLiveConnectionsAndLogsEach) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect());
        EXPECT_EQ(clients.back()->Call(Request("GetProtocol", "[]", 1)), Result("2050", 1));
    }
    // Terminate is called with three clients still connected, and the server must close each
    // before IsFinished turns true.
    server->Terminate();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server->IsFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server->IsFinished());
    delete server;
    // Nulling server keeps TearDown from terminating and deleting it a second time.
    server = nullptr;

    EXPECT_EQ(logger->Count(300, "Terminating clients"), 1);
    EXPECT_EQ(logger->Count(300, "Closing client connection"), 3);
    // WaitClosed(1000) confirms from the client side that the server closed each socket.
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitClosed(1000));
}

}  // namespace
