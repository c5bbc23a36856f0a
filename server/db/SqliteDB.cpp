/*
 * Wraps one SQLite file as a connection that is opened on demand and counted in StatDatabases
 * while it is open. Every text statement goes through Run, which opens the file if needed, frees
 * the previous message, stores resultCode and logs a failure. With a gate set, those statements
 * pass through LockedExec and LockedGetTable, and Open installs NoteStatementUses as the
 * authorizer, so SetStatementLock has to come before Open. Bound statements are prepared and
 * stepped here directly. errorMessage and resultCode are shared: each call overwrites them.
 */
#include "server/db/SqliteDB.h"

#include <cstdio>
#include <sqlite3.h>

#include "server/base/Logger.h"
#include "server/base/StatCounter.h"
#include "server/db/LockedStatements.h"

namespace Ravo {

const char* SqliteVersion()
{
    return sqlite3_libversion();
}

int SqliteThreadSafe()
{
    return sqlite3_threadsafe();
}

void SqliteMemory(long long* used, long long* highwater)
{
    *used = static_cast<long long>(sqlite3_memory_used());
    *highwater = static_cast<long long>(sqlite3_memory_highwater(0));
}

// keepOpen true means a connection that Run opened stays open after the call; countOpen decides
// whether Open adds the connection to StatDatabases.
SqliteDB::SqliteDB(const std::string& path)
    : path(path),
      database(nullptr),
      errorMessage(nullptr),
      resultCode(0),
      keepOpen(true),
      logErrors(true),
      countOpen(true),
      openCounted(false),
      oneThreadAtATime(false)
{
}

// The message is freed before Close, because Close finalizes the gate's kept statements ahead of
// sqlite3_close.
SqliteDB::~SqliteDB()
{
    resultCode = 0;
    FreeErrorMessage();
    Close();
}

// A second call replaces the gate, and the old gate finalizes its kept statements as it is
// destroyed. An already open connection gets no authorizer from this call.
void SqliteDB::SetStatementLock(Platform::SharedLock& lock)
{
    gate.reset(new StatementGate(lock));
}

void SqliteDB::FreeErrorMessage()
{
    if (errorMessage) {
        sqlite3_free(errorMessage);
        errorMessage = nullptr;
    }
}

bool SqliteDB::Open()
{
    if (database)
        return true;
    sqlite3* db = nullptr;
    // sqlite3_open's own flags, with or without the connection's mutex.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (oneThreadAtATime ? SQLITE_OPEN_NOMUTEX : 0);
    resultCode = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (resultCode != SQLITE_OK) {
        // SQLite may hand back a handle even when the open failed.
        if (db)
            sqlite3_close(db);
        database = nullptr;
        return false;
    }
    // A gated connection learns the files of each statement from its
    // authorizer; a guard put on afterwards notes them too.
    if (gate)
        sqlite3_set_authorizer(db, &NoteStatementUses, nullptr);
    database = db;
    // openCounted remembers whether this connection was counted, so Close subtracts only what Open
    // added even if countOpen changes in between.
    openCounted = countOpen;
    if (openCounted)
        StatAdd(StatDatabases, 1);
    return true;
}

void SqliteDB::Close()
{
    if (!database)
        return;
    if (gate)
        gate->Forget();  // a connection with statements left does not close
    sqlite3_close(database);
    database = nullptr;
    if (openCounted)
        StatSub(StatDatabases, 1);
    openCounted = false;
}

// One statement run on the database, opened for the call when it is not open
// yet; a failure gets the log line "SQL <kind> '<sql>' failed ...". False also
// when the file cannot be opened.
template <typename Call>
bool SqliteDB::Run(const char* kind, const std::string& sql, Call call)
{
    // opened is true only when this call opened the file, so a connection the caller opened is
    // never closed here.
    bool opened = false;
    if (!database) {
        if (!Open())
            return false;
        opened = true;
    }
    FreeErrorMessage();

    resultCode = call();
    if (resultCode != SQLITE_OK && logErrors) {
        if (errorMessage)
            Log2(LogGroupSql, "SQL %s '%s' failed err_msg='%s'", kind, sql.c_str(), errorMessage);
        else
            Log2(LogGroupSql, "SQL %s '%s' failed err_code='%d'", kind, sql.c_str(), resultCode);
    }

    // With keepOpen false, the file is closed again after the one statement; resultCode and
    // errorMessage are left for the caller.
    if (opened && !keepOpen)
        Close();
    return resultCode == SQLITE_OK;
}

DBResult* SqliteDB::Query(const std::string& sql)
{
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    if (!Run("Query", sql, [&] {
            return LockedGetTable(database, sql.c_str(), &table, &rows, &columns, &errorMessage, gate.get());
        })) {
        // A failed get-table may still have allocated a table, which is freed here before the
        // failure result is built.
        if (table)
            sqlite3_free_table(table);
        return new SqliteDBResult(1);
    }
    return new SqliteDBResult(table, rows, columns);
}

bool SqliteDB::QueryInto(const std::string& sql, QueryRows& rows)
{
    return Run("Query", sql, [&] { return rows.Run(database, sql.c_str(), &errorMessage, gate.get()); });
}

bool SqliteDB::Exec(const std::string& sql)
{
    return Run("Exec", sql, [&] {
        return LockedExec(database, sql.c_str(), nullptr, nullptr, &errorMessage, gate.get());
    });
}

bool SqliteDB::TableExists(const std::string& name)
{
    char sql[512];
    snprintf(sql, sizeof sql, "SELECT name FROM sqlite_master WHERE type='table' AND name='%s'",
             name.c_str());
    DBResult* result = Query(sql);
    const int rows = result->GetRows();
    delete result;
    return rows > 0;
}

// errorMessage is null whenever this runs, because PrepareBound freed it, so nothing leaks when it
// is assigned.
void SqliteDB::BoundFailed(const char* what, const std::string& sql)
{
    // The message is SQLite's own; errmsg's buffer belongs to the connection.
    errorMessage = sqlite3_mprintf("%s", sqlite3_errmsg(database));
    if (logErrors) {
        // Only the SQL text with its placeholders is logged, never the values.
        if (errorMessage)
            Log2(LogGroupSql, "SQL %s '%s' failed err_msg='%s'", what, sql.c_str(), errorMessage);
        else
            Log2(LogGroupSql, "SQL %s '%s' failed err_code='%d'", what, sql.c_str(), resultCode);
    }
}

// Values bind to placeholders 1, 2, … in order, and SQLITE_TRANSIENT makes SQLite copy each one.
// The statement is prepared on the raw connection without the gate's locks, and a connection
// opened here stays open.
sqlite3_stmt* SqliteDB::PrepareBound(const char* what, const std::string& sql,
                                     const std::vector<std::string>& values)
{
    if (!Open())
        return nullptr;
    FreeErrorMessage();
    sqlite3_stmt* stmt = nullptr;
    resultCode = sqlite3_prepare_v2(database, sql.c_str(), -1, &stmt, nullptr);
    if (resultCode == SQLITE_OK && !stmt)
        resultCode = SQLITE_MISUSE;  // empty text
    for (size_t i = 0; resultCode == SQLITE_OK && i < values.size(); ++i)
        resultCode = sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].data(),
                                       static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    if (resultCode != SQLITE_OK) {
        BoundFailed(what, sql);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool SqliteDB::ExecBound(const std::string& sql, const std::vector<std::string>& values)
{
    sqlite3_stmt* stmt = PrepareBound("Exec", sql, values);
    if (!stmt)
        return false;
    int rc;
    // Any rows are stepped through and dropped; SQLITE_DONE counts as success.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    resultCode = rc == SQLITE_DONE ? SQLITE_OK : rc;
    if (resultCode != SQLITE_OK)
        BoundFailed("Exec", sql);
    sqlite3_finalize(stmt);
    return resultCode == SQLITE_OK;
}

// Returns -1 on failure, otherwise the row count capped at 2, so 2 means "two or more". For five
// rows, the loop stops after the second SQLITE_ROW with rows 2, and the call succeeds. cell holds
// the first row's first column, with NULL read as empty.
int SqliteDB::QueryCellBound(const std::string& sql, const std::vector<std::string>& values,
                             std::string& cell)
{
    sqlite3_stmt* stmt = PrepareBound("Query", sql, values);
    if (!stmt)
        return -1;
    int rows = 0;
    int rc = SQLITE_DONE;
    while (rows < 2 && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows == 0) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            cell.assign(text ? reinterpret_cast<const char*>(text) : "",
                        text ? static_cast<size_t>(sqlite3_column_bytes(stmt, 0)) : 0);
        }
        ++rows;
    }
    // When the loop stopped at two rows, rc is SQLITE_ROW, not an error.
    if (rows < 2 && rc != SQLITE_DONE) {
        resultCode = rc;
        BoundFailed("Query", sql);
        rows = -1;
    } else {
        resultCode = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rows;
}

long long SqliteDB::LastInsertRowId()
{
    // A connection that is not open reports 0, the same as SQLite reports when nothing has been
    // inserted.
    if (!database)
        return 0;
    return sqlite3_last_insert_rowid(database);
}

}  // namespace Ravo
