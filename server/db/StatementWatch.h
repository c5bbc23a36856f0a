// What ends a client's statement early, whether it runs or waits: its
// connection going away (Cancel, from any thread, or the peer found gone while
// the statement runs or waits), the server stopping, and the statement time
// limit. SQLite sees it through a progress handler on every guarded connection
// and through the sleeps of a busy wait, the database locks through Ending();
// it acts only while the watching thread runs a request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_vfs;

namespace Ravo {

class StatementWatch {
public:
    // Without a time limit a busy timeout set by SQL may be at most this.
    static constexpr unsigned BusyTimeoutBoundMs = 10000;

    // peerGone is asked now and then while a statement runs, on that thread.
    explicit StatementWatch(std::function<bool()> peerGone = nullptr);
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;
    ~StatementWatch();

    // Any thread: every statement of this watch ends now and every later one
    // at once.
    void Cancel() { cancelled.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return cancelled.load(std::memory_order_relaxed); }

    // Brackets one request on the calling thread: its statements are watched
    // from their first step, the time limit counted from there.
    void Begin();
    void End();

    // Process-wide: the statement time limit in milliseconds, 0 for none.
    static void SetTimeLimit(unsigned milliseconds);
    static unsigned GetTimeLimit();
    // The longest busy timeout SQL may set: the time limit, or the bound.
    static unsigned BusyTimeoutCap();
    // Whether "pragma busy_timeout = value" stays within the cap (value as
    // the authorizer gives it; null is a read).
    static bool AllowsBusyTimeout(const char* value);

    // For the calling thread's request, if it runs one (false otherwise):
    // whether it is to end. Ending asks the peer at most every few
    // milliseconds, for a wait that asks often; EndingNow asks it at once, for
    // a statement about to start after a wait. Cancelled only looks at the flag.
    static bool Ending();
    static bool EndingNow();
    static bool Cancelled();

    // Puts the progress handler on a connection.
    static void Install(sqlite3* handle);
    // Once, before any guarded connection opens: busy waits of a watched
    // request end with it, and once it is to end it takes no lock to write.
    static void InstallSleepHook();

private:
    // True once the request's statements are to end (cancelled, peer gone or
    // time up); the clock and the peer are looked at no more often than needed.
    bool ShouldEnd(bool askPeerNow = false);
    static int Progress(void*);
    static int Sleep(sqlite3_vfs* vfs, int microseconds);
    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
    // Whether the calling thread's request is to end, so that it may take no
    // lock to write; after a busy wait's sleep the peer is asked at once.
    static bool MayNotWrite();
    static int Lock(sqlite3_file* file, int level);
    static int ShmLock(sqlite3_file* file, int offset, int n, int flags);

    std::function<bool()> peerGone;
    std::atomic<bool> cancelled;
    bool running;
    bool armed;
    bool slept;  // a busy wait of the request has slept
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point nextPeerCheck;
};

}  // namespace Ravo
