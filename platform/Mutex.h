// Locks and events in the shape the server code expects: re-entrant critical
// sections, a shared (reader/writer) lock whose waits can be stopped, and
// Win32-style auto/manual-reset events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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

// Asked by a thread that waits for a SharedLock, before it sleeps and then
// every few milliseconds: true ends the wait unentered.
class WaitStop {
public:
    virtual bool StopWaiting() = 0;

protected:
    ~WaitStop() = default;
};

// Many holders of the shared side at once, or one of the exclusive side.
// Readers are held up by a writer only for a bounded time:
// - A writer that has to wait closes the gate: new readers wait, the readers
//   inside finish, the writer goes. It waits for no reader that came after it.
// - If it still waits after the gate time, the readers it waits for run long:
//   new readers are let in beside them. Once the readers that were inside when
//   the gate closed have all gone, it closes again behind the ones let in
//   meanwhile, for twice the time (up to four times the first), and so on. So
//   a long read holds up the writer and never the other readers, and readers
//   that keep coming never starve the writer unless each of them runs long.
// - When a writer leaves, the readers waiting then go before the next writer.
// - Waiting writers go in the order of their turns: a wait without one
//   draws the next, so that is the order they came in. A caller that waits
//   several times for one purpose (one lock after another) draws one turn
//   and shows it each time, and keeps its place among later comers.
// Not re-entrant: a thread that holds either side must not ask again.
class SharedLock {
public:
    // The gate time: how long a waiting writer keeps new readers out while
    // the readers it waits for run on.
    static constexpr unsigned DefaultGateMs = 200;

    explicit SharedLock(unsigned gateMs = DefaultGateMs);
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    enum Entry { EnteredAtOnce, EnteredAfterWait, Stopped };
    // The group a reader entered in, handed back when it leaves.
    typedef int Ticket;
    // A writer's place in the order of waiting writers; 0 draws a new one.
    typedef uint64_t Turn;
    static Turn NewTurn();

    // A wait ends unentered (Stopped) when stop says so; without one it lasts
    // until the side is free.
    Entry Enter(WaitStop* stop = nullptr, Turn turn = 0);
    void Leave();
    Entry EnterShared(Ticket& ticket, WaitStop* stop = nullptr);
    void LeaveShared(Ticket ticket);
    // Enter when that needs no wait (and jumps no waiting writer); false
    // otherwise, with nothing taken.
    bool TryEnter();
    bool TryEnterShared(Ticket& ticket);

    // Threads that wait for either side now.
    int Waiting();

private:
    using Clock = std::chrono::steady_clock;

    // Under the mutex.
    bool WriterMayGo() const { return !writing && inside[0] + inside[1] == 0 && passes == 0; }
    bool WriterMayGo(Turn turn) const { return WriterMayGo() && queue.front()->turn == turn; }
    bool ReaderMayGo(Ticket& ticket);
    // Entries that need no wait (a writer jumps no waiting writer).
    bool WriterInAtOnce();
    bool ReaderInAtOnce(Ticket& ticket);
    void CloseGate(Clock::time_point now);
    void WriterGone();
    // Only the first waiting writer may go: it alone is woken, however many
    // wait.
    void WakeFirstWriter();
    // Asks stop with the mutex let go (it may look at a socket).
    static bool Stop(std::unique_lock<std::mutex>& guard, WaitStop* stop);

    const Clock::duration gateTime;
    // The gate time of the wait under way: it grows while the readers let in
    // run past it.
    Clock::duration gateNow;
    std::mutex mutex;
    std::condition_variable readersMayGo;
    // Readers inside by group: older holds those a waiting writer waits for
    // first, the other those let in past it once the gate opened.
    int inside[2] = {0, 0};
    int older = 0;
    int readersWaiting = 0;
    int writersWaiting = 0;
    // The waiting writers, lowest turn first.
    struct WaitingWriter {
        Turn turn;
        std::condition_variable mayGo;
    };
    std::vector<WaitingWriter*> queue;
    // Readers that were waiting when the last writer left, who go before the
    // next one.
    int passes = 0;
    bool writing = false;
    bool gateOpen = false;
    Clock::time_point closedAt;
};

// Holds the shared side for a scope, waiting as long as it takes.
class SharedReading {
public:
    explicit SharedReading(SharedLock& lock) : lock(lock) { lock.EnterShared(ticket); }
    ~SharedReading() { lock.LeaveShared(ticket); }
    SharedReading(const SharedReading&) = delete;
    SharedReading& operator=(const SharedReading&) = delete;

private:
    SharedLock& lock;
    SharedLock::Ticket ticket = 0;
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
