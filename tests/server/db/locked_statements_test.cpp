#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "server/db/ClassLocks.h"
#include "server/db/StatementWatch.h"
#include "tests/server/db/LockTestUtil.h"
#include "tests/server/db/db_test_util.h"
#include "tests/support/Poll.h"

namespace {

using korva_test::WaitUntil;
using Ravo::StatementWatch;

// What a run of a text hands out: every callback call, the code and message.
struct Outcome {
    int rc = 0;
    std::string message;
    std::vector<std::string> calls;

    bool operator==(const Outcome& o) const { return rc == o.rc && message == o.message && calls == o.calls; }
    bool operator!=(const Outcome& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Outcome& r)
{
    out << "rc=" << r.rc << " message='" << r.message << "'";
    for (const std::string& c : r.calls)
        out << " [" << c << "]";
    return out;
}

struct Record {
    Outcome* run;
    int stopAfter;
};

int Take(void* self, int count, char** values, char** names)
{
    Record& r = *static_cast<Record*>(self);
    std::string call;
    for (int i = 0; i < count; ++i)
        call += std::string(names[i]) + "=" + (values ? (values[i] ? values[i] : "NULL") : "-") + ";";
    r.run->calls.push_back(call);
    return static_cast<int>(r.run->calls.size()) == r.stopAfter;
}

class LockedStatementsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'x'), (2, NULL);"
                                          "CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES(1)",
                                          nullptr, nullptr, nullptr));
    }
    void TearDown() override
    {
        gate.Forget();
        EXPECT_EQ(SQLITE_OK, sqlite3_close(db));
    }

    Outcome Exec(const char* sql, Ravo::StatementGate* with, bool callback = true, int stopAfter = 0)
    {
        Outcome run;
        Record record{&run, stopAfter};
        char* message = nullptr;
        run.rc = Ravo::LockedExec(db, sql, callback ? &Take : nullptr, &record, &message, with);
        run.message = message ? message : "(none)";
        sqlite3_free(message);
        return run;
    }

    Outcome Table(const char* sql, Ravo::StatementGate* with)
    {
        Outcome run;
        char** table = nullptr;
        int rows = -1, columns = -1;
        char* message = nullptr;
        run.rc = Ravo::LockedGetTable(db, sql, &table, &rows, &columns, &message, with);
        run.message = message ? message : "(none)";
        sqlite3_free(message);
        std::string cells = std::to_string(rows) + "x" + std::to_string(columns) + ":";
        for (int i = 0; table && i < (rows + 1) * columns; ++i)
            cells += std::string(table[i] ? table[i] : "NULL") + ";";
        run.calls.push_back(cells);
        sqlite3_free_table(table);
        return run;
    }

    sqlite3* db = nullptr;
    Platform::SharedLock lock;
    Ravo::StatementGate gate{lock};
};

// Outcome statement by statement under the lock, a text gives what SQLite's own
// calls give: rows, column names, NULLs, failures part-way, refused rows.
TEST_F(LockedStatementsTest, SameAsSqliteExecAndGetTable)
{
    const char* const texts[] = {
        "SELECT * FROM t ORDER BY a",
        "SELECT a FROM t WHERE a > 5",
        "  -- only a comment\n /* and another */ ",
        "",
        "SELECT 1 AS one; SELECT 2 AS two, 3 AS three",
        "SELECT 1; SELEC 2; SELECT 3",
        "INSERT INTO t VALUES(3, 'y'); SELECT count(*) FROM t",
        "SELECT * FROM missing",
        "SELECT 1;;  SELECT 2 ; ",
        "PRAGMA empty_result_callbacks = 1; SELECT a FROM t WHERE a > 5; SELECT a, b FROM t WHERE 0",
        "PRAGMA empty_result_callbacks = 0; SELECT a FROM t WHERE a > 5",
        "INSERT INTO u VALUES(1)",
        "SELECT a FROM t WHERE a > 5",
    };
    for (const char* sql : texts) {
        SCOPED_TRACE(sql);
        sqlite3_exec(db, "SAVEPOINT s", nullptr, nullptr, nullptr);
        const Outcome own = Exec(sql, nullptr);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        const Outcome locked = Exec(sql, &gate);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        EXPECT_EQ(own, locked);
        EXPECT_EQ(Exec(sql, nullptr, false), Exec(sql, &gate, false));
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        const Outcome ownTable = Table(sql, nullptr);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        EXPECT_EQ(ownTable, Table(sql, &gate));
        sqlite3_exec(db, "ROLLBACK TO s; RELEASE s; PRAGMA empty_result_callbacks = 0", nullptr, nullptr, nullptr);
        EXPECT_EQ(0, lock.Waiting());
    }
    // A callback that refuses a row ends the text; a table of two widths fails.
    EXPECT_EQ(Exec("SELECT a FROM t; SELECT 9", nullptr, true, 1), Exec("SELECT a FROM t; SELECT 9", &gate, true, 1));
    EXPECT_EQ(Table("SELECT 1; SELECT 1, 2", nullptr), Table("SELECT 1; SELECT 1, 2", &gate));
}

