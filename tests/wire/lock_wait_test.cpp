// A statement that waits for its database's lock belongs to its request, as a
// running one does: its client leaving, a stop and the statement time limit
// end the wait, with the usual log line; a statement whose client has gone
// never starts, and its connection goes at once.
#include <sqlite3.h>

#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

// Never ends by itself, and holds a read lock on its file while it runs.
const char kEndless[] =
    "with recursive c(x) as (select (select count(*) from sqlite_master) union all select x + 1 from c) "
    "select count(*) from c";

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

std::string OneCell(const std::string& cell) {
    return "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + cell + "\" ], \"schema\": [ \"n\" ] }";
}

// A count read straight from a file of the data folder, the server stopped
// or not.
long long CountInFile(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, ("select count(*) from " + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
}

// Threads of the process.
long long Threads(long long pid) {
    long long n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

class LockWaitWire : public ServerWire {
protected:
    // Tables for the waiting writes: t in client.db, a marker table in the
    // local file.
    void MakeTables() {
        admin = Admin();
        ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
        ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql("create table marker(n)"), 3)), Result("true", 3));
    }

    // A client that runs an endless read of client.db, once it holds the file.
    std::unique_ptr<korva_test::RawClient> LongRead() {
        std::unique_ptr<korva_test::RawClient> spinner = Admin();
        EXPECT_TRUE(spinner->Send(Request("QueryClientDB", Sql(kEndless), 2)));
        EXPECT_TRUE(WaitFor([&] { return SqliteFileInUse(server->DataFile("client.db")); }));
        return spinner;
    }

    // The text a waiting writer sends: a mark in the local file, which the
    // test sees, then a write of client.db, which waits for the long read.
    static std::string MarkThenWrite(int n) {
        return "insert into korvaL.marker values(" + std::to_string(n) + "); insert into t values(" +
               std::to_string(n) + ")";
    }

    // A writer with the local file attached, ready to send MarkThenWrite.
    std::unique_ptr<korva_test::RawClient> Writer() {
        std::unique_ptr<korva_test::RawClient> writer = Admin();
        EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql("attach database 'KorvanetLOC.s3db' as korvaL"), 2)),
                  Result("true", 2));
        return writer;
    }

    long long Marks() {
        const std::string answer = admin->Call(Request("QueryLocalDB", Sql("select count(*) as n from marker"), 9));
        const size_t at = answer.find("\"data\": [ \"");
        return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + 11);
    }

    size_t Interrupted(const std::string& sql) {
        return LogRows("SQL Exec '" + sql + "' failed err_msg='interrupted'");
    }

    std::unique_ptr<korva_test::RawClient> admin;
};

// Writers wait behind a long read and hang up: their connections, threads
// and descriptors go while the read runs on, the connection limit has room
// again, and none of their writes is applied afterwards.
TEST_F(LockWaitWire, HungUpWaitsEndAtOnceAndTheirWritesNeverRun) {
    const int kWaiting = 20;
    Start({"--statement-timeout", "600", "--max-connections", std::to_string(kWaiting + 2)});
    MakeTables();
    std::vector<std::unique_ptr<korva_test::RawClient>> writers;
    for (int i = 0; i < kWaiting; ++i)
        writers.push_back(Writer());
    std::unique_ptr<korva_test::RawClient> spinner = LongRead();
    const long long pid = server->Pid();
    // A connection is a thread, a socket and a wake-up descriptor. (SQLite
    // keeps a closed connection's descriptor of a file another connection
    // holds, to keep that one's lock, so those are not counted.)
    const long long connections = Descriptors(pid, "anon_inode:[eventfd]") - kWaiting;
    const long long sockets = Descriptors(pid, "socket:") - kWaiting;
    const long long threads = Threads(pid) - kWaiting;

    for (int i = 0; i < kWaiting; ++i)
        ASSERT_TRUE(writers[i]->Send(Request("ExecClientDB", Sql(MarkThenWrite(i)), 3)));
    ASSERT_TRUE(WaitFor([&] { return Marks() == kWaiting; }));
    // The limit is reached: a further client is closed unanswered.
    korva_test::RawClient refused;
    ASSERT_TRUE(refused.Connect(server->Port()));
    EXPECT_TRUE(refused.WaitClosed(30000));

    for (auto& w : writers)
        w->Close();
    EXPECT_TRUE(WaitFor([&] {
        return Descriptors(pid, "anon_inode:[eventfd]") == connections && Descriptors(pid, "socket:") == sockets &&
               Threads(pid) == threads;
    }));
    EXPECT_TRUE(SqliteFileInUse(server->DataFile("client.db")));
    std::unique_ptr<korva_test::RawClient> fresh = Admin();
    EXPECT_EQ(fresh->Call(Request("GetProtocol", "[ ]", 2), 30000), Result("2050", 2));
    fresh->Close();

    spinner->Close();
    ASSERT_TRUE(WaitFor([&] { return !SqliteFileInUse(server->DataFile("client.db")); }));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) as n from t"), 10), 30000),
              Result(OneCell("0"), 10));
    // The log is written by a thread of its own.
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < kWaiting; ++i)
            if (Interrupted(MarkThenWrite(i)) != 1)
                return false;
        return true;
    }));
}

