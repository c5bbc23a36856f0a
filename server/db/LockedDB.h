// A database file shared by every object of one class: each object has its own
// connection, and one shared lock per class lets reads of the file run side by
// side while a statement that writes (or begins or ends a transaction) runs
// alone. Classes on different files keep apart locks; a statement that reaches
// another class's file through ATTACH takes that class's lock too.
#pragma once

#include <functional>
#include <string>

#include "platform/Mutex.h"
#include "server/db/ClassLocks.h"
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
    // Opening reads nothing of the file, so it takes no lock.
    bool Open(const std::function<void(sqlite3*)>& prepare = nullptr)
    {
        if (GetHandle())
            return true;
        if (!SqliteDB::Open())
            return false;
        if (prepare)
            prepare(GetHandle());
        return true;
    }

    // Each statement of the text takes the lock for itself (LockedExec).
    // Never null; the caller deletes the result.
    DBResult* Query(const std::string& sql) { return SqliteDB::Query(sql); }

    // Only the SQLite work runs under the lock; the caller writes the text.
    bool QueryInto(const std::string& sql, QueryRows& rows) { return SqliteDB::QueryInto(sql, rows); }

    // True when the statement succeeded.
    bool Exec(const std::string& sql) { return SqliteDB::Exec(sql); }

    bool IsOpen() const { return GetHandle() != nullptr; }
    using SqliteDB::GetPath;

protected:
    explicit LockedDB(const std::string& path) : SqliteDB(path)
    {
        // Statements of other classes' connections that attach this file
        // find its lock by the file.
        static const bool registered = (ClassLocks::Register(ClassLock(), path.c_str()), true);
        (void)registered;
        SetStatementLock(ClassLock());
        // The object is used by one thread at a time: the one of its client.
        SetOneThreadAtATime(true);
    }

    // Closing takes no lock: a long read on another connection does not hold
    // up a client that goes. SQLite keeps the file's locks of the other
    // connections of this process when this one closes, and an open
    // transaction of this one is rolled back under its own lock on the file.
    ~LockedDB() { Close(); }

    static Platform::SharedLock& ClassLock()
    {
        static Platform::SharedLock lock;
        return lock;
    }
};

}  // namespace Ravo