// A text run again takes its kept statement, which follows the schema and
// the settings that shape its answer.
TEST_F(LockedStatementsTest, KeptStatementsFollowTheSchemaAndSettings)
{
    const char* sql = "SELECT * FROM t ORDER BY a";
    const Outcome before = Exec(sql, &gate);
    EXPECT_EQ(before, Exec(sql, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE t ADD COLUMN c DEFAULT 7", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(sql, nullptr), Exec(sql, &gate));
    EXPECT_NE(before, Exec(sql, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA case_sensitive_like = 1", nullptr, nullptr, nullptr));
    const char* like = "SELECT count(*) FROM t WHERE b LIKE 'X'";
    EXPECT_EQ(Exec(like, nullptr), Exec(like, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA case_sensitive_like = 0", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(like, nullptr), Exec(like, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE t", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(sql, nullptr), Exec(sql, &gate));
}

// A statement that waits for the lock ends with its request: cancelled from
// another thread, its peer gone, its time up. One whose request is to end does
// not start, though the lock is free.
TEST_F(LockedStatementsTest, WaitEndsWithItsRequestAndAnEndedRequestStartsNothing)
{
    const char* insert = "INSERT INTO t VALUES(9, 'late')";
    const Outcome interrupted{SQLITE_INTERRUPT, "interrupted", {}};
    lock.Enter();  // another connection's write runs
    auto run = [&](StatementWatch& watch, const char* sql) {
        watch.Begin();
        const Outcome outcome = Exec(sql, &gate, false);
        watch.End();
        return outcome;
    };

    StatementWatch cancelled;
    std::thread canceller([&] {
        if (WaitUntil([&] { return lock.Waiting() == 1; }))
            cancelled.Cancel();
    });
    EXPECT_EQ(interrupted, run(cancelled, insert));
    canceller.join();
    lock.Leave();
    EXPECT_EQ(interrupted, run(cancelled, insert));
    lock.Enter();

    std::atomic<bool> gone{false};
    StatementWatch hungUp([&] { return gone.load(); });
    std::thread leaver([&] {
        if (WaitUntil([&] { return lock.Waiting() == 1; }))
            gone = true;
    });
    EXPECT_EQ(interrupted, run(hungUp, "SELECT count(*) FROM t"));
    leaver.join();

    StatementWatch::SetTimeLimit(50);
    StatementWatch timed;
    EXPECT_EQ(interrupted, run(timed, insert));
    StatementWatch::SetTimeLimit(0);

    lock.Leave();
    EXPECT_EQ(0, lock.Waiting());
    StatementWatch fresh;
    EXPECT_EQ((Outcome{SQLITE_OK, "(none)", {"count(*)=2;"}}),
              [&] {
                  fresh.Begin();
                  const Outcome o = Exec("SELECT count(*) FROM t", &gate);
                  fresh.End();
                  return o;
              }());
}

// A statement takes the lock of each file it names: its own, and those of the
// files attached to its connection that belong to another class, each on the
// side the statement needs, the shared side for a file it only reads.
class AttachedLocksTest : public korva_test::WorkDirTest {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        Ravo::ClassLocks::Register(OwnLock(), "own.db");
        Ravo::ClassLocks::Register(OtherLock(), "other.db");
        ASSERT_EQ(SQLITE_OK, sqlite3_open("other.db", &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE u(x)", nullptr, nullptr, nullptr));
        sqlite3_close(db);
        ASSERT_EQ(SQLITE_OK, sqlite3_open("own.db", &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); ATTACH 'other.db' AS o", nullptr, nullptr, nullptr));
        sqlite3_set_authorizer(db, &Ravo::NoteStatementUses, nullptr);
    }
    void TearDown() override
    {
        gate.Forget();
        sqlite3_close(db);
        WorkDirTest::TearDown();
    }

    // Outlive the tests: the registry keeps them.
    static Platform::SharedLock& OwnLock()
    {
        static Platform::SharedLock lock;
        return lock;
    }
    static Platform::SharedLock& OtherLock()
    {
        static Platform::SharedLock lock;
        return lock;
    }

    // Runs sql while the test holds one side of a lock: whether it had to
    // wait for it, then its result code once the lock is let go.
    bool WaitsFor(Platform::SharedLock& held, bool exclusive, const char* sql, int* rc)
    {
        return korva_test::WaitsFor(held, exclusive,
                                    [&] { *rc = Ravo::LockedExec(db, sql, nullptr, nullptr, nullptr, &gate); });
    }

    sqlite3* db = nullptr;
    Ravo::StatementGate gate{OwnLock()};
};

TEST_F(AttachedLocksTest, EachFileNamedOnTheSideTheStatementNeeds)
{
    Platform::SharedLock& own = OwnLock();
    Platform::SharedLock& other = OtherLock();
    const bool x = true, s = false;
    // In order: a text run again takes its kept statement.
    const struct {
        const char* sql;
        Platform::SharedLock& held;
        bool exclusive;
        bool waits;
    } steps[] = {
        {"SELECT count(*) FROM t", own, x, true},
        {"SELECT count(*) FROM t", own, s, false},
        {"SELECT count(*) FROM t", other, x, false},
        {"SELECT count(*) FROM o.u", other, x, true},
        {"SELECT count(*) FROM o.u", other, x, true},
        {"SELECT count(*) FROM o.u", other, s, false},
        // A table read for no column is named without its file.
        {"SELECT count(*) FROM u", other, x, true},
        {"SELECT 1 FROM u WHERE 0", other, x, true},
        {"SELECT count(*) FROM (SELECT 1 FROM u)", other, x, true},
        {"INSERT INTO o.u VALUES(1)", other, s, true},
        {"INSERT INTO o.u VALUES(1)", other, s, true},
        {"INSERT INTO o.u VALUES(1)", own, s, false},
        {"INSERT INTO t VALUES(1)", own, s, true},
        {"INSERT INTO t VALUES(1)", other, x, false},
        {"INSERT INTO t SELECT count(*) FROM o.u", other, x, true},
        // A kept statement that read through a temporary view is prepared
        // afresh once the view has changed.
        {"CREATE TEMP VIEW v AS SELECT x FROM t", own, s, true},
        {"SELECT count(*) FROM v", other, x, false},
        {"DROP VIEW v; CREATE TEMP VIEW v AS SELECT x FROM o.u", own, s, true},
        {"SELECT count(*) FROM v", other, x, true},
        // A transaction: BEGIN IMMEDIATE takes every file, an end the files
        // written; a deferred BEGIN touches no file.
        {"BEGIN IMMEDIATE", other, s, true},
        {"COMMIT", other, s, true},
        {"BEGIN", other, x, false},
        {"INSERT INTO t VALUES(2)", other, x, false},
        {"COMMIT", own, s, true},
        {"BEGIN", own, x, false},
        {"INSERT INTO o.u VALUES(3)", own, s, false},
        {"COMMIT", other, s, true},
        // Reads in a transaction that holds the file need its lock no more,
        // and an end of a transaction that has written nothing needs none.
        {"BEGIN", own, x, false},
        {"SELECT count(*) FROM t", own, x, true},
        {"SELECT count(*) FROM t", own, x, false},
        {"SELECT count(*) FROM o.u", other, x, true},
        {"SELECT count(*) FROM o.u, t", own, x, false},
        {"COMMIT", own, x, false},
        {"SELECT count(*) FROM t", own, x, true},
        {"SAVEPOINT a", own, s, false},
        {"SELECT count(*) FROM o.u", other, x, true},
        {"RELEASE a", other, x, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sql);
        int rc = -1;
        EXPECT_EQ(step.waits, WaitsFor(step.held, step.exclusive, step.sql, &rc));
        EXPECT_EQ(SQLITE_OK, rc);
    }
}

// A statement that needs both files alone waits for a read of the other
// file; a reader of its own file comes meanwhile. Once the read it waited for
// ends, the statement has both at once: it kept its own file for the while
// (no longer than a waiting writer keeps new readers out), so the reader
// that came later waits for it, not it for that reader. The statement itself
// notes, as it runs, whether that reader has been in.
TEST_F(AttachedLocksTest, StatementNeedingTwoFilesGetsBothOnceTheReadsUnderWayEnd)
{
    Platform::SharedLock& own = OwnLock();
    Platform::SharedLock& other = OtherLock();
    struct Seen {
        std::atomic<bool> laterIn{false};
        bool laterInBeforeItRan = false;
    } seen;
    ASSERT_EQ(SQLITE_OK, sqlite3_create_function(
                             db, "ran", 1, SQLITE_UTF8, &seen,
                             [](sqlite3_context* context, int, sqlite3_value** args) {
                                 Seen& s = *static_cast<Seen*>(sqlite3_user_data(context));
                                 s.laterInBeforeItRan = s.laterIn;
                                 sqlite3_result_value(context, args[0]);
                             },
                             nullptr, nullptr));
    // The statement lets go of its own file once it has waited its patience
    // (counted here from before it began): should the test be held up that
    // long before it ends the read, the reader may go in first as it should,
    // and the case is run again. Before then a reader in first is a fault.
    using Clock = std::chrono::steady_clock;
    const auto patience = std::chrono::milliseconds(Platform::SharedLock::DefaultGateMs);
    for (int attempt = 0; attempt < 5; ++attempt) {
        seen.laterIn = false;
        seen.laterInBeforeItRan = false;
        Platform::SharedLock::Ticket reading = 0;
        ASSERT_EQ(Platform::SharedLock::EnteredAtOnce, other.EnterShared(reading));
        int rc = -1;
        const Clock::time_point began = Clock::now();
        std::thread writer([&] {
            rc = Ravo::LockedExec(db, "INSERT INTO t SELECT ran(count(*)) FROM o.u", nullptr, nullptr, nullptr, &gate);
        });
        EXPECT_TRUE(WaitUntil([&] { return other.Waiting() == 1; }));
        Clock::time_point laterCame;
        std::thread later([&] {
            Platform::SharedLock::Ticket ticket = 0;
            own.EnterShared(ticket);
            laterCame = Clock::now();
            seen.laterIn = true;
            own.LeaveShared(ticket);
        });
        EXPECT_TRUE(WaitUntil([&] { return seen.laterIn || own.Waiting() == 1; }));
        other.LeaveShared(reading);
        later.join();
        writer.join();
        EXPECT_EQ(SQLITE_OK, rc);
        EXPECT_EQ(0, own.Waiting() + other.Waiting());
        if (!seen.laterInBeforeItRan)
            return;
        if (laterCame - began < patience) {
            ADD_FAILURE() << "the statement waits for a reader that came after it";
            return;
        }
    }
    GTEST_SKIP() << "held up past the statement's patience each time";
}

// A kept statement that SQLite prepares again while it runs, onto another
// file now that the schema has changed, takes that file's lock before it
// runs: here it waits for the file's reader, or writer. A table read for no
// column (count(*)) is named without its file there too.
TEST_F(AttachedLocksTest, StatementPreparedAgainTakesTheLocksOfWhatItNowReaches)
{
    const struct {
        const char* table;
        const char* sql;
        bool heldExclusive;  // the side the test holds: what the statement must wait for
        const char* rows;    // the rows of the attached table afterwards
    } cases[] = {
        {"x", "INSERT INTO x VALUES(-1)", false, "SELECT count(*) = 1 FROM o.x WHERE n = -1"},
        {"y", "SELECT count(*) FROM y", true, "SELECT count(*) = 0 FROM o.y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string make = std::string("CREATE TABLE ") + c.table + "(n); CREATE TABLE o." + c.table + "(n)";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, make.c_str(), nullptr, nullptr, nullptr));
        int rc = -1;
        EXPECT_TRUE(WaitsFor(OwnLock(), c.heldExclusive, c.sql, &rc));  // main's table, and kept
        EXPECT_EQ(SQLITE_OK, rc);
        const std::string drop = std::string("DROP TABLE main.") + c.table;
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr));
        EXPECT_TRUE(WaitsFor(OtherLock(), c.heldExclusive, c.sql, &rc));  // now the attached file's
        EXPECT_EQ(SQLITE_OK, rc);
        EXPECT_EQ(0, OtherLock().Waiting());
        sqlite3_stmt* check = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.rows, -1, &check, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(check));
        EXPECT_EQ(1, sqlite3_column_int(check, 0));
        sqlite3_finalize(check);
    }
}

// A statement's prepare that meets a file held by another connection's write
// (whose schema has changed, so that SQLite reads it again) waits for that
// write's lock and is prepared again, rather than failing: SQLite alone says
// "no such table" for a table made since.
TEST_F(AttachedLocksTest, PrepareThatMeetsABusySchemaReadWaitsForTheWriter)
{
    sqlite3* writer = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open("other.db", &writer));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "CREATE TABLE y(n); INSERT INTO y VALUES(5)", nullptr, nullptr,
                                      nullptr));
    // The writer's statement holds its class's lock and the file.
    OtherLock().Enter();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO y VALUES(6)", nullptr, nullptr, nullptr));
    std::atomic<bool> done{false};
    int rc = -1;
    char* message = nullptr;
    std::thread reader([&] {
        rc = Ravo::LockedExec(db, "SELECT count(*) FROM o.y", nullptr, nullptr, &message, &gate);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done || OtherLock().Waiting() > 0; }));
    EXPECT_FALSE(done) << (message ? message : "");
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr));
    OtherLock().Leave();
    reader.join();
    EXPECT_EQ(SQLITE_OK, rc) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(writer);
}

