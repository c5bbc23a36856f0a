/*
 * Condition counts waiters under its own lock and wakes them through an auto-reset event for
 * Signal and a manual-reset one for Broadcast. The OS thread runs ThreadProc, which sleeps on that
 * condition while paused, calls Run one pass at a time, and once terminating is seen calls Ended
 * and sets finished.
 */
#include "server/net/Thread.h"

#include <mutex>

#include "server/base/StatCounter.h"

namespace Ravo {

using Guard = std::lock_guard<Platform::CriticalSection>;

Condition::Condition() : waiters(0), signalEvent(false, false), broadcastEvent(true, false) {}

void Condition::Signal()
{
    int count;
    {
        Guard guard(lock);
        count = waiters;
    }
    // With no waiter the event stays unset and the signal is dropped; Thread rereads paused under
    // the lock instead.
    if (count > 0)
        signalEvent.Set();
}

void Condition::Broadcast()
{
    int count;
    {
        Guard guard(lock);
        count = waiters;
    }
    if (count > 0)
        broadcastEvent.Set();
}

void Condition::Wait(Platform::CriticalSection& externalLock, uint32_t timeoutMs)
{
    {
        Guard guard(lock);
        // The waiter is counted before externalLock is let go, so a Signal sent right after the
        // caller's change still sets the event.
        ++waiters;
    }
    externalLock.Leave();

    Platform::Event* events[2] = {&signalEvent, &broadcastEvent};
    int result = Platform::WaitForEvents(events, 2, timeoutMs);

    lock.Enter();
    int before = waiters--;
    bool lastOut = result == 1 && before == 1;
    lock.Leave();
    if (lastOut)
        broadcastEvent.Reset();
    externalLock.Enter();
}

// ---------------------------------------------------------------------------

Thread::Thread() : threadId(0), paused(true), waiting(true), terminating(false), finished(false)
{
    if (thread.Create(&Thread::ThreadProc, this)) {
        threadId = thread.Id();
    } else {
        // No OS thread: nothing will ever run, so it counts as ended already.
        finished = true;
    }
    StatAdd(StatThreads, 1);
}

Thread::~Thread()
{
    if (!IsFinished())
        Join();
    thread.Join();  // the procedure may still be returning
    StatSub(StatThreads, 1);
}

unsigned Thread::ThreadProc(void* argument)
{
    Thread* self = static_cast<Thread*>(argument);
    for (;;) {
        {
            Guard guard(self->lock);
            // Paused is read again after every wake, so a wake that leaves paused set goes back to
            // sleep.
            while (self->paused) {
                self->waiting = true;
                self->condition.Wait(self->lock, Platform::Infinite);
            }
            self->waiting = false;
            if (self->terminating)
                break;
        }
        // Run is called without the lock, so Pause, Start and the queries do not wait for a pass
        // to end.
        self->Run();
    }
    self->Ended();
    Guard guard(self->lock);
    self->finished = true;
    return 0;
}

void Thread::Pause()
{
    Guard guard(lock);
    paused = true;
}

void Thread::Start()
{
    Guard guard(lock);
    paused = false;
    condition.Signal();
}

void Thread::Terminate()
{
    Guard guard(lock);
    // Only a paused thread needs waking; a running one sees terminating after its current pass.
    if (paused) {
        paused = false;
        condition.Signal();
    }
    terminating = true;
}

bool Thread::IsPaused()
{
    Guard guard(lock);
    return paused;
}

bool Thread::IsWaiting()
{
    Guard guard(lock);
    return waiting;
}

bool Thread::IsTerminating()
{
    Guard guard(lock);
    return terminating;
}

bool Thread::IsFinished()
{
    Guard guard(lock);
    return finished;
}

void Thread::Join()
{
    if (IsFinished())
        return;
    Terminate();
    thread.Join();
}

}  // namespace Ravo
