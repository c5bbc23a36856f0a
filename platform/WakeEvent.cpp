/*
 * Waits on a socket and an eventfd counter in one poll call, so a thread wakes when the socket is
 * ready or when another thread calls Set. Set adds 1 to the counter and Reset drains it with one
 * read, so the event stays readable between the two. When eventfd fails, an atomic flag stands in,
 * and Wait polls the socket alone in 100 ms steps, looking at the flag before each step.
 */
#include "platform/WakeEvent.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

// Without a descriptor the wait looks at the flag this often.
const int kFallbackStepMs = 100;

}  // namespace

// Non-blocking, so a Reset on a clear counter returns at once instead of waiting; -1 here selects
// the flag fallback.
WakeEvent::WakeEvent() : handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), fallbackSet(false) {}

WakeEvent::~WakeEvent()
{
    if (handle >= 0)
        close(handle);
}

void WakeEvent::Set()
{
    if (handle < 0) {
        fallbackSet = true;
        return;
    }
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = write(handle, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN: the counter is at its top, so it is set already.
}

void WakeEvent::Reset()
{
    if (handle < 0) {
        fallbackSet = false;
        return;
    }
    uint64_t count;
    ssize_t n;
    do {
        n = read(handle, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
}

// The wait of both directions: events is POLLIN or POLLOUT.
int WakeEvent::Wait(SOCKET s, int events, uint32_t timeoutMs)
{
    if (s == INVALID_SOCKET)
        return SOCKET_ERROR;
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
        if (handle < 0 && fallbackSet)
            return 2;
        int wait;
        if (forever) {
            wait = -1;
        } else {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The remaining time is clamped to poll's int range; a passed deadline still polls
            // once with 0.
            wait = left.count() <= 0 ? 0 : left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
        }
        if (handle < 0 && (wait < 0 || wait > kFallbackStepMs))
            wait = kFallbackStepMs;
        pollfd p[2] = {{s, static_cast<short>(events), 0}, {handle, POLLIN, 0}};
        int n = poll(p, handle >= 0 ? 2 : 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        // POLLNVAL means the socket is not an open descriptor, so the wait fails.
        if (n < 0 || (p[0].revents & POLLNVAL))
            return SOCKET_ERROR;
        if (p[0].revents)
            return 1;
        // Poll counted a ready entry that is not the socket, which can only be the eventfd.
        if (n > 0)
            return 2;
        // In the fallback, a step that ends before the deadline is no time-out: loop to look at
        // the flag again.
        if (handle < 0 && (forever || std::chrono::steady_clock::now() < deadline))
            continue;
        return 0;
    }
}

int WaitReadableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs)
{
    return wake.Wait(s, POLLIN, timeoutMs);
}

int WaitWritableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs)
{
    return wake.Wait(s, POLLOUT, timeoutMs);
}

}  // namespace Platform
