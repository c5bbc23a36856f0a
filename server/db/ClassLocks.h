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
    // to commit, holding SQLite's RESERVED lock of the file or more: its
    // connection (committer; null once it lets go), and whether it holds this
    // very file at PENDING, waiting for the other connections' read
    // transactions of it to end.
    static void SetWaitingToCommit(const Platform::SharedLock* lock, const void* committer, bool pending);
    static const void* Committer(const Platform::SharedLock* lock);
    // Whether committer waits at PENDING on the file of lock for its readers.
    static bool WaitsForReadersOf(const Platform::SharedLock* lock, const void* committer);
};

}  // namespace Ravo
