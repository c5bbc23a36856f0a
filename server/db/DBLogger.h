// The service's logger: a ring of 50,001 rows in the logs table of log.db.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "server/base/Logger.h"
#include "server/db/SqliteDB.h"

namespace Ravo {

class DBLogger : public Logger {
public:
    // Opens or creates log.db and finds where the ring goes on.
    DBLogger();
    // Writes one row; a message longer than 511 bytes is cut.
    void Log(int level, int group, const char* format, va_list args) override;
    ~DBLogger() override;

    uint32_t GetNextIndex() const { return nextIndex; }
    uint32_t GetNextSequence() const { return nextSequence; }

private:
    SqliteDB database;
    uint32_t nextIndex;
    uint32_t nextSequence;
};

}  // namespace Ravo
