#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/Mutex.h"

namespace Ravo {

namespace {

// The first word of the statement, past blanks and comments.
const char* FirstWord(const char* text, size_t* length)
{
    const char* p = text ? text : "";
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            break;
        }
    }
    const char* end = p;
    while (std::isalpha(static_cast<unsigned char>(*end)))
        ++end;
    *length = static_cast<size_t>(end - p);
    return p;
}

bool StartsTransactionOrEndsOne(sqlite3_stmt* statement)
{
    static const char* const kWords[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
    size_t length = 0;
    const char* word = FirstWord(sqlite3_sql(statement), &length);
    for (const char* w : kWords) {
        if (std::strlen(w) == length && sqlite3_strnicmp(word, w, static_cast<int>(length)) == 0)
            return true;
    }
    return false;
}

// Holds one side of the lock; may move to the exclusive side.
class Held {
public:
    explicit Held(Platform::SharedLock* lock) : lock(lock)
    {
        if (lock)
            lock->EnterShared(ticket);
    }
    ~Held()
    {
        if (!lock)
            return;
        if (exclusive)
            lock->Leave();
        else
            lock->LeaveShared(ticket);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Between the two sides another writer may run; a statement it made stale
    // is prepared again by its first step.
    void MakeExclusive()
    {
        if (!lock || exclusive)
            return;
        lock->LeaveShared(ticket);
        lock->Enter();
        exclusive = true;
    }

private:
    Platform::SharedLock* lock;
    Platform::SharedLock::Ticket ticket = 0;
    bool exclusive = false;
};

// Whether "pragma empty_result_callbacks" is on: asked only when a statement
// ended without a row.
bool EmptyResultCallbacks(sqlite3* db)
{
    sqlite3_stmt* pragma = nullptr;
    bool on = false;
    if (sqlite3_prepare_v2(db, "PRAGMA empty_result_callbacks", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW)
        on = sqlite3_column_int(pragma, 0) != 0;
    sqlite3_finalize(pragma);
    return on;
}

// sqlite3_get_table's table while it grows: slot 0 keeps the slot count for
// sqlite3_free_table, then the column names, then the cells.
struct Table {
    char** slots = nullptr;
    int used = 1;
    int allocated = 0;
    int rows = 0;
    int columns = 0;
    int failure = SQLITE_OK;
    char* message = nullptr;

    bool Grow(int need)
    {
        if (used + need <= allocated)
            return true;
        const int wanted = allocated * 2 + need;
        char** more = static_cast<char**>(sqlite3_realloc64(slots, sizeof(char*) * static_cast<uint64_t>(wanted)));
        if (!more)
            return false;
        slots = more;
        allocated = wanted;
        return true;
    }

    static int Take(void* self, int count, char** values, char** names)
    {
        Table& t = *static_cast<Table*>(self);
        if (!t.Grow(t.rows == 0 && values ? count * 2 : count)) {
            t.failure = SQLITE_NOMEM;
            return 1;
        }
        if (t.rows == 0) {
            t.columns = count;
            for (int i = 0; i < count; ++i) {
                char* name = sqlite3_mprintf("%s", names[i]);
                if (!name) {
                    t.failure = SQLITE_NOMEM;
                    return 1;
                }
                t.slots[t.used++] = name;
            }
        } else if (t.columns != count) {
            sqlite3_free(t.message);
            t.message = sqlite3_mprintf("sqlite3_get_table() called with two or more incompatible queries");
            t.failure = SQLITE_ERROR;
            return 1;
        }
        if (values) {
            for (int i = 0; i < count; ++i) {
                char* cell = nullptr;
                if (values[i]) {
                    cell = sqlite3_mprintf("%s", values[i]);
                    if (!cell) {
                        t.failure = SQLITE_NOMEM;
                        return 1;
                    }
                }
                t.slots[t.used++] = cell;
            }
            ++t.rows;
        }
        return 0;
    }
};

bool OnlyBlanks(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '\0';
}

}  // namespace

StatementGate::StatementGate(Platform::SharedLock& lock, size_t capacity) : lock(lock), capacity(capacity) {}

sqlite3_stmt* StatementGate::Take(const char* sql)
{
    const size_t length = std::strlen(sql);
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i].first.size() == length && std::memcmp(kept[i].first.data(), sql, length) == 0) {
            sqlite3_stmt* statement = kept[i].second;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            return statement;
        }
    }
    return nullptr;
}

void StatementGate::Keep(const char* sql, sqlite3_stmt* statement)
{
    if (capacity == 0) {
        sqlite3_finalize(statement);
        return;
    }
    if (kept.size() >= capacity) {
        sqlite3_finalize(kept.front().second);
        kept.erase(kept.begin());
    }
    kept.emplace_back(sql, statement);
}

void StatementGate::Forget()
{
    for (auto& k : kept)
        sqlite3_finalize(k.second);
    kept.clear();
}

bool NeedsExclusiveLock(sqlite3_stmt* statement)
{
    if (sqlite3_stmt_isexplain(statement))
        return false;  // shows the program, runs none of it
    return !sqlite3_stmt_readonly(statement) || StartsTransactionOrEndsOne(statement);
}