// SQL that SQLite prepares by itself while a statement runs (a table-valued
// pragma, dbstat) answers as it does without the locks, attached files or
// not; the statement takes the locks of what that SQL may read, every file of
// the connection: here it waits for the attached file's writer.
TEST_F(AttachedLocksTest, SqlThatSqlitePreparesWhileAStatementRunsAnswersUnderTheLocks)
{
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE INDEX tx ON t(x); INSERT INTO t VALUES(1)", nullptr, nullptr,
                                      nullptr));
    const char* const texts[] = {
        "SELECT name FROM pragma_database_list",
        "SELECT name FROM pragma_table_info('t')",
        "SELECT name FROM pragma_table_info('u', 'o')",
        "SELECT name FROM pragma_index_list('t')",
        "SELECT name, hidden FROM pragma_table_xinfo('t')",
        "SELECT count(*) > 10 FROM pragma_function_list",
        "SELECT name FROM pragma_collation_list ORDER BY name",
        "SELECT count(*) FROM dbstat",
        "SELECT count(*) FROM dbstat('o')",
        // Prepared again for each row, reaching another file each time.
        "SELECT d.name, i.name FROM pragma_database_list d JOIN pragma_table_info('u', d.name) i",
        "SELECT name, (SELECT count(*) FROM pragma_table_info(name)) FROM sqlite_master",
        // Prepared after a row has been handed out.
        "SELECT 1 UNION ALL SELECT name FROM pragma_table_info('u', 'o')",
        "INSERT INTO t SELECT -count(*) FROM pragma_table_info('u', 'o')",
        "BEGIN; SELECT name FROM pragma_table_info('u', 'o'); COMMIT",
    };
    auto run = [&](const char* sql, Ravo::StatementGate* with) {
        Outcome outcome;
        Record record{&outcome, 0};
        char* message = nullptr;
        outcome.rc = with ? Ravo::LockedExec(db, sql, &Take, &record, &message, with)
                          : sqlite3_exec(db, sql, &Take, &record, &message);
        outcome.message = message ? message : "(none)";
        sqlite3_free(message);
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DELETE FROM t WHERE x < 0", nullptr, nullptr, nullptr));
        return outcome;
    };
    for (const char* sql : texts) {
        SCOPED_TRACE(sql);
        const Outcome own = run(sql, nullptr);
        EXPECT_EQ(SQLITE_OK, own.rc) << own.message;
        EXPECT_EQ(own, run(sql, &gate));
        EXPECT_EQ(own, run(sql, &gate));  // kept
        int rc = -1;
        EXPECT_TRUE(WaitsFor(OtherLock(), true, sql, &rc));
        EXPECT_EQ(SQLITE_OK, rc);
        sqlite3_exec(db, "DELETE FROM t WHERE x < 0", nullptr, nullptr, nullptr);
    }
    // SQL prepared after a row has gone out, when the statement cannot run
    // again, runs under the lock it takes then.
    struct Rows {
        int seen = 0;
        bool otherWriterKeptOut = false;
    } rows;
    ASSERT_EQ(SQLITE_OK, Ravo::LockedExec(
                             db, "SELECT 1 UNION ALL SELECT name FROM pragma_table_info('u', 'o')",
                             [](void* self, int, char**, char**) {
                                 Rows& r = *static_cast<Rows*>(self);
                                 if (++r.seen == 2 && !(r.otherWriterKeptOut = !OtherLock().TryEnter()))
                                     OtherLock().Leave();
                                 return 0;
                             },
                             &rows, nullptr, &gate));
    EXPECT_EQ(2, rows.seen);
    EXPECT_TRUE(rows.otherWriterKeptOut);
    EXPECT_EQ(Platform::SharedLock::EnteredAtOnce, OtherLock().Enter());
    OtherLock().Leave();
}

