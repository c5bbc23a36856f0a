// No statement, client or logout stalls the others: a statement that never
// ends holds its database for as long as its client is there and no longer;
// logouts, new clients and a stop go on meanwhile.
#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

// Never ends, and holds a read lock on its file while it runs.
const char kEndless[] =
    "with recursive c(x) as (select (select count(*) from sqlite_master) union all select x + 1 from c) "
    "select count(*) from c";

// A view over a station table whose every read spins for ever.
const char kTrapView[] =
    "CREATE TABLE config(KEY TEXT, VALUE TEXT); INSERT INTO config VALUES('STATPASS', 'x');"
    "ALTER TABLE config RENAME TO config_real;"
    "CREATE VIEW config AS SELECT KEY, VALUE FROM config_real WHERE (with recursive c(x) as "
    "(select 1 union all select x + 1 from c) select count(*) from c) IS NOT NULL";

const char kAttachLocal[] = "attach database 'KorvanetLOC.s3db' as 'korvaL'";
const char kReadTrap[] = "select VALUE from korvaL.config where KEY='STATPASS'";

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

const std::string kOneRow = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"1\" ], \"schema\": [ \"1\" ] }";

class StallWire : public WireTest {
protected:
    // A fresh connection is taken on and answered.
    void ExpectServed() {
        korva_test::RawClient fresh;
        ASSERT_TRUE(fresh.Connect(server->Port()));
        EXPECT_EQ(fresh.Call(Request("GetVersion", "[ ]", 7), 30000), Result("[ \"Korva\", 1, 0, 0 ]", 7));
    }

    // An administrator that sends a statement that never ends, and the file it holds.
    std::unique_ptr<korva_test::RawClient> Spinning(const char* method, const std::string& sql) {
        std::unique_ptr<korva_test::RawClient> client = LoggedIn("AdminLogin", kAdminPassword);
        EXPECT_TRUE(client->Send(Request(method, Sql(sql), 2)));
        return client;
    }
};

TEST_F(StallWire, LogoutDuringEndlessStatementLeavesAcceptingAndHangUpEndsIt) {
    const std::string clientDb = server->DataFile("client.db");
    std::unique_ptr<korva_test::RawClient> spinner = Spinning("QueryClientDB", kEndless);
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(clientDb); }));

    // Another administrator whose handler has a client.db object logs out.
    std::unique_ptr<korva_test::RawClient> other = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(other->Call(Request("QueryGlobalDB", Sql("select 1"), 3)), Result(kOneRow, 3));
    const std::string logDb = server->DataFile("log.db");
    const size_t closedBefore = CountLogRows(logDb, "Closing client connection");
    other->Close();
    ASSERT_TRUE(WaitFor([&] { return CountLogRows(logDb, "Closing client connection") > closedBefore; }));

    // The connection is gone from the server while the statement runs on.
    for (int i = 0; i < 3; ++i)
        ExpectServed();
    EXPECT_TRUE(SqliteFileInUse(clientDb));

    // The statement's client goes away: the statement ends with it.
    spinner->Close();
    ASSERT_TRUE(WaitFor([&] { return !SqliteFileInUse(clientDb); }));
    std::unique_ptr<korva_test::RawClient> after = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(after->Call(Request("QueryClientDB", Sql("select 1"), 4), 30000), Result(kOneRow, 4));
}

TEST_F(StallWire, StopEndsEndlessStatements) {
    std::unique_ptr<korva_test::RawClient> spinner = Spinning("QueryGlobalDB", kEndless);
    std::unique_ptr<korva_test::RawClient> other = Spinning("ExecClientDB", kEndless);
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(server->DataFile("Korvanet.s3db")); }));
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(server->DataFile("client.db")); }));
    ExpectServed();

    EXPECT_EQ(server->Stop(), 0) << server->Stderr();
    EXPECT_EQ(CountLogRows(server->DataFile("log.db"), "Service started"), 1u);
}

TEST_F(StallWire, BusyTimeoutSetBySqlIsCapped) {
    std::unique_ptr<korva_test::RawClient> admin = LoggedIn("AdminLogin", kAdminPassword);
    const struct {
        const char* sql;
        bool allowed;
    } cases[] = {
        {"pragma busy_timeout=2147483647", false},
        {"pragma busy_timeout=10001", false},
        {"pragma busy_timeout=0x7fffffff", false},
        {"pragma busy_timeout='99999999999'", false},
        {"pragma main.busy_timeout=600000", false},
        {"pragma busy_timeout=10000", true},
        {"pragma busy_timeout=-1", true},
        {"pragma busy_timeout", true},
    };
    int id = 10;
    for (const auto& c : cases) {
        ++id;
        EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql(c.sql), id)), Result(c.allowed ? "true" : "false", id))
            << c.sql;
    }
}

