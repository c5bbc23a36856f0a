// Where the statement locks meet SQLite's own locks of transactions that
// clients keep open across calls, with two files (one attached) and real file
// locks: a COMMIT that waits for another client's read transaction, and what
// that client may still do meanwhile; and SQL that SQLite prepares by itself
// inside a statement.
#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "server/db/ClassLocks.h"
#include "server/db/StatementWatch.h"
#include "tests/server/db/LockTestUtil.h"
#include "tests/server/db/db_test_util.h"

namespace {

using korva_test::WaitUntil;
using Ravo::ClassLocks;
using Ravo::StatementWatch;

// Outlive the tests: the registry keeps them.
Platform::SharedLock& MainLock()
{
    static Platform::SharedLock lock;
    return lock;
}
Platform::SharedLock& StationLock()
{
    static Platform::SharedLock lock;
    return lock;
}

// One client of the server: its connection (the station file attached as
// s), the connection's statement gate, and the watch of its requests.
struct Client {
    Client()
    {
        EXPECT_EQ(SQLITE_OK, sqlite3_open("commits-main.db", &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "ATTACH 'commits-station.db' AS s", nullptr, nullptr, nullptr));
        sqlite3_set_authorizer(db, &Ravo::NoteStatementUses, nullptr);
    }
    ~Client()
    {
        gate.Forget();
        sqlite3_close(db);
    }

    // One request: the code, and the message in *why.
    int Run(const char* sql, std::string* why = nullptr, Ravo::RowCallback callback = nullptr, void* argument = nullptr)
    {
        char* message = nullptr;
        watch.Begin();
        const int rc = Ravo::LockedExec(db, sql, callback, argument, &message, &gate);
        watch.End();
        if (why)
            *why = message ? message : "";
        sqlite3_free(message);
        return rc;
    }
    bool InTransaction() { return !sqlite3_get_autocommit(db); }

    sqlite3* db = nullptr;
    Ravo::StatementGate gate{MainLock()};
    StatementWatch watch;
};

class CommitWaitTest : public korva_test::WorkDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkDirTest::SetUp());
        StatementWatch::InstallSleepHook();
        ClassLocks::Register(MainLock(), "commits-main.db");
        ClassLocks::Register(StationLock(), "commits-station.db");
        sqlite3* setup = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open("commits-main.db", &setup));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(setup,
                                          "CREATE TABLE t(x); ATTACH 'commits-station.db' AS s;"
                                          "CREATE TABLE s.r(x)",
                                          nullptr, nullptr, nullptr));
        sqlite3_close(setup);
        w = std::make_unique<Client>();
    }

    // The rows of a table as a connection of its own sees them.
    static long long Rows(const char* table)
    {
        Client reader;
        return korva_test::CountRows(reader.db, table);
    }

    // w writes both files and sends its COMMIT on a thread of its own, which
    // waits at PENDING on the main file for the read transaction that reader
    // holds there (or on the station file, for one held there).
    void CommitWaitingFor(Platform::SharedLock& readFile)
    {
        std::string why;
        ASSERT_EQ(SQLITE_OK, w->Run("PRAGMA busy_timeout = 10000; BEGIN; INSERT INTO t VALUES(1);"
                                   "INSERT INTO s.r VALUES(1)",
                                   &why))
            << why;
        committer = std::thread([this] { committed = w->Run("COMMIT", &committedWhy); });
        ASSERT_TRUE(WaitUntil([&] { return ClassLocks::WaitsForReadersOf(&readFile, w->db); }));
    }
    void TearDown() override
    {
        if (committer.joinable())
            committer.join();
        w.reset();
        WorkDirTest::TearDown();
    }

    std::unique_ptr<Client> w;  // in the test's folder
    std::thread committer;
    int committed = -1;
    std::string committedWhy;
};

