#include "server/db/ConfigDB.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "server/base/Logger.h"
#include "server/db/SqliteDB.h"

namespace Ravo {

namespace {

struct DBPaths {
    std::string directory;
    std::string log, config, client, global, result, local;

    void Build()
    {
        log = directory + "log.db";
        config = directory + "config.db";
        client = directory + "client.db";
        global = directory + "Korvanet.s3db";
        result = directory + "KorvanetRES.s3db";
        local = directory + "KorvanetLOC.s3db";
    }
};

DBPaths& Paths()
{
    static DBPaths paths = [] {
        DBPaths p;
        p.Build();
        return p;
    }();
    return paths;
}

// Serialises GetConfigValue, SetConfigValue and the password operations.
Platform::CriticalSection& ConfigLock()
{
    static Platform::CriticalSection lock;
    return lock;
}

const char* const kCreateConfig =
    "CREATE TABLE config(id INTEGER PRIMARY KEY AUTOINCREMENT, key        TEXT UNIQUE, "
    "value      TEXT)";
const char* const kCreateConfigVer = "CREATE TABLE config_ver(version INTEGER)";

// Built-in defaults, overridable from the environment when config.db is made.
const char* const kDefaultAdminPassword = "plumb";
const char* const kDefaultServicePassword = "TQ4WXM";

std::string DefaultPassword(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    return value ? value : fallback;
}

// A variable given but empty would leave the built-in password in place
// where the one who started the server meant to set one (an uncommented
// KORVA_..._PASSWORD= line in a unit's settings file, say): refused, as an
// empty new password is.
const char* EmptyPasswordVariable()
{
    for (const char* variable : {"KORVA_SERVICE_PASSWORD", "KORVA_ADMIN_PASSWORD"}) {
        const char* value = std::getenv(variable);
        if (value && !*value)
            return variable;
    }
    return nullptr;
}

// --- password hashes: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" ---

const char kHashScheme[] = "pbkdf2-sha256";
// About 15 ms per login on a current PC.
const unsigned kHashIterations = 60000;
// A stored count above this is refused rather than run.
const unsigned long kMaxHashIterations = 10000000;
const size_t kSaltBytes = 16;
const size_t kHashBytes = 32;

std::string ToHex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

bool Derive(const std::string& password, const unsigned char* salt, size_t saltSize,
            unsigned iterations, unsigned char* out, size_t outSize)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltSize), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(outSize), out) == 1;
}

// "" when no random salt could be had.
std::string HashPassword(const std::string& password)
{
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return std::string();
    if (!Derive(password, salt, sizeof salt, kHashIterations, hash, sizeof hash))
        return std::string();
    return std::string(kHashScheme) + "$" + std::to_string(kHashIterations) + "$" +
           ToHex(salt, sizeof salt) + "$" + ToHex(hash, sizeof hash);
}

bool IsHashed(const std::string& stored)
{
    const std::string prefix = std::string(kHashScheme) + "$";
    return stored.compare(0, prefix.size(), prefix) == 0;
}

// A malformed hash matches nothing.
bool VerifyHash(const std::string& stored, const std::string& candidate)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = stored.find('$', start);
        parts.push_back(stored.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != kHashScheme)
        return false;

    const std::string& count = parts[1];
    if (count.empty() || count.size() > 8)
        return false;
    unsigned long iterations = 0;
    for (char c : count) {
        if (c < '0' || c > '9')
            return false;
        iterations = iterations * 10 + static_cast<unsigned long>(c - '0');
    }
    if (iterations == 0 || iterations > kMaxHashIterations)
        return false;

    std::vector<unsigned char> salt, expected;
    if (!FromHex(parts[2], salt) || salt.size() > 64)
        return false;
    if (!FromHex(parts[3], expected) || expected.size() != kHashBytes)
        return false;

    unsigned char actual[kHashBytes];
    if (!Derive(candidate, salt.data(), salt.size(), static_cast<unsigned>(iterations), actual,
                sizeof actual))
        return false;
    return CRYPTO_memcmp(actual, expected.data(), kHashBytes) == 0;
}

// Equal texts, in time that does not depend on where they differ.
bool EqualInConstantTime(const std::string& a, const std::string& b)
{
    unsigned char da[32], db[32];
    unsigned int la = 0, lb = 0;
    if (!EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) ||
        !EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) || la != lb)
        return false;
    return CRYPTO_memcmp(da, db, la) == 0 && a.size() == b.size();
}

// Reads one stored value; false when it is missing or cannot be read.
bool ReadConfigValue(const std::string& key, std::string& value)
{
    std::lock_guard<Platform::CriticalSection> guard(ConfigLock());
    SqliteDB db(GetConfigDBPath());
    std::string cell;
    if (db.QueryCellBound("SELECT value FROM config WHERE key=?", {key}, cell) != 1)
        return false;
    value = cell;
    return true;
}

}  // namespace

