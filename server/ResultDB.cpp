/*
 * Opens each ResultDB on the result database path. Query, Exec and the Close in the destructor all
 * take the class lock, a function-local static that exists from its first use. Lock and Unlock
 * hold that lock by hand, and Init always returns true.
 */
#include "server/ResultDB.h"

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

ResultDB::ResultDB() : SqliteDB(GetResultDBPath())
{
}

ResultDB::~ResultDB()
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    Close();
}

DBResult* ResultDB::Query(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return SqliteDB::Query(sql);
}

bool ResultDB::Exec(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return !SqliteDB::Exec(sql);
}

void ResultDB::Lock()
{
    ClassLock().Enter();
}

void ResultDB::Unlock()
{
    ClassLock().Leave();
}

bool ResultDB::Init()
{
    return true;
}

}  // namespace Ravo
