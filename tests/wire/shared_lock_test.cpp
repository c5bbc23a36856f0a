// Reads of one database run side by side; a statement that writes, or begins
// or ends a transaction, runs alone; a client that goes waits for no one. A
// long read holds up the writers of its file, never its other readers; a
// write waiting in a busy wait holds up no one; a station file written through
// ATTACH is guarded as when written through its own methods.
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/Faults.h"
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

// The number in a one-cell answer, or -1 for any other answer.
long long CountOf(const std::string& answer) {
    static const std::string kCell = "\"nrows\": 1, \"ncols\": 1, \"data\": [ \"";
    const size_t at = answer.find(kCell);
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + kCell.size());
}

// The time limit only ends a statement that a fault would leave running.
class SharedLockWire : public ServerWire {
protected:
    void SetUp() override { Start({"--statement-timeout", "600"}); }

    // An administrator on its own thread: logged in there, for the threads
    // that run clients side by side (many password checks at once take a
    // while).
    static bool LogIn(korva_test::RawClient& client, int port) {
        return client.Connect(port, 30000) &&
               client.Call(Request("AdminLogin", "[ \"plumb\" ]", 1), 60000) == Result("true", 1);
    }

    // A writer with the local file attached (and a setting of its own).
    std::unique_ptr<korva_test::RawClient> Writer(const std::string& setting = "") {
        std::unique_ptr<korva_test::RawClient> writer = Admin();
        EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql("attach database 'KorvanetLOC.s3db' as korvaL"), 2)),
                  Result("true", 2));
        if (!setting.empty()) {
            EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql(setting), 3)), Result("true", 3));
        }
        return writer;
    }
    // It marks the local file, which the test sees, before its write of
    // client.db, which then waits (or is about to).
    static bool MarkThenWrite(korva_test::RawClient& writer, int mark, const std::string& write) {
        return writer.Send(Request(
            "ExecClientDB", Sql("insert into korvaL.marker values(" + std::to_string(mark) + "); " + write), 4));
    }
    bool Marked(korva_test::RawClient& reader, int mark) {
        return CountOf(reader.Call(Request("QueryLocalDB",
                                           Sql("select count(*) from marker where n=" + std::to_string(mark)), 90),
                                   30000)) == 1;
    }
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

// A read that runs on for ever, a write waiting for it: other reads of the
// file are answered meanwhile, again and again, and the write runs once the
// long read has ended.
TEST_F(SharedLockWire, LongReadHoldsUpItsWritersNeverItsReaders) {
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql("create table marker(n)"), 3)), Result("true", 3));
    const std::string clientDb = server->DataFile("client.db");
    std::unique_ptr<korva_test::RawClient> writer = Writer();
    std::unique_ptr<korva_test::RawClient> reader = Admin();
    std::unique_ptr<korva_test::RawClient> spinner = Admin();
    ASSERT_TRUE(spinner->Send(Request("QueryClientDB", Sql(kEndlessRead), 2)));
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(clientDb); }));
    ASSERT_TRUE(MarkThenWrite(*writer, 1, "insert into t values(1)"));
    ASSERT_TRUE(WaitFor([&] { return Marked(*admin, 1); }));

    for (int id = 10; id < 15; ++id)
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), id), 30000),
                  Result(OneCell("0", "count(*)"), id));
    EXPECT_EQ(writer->ReadObject(0), "");
    EXPECT_TRUE(SqliteFileInUse(clientDb));

    spinner->Close();
    EXPECT_EQ(writer->ReadObject(30000), Result("true", 4));
    EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), 20), 30000),
              Result(OneCell("1", "count(*)"), 20));
}

// A statement that needs client.db and a station file alone (here a BEGIN
// IMMEDIATE, as a COMMIT of writes to both) and waits for a long read of the
// station file holds no lock of client.db meanwhile: client.db's readers go
// on.
TEST_F(SharedLockWire, LongReadOfAStationFileHoldsUpNoReaderOfClientDb) {
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    ASSERT_EQ(admin->Call(Request("ExecResultDB", Sql("create table r(x)"), 2)), Result("true", 2));
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql("create table marker(n)"), 3)), Result("true", 3));
    const std::string resultDb = server->DataFile("KorvanetRES.s3db");
    std::unique_ptr<korva_test::RawClient> writer =
        Writer("attach database 'KorvanetRES.s3db' as korvaR");
    std::unique_ptr<korva_test::RawClient> reader = Admin();
    std::unique_ptr<korva_test::RawClient> spinner = Admin();
    ASSERT_TRUE(spinner->Send(Request("QueryResultDB", Sql(kEndlessRead), 2)));
    ASSERT_TRUE(WaitFor([&] { return SqliteFileInUse(resultDb); }));
    ASSERT_TRUE(MarkThenWrite(*writer, 1, "begin immediate"));
    ASSERT_TRUE(WaitFor([&] { return Marked(*admin, 1); }));

    for (int id = 10; id < 15; ++id)
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from sqlite_master"), id), 30000),
                  Result(OneCell("0", "count(*)"), id));
    EXPECT_EQ(writer->ReadObject(0), "");

    spinner->Close();
    EXPECT_EQ(writer->ReadObject(30000), Result("true", 4));
    EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql("insert into korvaR.r values(1); commit"), 5), 30000),
              Result("true", 5));
    EXPECT_EQ(admin->Call(Request("QueryResultDB", Sql("select count(*) from r"), 20), 30000),
              Result(OneCell("1", "count(*)"), 20));
}

