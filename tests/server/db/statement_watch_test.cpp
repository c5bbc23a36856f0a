/*
 * Tests StatementWatch, which interrupts SQLite statements running on a connection it is installed
 * on. A statement is ended when a process-wide time limit expires, when the peer check given to
 * the watch reports the peer gone, or when Cancel is called from another thread. Only statements
 * between Begin and End count as part of a request; outside them nothing is interrupted. The
 * fixture installs the sleep hook and the watch on a fresh connection before each test and resets
 * the static time limit afterwards. AllowsBusyTimeout is checked against a table of values and
 * limits.
 */
#include "server/db/StatementWatch.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "tests/server/db/db_test_util.h"

namespace {

using Ravo::StatementWatch;

// A recursive count with no limit never finishes by itself, so it only returns when interrupted.
const char kEndless[] =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

class StatementWatchTest : public korva_test::WorkDirTest {
protected:
    void SetUp() override {
        WorkDirTest::SetUp();
        StatementWatch::InstallSleepHook();
        // The watch is installed on this connection right after it opens, before any test
        // statement runs.
        ASSERT_EQ(sqlite3_open("watched.db", &db), SQLITE_OK);
        StatementWatch::Install(db);
    }
    void TearDown() override {
        sqlite3_close(db);
        // The time limit is process-wide, so it is reset here to keep it from carrying into the
        // next test.
        StatementWatch::SetTimeLimit(0);
        WorkDirTest::TearDown();
    }

    // Runs sql as one watched request.
    int Run(StatementWatch& watch, const char* sql) {
        // Begin and End bracket one request; only statements run between them are watched.
        watch.Begin();
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        watch.End();
        return rc;
    }

    sqlite3* db = nullptr;
};

TEST_F(StatementWatchTest, TimeLimitEndsAnEndlessStatementAndTheNextOneRuns) {
    // With a 50 ms limit the endless count is interrupted; the second request then succeeds
    // because its time starts again at Begin.
    StatementWatch::SetTimeLimit(50);
    StatementWatch watch;
    EXPECT_EQ(Run(watch, kEndless), SQLITE_INTERRUPT);
    // Counted afresh for each request.
    EXPECT_EQ(Run(watch, "select count(*) from (select 1 union all select 2)"), SQLITE_OK);
}

// The peer is asked while the statement runs: once it is gone, or once the
// watch is cancelled from another thread, the statement ends.
TEST_F(StatementWatchTest, PeerGoneOrCancelEndsARunningStatement) {
    for (bool byCancel : {false, true}) {
        std::atomic<bool> asked{false};
        std::atomic<bool> gone{false};
        // The peer check records that it was called, which tells the other thread the statement is
        // running and being polled, and returns whether the peer is gone.
        StatementWatch watch([&] {
            asked = true;
            return gone.load();
        });
        std::thread other([&] {
            // Waiting for the first poll makes the cancel or disconnect land while the statement
            // runs, not before Begin.
            while (!asked)
                std::this_thread::yield();
            if (byCancel)
                watch.Cancel();
            else
                gone = true;
        });
        EXPECT_EQ(Run(watch, kEndless), SQLITE_INTERRUPT) << byCancel;
        other.join();
        // Either way the watch stays cancelled, so the endless statement below ends as soon as it
        // starts.
        EXPECT_TRUE(watch.IsCancelled());
        // Every later request ends at once.
        EXPECT_EQ(Run(watch, kEndless), SQLITE_INTERRUPT);
    }
}

// Outside a request (the server's own statements) nothing is watched.
TEST_F(StatementWatchTest, StatementsOutsideARequestAreLeftAlone) {
    // A 1 ms limit and a cancelled watch, yet the 200000-row count runs to SQLITE_OK because no
    // Begin was called.
    StatementWatch::SetTimeLimit(1);
    StatementWatch watch;
    watch.Cancel();
    EXPECT_EQ(sqlite3_exec(db,
                           "with recursive c(x) as (select 1 union all select x + 1 from c limit 200000) "
                           "select count(*) from c",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

// A busy timeout of ten minutes on a file another connection holds: the wait
// ends as soon as its request is cancelled.
TEST_F(StatementWatchTest, CancelEndsABusyWait) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open("watched.db", &holder), SQLITE_OK);
    // The holder keeps an exclusive transaction open, so the watched connection's read meets a
    // locked file and waits on its ten-minute busy timeout.
    ASSERT_EQ(sqlite3_exec(holder, "create table t(a); begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_busy_timeout(db, 600000), SQLITE_OK);

    std::atomic<bool> asked{false};
    StatementWatch watch([&] {
        asked = true;
        // The peer never reports gone, so only the Cancel from the other thread can end the wait;
        // the peer being asked at all shows it is polled during the busy wait.
        return false;
    });
    std::thread other([&] {
        while (!asked)
            std::this_thread::yield();
        watch.Cancel();
    });
    // A busy wait ended by Cancel returns SQLITE_BUSY, not SQLITE_INTERRUPT.
    EXPECT_EQ(Run(watch, "select count(*) from t"), SQLITE_BUSY);
    other.join();
    // Rolling back releases the exclusive lock before the holder closes.
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// Per the cases, with limit 0 the bound is 10000 ms and with a limit set the limit is the bound,
// even above 10000: 60000 passes, 60001 and 10000 under a 2000 limit fail. A null value passes, as
// do signed decimals including negatives, while hex, exponents, empty text, letters and numbers
// too large to read are refused.
TEST(StatementWatchCap, BusyTimeoutAllowedUpToTheLimitOrTheBound) {
    const struct {
        unsigned limitMs;
        const char* value;
        bool allowed;
    } cases[] = {
        {0, nullptr, true},        {0, "10000", true},      {0, "10001", false},    {0, "-5", true},
        {0, "0", true},            {0, "+10000", true},     {0, "0x10", false},     {0, "1e3", false},
        {0, "", false},            {0, "99999999999999999999", false},              {0, "abc", false},
        {60000, "60000", true},    {60000, "60001", false}, {2000, "10000", false},
    };
    for (const auto& c : cases) {
        StatementWatch::SetTimeLimit(c.limitMs);
        EXPECT_EQ(StatementWatch::AllowsBusyTimeout(c.value), c.allowed)
            << (c.value ? c.value : "(read)") << " with limit " << c.limitMs;
    }
    StatementWatch::SetTimeLimit(0);
}

}  // namespace
