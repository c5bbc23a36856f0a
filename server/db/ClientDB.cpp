#include "server/db/ClientDB.h"

#include <cstdio>
#include <cstdlib>

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"

namespace Ravo {

ClientDB::ClientDB() : LockedDB(GetClientDBPath())
{
    DebugTrace("ClientDB::ClientDB() : %s", GetClientDBPath());
}

bool InitClientDB()
{
    return true;  // the file is made on first use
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