// A transaction that has only read ends at once, whatever file a COMMIT waits
// for, and whoever it waits for: its end is prepared without a lock (it
// reads no schema) and takes none (it changes no file). A COMMIT that waited
// for it then goes through. The text is new to the connection each time, so
// none of it is kept prepared.
TEST_F(CommitWaitTest, TransactionThatHasOnlyReadEndsAtOnceAndTheCommitGoesThrough)
{
    const struct {
        const char* read;
        Platform::SharedLock& file;  // that the COMMIT waits for
        const char* end;
        bool forAnother;  // the COMMIT waits for another client's read of it
    } cases[] = {
        {"SELECT count(*) FROM s.r", StationLock(), "COMMIT", false},
        {"SELECT count(*) FROM s.r", StationLock(), "ROLLBACK", false},
        {"SELECT count(*) FROM s.r", StationLock(), "END", false},
        {"SELECT count(*) FROM t", MainLock(), "COMMIT", false},
        {"SELECT count(*) FROM s.r, t", MainLock(), " /* done */ END TRANSACTION", false},
        {"SELECT count(*) FROM s.r", MainLock(), "COMMIT", true},
        {"SELECT count(*) FROM s.r", MainLock(), "ROLLBACK", true},
    };
    long long rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " / " + c.end + (c.forAnother ? " / for another" : ""));
        Client t, another;
        ASSERT_EQ(SQLITE_OK, t.Run((std::string("BEGIN; ") + c.read).c_str()));
        if (c.forAnother) {
            ASSERT_EQ(SQLITE_OK, another.Run("BEGIN; SELECT count(*) FROM t"));
        }
        ASSERT_NO_FATAL_FAILURE(CommitWaitingFor(c.file));
        std::string why;
        EXPECT_EQ(SQLITE_OK, t.Run(c.end, &why)) << why;
        EXPECT_FALSE(t.InTransaction());
        if (c.forAnother) {
            EXPECT_TRUE(ClassLocks::WaitsForReadersOf(&c.file, w->db)) << "it waited for the COMMIT";
            EXPECT_EQ(SQLITE_OK, another.Run("COMMIT"));
        }
        committer.join();
        EXPECT_EQ(SQLITE_OK, committed) << committedWhy;
        EXPECT_EQ(++rows, Rows("t"));
        EXPECT_EQ(rows, Rows("s.r"));
    }
}

// A read transaction whose client then writes a file the waiting COMMIT
// holds, while that COMMIT waits at PENDING for this very read: each would
// wait for the other. The write fails at once, as SQLite alone fails it, the
// transaction stays open and reads on, and once it ends the COMMIT goes
// through. Whether the write reaches the file that was read or another.
TEST_F(CommitWaitTest, ReadTransactionsWriteOfAFileTheWaitingCommitHoldsFailsAtOnce)
{
    const struct {
        const char* read;
        Platform::SharedLock& file;
        const char* write;
    } cases[] = {
        {"SELECT count(*) FROM t", MainLock(), "INSERT INTO s.r VALUES(5)"},
        {"SELECT count(*) FROM t", MainLock(), "INSERT INTO t VALUES(5)"},
        {"SELECT count(*) FROM s.r", StationLock(), "INSERT INTO t VALUES(5)"},
        {"SELECT count(*) FROM s.r", StationLock(), "UPDATE s.r SET x = 5"},
    };
    long long rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " / " + c.write);
        Client a;
        ASSERT_EQ(SQLITE_OK, a.Run((std::string("BEGIN; ") + c.read).c_str()));
        ASSERT_NO_FATAL_FAILURE(CommitWaitingFor(c.file));
        std::string why;
        EXPECT_EQ(SQLITE_BUSY, a.Run(c.write, &why));
        EXPECT_EQ("database is locked", why);
        EXPECT_TRUE(a.InTransaction());
        EXPECT_EQ(SQLITE_OK, a.Run(c.read));
        EXPECT_EQ(SQLITE_OK, a.Run("COMMIT"));
        committer.join();
        EXPECT_EQ(SQLITE_OK, committed) << committedWhy;
        EXPECT_EQ(++rows, Rows("t"));
    }
    // Once the COMMIT is through, no one waits: a transaction that reads a
    // file and then writes it goes on as SQLite lets it.
    Client later;
    EXPECT_EQ(SQLITE_OK, later.Run("BEGIN; SELECT count(*) FROM s.r; INSERT INTO s.r VALUES(9);"
                                   "SELECT count(*) FROM t; INSERT INTO t VALUES(9); COMMIT"));
    EXPECT_EQ(rows + 1, Rows("t"));
}

