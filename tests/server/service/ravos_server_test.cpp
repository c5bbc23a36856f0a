/*
 * Runs a RavosServer inside the test process on a port of the system's choice and talks to it
 * through RawClient, comparing the exact text of each reply. The fixture opens the config database
 * before creating the server and then starts it. TearDown terminates the server, waits up to a
 * timeout for it to finish, deletes it and restores log level 1. The tests check that counters
 * return to base after a client leaves, that level-0 traces hold no password arguments, and that a
 * stop closes live, idle and blocked connections and logs each close.
 */
#include "server/service/RavosServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/db/ConfigDB.h"
#include "server/base/StatCounter.h"
#include "tests/server/db/db_test_util.h"
#include "tests/support/Poll.h"
#include "tests/support/ServerProcess.h"

namespace {

using korva_test::RawClient;
using korva_test::WaitFor;

// Builds the request text: Request("GetProtocol", "[]", 1) gives
// {"method":"GetProtocol","params":[],"id":1}, with params spliced in as raw JSON.
std::string Request(const std::string& method, const std::string& params, int id) {
    return "{\"method\":\"" + method + "\",\"params\":" + params + ",\"id\":" + std::to_string(id) + "}";
}

// The reply text expected back, in the serialiser's spacing, with error always null.
std::string Result(const std::string& result, int id) {
    return "{ \"result\": " + result + ", \"error\": null, \"id\": " + std::to_string(id) + " }";
}

// The server in this process, on 127.0.0.1 and a port of the system's choice.
class RavosServerTest : public korva_test::DbDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbDirTest::SetUp());
        // The config database must be open before the server is built.
        ASSERT_TRUE(Ravo::InitConfigDB());
        // Port 0 lets the system choose a port; GetListeningPort reports which one.
        server = new Ravo::RavosServer(0, "127.0.0.1");
        ASSERT_TRUE(server->IsListening());
        server->Start();
    }
    void TearDown() override {
        // A test that stopped the server itself has already nulled the pointer, so the server is
        // stopped only once.
        if (server) {
            ASSERT_NO_FATAL_FAILURE(StopServer(std::chrono::seconds(10)));
        }
        Ravo::SetLogLevel(1);
        DbDirTest::TearDown();
    }

    void StopServer(std::chrono::milliseconds timeout) {
        server->Terminate();
        // Terminate only asks the server to stop; its thread may still be ending, so the delete
        // waits for IsFinished.
        ASSERT_TRUE(WaitFor([this] { return server->IsFinished(); }, timeout));
        delete server;
        server = nullptr;
    }

    std::unique_ptr<RawClient> Connect() {
        std::unique_ptr<RawClient> client(new RawClient);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(client->Connect(server->GetListeningPort()));
        return client;
    }

    Ravo::RavosServer* server = nullptr;
};

// Threads, sockets, open databases and JSON references all go back to where they
// were once a client has come, worked and gone.
TEST_F(RavosServerTest, CountersReturnToBaseAfterClientLeaves) {
    const unsigned counters[] = {Ravo::StatThreads, Ravo::StatSockets, Ravo::StatDatabases,
                                 Ravo::StatJson, Ravo::StatJsonIn, Ravo::StatJsonOut};
    // One base value for each entry in counters, in the same order.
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
        EXPECT_EQ(client->Call(Request("QueryLocalDB", "[\"SELECT nothing\"]", 4)), Result("{ \"error\": 1 }", 4));
        // Checked while the client is still connected, to show that its work opened a database.
        EXPECT_GT(Ravo::StatGet(Ravo::StatDatabases), base[2]);
    }

    // The connection ends on its own thread after the socket closes, so the counters are polled
    // for a while before the final checks report any that differ.
    WaitFor([&] {
        for (int i = 0; i < 6; ++i)
            if (Ravo::StatGet(counters[i]) != base[i])
                return false;
        return true;
    });
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Ravo::StatGet(counters[i]), base[i]) << "counter " << counters[i];
    EXPECT_EQ(log->Count(300, "New client connection from '127.0.0.1'"), 1);
    EXPECT_EQ(log->Count(300, "Closing client connection"), 1);
}

TEST_F(RavosServerTest, TracesAtLevelZeroCarryNoPassword) {
    // Level 0 turns on the group 302 traces of requests and responses that are searched below.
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
    for (const korva_test::LogLine& line : log->Lines()) {
        // Only group 302 lines count as traces, but every line of any group is searched for the
        // secrets.
        traces += line.group == 302;
        for (const char* secret : {"Secret", "TQ4WXM"})
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }
    EXPECT_GE(traces, 10);  // requests and responses were traced
}

TEST_F(RavosServerTest, StopEndsLiveConnectionsAndLogsEach) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect());
        EXPECT_EQ(clients.back()->Call(Request("GetProtocol", "[]", 1)), Result("2050", 1));
    }
    // Stopping with three connections open must log the termination once and one close for each
    // client.
    ASSERT_NO_FATAL_FAILURE(StopServer(std::chrono::seconds(5)));

    EXPECT_EQ(log->Count(300, "Terminating clients"), 1);
    EXPECT_EQ(log->Count(300, "Closing client connection"), 3);
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitClosed(1000));
}

// A connection blocked in sending to a client that reads nothing, and one that
// sleeps with nothing to read, both end when the server stops.
TEST_F(RavosServerTest, StopEndsABlockedSenderAndAnIdleConnection) {
    auto idle = Connect();
    EXPECT_EQ(idle->Call(Request("GetProtocol", "[]", 1)), Result("2050", 1));
    auto stalled = Connect();
    EXPECT_EQ(stalled->Call(Request("AdminLogin", "[\"plumb\"]", 1)), Result("true", 1));
    std::string requests;
    for (int id = 2; id < 40; ++id)
        requests += Request("QueryClientDB", "[\"SELECT hex(zeroblob(500000))\"]", id);
    ASSERT_TRUE(stalled->Send(requests));
    // 38 MB of answers fill the socket buffers long before this: the
    // connection's thread is then in Send.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    ASSERT_NO_FATAL_FAILURE(StopServer(std::chrono::seconds(10)));
    // Two closes: one for the idle client and one for the stalled one.
    EXPECT_EQ(log->Count(300, "Closing client connection"), 2);
    EXPECT_TRUE(idle->WaitClosed(1000));
}

}  // namespace
