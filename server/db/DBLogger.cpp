#include "server/db/DBLogger.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "server/db/ConfigDB.h"
#include "server/db/DBResult.h"
#include "server/base/UnixTime.h"

namespace Ravo {

namespace {

const char kCreateLogs[] =
    "CREATE TABLE logs (idx         INTEGER UNIQUE, seq         INTEGER, timestamp   INTEGER, "
    "log_level   INTEGER, log_group   INTEGER, message     TEXT)";

// Bound, so that quotes in a message (client SQL often has them) can neither break
// the statement nor add to it.
const char kInsertLog[] =
    "INSERT OR REPLACE INTO logs (idx, seq, timestamp, log_level, log_group, message) "
    "VALUES(?, ?, ?, ?, ?, ?)";

// The ring goes on after the newest entry by sequence: timestamps tie within one
// second, so the newest timestamp could name an older row.
const char kLastEntry[] = "SELECT idx, seq FROM logs ORDER BY seq DESC LIMIT 1";

constexpr int kBusyWaitMs = 200;

}  // namespace

DBLogger::DBLogger()
    : database(GetLogDBPath()), insert(nullptr), nextIndex(0), nextSequence(0), shownIndex(0), shownSequence(0),
      queuedCount(0), doneCount(0), stopping(false), threaded(false) {
    database.SetLogErrors(false);  // its failures would log into itself
    // Write-ahead: a group costs one sync, readers with sqlite3 never hold a
    // commit back, and a commit needs no new descriptor (which may be the
    // last thing left when clients have taken them all).
    if (database.Open())
        database.Exec("PRAGMA journal_mode=WAL");
    // Any later open happens on the logger thread or, without one, under the
    // log lock, where the statistics lock must not be taken.
    database.SetCountOpen(false);

    if (!database.TableExists("logs")) {
        if (!database.Exec(kCreateLogs)) {
            const char* message = database.GetErrorMessage();
            startProblem = message ? message : sqlite3_errstr(database.GetResultCode());
        }
    } else {
        DBResult* last = database.Query(kLastEntry);
        if (last->GetError() == 0 && last->GetRows() > 0 && last->GetCols() >= 2) {
            const char** row = last->GetRow(0);
            if (row && row[0][0] && row[1][0]) {
                unsigned long index = std::strtoul(row[0], nullptr, 10);
                unsigned long sequence = std::strtoul(row[1], nullptr, 10);
                nextIndex = index + 1 > static_cast<unsigned long>(GetMaxLogRows())
                                ? 0
                                : static_cast<uint32_t>(index + 1);
                nextSequence = static_cast<uint32_t>(sequence + 1);
            }
        }
        delete last;
    }

    shownIndex = nextIndex;
    shownSequence = nextSequence;
    try {
        writer = std::thread(&DBLogger::WriterLoop, this);
        threaded = true;
    } catch (const std::system_error&) {
        // No thread to be had: every row is written by its caller.
    }
}

DBLogger::~DBLogger() {
    if (threaded) {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        queuedMore.notify_one();
        writer.join();
    }
    sqlite3_finalize(insert);
    database.Close();
}

void DBLogger::Log(int level, int group, const char* format, va_list args) {
    char message[512];
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        message[0] = '\0';
    Entry entry{static_cast<unsigned long>(GetUnixTime()), level, group, message};

    if (!threaded) {
        WriteGroup({entry});
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    // A file held for long by another process: rows past the queue's room are
    // lost, as a failed write loses them, rather than the callers stalling.
    if (queue.size() >= MaxQueued)
        return;
    queue.push_back(std::move(entry));
    ++queuedCount;
    if (queue.size() == 1)
        queuedMore.notify_one();
}

void DBLogger::Flush() {
    if (!threaded)
        return;
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t target = queuedCount;
    wroteSome.wait(guard, [&] { return doneCount >= target; });
}

uint32_t DBLogger::GetNextIndex() {
    Flush();
    std::lock_guard<std::mutex> guard(lock);
    return threaded ? shownIndex : nextIndex;
}

uint32_t DBLogger::GetNextSequence() {
    Flush();
    std::lock_guard<std::mutex> guard(lock);
    return threaded ? shownSequence : nextSequence;
}

void DBLogger::WriterLoop() {
    std::vector<Entry> group;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            queuedMore.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;  // stopping, and all is written
            group.swap(queue);
        }
        WriteGroup(group);
        {
            std::lock_guard<std::mutex> guard(lock);
            doneCount += group.size();
            shownIndex = nextIndex;
            shownSequence = nextSequence;
        }
        wroteSome.notify_all();
        group.clear();
    }
}

bool DBLogger::InsertRow(const Entry& entry) {
    sqlite3_reset(insert);
    sqlite3_bind_int64(insert, 1, nextIndex);
    sqlite3_bind_int64(insert, 2, nextSequence);
    sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(entry.time));
    sqlite3_bind_int(insert, 4, entry.level);
    sqlite3_bind_int(insert, 5, entry.group);
    sqlite3_bind_text(insert, 6, entry.message.data(), static_cast<int>(entry.message.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    return ok;
}

void DBLogger::WriteGroup(const std::vector<Entry>& group) {
    // A file that could not be opened is tried again with every group.
    if (!database.Open())
        return;
    sqlite3* handle = database.GetHandle();
    if (!insert) {
        if (sqlite3_prepare_v2(handle, kInsertLog, -1, &insert, nullptr) != SQLITE_OK) {
            insert = nullptr;
            return;
        }
        // Each wait for another process's lock is this long at most.
        sqlite3_busy_timeout(handle, kBusyWaitMs);
    }
    const uint32_t firstIndex = nextIndex;
    const uint32_t firstSequence = nextSequence;
    // One transaction, so one sync, for the whole group. Another program
    // that writes to log.db (or, without write-ahead, reads it) holds the
    // group back: its rows wait, while the callers queue further ones; only a
    // stop gives up on them. Without a transaction each row is one of its own.
    int rc;
    while ((rc = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
           KeepTrying()) {
    }
    if (rc == SQLITE_BUSY)
        return;  // given up: another program still holds the file
    const bool grouped = rc == SQLITE_OK;
    for (const Entry& entry : group) {
        // A row that cannot be written is lost and the ring stays where it is.
        if (!InsertRow(entry))
            continue;
        ++nextSequence;
        if (++nextIndex > static_cast<uint32_t>(GetMaxLogRows()))
            nextIndex = 0;
    }
    if (!grouped)
        return;
    while ((rc = sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr)) == SQLITE_BUSY && KeepTrying()) {
    }
    if (rc != SQLITE_OK) {
        // Nothing of the group reached the file.
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        nextIndex = firstIndex;
        nextSequence = firstSequence;
    }
}

bool DBLogger::KeepTrying() {
    // Without the logger thread the caller holds the log lock: no waiting.
    if (!threaded)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    return !stopping;
}

}  // namespace Ravo