// With 64 clients reading all the time, their reads overlapping so that the
// file is never free of them, a write still runs, and the readers go on
// beside it.
TEST_F(SharedLockWire, ReadersThatNeverStopDoNotStarveAWriter) {
    const int kReaders = 64;
    const std::string read = "select count(*) from t, (with recursive c(i) as (select 1 union all select i + 1 "
                             "from c where i < 2000) select count(*) from c)";
    std::unique_ptr<korva_test::RawClient> writer = Admin();
    ASSERT_EQ(writer->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
    std::atomic<bool> reading{true};
    std::vector<std::atomic<long>> reads(kReaders);
    korva_test::Faults faults(10);
    std::vector<std::thread> readers;
    const int port = server->Port();
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            korva_test::RawClient client;
            if (!LogIn(client, port)) {
                faults.Add("login");
                return;
            }
            for (int id = 2; reading; ++id) {
                const std::string answer = client.Call(Request("QueryClientDB", Sql(read), id), 60000);
                if (CountOf(answer) < 0) {
                    faults.Add(answer);
                    return;
                }
                ++reads[r];
            }
        });
    }
    const bool allReading = WaitFor([&] {
        for (auto& n : reads)
            if (n == 0)
                return false;
        return true;
    });
    EXPECT_TRUE(allReading);
    if (allReading) {
        EXPECT_EQ(writer->Call(Request("ExecClientDB", Sql("insert into t values(1)"), 3), 30000), Result("true", 3));
        // Every reader reads on after the write.
        std::vector<long> after;
        for (auto& n : reads)
            after.push_back(n);
        EXPECT_TRUE(WaitFor([&] {
            for (int r = 0; r < kReaders; ++r)
                if (reads[r] <= after[r] + 1)
                    return false;
            return true;
        }));
    }
    reading = false;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(faults.Count(), 0) << faults.Text();
}

// A write that waits in SQLite's busy handler for another connection's
// transaction leaves the readers of its file free, and goes through once that
// transaction has ended. A write that waits at its commit (SQLite's PENDING
// lock, which turns new readers of the file away) keeps them waiting instead:
// they answer once it has given up.
TEST_F(SharedLockWire, BusyWaitingWriteHoldsUpNoReader) {
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql("create table marker(n)"), 3)), Result("true", 3));
    std::unique_ptr<korva_test::RawClient> open = Admin();
    ASSERT_EQ(open->Call(Request("ExecClientDB", Sql("BEGIN"), 2)), Result("true", 2));
    ASSERT_EQ(open->Call(Request("ExecClientDB", Sql("insert into t values(1)"), 3)), Result("true", 3));
    std::unique_ptr<korva_test::RawClient> waiting = Writer("pragma busy_timeout=10000");
    std::unique_ptr<korva_test::RawClient> committing = Writer("pragma busy_timeout=3000");
    std::unique_ptr<korva_test::RawClient> reader = Admin();
    ASSERT_TRUE(MarkThenWrite(*waiting, 1, "insert into t values(2)"));
    ASSERT_TRUE(WaitFor([&] { return Marked(*admin, 1); }));

    for (int id = 10; id < 15; ++id)
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), id), 30000),
                  Result(OneCell("0", "count(*)"), id));
    EXPECT_EQ(waiting->ReadObject(0), "");
    EXPECT_EQ(open->Call(Request("ExecClientDB", Sql("COMMIT"), 4), 30000), Result("true", 4));
    EXPECT_EQ(waiting->ReadObject(30000), Result("true", 4));

    // An open read transaction keeps a write from committing.
    ASSERT_EQ(open->Call(Request("ExecClientDB", Sql("BEGIN"), 5)), Result("true", 5));
    ASSERT_EQ(open->Call(Request("QueryClientDB", Sql("select count(*) from t"), 6)),
              Result(OneCell("2", "count(*)"), 6));
    ASSERT_TRUE(MarkThenWrite(*committing, 2, "insert into t values(3)"));
    ASSERT_TRUE(WaitFor([&] { return SqlitePendingHeld(server->DataFile("client.db")); }));
    for (int id = 20; id < 23; ++id)
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), id), 30000),
                  Result(OneCell("2", "count(*)"), id));
    EXPECT_EQ(committing->ReadObject(30000), Result("false", 4));
    EXPECT_EQ(open->Call(Request("ExecClientDB", Sql("COMMIT"), 7), 30000), Result("true", 7));
}

