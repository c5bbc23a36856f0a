// One accepted client: a thread that reads its bytes, feeds them to its own
// JSON-RPC endpoint (which runs the requested methods in this thread) and writes
// the answers back.
#pragma once

#include "platform/Mutex.h"
#include "platform/WakeEvent.h"
#include "server/rpc/JsonRPC.h"
#include "server/net/Socket.h"
#include "server/net/Thread.h"

namespace Ravo {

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

    // One pass: sleep until bytes arrive or the thread is told to end, read
    // what has arrived (at most ReadSize), frame and answer.
    void Run() override;
    // Also wakes the pass that sleeps on the socket.
    void Terminate() override;
    // Closes the socket (logged once).
    void Close();
    // From another thread, after Terminate: shuts the socket down, so a pass
    // blocked in sending to a peer that no longer reads ends at once.
    void Interrupt();

    // The server's list link.
    JsonTCPServerConn* next;

protected:
    Socket* socket;

private:
    void Fail(int level, const char* text);

    // Close (own thread) and Interrupt (server thread) must not cross: a closed
    // handle number may already belong to another file.
    Platform::CriticalSection socketLock;
    // Set by Terminate; the idle pass waits on it beside the socket.
    Platform::WakeEvent wake;
};

}  // namespace Ravo
