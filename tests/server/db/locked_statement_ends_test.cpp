// How a statement ends when its request does, against SQLite's real file
// locks (the watched file system): a COMMIT that never runs ends its
// transaction, and a busy wait that goes on past the request's end neither
// writes nor keeps a lock.
#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "server/db/StatementWatch.h"
#include "tests/server/db/LockTestUtil.h"
#include "tests/server/db/db_test_util.h"
#include "tests/support/Poll.h"

namespace {

using korva_test::WaitUntil;
using Ravo::StatementWatch;

class StatementEndTest : public korva_test::WorkDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkDirTest::SetUp());
        StatementWatch::InstallSleepHook();
        ASSERT_EQ(SQLITE_OK, sqlite3_open("ends.db", &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_open("ends.db", &other));
    }
    void TearDown() override
    {
        StatementWatch::SetTimeLimit(0);
        gate.Forget();
        sqlite3_close(db);
        sqlite3_close(other);
        WorkDirTest::TearDown();
    }

    // The rows another connection sees.
    long long Rows() { return korva_test::CountRows(other, "t"); }
    // Whether another connection may write the file now (it does not wait).
    bool OthersMayWrite() { return sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == 0; }
    // SQLite's lock of the connection on its file.
    int LockState()
    {
        int state = -1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LOCKSTATE, &state);
        return state;
    }

    sqlite3* db = nullptr;
    sqlite3* other = nullptr;
    Platform::SharedLock lock;
    Ravo::StatementGate gate{lock};
};

// A row callback that holds the statement until its request's time is up, as
// a statement that ends just short of the limit leaves the next one of the
// text to start past it.
int UntilTimeUp(void*, int, char**, char**)
{
    return WaitUntil([] { return StatementWatch::Ending(); }) ? 0 : 1;
}

// A COMMIT (or END) whose request ends before it runs: a stop or the time
// limit while it waits for the lock, the client found gone as the lock frees,
// or the time found up only when it asks SQLite for the file. It fails, and
// its transaction is rolled back, as the message says: the connection holds
// nothing afterwards, and the rows are gone.
TEST_F(StatementEndTest, CommitThatNeverRunsRollsItsTransactionBack)
{
    enum How { Stopped, TimeUp, GoneAsTheLockFrees, TimeUpWithoutAWait };
    const struct {
        How how;
        const char* name;
        const char* sql;
        int rc;
        const char* why;
    } cases[] = {
        {Stopped, "stopped while it waits for the lock", "COMMIT", SQLITE_INTERRUPT, "interrupted"},
        {TimeUp, "time up while it waits for the lock", "END", SQLITE_INTERRUPT, "interrupted"},
        {GoneAsTheLockFrees, "client gone as the lock frees", "COMMIT", SQLITE_INTERRUPT, "interrupted"},
        {TimeUpWithoutAWait, "time up before it runs, no wait", "SELECT 1; COMMIT", SQLITE_BUSY,
         "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SQLITE_OK, Ravo::LockedExec(db, "BEGIN; INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr, &gate));
        ASSERT_FALSE(OthersMayWrite());
        // Another client's read of the file runs.
        Platform::SharedLock::Ticket reading = 0;
        bool reads = c.how != TimeUpWithoutAWait;
        if (reads)
            lock.EnterShared(reading);
        StatementWatch::SetTimeLimit(c.how == TimeUp || c.how == TimeUpWithoutAWait ? 50 : 0);
        int asked = 0;
        StatementWatch watch([&] {
            if (c.how != GoneAsTheLockFrees)
                return false;
            if (++asked == 1) {
                lock.LeaveShared(reading);  // the read ends; the hang-up is not seen yet
                reads = false;
                return false;
            }
            return true;
        });
        std::thread stopper;
        if (c.how == Stopped) {
            stopper = std::thread([&] {
                EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
                watch.Cancel();
            });
        }
        char* message = nullptr;
        watch.Begin();
        const int rc = Ravo::LockedExec(db, c.sql, c.how == TimeUpWithoutAWait ? &UntilTimeUp : nullptr, nullptr,
                                        &message, &gate);
        watch.End();
        if (stopper.joinable())
            stopper.join();
        if (reads)
            lock.LeaveShared(reading);
        StatementWatch::SetTimeLimit(0);

        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(std::string(c.why) + "; the transaction was rolled back", message ? message : "(none)");
        sqlite3_free(message);
        EXPECT_TRUE(sqlite3_get_autocommit(db));
        EXPECT_EQ(SQLITE_LOCK_NONE, LockState());
        EXPECT_TRUE(OthersMayWrite());
        EXPECT_EQ(0, Rows());
        EXPECT_EQ(0, lock.Waiting());
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The connection goes on as before.
    EXPECT_EQ(SQLITE_OK, Ravo::LockedExec(db, "BEGIN; INSERT INTO t VALUES(2); COMMIT", nullptr, nullptr, nullptr,
                                          &gate));
    EXPECT_EQ(1, Rows());
}

