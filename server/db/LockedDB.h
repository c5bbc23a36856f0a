// A database file shared by every object of one class: each object has its own
// connection, and one lock per class makes them take turns on the file. Classes
// on different files keep apart locks, so they never wait on each other.
#pragma once

#include <mutex>
#include <string>

#include "platform/Mutex.h"
#include "server/db/SqliteDB.h"

namespace Ravo {

// Derived names the class whose objects share the lock.
template <class Derived>
class LockedDB : public SqliteDB {
public:
    // The caller deletes the result.
    DBResult* Query(const std::string& sql)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        return SqliteDB::Query(sql);
    }

    // True when the statement succeeded (the wrapper's sense inverted).
    bool Exec(const std::string& sql)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        return !SqliteDB::Exec(sql);
    }

    static void Lock() { ClassLock().Enter(); }
    static void Unlock() { ClassLock().Leave(); }
    static bool Init() { return true; }

protected:
    explicit LockedDB(const std::string& path) : SqliteDB(path) {}

    ~LockedDB()
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        Close();
    }

    static Platform::CriticalSection& ClassLock()
    {
        static Platform::CriticalSection lock;
        return lock;
    }
};

}  // namespace Ravo
