// The service's logger: a ring of 50,001 rows in the logs table of log.db.
// Rows are queued by the caller and written by a logger thread of its own,
// a group of them in one transaction, so no caller waits for the disk.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/base/Logger.h"
#include "server/db/SqliteDB.h"

struct sqlite3_stmt;

namespace Ravo {

class DBLogger : public Logger {
public:
    // Rows that may wait for the logger thread; further ones are lost.
    static constexpr size_t MaxQueued = 100000;

    // Opens or creates log.db, finds where the ring goes on and starts the
    // logger thread.
    DBLogger();
    // Queues one row; a message longer than 511 bytes is cut.
    void Log(int level, int group, const char* format, va_list args) override;
    // Writes what is still queued, then closes log.db.
    ~DBLogger() override;

    // Why log.db could not be opened or made when the logger started, in
    // SQLite's words; empty when it could. Rows are tried again all the same.
    const std::string& StartProblem() const { return startProblem; }

    // Returns once every row queued before the call is written (or lost).
    void Flush();
    // Where the next row goes, once the queued ones are written.
    uint32_t GetNextIndex();
    uint32_t GetNextSequence();

private:
    struct Entry {
        unsigned long time;
        int level;
        int group;
        std::string message;
    };

    void WriterLoop();
    // One transaction; each row takes the next ring place when it is written.
    void WriteGroup(const std::vector<Entry>& group);
    bool InsertRow(const Entry& entry);
    // Whether a group held back by another program is to be tried again.
    bool KeepTrying();

    SqliteDB database;
    std::string startProblem;
    sqlite3_stmt* insert;
    // Touched by the logger thread only once it runs; shown to others
    // through the copies below, taken under the lock after each group.
    uint32_t nextIndex;
    uint32_t nextSequence;
    uint32_t shownIndex;
    uint32_t shownSequence;

    std::mutex lock;
    std::condition_variable queuedMore;
    std::condition_variable wroteSome;
    std::vector<Entry> queue;
    uint64_t queuedCount;
    uint64_t doneCount;
    bool stopping;
    bool threaded;
    std::thread writer;
};

}  // namespace Ravo