// A stop ends a waiting write before it starts, whatever the stop frees.
TEST_F(LockWaitWire, StopEndsAWaitAndItsWriteNeverRuns) {
    Start({"--statement-timeout", "600"});
    MakeTables();
    std::unique_ptr<korva_test::RawClient> writer = Writer();
    std::unique_ptr<korva_test::RawClient> spinner = LongRead();
    ASSERT_TRUE(writer->Send(Request("ExecClientDB", Sql(MarkThenWrite(1)), 3)));
    ASSERT_TRUE(WaitFor([&] { return Marks() == 1; }));

    EXPECT_EQ(server->Stop(), 0) << server->Stderr();
    EXPECT_EQ(CountInFile(server->DataFile("client.db"), "t"), 0);
    EXPECT_EQ(Interrupted(MarkThenWrite(1)), 1u);
}

// The time limit counts a request's waits as it counts its running: a write
// that waits for a read which began after the request did fails at the limit,
// with the usual line, while that read runs on.
TEST_F(LockWaitWire, TimeLimitEndsAWaitWithTheUsualLogLine) {
    Start({"--statement-timeout", "8"});
    MakeTables();
    ASSERT_EQ(admin->Call(Request("ExecGlobalDB", Sql("create table x(n)"), 4)), Result("true", 4));
    // Holds the global file until its client goes.
    std::unique_ptr<korva_test::RawClient> holder = Admin();
    ASSERT_TRUE(holder->Send(Request("QueryGlobalDB", Sql(kEndless), 2)));
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(server->DataFile("Korvanet.s3db")); }));

    // The writer's first statement runs long enough to start its clock; its
    // mark shows that it has. The second waits for the global file.
    std::unique_ptr<korva_test::RawClient> writer = Admin();
    ASSERT_EQ(writer->Call(Request("ExecClientDB", Sql("attach database 'KorvanetLOC.s3db' as korvaL"), 2)),
              Result("true", 2));
    ASSERT_EQ(writer->Call(Request("ExecClientDB", Sql("attach database 'Korvanet.s3db' as korvaG"), 3)),
              Result("true", 3));
    const std::string text =
        "insert into korvaL.marker select count(*) from (with recursive c(i) as (select 1 union all "
        "select i + 1 from c where i < 5000) select i from c); insert into korvaG.x values(1); "
        "insert into t values(1)";
    ASSERT_TRUE(writer->Send(Request("ExecClientDB", Sql(text), 4)));
    ASSERT_TRUE(WaitFor([&] { return Marks() == 1; }));

    // A long read of client.db begins after the writer's clock; then the
    // global file is let go, and the writer's last statement waits for it.
    std::unique_ptr<korva_test::RawClient> spinner = LongRead();
    holder->Close();
    EXPECT_EQ(writer->ReadObject(60000), Result("false", 4));
    // The log is written by a thread of its own.
    EXPECT_TRUE(WaitFor([&] { return Interrupted(text) == 1; }));
    EXPECT_EQ(admin->Call(Request("QueryGlobalDB", Sql("select count(*) as n from x"), 11), 30000),
              Result(OneCell("1"), 11));
    EXPECT_EQ(CountInFile(server->DataFile("client.db"), "t"), 0);
}

}  // namespace
}  // namespace wire
