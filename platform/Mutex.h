// Locks and events in the shape the server code expects: re-entrant critical
// sections and Win32-style auto/manual-reset events.
#pragma once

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