// A file already attached to the connection is not attached again under
// another name, which would leave a statement that reaches it by both names
// waiting on itself; the refusal names the first.
TEST_F(AttachedLocksTest, FileAttachedOnceOnly)
{
    char* message = nullptr;
    EXPECT_EQ(SQLITE_AUTH, Ravo::LockedExec(db, "ATTACH 'other.db' AS o2", nullptr, nullptr, &message, &gate));
    EXPECT_STREQ("file other.db is already attached as o", message);
    sqlite3_free(message);
    message = nullptr;
    EXPECT_EQ(SQLITE_AUTH, Ravo::LockedExec(db, "ATTACH 'own.db' AS me", nullptr, nullptr, &message, &gate));
    EXPECT_STREQ("file own.db is already attached as main", message);
    sqlite3_free(message);
    EXPECT_EQ(SQLITE_OK, Ravo::LockedExec(db, "DETACH o; ATTACH 'other.db' AS o2", nullptr, nullptr, nullptr, &gate));
    EXPECT_STREQ("o2", sqlite3_db_name(db, 2));
}

// The end of the waits of a request whose client leaves, against the real
// file locks of SQLite (the watched file system), in each journal mode a file
// may be in.
class HungUpWaitTest : public korva_test::WorkDirTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        WorkDirTest::SetUp();
        StatementWatch::InstallSleepHook();
        ASSERT_EQ(SQLITE_OK, sqlite3_open("hung.db", &db));
        const std::string mode = std::string("PRAGMA journal_mode = ") + GetParam();
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, (mode + "; CREATE TABLE t(x)").c_str(), nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_open("hung.db", &other));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, mode.c_str(), nullptr, nullptr, nullptr));
    }
    void TearDown() override
    {
        gate.Forget();
        sqlite3_close(db);
        sqlite3_close(other);
        WorkDirTest::TearDown();
    }
    long long Rows() { return korva_test::CountRows(other, "t"); }

    sqlite3* db = nullptr;
    sqlite3* other = nullptr;
    Platform::SharedLock lock;
    Ravo::StatementGate gate{lock};
};

