// The server's database files, the configuration database config.db with the
// two passwords, and the fixed version values.
#pragma once

#include <string>

#include "server/db/DBResult.h"

namespace Ravo {

// Bare file names, resolved against the working directory (the start-up makes
// that the directory of the executable). The pointers stay valid until the
// next SetDBDirectory.
const char* GetLogDBPath();
const char* GetConfigDBPath();
const char* GetClientDBPath();
const char* GetGlobalDBPath();
const char* GetResultDBPath();
const char* GetLocalDBPath();

// The directory is always the empty string, whatever is given: the files
// follow the working directory, as the client's ATTACH by bare name does.
void SetDBDirectory(const std::string& directory);

constexpr int kConfigDBVersion = 1792;
constexpr const char kAdminPasswordKey[] = "AdminPassword";
constexpr const char kServicePasswordKey[] = "ServicePassword";

// Creates config.db with its defaults on first start, else checks its
// version. False stops the server's start; problem then says why (SQLite's
// own words when SQLite failed).
bool InitConfigDB(std::string* problem = nullptr);

// The value, or "" when the key is missing or the read fails.
std::string GetConfigValue(const std::string& key);
// Inserts or replaces the row; true on success.
bool SetConfigValue(const std::string& key, const std::string& value);

// Passwords are kept as salted slow hashes and never handed out. A value an
// older file holds in the clear is still accepted once and replaced by its
// hash. A missing, empty or unreadable stored value matches nothing, and
// neither does an empty candidate.
bool CheckConfigPassword(const std::string& key, const std::string& candidate);
// Stores the hash of the password; an empty password is stored empty, which
// disables the login. True on success.
bool SetConfigPassword(const std::string& key, const std::string& password);

void GetServerVersion(const char** name, int* major, int* minor, int* patch);
int GetMaxLogRows();

}  // namespace Ravo
