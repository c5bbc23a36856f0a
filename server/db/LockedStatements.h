// sqlite3_exec and sqlite3_get_table run statement by statement, each under
// its database's shared lock: reads on the shared side, so they run side by
// side, and everything else on the exclusive side. With no lock given they are
// SQLite's own calls.
#pragma once

struct sqlite3;
struct sqlite3_stmt;

namespace Platform {
class SharedLock;
}

namespace Ravo {

typedef int (*RowCallback)(void*, int, char**, char**);

// Whether the statement must run alone: it changes the file, or it starts or
// ends a transaction (SQLite counts those as read-only, yet a COMMIT or a
// BEGIN IMMEDIATE must not meet another statement's read of the file).
bool NeedsExclusiveLock(sqlite3_stmt* statement);

// As sqlite3_exec: the same calls of the callback, result codes and message.
int LockedExec(sqlite3* db, const char* sql, RowCallback callback, void* argument, char** errorMessage,
               Platform::SharedLock* lock);

// As sqlite3_get_table: the table is freed with sqlite3_free_table.
int LockedGetTable(sqlite3* db, const char* sql, char*** table, int* rows, int* columns, char** errorMessage,
                   Platform::SharedLock* lock);

}  // namespace Ravo