// Writers of the station files on both roads at once, through client.db's
// ATTACH and through the files' own methods, and across (the results file's
// connection writing the local file and the other way round), beside readers
// on both roads: every write goes through, every read answers, and each sees
// whole statements only. Nothing waits for ever.
TEST_F(SharedLockWire, StationFilesWrittenThroughAttachAreGuardedAsThroughTheirOwnMethods) {
    const int kWrites = 40;
    const int kRows = 5;  // a statement's rows
    std::unique_ptr<korva_test::RawClient> admin = Admin();
    ASSERT_EQ(admin->Call(Request("ExecResultDB", Sql("create table testres(w, k, note)"), 2)), Result("true", 2));
    ASSERT_EQ(admin->Call(Request("ExecLocalDB", Sql("create table u(w, k)"), 3)), Result("true", 3));

    // Each writer: its method and what it attaches, then which of its
    // statements go to which table.
    struct Road {
        const char* method;
        const char* attach;
        const char* results;  // the results table as this connection names it
        const char* local;    // the local table as this connection names it
    };
    const Road roads[] = {
        {"ExecClientDB", "attach database 'KorvanetRES.s3db' as korvaR; attach database 'KorvanetLOC.s3db' as korvaL",
         "korvaR.testres", "korvaL.u"},
        {"ExecClientDB", "attach database 'KorvanetRES.s3db' as korvaR; attach database 'KorvanetLOC.s3db' as korvaL",
         "korvaR.testres", "korvaL.u"},
        {"ExecResultDB", "attach database 'KorvanetLOC.s3db' as korvaL", "testres", "korvaL.u"},
        {"ExecLocalDB", "attach database 'KorvanetRES.s3db' as korvaR", "korvaR.testres", "u"},
    };
    const struct {
        const char* method;
        const char* attach;  // through the method's Exec twin
        const char* sql;
    } reads[] = {
        {"QueryResultDB", nullptr, "select count(*) from testres"},
        {"QueryLocalDB", nullptr, "select count(*) from u"},
        {"QueryClientDB", "ExecClientDB", "select count(*) from korvaR.testres"},
        {"QueryLocalDB", "ExecLocalDB", "select count(*) from korvaR.testres"},
    };

    korva_test::Faults faults(10);
    std::atomic<int> writing{static_cast<int>(std::size(roads))};
    std::atomic<int> readsDone{0};
    std::vector<std::thread> threads;
    const int port = server->Port();
    for (size_t w = 0; w < std::size(roads); ++w) {
        threads.emplace_back([&, w] {
            const Road& road = roads[w];
            korva_test::RawClient client;
            if (!LogIn(client, port) ||
                client.Call(Request(road.method, Sql(road.attach), 2)) != Result("true", 2)) {
                faults.Add("writer set-up");
                --writing;
                return;
            }
            // Waits until readers are under way, so that the writes meet them.
            for (int i = 0; readsDone < 8 && i < 6000; ++i)
                ::usleep(5000);
            for (int k = 0; k < kWrites; ++k) {
                std::string sql = "insert into " + std::string(k % 2 ? road.local : road.results) + " values";
                for (int row = 0; row < kRows; ++row)
                    sql += std::string(row ? ", " : " ") + "(" + std::to_string(w) + ", " + std::to_string(k) +
                           (k % 2 ? ")" : ", 'n')");
                const std::string answer = client.Call(Request(road.method, Sql(sql), 10 + k), 30000);
                if (answer != Result("true", 10 + k))
                    faults.Add(sql + " -> " + answer);
            }
            --writing;
        });
    }
    for (size_t r = 0; r < std::size(reads); ++r) {
        threads.emplace_back([&, r] {
            korva_test::RawClient client;
            const std::string attach = "attach database 'KorvanetRES.s3db' as korvaR";
            if (!LogIn(client, port) ||
                (reads[r].attach && client.Call(Request(reads[r].attach, Sql(attach), 2)) != Result("true", 2))) {
                faults.Add("reader set-up");
                return;
            }
            for (int id = 10; writing > 0; ++id) {
                const std::string answer = client.Call(Request(reads[r].method, Sql(reads[r].sql), id), 30000);
                const long long count = CountOf(answer);
                if (count < 0 || count % kRows != 0) {
                    faults.Add(std::string(reads[r].method) + " " + reads[r].sql + " -> " + answer);
                    return;
                }
                ++readsDone;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(faults.Count(), 0) << faults.Text();
    const int each = static_cast<int>(std::size(roads)) * kWrites / 2 * kRows;
    EXPECT_EQ(admin->Call(Request("QueryResultDB", Sql("select count(*) from testres"), 4), 30000),
              Result(OneCell(std::to_string(each), "count(*)"), 4));
    EXPECT_EQ(admin->Call(Request("QueryLocalDB", Sql("select count(*) from u"), 5), 30000),
              Result(OneCell(std::to_string(each), "count(*)"), 5));
}

}  // namespace
}  // namespace wire
