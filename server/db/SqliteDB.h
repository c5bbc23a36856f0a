// Thin wrapper of one SQLite database file: opened on first use, queries into
// result sets, statements without result, failures logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/db/DBResult.h"
#include "server/db/QueryRows.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Platform {
class SharedLock;
}

namespace Ravo {

// The SQLite library's version text and its thread-safety setting.
const char* SqliteVersion();
int SqliteThreadSafe();
// Bytes SQLite holds now and the most it has held (a StatMemorySource).
void SqliteMemory(long long* used, long long* highwater);

class StatementGate;

class SqliteDB {
public:
    explicit SqliteDB(const std::string& path);
    ~SqliteDB();

    SqliteDB(const SqliteDB&) = delete;
    SqliteDB& operator=(const SqliteDB&) = delete;

    // Every call here that can fail returns true on success. Open is true
    // when the connection is open (also when it already was).
    bool Open();
    void Close();

    // Never null; a failed query gives a result whose GetError() is 1.
    // The caller deletes the result.
    DBResult* Query(const std::string& sql);
    // The same query into rows held as flat bytes; false (rows empty) where
    // Query gives a failed result, with the same log line.
    bool QueryInto(const std::string& sql, QueryRows& rows);
    bool Exec(const std::string& sql);
    bool TableExists(const std::string& name);

    // One statement with its "?" parameters bound to the values as text, so no
    // value can change what the SQL does.
    bool ExecBound(const std::string& sql, const std::vector<std::string>& values);
    // One bound query: the first row's first cell (NULL as "") into cell.
    // Returns -1 on failure, else the row count, counted no further than 2.
    int QueryCellBound(const std::string& sql, const std::vector<std::string>& values,
                       std::string& cell);
    long long LastInsertRowId();

    const std::string& GetPath() const { return path; }
    // The open connection or null; for callers that bind values.
    sqlite3* GetHandle() const { return database; }
    // Message and code of the last open, query or statement.
    const char* GetErrorMessage() const { return errorMessage; }
    int GetResultCode() const { return resultCode; }

    void SetLogErrors(bool on) { logErrors = on; }
    // Query, QueryInto and Exec then run each statement under this lock: reads
    // on its shared side, everything else on its exclusive side. The
    // connection then keeps its short texts prepared too.
    void SetStatementLock(Platform::SharedLock& lock);
    // For a connection that one thread at a time uses: SQLite's own lock per
    // connection is left out when it opens.
    void SetOneThreadAtATime(bool on) { oneThreadAtATime = on; }
    // The log database opens under the log lock, where the statistics lock
    // must not be taken; it switches the counting of its open off.
    void SetCountOpen(bool on) { countOpen = on; }

private:
    template <typename Call>
    bool Run(const char* kind, const std::string& sql, Call call);
    void FreeErrorMessage();
    void BoundFailed(const char* what, const std::string& sql);
    sqlite3_stmt* PrepareBound(const char* what, const std::string& sql,
                               const std::vector<std::string>& values);

    std::string path;
    sqlite3* database;
    char* errorMessage;
    int resultCode;
    bool keepOpen;
    bool logErrors;
    bool countOpen;
    bool openCounted;
    bool oneThreadAtATime;
    std::unique_ptr<StatementGate> gate;
};

}  // namespace Ravo
