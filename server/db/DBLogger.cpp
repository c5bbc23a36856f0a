#include "server/db/DBLogger.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

DBLogger::DBLogger() : database(GetLogDBPath()), nextIndex(0), nextSequence(0) {
    database.SetLogErrors(false);  // its failures would log into itself
    database.Open();
    // Any later open happens in Log, under the log lock, where the statistics
    // lock must not be taken.
    database.SetCountOpen(false);

    if (!database.TableExists("logs")) {
        database.Exec(kCreateLogs);
        return;
    }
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

void DBLogger::Log(int level, int group, const char* format, va_list args) {
    char message[512];
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        message[0] = '\0';

    std::vector<std::string> values = {
        std::to_string(nextIndex), std::to_string(nextSequence),
        std::to_string(static_cast<unsigned long>(GetUnixTime())), std::to_string(level),
        std::to_string(group), message};
    if (!database.ExecBound(kInsertLog, values))
        return;  // failed: the entry is lost and the ring stays where it is

    ++nextSequence;
    if (++nextIndex > static_cast<uint32_t>(GetMaxLogRows()))
        nextIndex = 0;
}

DBLogger::~DBLogger() { database.Close(); }

}  // namespace Ravo
