// One accepted client: a thread that reads its bytes, feeds them to its own
// JSON-RPC endpoint (which runs the requested methods in this thread) and writes
// the answers back.
#pragma once

#include "platform/Mutex.h"
#include "server/rpc/JsonRPC.h"
#include "server/net/Socket.h"
#include "server/net/Thread.h"

namespace Ravo {

class JsonTCPServerConn : public Thread, public JsonRPC {
public:
    static constexpr int ReadSize = 128;
    static constexpr unsigned PassMs = 100;
    // Unsent answers past which no further request is read or run: a client
    // that stops reading holds at most this, or one answer when that is larger.
    static constexpr size_t OutputPause = 4 * static_cast<size_t>(JsonRPC::ServerInputLimit);

    // Takes over the socket.
    explicit JsonTCPServerConn(Socket* socket);
    ~JsonTCPServerConn() override;

    // One pass: wait up to 100 ms for bytes, read at most 128, frame and answer.
    void Run() override;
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
};

}  // namespace Ravo
