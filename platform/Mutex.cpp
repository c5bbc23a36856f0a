#include "platform/Mutex.h"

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

}  // namespace

void SharedLock::Enter()
{
    std::unique_lock<std::mutex> guard(mutex);
    ++writersWaiting;
    writerMayGo.wait(guard, [this] { return !writing && readers == 0; });
    --writersWaiting;
    writing = true;
}

void SharedLock::Leave()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        writing = false;
    }
    // A waiting writer goes first; readers wake and wait again if one does.
    writerMayGo.notify_one();
    readersMayGo.notify_all();
}

void SharedLock::EnterShared()
{
    std::unique_lock<std::mutex> guard(mutex);
    ++readersWaiting;
    readersMayGo.wait(guard, [this] { return !writing && writersWaiting == 0; });
    --readersWaiting;
    ++readers;
}

void SharedLock::LeaveShared()
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(mutex);
        last = --readers == 0 && writersWaiting > 0;
    }
    if (last)
        writerMayGo.notify_one();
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
