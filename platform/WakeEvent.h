// A wake-up descriptor that a thread waits on beside a socket, so it sleeps
// until bytes arrive or another thread wants it, with no periodic pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Net.h"

namespace Platform {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // False when no descriptor could be made; waits then fall back to short
    // time-outs, so a Set is still seen.
    bool IsValid() const { return handle >= 0; }
    // Stays set until Reset; any thread may call it.
    void Set();
    void Reset();

private:
    friend int WaitReadableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs);
    friend int WaitWritableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs);
    // events: POLLIN or POLLOUT.
    int Wait(SOCKET s, int events, uint32_t timeoutMs);
    int handle;
    std::atomic<bool> fallbackSet;
};

// Waits for the socket to become readable (closed by the peer and failed
// count as readable) or the event to be set: 1 readable, 2 woken (the event
// stays set), 0 time-out, -1 failure. A time-out of 0xFFFFFFFF waits for ever;
// an invalid handle fails at once.
int WaitReadableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs);
// The same for room to send (a failed or reset connection counts as room:
// the send then fails).
int WaitWritableOrWoken(SOCKET s, WakeEvent& wake, uint32_t timeoutMs);

}  // namespace Platform
