#include "server/db/ConnectionGuard.h"

#include <sqlite3.h>

#include <cstring>
#include <iterator>

#include "server/db/ConfigDB.h"
#include "server/db/LockedStatements.h"
#include "server/db/StatementWatch.h"

namespace Ravo {

namespace {

// Pragmas whose effect reaches past this connection: process-wide memory
// limits and worker threads, and folders for every connection's files.
const char* const kRefusedPragmas[] = {"hard_heap_limit", "soft_heap_limit", "temp_store_directory",
                                       "data_store_directory", "threads"};

// load_extension loads code; fts3_tokenizer hands out and takes raw pointers.
const char* const kRefusedFunctions[] = {"load_extension", "fts3_tokenizer"};

bool Listed(const char* name, const char* const* list, size_t count) {
    for (size_t i = 0; name && i < count; ++i) {
        if (sqlite3_stricmp(name, list[i]) == 0)
            return true;
    }
    return false;
}

// Whether a statement of the connection runs. A client's SQL runs one
// statement after the other, each prepared once the one before has ended.
bool StatementRunning(sqlite3* handle) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
        if (sqlite3_stmt_busy(s))
            return true;
    }
    return false;
}

int GuardConnection(void* connection, int action, const char* first, const char* second, const char* database,
                    const char*) {
    if (NoteStatementUse(action, first, second, database) != SQLITE_OK)
        return SQLITE_DENY;
    switch (action) {
    case SQLITE_ATTACH:
        // An ATTACH prepared while a statement runs is VACUUM's own (SQLite
        // names no VACUUM action): a rebuild goes through a private temporary
        // database under the empty name, which is no file; VACUUM INTO names
        // its file there, and is refused whatever the file. A client's own
        // ATTACH is prepared with nothing running and may name a station
        // file only.
        if (StatementRunning(static_cast<sqlite3*>(connection)))
            return first && !*first ? SQLITE_OK : SQLITE_DENY;
        return ConnectionGuard::IsAttachable(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        return Listed(second, kRefusedFunctions, std::size(kRefusedFunctions)) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        if (first && sqlite3_stricmp(first, "busy_timeout") == 0)
            return StatementWatch::AllowsBusyTimeout(second) ? SQLITE_OK : SQLITE_DENY;
        return Listed(first, kRefusedPragmas, std::size(kRefusedPragmas)) ? SQLITE_DENY : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

}  // namespace

// Before the first statement: the wrapper would otherwise open the
// connection on first use, without the guard.
void ConnectionGuard::Install(sqlite3* handle) {
    // The build takes the two-argument fts3_tokenizer; defensive mode keeps
    // the schema and shadow tables out of reach of plain SQL.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(handle, GuardConnection, handle);
    StatementWatch::Install(handle);
}

bool ConnectionGuard::IsAttachable(const char* file) {
    if (!file)
        return false;  // not a plain name
    const char* allowed[] = {GetLocalDBPath(), GetGlobalDBPath(), GetResultDBPath()};
    for (const char* name : allowed) {
        if (std::strcmp(file, name) == 0)
            return true;
    }
    return false;
}

}  // namespace Ravo
