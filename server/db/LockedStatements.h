// sqlite3_exec and sqlite3_get_table run statement by statement, each under
// its database's shared lock: reads on the shared side, so they run side by
// side, and everything else on the exclusive side. With no gate given they are
// SQLite's own calls.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Platform {
class SharedLock;
}

namespace Ravo {

typedef int (*RowCallback)(void*, int, char**, char**);

// What the statements of one connection run through: the lock of its class,
// and the connection's last few texts of one statement each, kept prepared,
// since clients send the same short queries over and over. SQLite prepares a
// kept statement again by itself when the schema or a setting that shapes it
// has changed.
class StatementGate {
public:
    explicit StatementGate(Platform::SharedLock& lock, size_t capacity = 16);
    ~StatementGate() { Forget(); }
    StatementGate(const StatementGate&) = delete;
    StatementGate& operator=(const StatementGate&) = delete;

    Platform::SharedLock& Lock() { return lock; }

    // The kept statement of exactly this text, taken out of the cache; null
    // when there is none.
    sqlite3_stmt* Take(const char* sql);
    // Keeps a reset statement; the oldest goes when the cache is full.
    void Keep(const char* sql, sqlite3_stmt* statement);
    // Finalizes every kept statement: before the connection closes.
    void Forget();

private:
    Platform::SharedLock& lock;
    size_t capacity;
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept;  // newest last
};

// Whether the statement must run alone: it changes the file, or it starts or
// ends a transaction (SQLite counts those as read-only, yet a COMMIT or a
// BEGIN IMMEDIATE must not meet another statement's read of the file).
bool NeedsExclusiveLock(sqlite3_stmt* statement);

// As sqlite3_exec: the same calls of the callback, result codes and message.
int LockedExec(sqlite3* db, const char* sql, RowCallback callback, void* argument, char** errorMessage,
               StatementGate* gate);

// As sqlite3_get_table: the table is freed with sqlite3_free_table.
int LockedGetTable(sqlite3* db, const char* sql, char*** table, int* rows, int* columns, char** errorMessage,
                   StatementGate* gate);

}  // namespace Ravo
