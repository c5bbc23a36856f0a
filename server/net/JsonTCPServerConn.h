// One accepted client: a thread that reads its bytes, feeds them to its own
// JSON-RPC endpoint (which runs the requested methods in this thread) and writes
// the answers back.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/Mutex.h"
#include "platform/WakeEvent.h"
#include "server/rpc/JsonRPC.h"
#include "server/net/Socket.h"
#include "server/net/Thread.h"

namespace Ravo {

// Time limits of a connection, in milliseconds; 0 means none.
struct ConnectionLimits {
    // From the accept to a successful login.
    unsigned loginTimeoutMs = 0;
    // With no request from the client (counted from its last answer), or
    // with an answer that has not moved for this long.
    unsigned idleTimeoutMs = 0;
};

class JsonTCPServerConn : public Thread, public JsonRPC {
public:
    // What one read may take: whatever the socket holds, up to this.
    static constexpr int ReadSize = 64 * 1024;
    // Unsent answers past which no further request is read or run: a client
    // that stops reading holds at most this, or one answer when that is larger.
    static constexpr size_t OutputPause = 4 * static_cast<size_t>(JsonRPC::ServerInputLimit);

    // Takes over the socket.
    explicit JsonTCPServerConn(Socket* socket);
    ~JsonTCPServerConn() override;

    // One pass: sleep until bytes arrive, the thread is told to end or a time
    // limit runs out, read what has arrived (at most ReadSize), frame and answer.
    void Run() override;
    // Also wakes the pass that sleeps on the socket.
    void Terminate() override;
    // Closes the socket (logged once).
    void Close();
    // From another thread, after Terminate: shuts the socket down, so a pass
    // blocked in sending to a peer that no longer reads ends at once.
    void Interrupt();

    // Before Start.
    void SetLimits(const ConnectionLimits& limits) { this->limits = limits; }
    // Counted up once when the thread has ended (before it is finished).
    void SetEndedCounter(std::atomic<int>* counter) { endedCounter = counter; }

    // The server's list link.
    JsonTCPServerConn* next;

protected:
    // From the connection's own thread: the login time limit no longer applies.
    void SetLoggedIn() { loggedIn = true; }
    // From the connection's own thread, while it runs a request.
    bool PeerHungUp() const { return socket->PeerHungUp(); }
    void Ended() override;

    Socket* socket;

private:
    using Clock = std::chrono::steady_clock;

    void Fail(int level, const char* text);
    void Pass();
    // Sends the answers; false when the connection failed, ran out of time or
    // is ending.
    bool SendAnswer(const std::string& output);
    // When the first time limit runs out, idleness counted from activeSince;
    // max when none applies.
    Clock::time_point LimitAt(Clock::time_point activeSince) const;
    // The log text of the time limit that has run out by now, or null.
    const char* ExpiredLimit(Clock::time_point now, Clock::time_point activeSince) const;
    // Whether a time limit has run out (the connection is then closed).
    bool TimedOut(Clock::time_point now);

    // Close (own thread) and Interrupt (server thread) must not cross: a closed
    // handle number may already belong to another file.
    Platform::CriticalSection socketLock;
    // Set by Terminate; the idle pass waits on it beside the socket.
    Platform::WakeEvent wake;
    ConnectionLimits limits;
    bool loggedIn;
    Clock::time_point acceptedAt;
    Clock::time_point lastActive;
    std::atomic<int>* endedCounter;
};

}  // namespace Ravo
