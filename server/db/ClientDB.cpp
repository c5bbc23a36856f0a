#include "server/db/ClientDB.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"

namespace Ravo {

ClientDB::ClientDB() : LockedDB(GetClientDBPath())
{
    DebugTrace("ClientDB::ClientDB() : %s", GetClientDBPath());
}

namespace {

// Whether SQLite may find the file in WAL: its header says so (bytes 18 and
// 19, the versions to write and to read it: 1 for the rollback journal, 2 for
// WAL), or a WAL lies beside it, which SQLite opens whatever the header says.
// A file in the rollback journal is known so without SQLite, which would wait
// for a program that holds the file; a missing, short or foreign file is
// left for SQLite to make or refuse on first use.
// Read at start, before any connection of this process has the file open:
// closing a descriptor of it would drop the locks SQLite holds through another.
bool MayBeInWal(const char* path)
{
    unsigned char header[100];
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    const bool whole = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    if (!whole || std::memcmp(header, "SQLite format 3", 16) != 0)
        return false;
    if (header[18] == 1 && header[19] == 1) {
        std::error_code error;
        return std::filesystem::exists(std::string(path) + "-wal", error);
    }
    return true;
}

int FirstCell(void* cell, int, char** values, char**)
{
    if (values && values[0])
        *static_cast<std::string*>(cell) = values[0];
    return 0;
}

// Runs sql: its first cell, or false with SQLite's reason, read at once,
// before another statement replaces it.
bool Ask(sqlite3* db, const char* sql, std::string* cell, std::string* why)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, cell ? &FirstCell : nullptr, cell, &error);
    if (rc != SQLITE_OK)
        *why = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

// The locks between clients rest on the rollback journal's file locks (a
// client may not choose WAL): a file that arrives in WAL, set so by another
// program, is turned back before the first client comes. What its WAL holds
// goes into the file. One that cannot be turned back now (another program
// has it open) is served in WAL until the next start, and SQLite's reason is
// said.
void LeaveWal(const char* path)
{
    if (!MayBeInWal(path))
        return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // A short wait: another program's checkpoint or recovery holds a WAL file
    // for moments only. One that has the file open keeps it from being turned
    // back for as long as it runs, which no wait outlasts (SQLite tries the
    // switch once, waiting for no one): the start goes on without it.
    sqlite3_busy_timeout(db, 100);
    std::string mode, why;
    // The mode is known once the file has been read.
    const bool known = Ask(db, "PRAGMA schema_version", nullptr, &why) && Ask(db, "PRAGMA journal_mode", &mode, &why);
    if (known && sqlite3_stricmp(mode.c_str(), "wal") != 0) {
        sqlite3_close(db);
        return;
    }
    bool turned = false;
    if (known) {
        std::string now;
        if (Ask(db, "PRAGMA journal_mode = DELETE", &now, &why)) {
            turned = sqlite3_stricmp(now.c_str(), "delete") == 0;
            if (!turned)
                why = "SQLite kept it in " + now;
        }
    }
    if (turned) {
        Log2(LogGroupStart, "Database %s was in WAL mode: now in the rollback journal", path);
    } else {
        Log4(LogGroupStart, "Database %s stays in WAL mode: %s", path, why.c_str());
        std::fprintf(stderr, "Korva3Server: %s stays in WAL mode: %s\n", path, why.c_str());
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
