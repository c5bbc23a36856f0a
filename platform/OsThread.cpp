/*
 * Wraps one std::thread per object, started by Create and joined by the destructor, with a
 * process-wide id drawn from a counter.
 */
#include "platform/OsThread.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace Platform {

OsThread::~OsThread()
{
    Join();
}

bool OsThread::Create(Procedure procedure, void* argument)
{
    static std::atomic<uint32_t> nextId{1};
    // A second Create while a thread is still joinable is refused, not replaced.
    if (thread.joinable())
        return false;
    try {
        thread = std::thread([procedure, argument] { procedure(argument); });
    } catch (const std::system_error&) {
        return false;
    }
    // The id is drawn only after the thread starts, so a refused Create leaves it unchanged.
    id = nextId.fetch_add(1);
    return true;
}

bool OsThread::Join()
{
    if (!thread.joinable() || IsCurrent())
        return false;
    thread.join();
    return true;
}

bool OsThread::IsCurrent() const
{
    return thread.get_id() == std::this_thread::get_id();
}

void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace Platform
