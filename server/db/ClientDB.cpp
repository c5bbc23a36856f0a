#include "server/db/ClientDB.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"

namespace Ravo {

ClientDB::ClientDB() : LockedDB(GetClientDBPath())
{
    DebugTrace("ClientDB::ClientDB() : %s", GetClientDBPath());
}

namespace {

// The journal mode a connection finds its file in, once it has read it.
std::string JournalMode(sqlite3* db)
{
    std::string mode;
    sqlite3_stmt* pragma = nullptr;
    if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW && sqlite3_column_text(pragma, 0))
        mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma, 0));
    sqlite3_finalize(pragma);
    return mode;
}

// The locks between clients rest on the rollback journal's file locks (a
// client may not choose WAL): a file that arrives in WAL, set so by another
// program, is turned back before the first client comes. What its WAL holds
// goes into the file.
void LeaveWal(const char* path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;  // none yet: made on first use, in the rollback journal
    }
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_stricmp(JournalMode(db).c_str(), "wal") == 0) {
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        if (sqlite3_stricmp(JournalMode(db).c_str(), "delete") == 0) {
            Log2(LogGroupStart, "Database %s was in WAL mode: now in the rollback journal", path);
        } else {
            Log4(LogGroupStart, "Database %s stays in WAL mode: %s", path, sqlite3_errmsg(db));
            std::fprintf(stderr, "Korva3Server: %s stays in WAL mode: %s\n", path, sqlite3_errmsg(db));
        }
    }
    sqlite3_close(db);
}

}  // namespace

bool InitClientDB()
{
    for (const char* path : {GetClientDBPath(), GetGlobalDBPath(), GetLocalDBPath(), GetResultDBPath()})
        LeaveWal(path);
    return true;  // a file is made on first use
}

int ClientDB::GetEmployeeId(const std::string& value, const std::string& type)
{
    if (type == "FPID" || type == "RFID")
        return atoi(value.c_str());
    if (type != "TOKA")
        return -1;
    Platform::SharedReading reading(ClassLock());  // one SELECT
    // The token comes from a device: bound, never spliced into the SQL.
    std::string cell;
    if (QueryCellBound("SELECT id FROM employees WHERE tocaid=?", {value}, cell) < 1)
        return -1;
    return atoi(cell.c_str());
}

bool ClientDB::GetEmployee(int id, std::string& firstname, std::string& lastname,
                           std::string& panid)
{
    if (id < 0)
        return false;
    char sql[512];
    snprintf(sql, sizeof sql, "SELECT firstname,lastname,panid FROM employees WHERE id=%d", id);
    DBResult* result = Query(sql);  // takes the lock itself
    bool found = false;
    if (result->GetRows() >= 1 && result->GetCols() >= 3) {
        const char** row = result->GetRow(0);
        firstname = row[0];
        lastname = row[1];
        panid = row[2];
        found = true;
    }
    delete result;
    return found;
}

}  // namespace Ravo
