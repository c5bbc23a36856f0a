// Reads of one database run side by side; a statement that writes, or begins
// or ends a transaction, runs alone; a client that goes waits for no one.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

// Never ends by itself, and holds a read lock on its file while it runs.
const char kEndlessRead[] =
    "with recursive c(x) as (select (select count(*) from sqlite_master) union all select x + 1 from c) "
    "select count(*) from c";

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

std::string OneCell(const std::string& cell, const std::string& name) {
    return "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + cell + "\" ], \"schema\": [ \"" + name + "\" ] }";
}

// The time limit only ends a statement that a fault would leave running.
class SharedLockWire : public ServerWire {
protected:
    void SetUp() override { Start({"--statement-timeout", "600"}); }
};

TEST_F(SharedLockWire, LongReadLeavesOtherReadsAndLeavingClientsFree) {
    const std::string clientDb = server->DataFile("client.db");
    const std::string schemaCount = "select count(*) from sqlite_master";
    // Both have their client.db connection open before the long read starts.
    std::unique_ptr<korva_test::RawClient> reader = Admin();
    std::unique_ptr<korva_test::RawClient> leaving = Admin();
    ASSERT_EQ(reader->Call(Request("QueryClientDB", Sql(schemaCount), 2)), Result(OneCell("0", "count(*)"), 2));
    ASSERT_EQ(leaving->Call(Request("QueryClientDB", Sql(schemaCount), 2)), Result(OneCell("0", "count(*)"), 2));

    std::unique_ptr<korva_test::RawClient> spinner = Admin();
    ASSERT_TRUE(spinner->Send(Request("QueryClientDB", Sql(kEndlessRead), 2)));
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(clientDb); }));

    // Another read of the same file is answered while the long one runs.
    EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql(schemaCount), 3), 30000),
              Result(OneCell("0", "count(*)"), 3));

    // A client that goes has its connection, and with it its client.db
    // connection, gone at once: one wake-up descriptor fewer.
    const auto connections = [&] { return Descriptors(server->Pid(), "anon_inode:[eventfd]"); };
    const long long before = connections();
    leaving->Close();
    EXPECT_TRUE(WaitFor([&] { return connections() == before - 1; }));

    EXPECT_TRUE(SqliteFileInUse(clientDb));
    EXPECT_EQ(spinner->ReadObject(0), "");
    spinner->Close();
    EXPECT_TRUE(WaitFor([&] { return !SqliteFileInUse(clientDb); }));
}

// Readers count the rows while a writer adds them a transaction at a time,
// one statement after the other: every count is a whole number of
// transactions, no reader fails and the writer is never refused.
TEST_F(SharedLockWire, ReadersSeeWholeTransactionsOnlyAndTheWriterWaitsForThem) {
    const int kRows = 300;
    const int kRounds = 5;
    const int kReaders = 3;
    std::unique_ptr<korva_test::RawClient> writer = Admin();
    ASSERT_EQ(writer->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
    std::string transaction = "BEGIN;";
    for (int i = 0; i < kRows; ++i)
        transaction += " INSERT INTO t VALUES(" + std::to_string(i) + ");";
    transaction += " COMMIT";

    std::atomic<bool> writing{true};
    std::atomic<int> ready{0};
    std::atomic<int> reads{0};
    std::atomic<int> faults{0};
    std::vector<std::string> bad(kReaders);
    std::vector<std::thread> readers;
    const int port = server->Port();
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            korva_test::RawClient client;  // made and used on this thread
            if (!client.Connect(port) ||
                client.Call(Request("AdminLogin", "[ \"plumb\" ]", 1)) != Result("true", 1)) {
                ++faults;
                ++ready;
                return;
            }
            ++ready;
            for (int id = 2; writing; ++id) {
                const std::string answer =
                    client.Call(Request("QueryClientDB", Sql("select count(*) from t"), id), 30000);
                const size_t at = answer.find("\"data\": [ \"");
                const long count = at == std::string::npos ? -1 : std::atol(answer.c_str() + at + 11);
                if (count < 0 || count % kRows != 0) {
                    ++faults;
                    bad[r] = answer;
                    return;
                }
                ++reads;
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return ready == kReaders; }));
    ASSERT_TRUE(WaitFor([&] { return reads > 0; }));
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql(transaction), 10 + round), 60000),
                  Result("true", 10 + round));
    writing = false;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(faults, 0) << bad[0] << bad[1] << bad[2];
    EXPECT_EQ(writer->Call(Request("QueryClientDB", Sql("select count(*) from t"), 20)),
              Result(OneCell(std::to_string(kRows * kRounds), "count(*)"), 20));
}

// A transaction left open between calls keeps the other connections' writes
// out, as SQLite's own lock on the file does: they fail at once, and go
// through once it has ended.
TEST_F(SharedLockWire, OpenTransactionKeepsOtherWritersOut) {
    std::unique_ptr<korva_test::RawClient> a = Admin();
    std::unique_ptr<korva_test::RawClient> b = Admin();
    const struct {
        korva_test::RawClient* who;
        const char* method;
        const char* sql;
        std::string answer;
    } steps[] = {
        {a.get(), "ExecClientDB", "create table t(x)", "true"},
        {a.get(), "ExecClientDB", "BEGIN", "true"},
        {a.get(), "ExecClientDB", "insert into t values(1)", "true"},
        {b.get(), "ExecClientDB", "insert into t values(2)", "false"},
        {b.get(), "ExecClientDB", "BEGIN IMMEDIATE", "false"},
        {b.get(), "QueryClientDB", "select count(*) from t", OneCell("0", "count(*)")},
        {a.get(), "QueryClientDB", "select count(*) from t", OneCell("1", "count(*)")},
        {a.get(), "ExecClientDB", "COMMIT", "true"},
        {b.get(), "ExecClientDB", "insert into t values(2)", "true"},
        {a.get(), "ExecClientDB", "BEGIN IMMEDIATE", "true"},
        {b.get(), "ExecClientDB", "insert into t values(3)", "false"},
        {a.get(), "ExecClientDB", "ROLLBACK", "true"},
        {b.get(), "QueryClientDB", "select count(*) from t", OneCell("2", "count(*)")},
    };
    int id = 10;
    for (const auto& s : steps) {
        ++id;
        EXPECT_EQ(s.who->Call(Request(s.method, Sql(s.sql), id), 30000), Result(s.answer, id)) << s.sql;
    }
}

}  // namespace
}  // namespace wire
