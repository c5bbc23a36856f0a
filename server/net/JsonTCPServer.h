// A thread that listens on one TCP port and gives every accepted client a
// connection thread of its own; it owns those connections and deletes each one
// once its thread has ended.
#pragma once

#include <atomic>
#include <string>

#include "platform/DescriptorReserve.h"
#include "server/net/JsonTCPServerConn.h"
#include "server/net/Socket.h"
#include "server/net/Thread.h"

namespace Ravo {

class JsonTCPServer : public Thread {
public:
    // Connections the kernel holds until the server thread takes them. Each
    // accept costs a log write, so a burst of clients can outrun it; beyond
    // this queue a client's connect succeeds but the connection is reset later.
    static constexpr int Backlog = 128;
    // Descriptors clients never get: once the rest are taken the process can
    // still open its own files, and no more clients are taken until this
    // many (and room for one more) are free again.
    static constexpr int ReservedDescriptors = 4;

    // Opens the listening socket at once; bindAddress null or empty means every
    // interface. The thread starts paused.
    explicit JsonTCPServer(int port, const char* bindAddress = nullptr);
    ~JsonTCPServer() override;

    // One pass: wait up to 100 ms for a client, accept it, remove ended ones.
    void Run() override;
    // Makes the connection object for an accepted socket and takes the socket over.
    virtual JsonTCPServerConn* CreateClient(Socket* socket) = 0;

    void AddClient(JsonTCPServerConn* connection);
    void RemoveClient(JsonTCPServerConn* connection);
    void RemoveTerminatedClients();
    // Ends every connection (all are told first, then each is waited for) and
    // deletes it.
    void TerminateClients();

    // Before Start: the time limits every new connection gets, and the most
    // connections served at once (0: no limit); one past it is closed at once.
    void SetConnectionLimits(const ConnectionLimits& limits) { connectionLimits = limits; }
    void SetMaxConnections(int count) { maxConnections = count; }
    // Connections in the list (the server thread's own count).
    int ClientCount() const { return clientCount; }

    // Whether the listening socket is open.
    bool IsListening() const { return listener.IsValid(); }
    int GetPort() const { return port; }
    // The port actually bound (differs from GetPort when that was 0); 0 when closed.
    int GetListeningPort() const { return listener.LocalPort(); }

private:
    // Sleeps in short steps, so a Terminate is not kept waiting.
    void SleepUnlessTerminating(unsigned milliseconds);
    // Out of descriptors or threads: said once, the reserve let go for the
    // process's own use, then a pause before the next try, as the client
    // still waiting keeps the socket readable.
    void AcceptFailed(const char* text);
    // Over the connection cap: closed unanswered, said once per burst.
    void Refuse(Socket* socket);

    Socket listener;
    int port;
    std::string bindAddress;
    JsonTCPServerConn* clients;
    int clientCount;
    bool acceptFailing;
    ConnectionLimits connectionLimits;
    int maxConnections;
    bool refusing;
    // Connections whose threads have ended since the list was last swept.
    std::atomic<int> ended;
    Platform::DescriptorReserve reserve;
};

}  // namespace Ravo