// A client's write of a file that a COMMIT holds while it waits for a third
// client's read waits its turn: no one waits for it. Once the COMMIT moves on
// to wait for this client's own read of the other file, the write fails at
// once, and the COMMIT goes through when this client ends its transaction.
TEST_F(CommitWaitTest, WriteWaitsForACommitUntilThatCommitWaitsForItsOwnRead)
{
    Client reader, b;
    ASSERT_EQ(SQLITE_OK, reader.Run("BEGIN; SELECT count(*) FROM t"));
    ASSERT_EQ(SQLITE_OK, b.Run("BEGIN; SELECT count(*) FROM s.r"));
    ASSERT_NO_FATAL_FAILURE(CommitWaitingFor(MainLock()));
    int wrote = -1;
    std::thread writer([&] { wrote = b.Run("INSERT INTO t VALUES(7)"); });
    EXPECT_TRUE(WaitUntil([&] { return MainLock().Waiting() == 1; }));
    EXPECT_EQ(SQLITE_OK, reader.Run("COMMIT"));
    writer.join();
    EXPECT_EQ(SQLITE_BUSY, wrote);
    EXPECT_TRUE(b.InTransaction());
    EXPECT_EQ(SQLITE_OK, b.Run("COMMIT"));
    committer.join();
    EXPECT_EQ(SQLITE_OK, committed) << committedWhy;
    EXPECT_EQ(1, Rows("t"));
}

// The rollback of a COMMIT that cannot have the file (its busy wait ran out,
// or its client went) runs before its statement lets go of its locks: until
// then the connection holds the file at PENDING, which turns away every
// reader, and the readers let in must not meet it.
TEST_F(CommitWaitTest, CommitThatGivesUpRollsBackBeforeItLetsGoOfTheFile)
{
    struct Probe {
        int rollbacks = 0;
        int readersLetIn = 0;
        static void Seen(void* self)
        {
            Probe& p = *static_cast<Probe*>(self);
            ++p.rollbacks;
            Platform::SharedLock::Ticket ticket = 0;
            if (MainLock().TryEnterShared(ticket)) {
                ++p.readersLetIn;
                MainLock().LeaveShared(ticket);
            }
        }
    };
    for (const bool hangsUp : {false, true}) {
        SCOPED_TRACE(hangsUp ? "its client goes" : "its busy wait runs out");
        Client reader, writer;
        ASSERT_EQ(SQLITE_OK, reader.Run("BEGIN; SELECT count(*) FROM t"));
        ASSERT_EQ(SQLITE_OK, writer.Run(hangsUp ? "PRAGMA busy_timeout = 10000" : "PRAGMA busy_timeout = 100"));
        ASSERT_EQ(SQLITE_OK, writer.Run("BEGIN; INSERT INTO t VALUES(1)"));
        Probe probe;
        sqlite3_rollback_hook(writer.db, &Probe::Seen, &probe);
        std::thread goes;
        if (hangsUp) {
            goes = std::thread([&] {
                EXPECT_TRUE(WaitUntil([&] { return ClassLocks::WaitsForReadersOf(&MainLock(), writer.db); }));
                writer.watch.Cancel();
            });
        }
        std::string why;
        EXPECT_NE(SQLITE_OK, writer.Run("COMMIT", &why));
        if (goes.joinable())
            goes.join();
        EXPECT_EQ(1, probe.rollbacks);
        EXPECT_EQ(0, probe.readersLetIn);
        EXPECT_NE(std::string::npos, why.find("; the transaction was rolled back")) << why;
        EXPECT_FALSE(writer.InTransaction());
        EXPECT_EQ(nullptr, ClassLocks::Committer(&MainLock()));
        EXPECT_EQ(SQLITE_OK, reader.Run("SELECT count(*) FROM t; COMMIT"));
        EXPECT_EQ(0, Rows("t"));
    }
}