INSTANTIATE_TEST_SUITE_P(JournalModes, HungUpWaitTest, ::testing::Values("delete", "truncate", "persist", "wal"));

// A write in SQLite's busy wait for another connection's transaction: its
// client is found gone at the very moment that transaction commits. The retry
// that follows takes no lock to write, so the write is never made.
TEST_P(HungUpWaitTest, BusyWaitWhoseClientHasGoneNeverCommits)
{
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES(0)", nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA busy_timeout = 10000", nullptr, nullptr, nullptr));
    // The other client commits on a thread of its own, as it would.
    bool ended = false;
    StatementWatch watch([&] {
        if (!ended)
            std::thread([&] { ended = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }).join();
        return ended;
    });
    watch.Begin();
    const int rc = Ravo::LockedExec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr, &gate);
    watch.End();
    EXPECT_TRUE(ended);
    EXPECT_NE(SQLITE_OK, rc);
    EXPECT_EQ(1, Rows());
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    // Nothing of it is held: the file takes the next write.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr));
}

// A write in a busy wait for another connection's transaction: after a sleep
// that transaction has ended and the client has just been looked at, still
// there; it hangs up before the retry. The retry looks at the client again at
// once, not at the watch's next regular look, and the write is never made.
TEST_P(HungUpWaitTest, BusyWaitAsksItsClientAgainAfterItsSleep)
{
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES(0)", nullptr, nullptr, nullptr));
    struct Wait {
        sqlite3* other;
        bool hungUp;
        static int Busy(void* self, int tries)
        {
            Wait& w = *static_cast<Wait*>(self);
            if (tries > 0)
                return 0;
            sqlite3_sleep(1);
            // The other client commits on a thread of its own, as it would.
            bool committed = false;
            std::thread([&] { committed = sqlite3_exec(w.other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; })
                .join();
            EXPECT_TRUE(committed);
            EXPECT_FALSE(StatementWatch::EndingNow());  // the last look before the retry
            w.hungUp = true;
            return 1;
        }
    } wait{other, false};
    sqlite3_busy_handler(db, &Wait::Busy, &wait);
    StatementWatch watch([&] { return wait.hungUp; });
    watch.Begin();
    const int rc = Ravo::LockedExec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr, &gate);
    watch.End();
    sqlite3_busy_handler(db, nullptr, nullptr);
    EXPECT_TRUE(wait.hungUp);
    EXPECT_NE(SQLITE_OK, rc);
    EXPECT_EQ(1, Rows());
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr));
}

