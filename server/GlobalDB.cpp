/*
 * Opens each GlobalDB on the global database path, and runs its Query, Exec and final Close under
 * one lock. That lock is a function-local static shared by all objects of the class. Lock and
 * Unlock take the same lock by hand; Init has nothing to set up and returns true.
 */
#include "server/GlobalDB.h"

#include <mutex>
#include <QDebug>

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

GlobalDB::GlobalDB() : SqliteDB(GetGlobalDBPath())
{
    qDebug("GlobalDB::GlobalDB() : %s", GetGlobalDBPath());
}

GlobalDB::~GlobalDB()
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    Close();
}

DBResult* GlobalDB::Query(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return SqliteDB::Query(sql);
}

bool GlobalDB::Exec(const std::string& sql)
{
    std::lock_guard<Platform::CriticalSection> guard(ClassLock());
    return !SqliteDB::Exec(sql);
}

void GlobalDB::Lock()
{
    ClassLock().Enter();
}

void GlobalDB::Unlock()
{
    ClassLock().Leave();
}

bool GlobalDB::Init()
{
    return true;
}

}  // namespace Ravo