// SQL that SQLite prepares inside a statement (a table-valued pragma, dbstat)
// may start at any row, after rows have gone out, when the statement can no
// longer run again for the locks that SQL needs: a statement that reaches
// such a table holds every file's shared side before its first row.
TEST_F(CommitWaitTest, SqlOfSqlitesOwnThatStartsAfterTheFirstRowRunsUnderTheLocks)
{
    const char* const texts[] = {
        "SELECT x, CASE WHEN x = 2 THEN (SELECT count(*) FROM pragma_table_info('r', 's')) END"
        " FROM (SELECT 1 x UNION ALL SELECT 2)",
        "SELECT x, CASE WHEN x = 2 THEN (SELECT group_concat(name) FROM pragma_table_info('r', 's')) END"
        " FROM (SELECT 1 x UNION ALL SELECT 2)",
        "SELECT x, CASE WHEN x = 2 THEN (SELECT count(*) > 0 FROM dbstat('s')) END"
        " FROM (SELECT 1 x UNION ALL SELECT 2)",
        "SELECT 1 UNION ALL SELECT count(*) FROM PRAGMA_TABLE_INFO('r', 's')",
    };
    struct Rows {
        int seen = 0;
        int stationFree = 0;  // rows at which another client could have written it
        std::string cells;
        static int Take(void* self, int count, char** values, char**)
        {
            Rows& r = *static_cast<Rows*>(self);
            ++r.seen;
            if (StationLock().TryEnter()) {
                ++r.stationFree;
                StationLock().Leave();
            }
            for (int i = 0; i < count; ++i)
                r.cells += std::string(values[i] ? values[i] : "NULL") + ";";
            return 0;
        }
    };
    Client c;
    for (const char* sql : texts) {
        SCOPED_TRACE(sql);
        Rows own;
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(c.db, sql, &Rows::Take, &own, nullptr));
        for (int run = 0; run < 2; ++run) {  // the second from the kept statement
            Rows rows;
            std::string why;
            EXPECT_EQ(SQLITE_OK, c.Run(sql, &why, &Rows::Take, &rows)) << why;
            EXPECT_EQ(own.cells, rows.cells);
            EXPECT_EQ(2, rows.seen);
            EXPECT_EQ(0, rows.stationFree);
        }
    }
}

// SQL of SQLite's own that no name shows before the statement runs (a
// virtual table of the client's making over another file) starts after a row
// has gone out: the statement takes that file's lock then, beside its own,
// but waits for it no longer than a waiting writer keeps readers out, as it
// holds others out of their order meanwhile.
TEST_F(CommitWaitTest, SqlOfSqlitesOwnBehindAVirtualTableTakesTheLockItNeedsWithoutWaitingLong)
{
    Client c;
    ASSERT_EQ(SQLITE_OK, c.Run("CREATE VIRTUAL TABLE temp.stat USING dbstat(s)"));
    const char* sql = "SELECT x, CASE WHEN x = 2 THEN (SELECT count(*) > 0 FROM temp.stat) END"
                      " FROM (SELECT 1 x UNION ALL SELECT 2)";
    struct Rows {
        int seen = 0;
        bool stationHeldAtTheSecond = false;
        static int Take(void* self, int, char**, char**)
        {
            Rows& r = *static_cast<Rows*>(self);
            if (++r.seen == 2 && !(r.stationHeldAtTheSecond = !StationLock().TryEnter()))
                StationLock().Leave();
            return 0;
        }
    };
    Rows rows;
    EXPECT_EQ(SQLITE_OK, c.Run(sql, nullptr, &Rows::Take, &rows));
    EXPECT_EQ(2, rows.seen);
    EXPECT_TRUE(rows.stationHeldAtTheSecond);

    // Another holds the file's lock, and lets go only once the statement
    // has ended: the statement runs on without it.
    std::string answer;
    Client fresh;
    ASSERT_EQ(SQLITE_OK, fresh.Run("CREATE VIRTUAL TABLE temp.stat USING dbstat(s)"));
    StationLock().Enter();
    std::atomic<bool> done{false};
    int rc = -1;
    int seen = 0;
    std::thread run([&] {
        rc = fresh.Run(
            sql, &answer, [](void* n, int, char**, char**) { return ++*static_cast<int*>(n), 0; }, &seen);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); })) << "the statement waits for the lock's holder";
    StationLock().Leave();
    run.join();
    EXPECT_EQ(SQLITE_OK, rc) << answer;
    EXPECT_EQ(2, seen);
}

}  // namespace