const char* GetLogDBPath() { return Paths().log.c_str(); }
const char* GetConfigDBPath() { return Paths().config.c_str(); }
const char* GetClientDBPath() { return Paths().client.c_str(); }
const char* GetGlobalDBPath() { return Paths().global.c_str(); }
const char* GetResultDBPath() { return Paths().result.c_str(); }
const char* GetLocalDBPath() { return Paths().local.c_str(); }

void SetDBDirectory(const std::string& /*directory*/)
{
    Paths().directory.clear();
    Paths().Build();
}

bool InitConfigDB(std::string* problem)
{
    SqliteDB db(GetConfigDBPath());
    // SQLite's reason for the last failure, or the log line's text.
    auto refuse = [&](const char* line, bool sqlite) {
        LogError100(line);
        if (problem) {
            const char* message = db.GetErrorMessage();
            *problem = !sqlite ? line : message ? message : sqlite3_errstr(db.GetResultCode());
        }
        return false;
    };
    if (!db.TableExists("config")) {
        if (const char* variable = EmptyPasswordVariable()) {
            const std::string line = std::string(variable) + " is set but empty";
            LogError100(line.c_str());
            if (problem)
                *problem = line;
            return false;
        }
        Log1(LogGroupSql, "Creating config table");
        if (!db.Exec(kCreateConfig))
            return refuse("Can't create config table", true);
        // A server without its passwords cannot be logged into: give up, and
        // drop the half-made table so the next start makes it anew.
        if (!SetConfigPassword(kServicePasswordKey,
                               DefaultPassword("KORVA_SERVICE_PASSWORD", kDefaultServicePassword)) ||
            !SetConfigPassword(kAdminPasswordKey,
                               DefaultPassword("KORVA_ADMIN_PASSWORD", kDefaultAdminPassword))) {
            db.Exec("DROP TABLE config");
            if (problem)
                *problem = "Can't store the passwords";
            return false;
        }
        char insert[512];
        snprintf(insert, sizeof insert, "INSERT INTO config_ver (version) VALUES(%d)",
                 kConfigDBVersion);
        if (!db.Exec(kCreateConfigVer) || !db.Exec(insert))
            return refuse("Can't create config version table", true);
        return true;
    }

    if (!db.TableExists("config_ver"))
        return refuse("Can't find config version", false);
    DBResult* result = db.Query("SELECT version FROM config_ver");
    if (result->GetRows() != 1 || result->GetCols() != 1) {
        delete result;
        return refuse("Missing config db version", false);
    }
    const int version = atoi(result->GetRow(0)[0]);
    delete result;
    if (version != kConfigDBVersion)
        return refuse("Wrong config db version", false);
    return true;
}

std::string GetConfigValue(const std::string& key)
{
    std::string value;
    ReadConfigValue(key, value);
    return value;
}

bool SetConfigValue(const std::string& key, const std::string& value)
{
    std::lock_guard<Platform::CriticalSection> guard(ConfigLock());
    SqliteDB db(GetConfigDBPath());
    if (!db.ExecBound("INSERT OR REPLACE INTO config (key, value) VALUES(?, ?)", {key, value})) {
        LogError100("Can't update config");
        return false;
    }
    return true;
}

bool CheckConfigPassword(const std::string& key, const std::string& candidate)
{
    std::string stored;
    if (!ReadConfigValue(key, stored) || stored.empty() || candidate.empty())
        return false;
    if (IsHashed(stored))
        return VerifyHash(stored, candidate);

    // Stored in the clear by an older file.
    if (!EqualInConstantTime(stored, candidate))
        return false;
    const std::string hashed = HashPassword(candidate);
    if (!hashed.empty()) {
        std::lock_guard<Platform::CriticalSection> guard(ConfigLock());
        SqliteDB db(GetConfigDBPath());
        // Only while the clear value is still there: a password changed in the
        // meantime stays as it was set.
        db.ExecBound("UPDATE config SET value=? WHERE key=? AND value=?", {hashed, key, stored});
    }
    return true;
}

bool SetConfigPassword(const std::string& key, const std::string& password)
{
    if (password.empty())
        return SetConfigValue(key, std::string());
    const std::string hashed = HashPassword(password);
    if (hashed.empty()) {
        LogError100("Can't update config");
        return false;
    }
    return SetConfigValue(key, hashed);
}

void GetServerVersion(const char** name, int* major, int* minor, int* patch)
{
    if (name)
        *name = "Korva";
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    if (patch)
        *patch = 0;
}

int GetMaxLogRows()
{
    return 50000;
}

}  // namespace Ravo
