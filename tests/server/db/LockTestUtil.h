// Helpers of the tests of the statement locks: a wait for a state, a run
// while the test holds one side of a lock, and a count another connection sees.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "tests/support/Poll.h"

namespace korva_test {

// Waits for a state; the time-out only guards against a hang.
inline bool WaitUntil(const std::function<bool()>& state, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    return WaitFor(state, timeout);
}

// Runs run on a thread of its own while the test holds one side of held:
// whether it had to wait for the lock (it is let go once the run waits, or
// has ended).
inline bool WaitsFor(Platform::SharedLock& held, bool exclusive, const std::function<void()>& run)
{
    Platform::SharedLock::Ticket ticket = 0;
    exclusive ? held.Enter() : held.EnterShared(ticket);
    std::atomic<bool> done{false};
    std::thread runner([&] {
        run();
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done || held.Waiting() > 0; }));
    const bool waited = !done;
    exclusive ? held.Leave() : held.LeaveShared(ticket);
    runner.join();
    return waited;
}

// The rows of table as db sees them; -1 when it cannot read them.
inline long long CountRows(sqlite3* db, const std::string& table)
{
    sqlite3_stmt* count = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return n;
}

}  // namespace korva_test
