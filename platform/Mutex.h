// Locks and events in the shape the server code expects: re-entrant critical
// sections, a shared (reader/writer) lock and Win32-style auto/manual-reset
// events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Platform {

constexpr uint32_t Infinite = 0xFFFFFFFFu;
constexpr int WaitTimeout = -1;

// Re-entrant: the owning thread may enter again.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex.lock(); }
    void Leave() { mutex.unlock(); }

    // BasicLockable, so std::lock_guard works.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex;
};

// Many holders of the shared side at once, or one of the exclusive side. A
// thread waiting for the exclusive side keeps new shared holders out, so a
// steady stream of readers cannot starve a writer. Not re-entrant: a thread
// that holds either side must not ask again.
class SharedLock {
public:
    SharedLock() = default;
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    void Enter();
    void Leave();
    void EnterShared();
    void LeaveShared();

    // Lockable and SharedLockable, so the std guards work.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    void lock_shared() { EnterShared(); }
    void unlock_shared() { LeaveShared(); }

    // Threads that wait for either side now.
    int Waiting();

private:
    std::mutex mutex;
    std::condition_variable readersMayGo;
    std::condition_variable writerMayGo;
    int readers = 0;
    int readersWaiting = 0;
    int writersWaiting = 0;
    bool writing = false;
};

// An auto-reset event wakes one waiter and clears itself; a manual-reset event
// stays set until Reset.
class Event {
public:
    Event(bool manualReset, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // true when the event was set within the time-out.
    bool Wait(uint32_t timeoutMs);

private:
    friend int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs);
    bool manualReset;
    bool set;
};

// Waits until any of the events is set: returns the lowest index among those set
// (consuming it when it is auto-reset), or WaitTimeout.
int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs);

}  // namespace Platform