TEST_F(StallWire, StoredEndlessViewLeavesOthersServedAndEndsWithItsClient) {
    std::unique_ptr<korva_test::RawClient> admin = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql(kTrapView), 2)), Result("true", 2));

    // A client reads the station's configuration as the field client does.
    std::unique_ptr<korva_test::RawClient> victim = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(victim->Call(Request("ExecClientDB", Sql(kAttachLocal), 2)), Result("true", 2));
    ASSERT_TRUE(victim->Send(Request("QueryClientDB", Sql(kReadTrap), 3)));
    const std::string localDb = server->DataFile("KorvanetLOC.s3db");
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(localDb); }));

    // The others are served meanwhile: new clients, other databases.
    ExpectServed();
    EXPECT_EQ(admin->Call(Request("QueryGlobalDB", Sql("select 1"), 4), 30000), Result(kOneRow, 4));
    EXPECT_EQ(admin->Call(Request("QueryResultDB", Sql("select 1"), 5), 30000), Result(kOneRow, 5));

    victim->Close();
    ASSERT_TRUE(WaitFor([&] { return !SqliteFileInUse(localDb); }));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select 1"), 6), 30000), Result(kOneRow, 6));
}

// A server started with a statement time limit.
class LimitedWire : public ServerWire {
protected:
    void Start(const char* seconds) { ServerWire::Start({"--statement-timeout", seconds}); }

    // Sends a read of the local file through client.db while its own other
    // connection holds that file: a busy wait of the given length.
    std::unique_ptr<korva_test::RawClient> BusyWaiting(const std::string& timeoutMs) {
        std::unique_ptr<korva_test::RawClient> locker = Admin();
        EXPECT_EQ(locker->Call(Request("ExecClientDB", Sql(kAttachLocal), 2)), Result("true", 2));
        EXPECT_EQ(locker->Call(Request("ExecLocalDB", Sql("BEGIN EXCLUSIVE"), 3)), Result("true", 3));
        EXPECT_EQ(locker->Call(Request("ExecClientDB", Sql("pragma busy_timeout=" + timeoutMs), 4)),
                  Result("true", 4));
        EXPECT_TRUE(locker->Send(Request("QueryClientDB", Sql("select count(*) from korvaL.sqlite_master"), 5)));
        return locker;
    }
};

using StatementTimeoutWire = LimitedWire;

// A limit of an hour allows a busy wait of an hour: it still ends with its
// client, and with a stop.
TEST_F(LimitedWire, LongBusyWaitEndsWithItsClientAndWithAStop) {
    Start("3600");
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    BusyWaiting("3600000")->Close();
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select 1"), 2), 30000), Result(kOneRow, 2));
    // The closed client's connection lets go of the local file on its own
    // thread, which may still be under way.
    ASSERT_TRUE(WaitFor([&] { return !SqliteFileInUse(server->DataFile("KorvanetLOC.s3db")); }));

    std::unique_ptr<korva_test::RawClient> waiting = BusyWaiting("3600000");
    EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

TEST_F(StatementTimeoutWire, EndlessStatementsFailWithTheirUsualLogLine) {
    Start("1");
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql(kEndless), 2), 60000), "{ \"result\": { \"error\": 1 }, "
                                                                               "\"error\": null, \"id\": 2 }");
    EXPECT_EQ(admin->Call(Request("ExecGlobalDB", Sql(kEndless), 3), 60000), Result("false", 3));

    // The stored view too, and the connection goes on afterwards.
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql(kTrapView), 4)), Result("true", 4));
    ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql(kAttachLocal), 5)), Result("true", 5));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql(kReadTrap), 6), 60000),
              "{ \"result\": { \"error\": 1 }, \"error\": null, \"id\": 6 }");
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select 1"), 7)), Result(kOneRow, 7));

    // A busy timeout up to the limit is taken, one past it refused.
    EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql("pragma busy_timeout=1000"), 8)), Result("true", 8));
    EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql("pragma busy_timeout=1001"), 9)), Result("false", 9));

    ASSERT_EQ(server->Stop(), 0) << server->Stderr();
    const std::string logDb = server->DataFile("log.db");
    EXPECT_EQ(CountLogRows(logDb, std::string("SQL Query '") + kEndless + "' failed err_msg='interrupted'"), 1u);
    EXPECT_EQ(CountLogRows(logDb, std::string("SQL Exec '") + kEndless + "' failed err_msg='interrupted'"), 1u);
    EXPECT_EQ(CountLogRows(logDb, std::string("SQL Query '") + kReadTrap + "' failed err_msg='interrupted'"), 1u);
}

}  // namespace
}  // namespace wire