// A write waits for the lock; its client hangs up just as the lock is freed,
// before the wait has looked. The write does not start.
TEST_P(HungUpWaitTest, ClientGoneAsTheLockIsFreedNeverRunsTheWrite)
{
    lock.Enter();
    int asked = 0;
    StatementWatch watch([&] {
        if (++asked == 1) {
            lock.Leave();  // the other statement ends
            return false;  // the hang-up is not seen yet
        }
        return true;
    });
    watch.Begin();
    const int rc = Ravo::LockedExec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr, &gate);
    watch.End();
    EXPECT_EQ(SQLITE_INTERRUPT, rc);
    EXPECT_GE(asked, 2);
    EXPECT_EQ(0, Rows());
    EXPECT_EQ(0, lock.Waiting());
}

TEST(NeedsExclusiveLock, WritesAndTransactionControlRunAlone)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); CREATE TABLE endings(x)", nullptr, nullptr, nullptr));
    const struct {
        const char* sql;
        bool exclusive;
    } cases[] = {
        {"SELECT * FROM t", false},
        {"select * from endings", false},
        {"WITH c AS (SELECT 1) SELECT * FROM c", false},
        {"PRAGMA user_version", false},
        {"EXPLAIN INSERT INTO t VALUES(1)", false},
        {"INSERT INTO t VALUES(1)", true},
        {"WITH c AS (SELECT 1) INSERT INTO t SELECT * FROM c", true},
        {"DELETE FROM t", true},
        {"CREATE TABLE u(x)", true},
        {"PRAGMA user_version = 3", true},
        {"BEGIN", true},
        {"begin immediate", true},
        {"  /* why */ -- note\n COMMIT", true},
        {"END", true},
        {"ROLLBACK", true},
        {"SAVEPOINT a", true},
        {"RELEASE a", true},
    };
    for (const auto& c : cases) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.sql, -1, &statement, nullptr)) << c.sql;
        EXPECT_EQ(c.exclusive, Ravo::NeedsExclusiveLock(statement)) << c.sql;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

}  // namespace
