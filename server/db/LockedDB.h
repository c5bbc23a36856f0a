// A database file shared by every object of one class: each object has its own
// connection, and one lock per class makes them take turns on the file. Classes
// on different files keep apart locks, so they never wait on each other.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/Mutex.h"
#include "server/db/SqliteDB.h"

namespace Ravo {

// Derived names the class whose objects share the lock. The wrapper is a
// protected base, so no caller reaches the connection past the lock; a derived
// class that uses the wrapper's other calls takes ClassLock() itself.
template <class Derived>
class LockedDB : protected SqliteDB {
public:
    // True when the connection is open (also when it already was). prepare
    // runs on a connection this call opens, before any statement on it.
    bool Open(const std::function<void(sqlite3*)>& prepare = nullptr)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        if (GetHandle())
            return true;
        if (!SqliteDB::Open())
            return false;
        if (prepare)
            prepare(GetHandle());
        return true;
    }

    // Never null; the caller deletes the result.
    DBResult* Query(const std::string& sql)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        return SqliteDB::Query(sql);
    }

    // Only the SQLite work runs under the lock; the caller writes the text.
    bool QueryInto(const std::string& sql, QueryRows& rows)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        return SqliteDB::QueryInto(sql, rows);
    }

    // True when the statement succeeded.
    bool Exec(const std::string& sql)
    {
        std::lock_guard<Platform::CriticalSection> guard(ClassLock());
        return SqliteDB::Exec(sql);
    }

    bool IsOpen() const { return GetHandle() != nullptr; }
    using SqliteDB::GetPath;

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
