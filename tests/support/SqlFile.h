// Runs SQL on a database file directly, outside the server.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testsupport {

inline bool RunSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace testsupport
