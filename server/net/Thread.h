// A worker thread that calls Run one pass at a time until it is terminated,
// and the two-event condition on which it sleeps while paused.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"
#include "platform/OsThread.h"

namespace Ravo {

class Condition {
public:
    Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void Signal();     // wakes one waiter
    void Broadcast();  // wakes every waiter
    // The caller holds externalLock on entry and holds it again on return.
    void Wait(Platform::CriticalSection& externalLock, uint32_t timeoutMs);

private:
    int waiters;
    Platform::CriticalSection lock;
    Platform::Event signalEvent;     // auto-reset
    Platform::Event broadcastEvent;  // manual-reset, reset by the last waiter out
};

// Starts paused. Run must return after a bounded piece of work: the flags are
// looked at only between passes. Owners end the thread (Join, or Terminate and
// wait for IsFinished) before deleting it.
class Thread {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void Run() = 0;
    virtual ~Thread();
    virtual void Pause();
    virtual void Start();
    virtual void Terminate();

    bool IsPaused();
    bool IsWaiting();
    bool IsTerminating();
    bool IsFinished();
    // Terminates the thread and waits for it; at once when it has finished.
    void Join();

protected:
    // Runs once on the thread itself after its last pass, before it counts as
    // finished: what it owns is let go there, never on the owner's thread.
    virtual void Ended() {}

private:
    static unsigned ThreadProc(void* argument);

    Platform::CriticalSection lock;
    Condition condition;
    Platform::OsThread thread;
    uint32_t threadId;
    bool paused;
    bool waiting;
    bool terminating;
    bool finished;
};

}  // namespace Ravo
