// The class locks of the database files, found by file: a statement that
// reaches another class's file through ATTACH takes that class's lock as well.
// A statement that takes several takes them in one fixed order (their rank:
// client.db, Korvanet.s3db, KorvanetLOC.s3db, KorvanetRES.s3db, then any other
// in the order they came), so no two statements ever wait for each other.
#pragma once

namespace Platform {
class SharedLock;
}

namespace Ravo {

class ClassLocks {
public:
    // Once per class, before its first statement: its lock and its file.
    static void Register(Platform::SharedLock& lock, const char* file);
    // The lock of the class whose file this is, compared by the file's bare
    // name (the database files all lie in one folder); null for any other.
    static Platform::SharedLock* Find(const char* path);
    // Where the lock stands in the order; a lock never registered comes last.
    static int Rank(const Platform::SharedLock* lock);
    // Whether the holder of the lock's exclusive side keeps it in a busy wait
    // to commit, holding SQLite's RESERVED lock of the file or more: it waits
    // for the other connections' read transactions of the file to end.
    static void SetWaitingToCommit(const Platform::SharedLock* lock, bool waiting);
    static bool WaitingToCommit(const Platform::SharedLock* lock);
};

}  // namespace Ravo
