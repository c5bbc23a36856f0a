// sqlite3_exec and sqlite3_get_table run statement by statement, each under
// the class locks of the files it reaches: its own database's, and those of
// the station files attached to the connection that it names. A read takes
// their shared sides, so reads run side by side; any other statement takes the
// exclusive side of each file it names. A wait for a lock ends with the
// statement's request (StatementWatch), and a statement whose request is to end
// does not start. With no gate given they are SQLite's own calls.
//
// How these class locks and SQLite's own file locks meet, what a statement
// holds while it is prepared, runs, waits and ends, and what a transaction
// holds between calls, is said once, whole: README.md, "How clients share the
// database files". This code follows it.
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

// The class locks one statement takes, each on its side, in their fixed order
// (ClassLocks::Rank).
struct StatementLocks {
    static constexpr int Max = 8;
    struct Item {
        Platform::SharedLock* lock;
        int rank;
        bool exclusive;
    };
    Item items[Max];
    int count = 0;
    // A transaction's start or end: its locks depend on what the connection
    // has open, and are worked out each time it runs.
    bool transaction = false;

    // The exclusive side wins when a lock is added twice.
    void Add(Platform::SharedLock* lock, bool exclusive);
    bool operator==(const StatementLocks& other) const;
};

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

    // The kept statement of exactly this text and its locks, taken out of the
    // cache; null when there is none.
    sqlite3_stmt* Take(const char* sql, StatementLocks* locks);
    // Keeps a reset statement; the oldest goes when the cache is full.
    void Keep(const char* sql, sqlite3_stmt* statement, const StatementLocks& locks);
    // Finalizes every kept statement: before the connection closes.
    void Forget();

private:
    struct Kept {
        std::string sql;
        sqlite3_stmt* statement;
        StatementLocks locks;
    };

    Platform::SharedLock& lock;
    size_t capacity;
    std::vector<Kept> kept;  // newest last
};

// Whether the statement must run alone: it changes the file, or it starts or
// ends a transaction (SQLite counts those as read-only, yet a COMMIT or a
// BEGIN IMMEDIATE must not meet another statement's read of the file).
bool NeedsExclusiveLock(sqlite3_stmt* statement);

// The authorizer of a gated connection hands every action SQLite asks about
// while a statement is prepared to NoteStatementUse: that is how the statement's
// files are known. It refuses (SQLITE_DENY, else SQLITE_OK):
// - an ATTACH of a file the connection has already;
// - journal_mode WAL, under any name SQLite takes for it, for any file;
// - a statement that SQLite prepares again while it runs onto files beyond
//   the locks it holds (which then takes those and runs);
// - SQL that SQLite prepares by itself while a statement runs, until the
//   statement holds the shared side of every file (it then runs again, or,
//   once it has handed out rows, takes those locks besides where it can).
// NoteStatementUses is an authorizer that allows all else and only notes,
// for a connection without a guard of its own.
int NoteStatementUse(int action, const char* first, const char* second, const char* database);
int NoteStatementUses(void*, int action, const char* first, const char* second, const char* database,
                      const char* trigger);

// Around a busy wait's sleep on the calling thread: the locks of the statement
// it runs are let go for the sleep, so that the other statements on those
// files go on, and taken again after it; when that wait is ended by the
// request, the statement is interrupted. They are kept while the connection
// holds a file at SQLite's PENDING lock or above: other connections' reads of
// that file would fail rather than wait.
bool SetStatementLocksAside();
void TakeStatementLocksBack();

// As sqlite3_exec: the same calls of the callback, result codes and message.
int LockedExec(sqlite3* db, const char* sql, RowCallback callback, void* argument, char** errorMessage,
               StatementGate* gate);

// As sqlite3_get_table: the table is freed with sqlite3_free_table.
int LockedGetTable(sqlite3* db, const char* sql, char*** table, int* rows, int* columns, char** errorMessage,
                   StatementGate* gate);

}  // namespace Ravo
