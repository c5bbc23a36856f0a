#include "platform/Mutex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace Platform {

namespace {

// One lock and one wake-up for every event, so that a thread can wait on several
// events at once. Events are set rarely (thread start, pause, terminate).
struct EventHub {
    std::mutex mutex;
    std::condition_variable changed;
};

EventHub& Hub()
{
    static EventHub* hub = new EventHub;  // outlives every static object
    return *hub;
}

// How often a waiter asks its stop.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
// The gate time grows up to this many times its start within one writer's wait.
constexpr int kGateGrowth = 4;

std::atomic<uint64_t> lastTurn{0};

}  // namespace

SharedLock::SharedLock(unsigned gateMs) : gateTime(std::chrono::milliseconds(gateMs)), gateNow(gateTime) {}

SharedLock::Turn SharedLock::NewTurn()
{
    return lastTurn.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool SharedLock::Stop(std::unique_lock<std::mutex>& guard, WaitStop* stop)
{
    if (!stop)
        return false;
    guard.unlock();
    const bool stopped = stop->StopWaiting();
    guard.lock();
    return stopped;
}

void SharedLock::CloseGate(Clock::time_point now)
{
    closedAt = now;
    gateOpen = false;
    // The readers inside are the older group, whichever group they came in.
    if (inside[older] == 0)
        older ^= 1;
}

bool SharedLock::ReaderMayGo(Ticket& ticket)
{
    if (writing)
        return false;
    if (writersWaiting == 0) {
        ticket = older;
        return true;
    }
    if (passes > 0) {
        --passes;
        ticket = older;
        return true;
    }
    if (!gateOpen) {
        // With no reader inside the writer is about to go: one let in now
        // would only hold it up.
        if (inside[0] + inside[1] == 0 || Clock::now() < closedAt + gateNow)
            return false;
        if (inside[older] == 0)
            older ^= 1;
        gateOpen = true;
        readersMayGo.notify_all();
    }
    ticket = older ^ 1;
    return true;
}

void SharedLock::WakeFirstWriter()
{
    if (!queue.empty())
        queue.front()->mayGo.notify_one();
}

void SharedLock::WriterGone()
{
    if (--writersWaiting == 0) {
        gateOpen = false;
        passes = 0;
        gateNow = gateTime;
    }
    readersMayGo.notify_all();
    WakeFirstWriter();
}

bool SharedLock::WriterInAtOnce()
{
    if (writersWaiting > 0 || !WriterMayGo())
        return false;
    writing = true;
    return true;
}

bool SharedLock::ReaderInAtOnce(Ticket& ticket)
{
    if (!ReaderMayGo(ticket))
        return false;
    ++inside[ticket];
    return true;
}

SharedLock::Entry SharedLock::Enter(WaitStop* stop, Turn turn)
{
    std::unique_lock<std::mutex> guard(mutex);
    if (WriterInAtOnce())
        return EnteredAtOnce;
    WaitingWriter me;
    me.turn = turn ? turn : NewTurn();
    const auto later = [](const WaitingWriter* w, Turn t) { return w->turn < t; };
    queue.insert(std::lower_bound(queue.begin(), queue.end(), me.turn, later), &me);
    if (writersWaiting++ == 0)
        CloseGate(Clock::now());
    while (!WriterMayGo(me.turn)) {
        if (Stop(guard, stop)) {
            queue.erase(std::lower_bound(queue.begin(), queue.end(), me.turn, later));
            WriterGone();
            return Stopped;
        }
        if (WriterMayGo(me.turn))
            break;
        me.mayGo.wait_for(guard, kWaitSlice);
    }
    queue.erase(queue.begin());
    if (--writersWaiting == 0) {
        gateOpen = false;
        passes = 0;
    }
    gateNow = gateTime;
    writing = true;
    return EnteredAfterWait;
}

void SharedLock::Leave()
{
    std::lock_guard<std::mutex> guard(mutex);
    writing = false;
    if (writersWaiting > 0) {
        // The readers waiting now go first; the next writer waits for them.
        passes = readersWaiting;
        CloseGate(Clock::now());
        WakeFirstWriter();
    }
    if (readersWaiting > 0)
        readersMayGo.notify_all();
}

SharedLock::Entry SharedLock::EnterShared(Ticket& ticket, WaitStop* stop)
{
    std::unique_lock<std::mutex> guard(mutex);
    if (ReaderInAtOnce(ticket))
        return EnteredAtOnce;
    ++readersWaiting;
    for (;;) {
        if (Stop(guard, stop)) {
            --readersWaiting;
            if (passes > readersWaiting)
                passes = readersWaiting;
            if (writersWaiting > 0 && WriterMayGo())
                WakeFirstWriter();
            return Stopped;
        }
        if (ReaderMayGo(ticket))
            break;
        Clock::time_point until = Clock::now() + kWaitSlice;
        if (!writing && writersWaiting > 0 && !gateOpen && closedAt + gateNow < until)
            until = closedAt + gateNow;
        readersMayGo.wait_until(guard, until);
        if (ReaderMayGo(ticket))
            break;
    }
    --readersWaiting;
    ++inside[ticket];
    return EnteredAfterWait;
}

bool SharedLock::TryEnter()
{
    std::lock_guard<std::mutex> guard(mutex);
    return WriterInAtOnce();
}

bool SharedLock::TryEnterShared(Ticket& ticket)
{
    std::lock_guard<std::mutex> guard(mutex);
    return ReaderInAtOnce(ticket);
}

void SharedLock::LeaveShared(Ticket ticket)
{
    std::lock_guard<std::mutex> guard(mutex);
    --inside[ticket];
    if (writersWaiting == 0)
        return;
    if (gateOpen && inside[older] == 0) {
        // The readers the writer waited for have gone: it waits now for those
        // let in beside them, and no more come in. Should those in turn run
        // past the gate time, the reads are all long ones (or the machine
        // slow): the gate stays shut longer each time, so that they end
        // before more come in.
        older ^= 1;
        closedAt = Clock::now();
        gateOpen = false;
        gateNow = std::min(gateNow * 2, gateTime * kGateGrowth);
    }
    if (WriterMayGo())
        WakeFirstWriter();
}

int SharedLock::Waiting()
{
    std::lock_guard<std::mutex> guard(mutex);
    return readersWaiting + writersWaiting;
}

Event::Event(bool manualReset, bool initiallySet) : manualReset(manualReset), set(initiallySet) {}

void Event::Set()
{
    EventHub& hub = Hub();
    {
        std::lock_guard<std::mutex> guard(hub.mutex);
        set = true;
    }
    hub.changed.notify_all();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(Hub().mutex);
    set = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    Event* self = this;
    return WaitForEvents(&self, 1, timeoutMs) == 0;
}

int WaitForEvents(Event* const* events, int count, uint32_t timeoutMs)
{
    EventHub& hub = Hub();
    std::unique_lock<std::mutex> guard(hub.mutex);
    auto ready = [&]() -> int {
        for (int i = 0; i < count; ++i) {
            if (events[i]->set) {
                if (!events[i]->manualReset)
                    events[i]->set = false;
                return i;
            }
        }
        return WaitTimeout;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int index = ready();
        if (index != WaitTimeout)
            return index;
        if (timeoutMs == Infinite) {
            hub.changed.wait(guard);
        } else if (hub.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
            return ready();
        }
    }
}

}  // namespace Platform
