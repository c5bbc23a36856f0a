#include "server/db/StatementWatch.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "server/db/LockedStatements.h"

namespace Ravo {

namespace {

using Clock = std::chrono::steady_clock;

// VM steps between looks; a few microseconds of work.
constexpr int kProgressSteps = 1000;
// How often a running statement asks whether its peer is still there.
constexpr auto kPeerCheckEvery = std::chrono::milliseconds(20);
// A busy wait sleeps in slices this long, so it ends soon after its request.
constexpr int kSleepSliceUs = 10000;
// The slot of WAL's write lock among the shared-memory locks.
constexpr int kWalWriteLock = 0;

std::atomic<unsigned> timeLimitMs{0};

// The watch of the request that the current thread runs, if any.
thread_local StatementWatch* current = nullptr;

sqlite3_vfs* baseVfs = nullptr;
sqlite3_vfs watchedVfs;

// A file's methods as the default file system gives them, but for its lock:
// the copy's first member is what the file points to, so the lock finds the
// methods it stands for.
struct WatchedMethods {
    sqlite3_io_methods methods;
    const sqlite3_io_methods* base;
};
// One copy for each kind of file the default system opens (a handful).
constexpr int kMaxMethodKinds = 8;
WatchedMethods watchedMethods[kMaxMethodKinds];
int methodKinds = 0;
std::mutex methodsLock;

}  // namespace

StatementWatch::StatementWatch(std::function<bool()> peerGone)
    : peerGone(std::move(peerGone)), cancelled(false), running(false), armed(false), slept(false)
{
}

StatementWatch::~StatementWatch()
{
    if (current == this)
        current = nullptr;
}

void StatementWatch::Begin()
{
    running = true;
    armed = false;
    slept = false;
    current = this;
}

void StatementWatch::End()
{
    running = false;
    if (current == this)
        current = nullptr;
}

void StatementWatch::SetTimeLimit(unsigned milliseconds) { timeLimitMs = milliseconds; }

unsigned StatementWatch::GetTimeLimit() { return timeLimitMs; }

unsigned StatementWatch::BusyTimeoutCap()
{
    const unsigned limit = timeLimitMs;
    return limit ? limit : BusyTimeoutBoundMs;
}

bool StatementWatch::AllowsBusyTimeout(const char* value)
{
    if (!value)
        return true;
    const char* p = value;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    for (const char* q = p; *q; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return false;  // hex, fractions, words: not read the way SQLite would
    }
    if (negative)
        return true;  // no busy wait at all
    errno = 0;
    const unsigned long long ms = std::strtoull(p, nullptr, 10);
    return errno == 0 && ms <= BusyTimeoutCap();
}

bool StatementWatch::ShouldEnd(bool askPeerNow)
{
    if (IsCancelled())
        return true;
    if (!running)
        return false;
    const Clock::time_point now = Clock::now();
    if (!armed) {
        armed = true;
        const unsigned limit = timeLimitMs;
        deadline = limit ? now + std::chrono::milliseconds(limit) : Clock::time_point::max();
        nextPeerCheck = now + kPeerCheckEvery;
        if (!askPeerNow)
            return false;
    }
    if (now >= deadline)
        return true;
    if (peerGone && (askPeerNow || now >= nextPeerCheck)) {
        nextPeerCheck = now + kPeerCheckEvery;
        if (peerGone()) {
            Cancel();
            return true;
        }
    }
    return false;
}

bool StatementWatch::Ending()
{
    StatementWatch* watch = current;
    return watch && watch->ShouldEnd();
}

bool StatementWatch::EndingNow()
{
    StatementWatch* watch = current;
    return watch && watch->ShouldEnd(true);
}

bool StatementWatch::Cancelled()
{
    StatementWatch* watch = current;
    return watch && watch->IsCancelled();
}

int StatementWatch::Progress(void*)
{
    StatementWatch* watch = current;
    return watch && watch->ShouldEnd() ? 1 : 0;
}

void StatementWatch::Install(sqlite3* handle)
{
    sqlite3_progress_handler(handle, kProgressSteps, &StatementWatch::Progress, nullptr);
}

// A busy timeout's sleeps: in slices, each after a look at the request. Once
// it is to end the sleeps are skipped, and the capped timeout runs out in a
// few thousand quick lock tries. The statement's database locks are let go
// meanwhile, so that the other statements on its files go on.
int StatementWatch::Sleep(sqlite3_vfs*, int microseconds)
{
    StatementWatch* watch = current;
    if (!watch)
        return baseVfs->xSleep(baseVfs, microseconds);
    watch->slept = true;
    const bool aside = SetStatementLocksAside();
    int slept = 0;
    while (slept < microseconds && !watch->ShouldEnd()) {
        const int slice = microseconds - slept < kSleepSliceUs ? microseconds - slept : kSleepSliceUs;
        slept += baseVfs->xSleep(baseVfs, slice);
    }
    if (aside)
        TakeStatementLocksBack();
    return slept;
}

bool StatementWatch::MayNotWrite()
{
    StatementWatch* watch = current;
    return watch && watch->ShouldEnd(watch->slept);
}

// A request that is to end takes no lock that writes (RESERVED and above):
// so the retries of a busy wait that goes on past its request's end, which
// SQLite makes without asking anyone, can never commit its write. After a
// busy wait's sleep the peer is asked at once: a lock freed just after its
// client hung up is not taken before the hang-up is seen.
int StatementWatch::Lock(sqlite3_file* file, int level)
{
    const WatchedMethods* watched = reinterpret_cast<const WatchedMethods*>(file->pMethods);
    if (level >= SQLITE_LOCK_RESERVED && MayNotWrite())
        return SQLITE_BUSY;
    return watched->base->xLock(file, level);
}

// The same under WAL, where a writer takes the write lock of the
// shared-memory index instead of RESERVED on the file.
int StatementWatch::ShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    const WatchedMethods* watched = reinterpret_cast<const WatchedMethods*>(file->pMethods);
    if (offset == kWalWriteLock && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE) && MayNotWrite())
        return SQLITE_BUSY;
    return watched->base->xShmLock(file, offset, n, flags);
}

int StatementWatch::Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const int rc = baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
    const sqlite3_io_methods* base = file->pMethods;
    if (!base || !base->xLock)
        return rc;
    std::lock_guard<std::mutex> guard(methodsLock);
    for (int i = 0; i < methodKinds; ++i) {
        if (watchedMethods[i].base == base) {
            file->pMethods = &watchedMethods[i].methods;
            return rc;
        }
    }
    if (methodKinds == kMaxMethodKinds)
        return rc;  // never: the default system has fewer kinds; unwatched
    WatchedMethods& added = watchedMethods[methodKinds++];
    added.methods = *base;
    added.methods.xLock = &StatementWatch::Lock;
    if (base->iVersion >= 2 && base->xShmLock)
        added.methods.xShmLock = &StatementWatch::ShmLock;
    added.base = base;
    file->pMethods = &added.methods;
    return rc;
}

void StatementWatch::InstallSleepHook()
{
    if (baseVfs)
        return;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base)
        return;
    // The default file system as it is, but for its sleep and its files'
    // locks.
    watchedVfs = *base;
    watchedVfs.zName = "korva-watched";
    watchedVfs.pNext = nullptr;
    watchedVfs.xSleep = &StatementWatch::Sleep;
    watchedVfs.xOpen = &StatementWatch::Open;
    baseVfs = base;
    sqlite3_vfs_register(&watchedVfs, 1);
}

}  // namespace Ravo