int LockedExec(sqlite3* db, const char* sql, RowCallback callback, void* argument, char** errorMessage,
               StatementGate* gate)
{
    if (!gate)
        return sqlite3_exec(db, sql, callback, argument, errorMessage);
    if (errorMessage)
        *errorMessage = nullptr;
    if (!sql)
        sql = "";

    int rc = SQLITE_OK;
    bool aborted = false;
    while (rc == SQLITE_OK && sql[0] && !aborted) {
        // Preparing may read the schema: no writer of this file may be
        // half-way meanwhile, other readers may.
        Held held(&gate->Lock());
        const char* const text = sql;
        const char* rest = nullptr;
        sqlite3_stmt* statement = gate->Take(text);
        if (statement) {
            rest = text + std::strlen(text);
        } else {
            rc = sqlite3_prepare_v2(db, sql, -1, &statement, &rest);
            if (rc != SQLITE_OK)
                break;
            if (!statement) {  // a comment or blanks
                sql = rest;
                continue;
            }
        }
        // A text of one statement is kept for the next time.
        const bool keep = OnlyBlanks(rest);
        if (NeedsExclusiveLock(statement))
            held.MakeExclusive();

        int count = 0;
        char** names = nullptr;
        char** values = nullptr;
        bool named = false;
        for (;;) {
            rc = sqlite3_step(statement);
            if (callback && (rc == SQLITE_ROW || (rc == SQLITE_DONE && !named && EmptyResultCallbacks(db)))) {
                if (!named) {
                    // Counted after the first step, which prepares a stale
                    // statement again.
                    count = sqlite3_column_count(statement);
                    const uint64_t slots = 2 * static_cast<uint64_t>(count) + 1;
                    names = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * slots));
                    if (!names) {
                        rc = SQLITE_NOMEM;
                        break;
                    }
                    for (int i = 0; i < count; ++i)
                        names[i] = const_cast<char*>(sqlite3_column_name(statement, i));
                    named = true;
                }
                values = nullptr;
                if (rc == SQLITE_ROW) {
                    values = names + count;
                    for (int i = 0; i < count; ++i) {
                        const unsigned char* cell = sqlite3_column_text(statement, i);
                        values[i] = const_cast<char*>(reinterpret_cast<const char*>(cell));
                        if (!values[i] && sqlite3_column_type(statement, i) != SQLITE_NULL) {
                            rc = SQLITE_NOMEM;
                            break;
                        }
                    }
                    if (rc == SQLITE_NOMEM)
                        break;
                    values[count] = nullptr;
                }
                if (callback(argument, count, values, names)) {
                    rc = SQLITE_ABORT;
                    aborted = true;
                    break;
                }
            }
            if (rc != SQLITE_ROW) {
                // Reset gives the code that finalize would.
                rc = keep ? sqlite3_reset(statement) : sqlite3_finalize(statement);
                if (keep) {
                    if (rc == SQLITE_OK)
                        gate->Keep(text, statement);
                    else
                        sqlite3_finalize(statement);
                }
                statement = nullptr;
                sql = rest;
                while (std::isspace(static_cast<unsigned char>(sql[0])))
                    ++sql;
                break;
            }
        }
        // The statement ends, and its hold on the file with it, before the
        // lock is let go.
        if (statement)
            sqlite3_finalize(statement);
        sqlite3_free(names);
    }

    if (rc != SQLITE_OK && errorMessage) {
        // A refusing callback leaves SQLite's own text for the abort.
        *errorMessage = sqlite3_mprintf("%s", aborted ? sqlite3_errstr(SQLITE_ABORT) : sqlite3_errmsg(db));
        if (!*errorMessage)
            rc = SQLITE_NOMEM;
    }
    return rc;
}

int LockedGetTable(sqlite3* db, const char* sql, char*** table, int* rows, int* columns, char** errorMessage,
                   StatementGate* gate)
{
    if (!gate)
        return sqlite3_get_table(db, sql, table, rows, columns, errorMessage);
    *table = nullptr;
    if (rows)
        *rows = 0;
    if (columns)
        *columns = 0;
    Table t;
    if (!t.Grow(20))
        return SQLITE_NOMEM;
    t.slots[0] = nullptr;
    const int rc = LockedExec(db, sql, &Table::Take, &t, errorMessage, gate);
    t.slots[0] = reinterpret_cast<char*>(static_cast<intptr_t>(t.used));
    if ((rc & 0xff) == SQLITE_ABORT) {
        sqlite3_free_table(t.slots + 1);
        if (t.message) {
            if (errorMessage) {
                sqlite3_free(*errorMessage);
                *errorMessage = sqlite3_mprintf("%s", t.message);
            }
            sqlite3_free(t.message);
        }
        return t.failure;
    }
    sqlite3_free(t.message);
    if (rc != SQLITE_OK) {
        sqlite3_free_table(t.slots + 1);
        return rc;
    }
    *table = t.slots + 1;
    if (columns)
        *columns = t.columns;
    if (rows)
        *rows = t.rows;
    return rc;
}

}  // namespace Ravo
