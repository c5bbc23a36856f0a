/*
 * Opens each LocalDB on the local database path. Query, Exec and the Close in the destructor all
 * take the class lock, a function-local static that exists from its first use. Lock and Unlock
 * hold that lock by hand, and Init always returns true.
 */
#include "server/LocalDB.h"

#include <mutex>

#include "platform/Mutex.h"
#include "server/ConfigDB.h"

namespace Ravo {

namespace {

Platform::CriticalSection& ClassLock()
{
    static Platform::CriticalSection lock;
    return lock;
}

}  // namespace

LocalDB::LocalDB() : SqliteDB(GetLocalDBPath())
{
}

LocalDB::~LocalDB()
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    Close();
}

DBResult* LocalDB::Query(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return SqliteDB::Query(sql);
}

bool LocalDB::Exec(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return !SqliteDB::Exec(sql);
}

void LocalDB::Lock()
{
    ClassLock().Enter();
}

void LocalDB::Unlock()
{
    ClassLock().Leave();
}

bool LocalDB::Init()
{
    return true;
}

}  // namespace Ravo