// A COMMIT that SQLite refuses for what the transaction holds (a deferred
// foreign key still broken) leaves the transaction open, as SQLite's own call
// does, for the client to mend: only one that could not have the file ends it.
TEST_F(StatementEndTest, CommitRefusedForItsRowsKeepsItsTransactionOpen)
{
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "PRAGMA foreign_keys = ON; CREATE TABLE p(id PRIMARY KEY);"
                                      "CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)",
                                      nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, Ravo::LockedExec(db, "BEGIN; INSERT INTO c VALUES(7)", nullptr, nullptr, nullptr, &gate));
    char* message = nullptr;
    EXPECT_EQ(SQLITE_CONSTRAINT, Ravo::LockedExec(db, "COMMIT", nullptr, nullptr, &message, &gate));
    EXPECT_STREQ("FOREIGN KEY constraint failed", message);
    sqlite3_free(message);
    EXPECT_FALSE(sqlite3_get_autocommit(db));
    EXPECT_EQ(SQLITE_OK, Ravo::LockedExec(db, "INSERT INTO p VALUES(7); COMMIT", nullptr, nullptr, nullptr, &gate));
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(other, "SELECT count(*) FROM c", -1, &count, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(count));
    EXPECT_EQ(1, sqlite3_column_int(count, 0));
    sqlite3_finalize(count);
}

// The busy handler of a write that waits for another connection's RESERVED
// lock: it sleeps as SQLite's own does, and the other connection ends its
// transaction just after the waiter's time is up, before its next try.
struct LetGoAtTheLimit {
    sqlite3* holder;
    bool letGo = false;
    int triesAfter = 0;

    static int Busy(void* self, int)
    {
        LetGoAtTheLimit& s = *static_cast<LetGoAtTheLimit*>(self);
        sqlite3_sleep(10);
        if (!s.letGo && StatementWatch::Ending())
            s.letGo = sqlite3_exec(s.holder, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
        // Tries on a while after the file is free.
        return !s.letGo || ++s.triesAfter < 100;
    }
};

// Whether alone or in a transaction of its own, a write whose time is up in
// that busy wait fails, though the file is free for its next tries: it writes
// no row and holds no lock that keeps other writers out.
TEST_F(StatementEndTest, BusyWaitPastTheTimeLimitNeitherWritesNorHoldsTheFile)
{
    for (const char* sql : {"INSERT INTO t VALUES(1)", "BEGIN; INSERT INTO t VALUES(1)"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
        LetGoAtTheLimit holder{other};
        sqlite3_busy_handler(db, &LetGoAtTheLimit::Busy, &holder);
        StatementWatch::SetTimeLimit(100);
        StatementWatch watch;
        watch.Begin();
        const int rc = Ravo::LockedExec(db, sql, nullptr, nullptr, nullptr, &gate);
        watch.End();
        StatementWatch::SetTimeLimit(0);
        sqlite3_busy_handler(db, nullptr, nullptr);

        EXPECT_TRUE(holder.letGo);
        EXPECT_EQ(SQLITE_BUSY, rc);
        EXPECT_LT(LockState(), SQLITE_LOCK_RESERVED);
        EXPECT_TRUE(OthersMayWrite());
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        EXPECT_EQ(0, Rows());
        if (!holder.letGo)
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace
