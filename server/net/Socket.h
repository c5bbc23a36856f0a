// A TCP or UDP socket over IPv4. Failures show in the results (false, null, 0
// or -1) and in IsValid; nothing here writes to the log.
#pragma once

#include <cstdint>

#include "platform/Net.h"
#include "platform/WakeEvent.h"

namespace Ravo {

class Socket {
public:
    Socket();
    Socket(Platform::SOCKET handle, uint32_t peerAddress);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Platform::SOCKET CreateSocket();
    bool IsValid() const;
    void Close();
    // Ends both directions at once, so a thread blocked in Send on this socket
    // returns; the handle stays until Close.
    void Shutdown();

    // Listens on the port; bindAddress (a dotted IPv4 address) picks one
    // interface, null or empty means all. Port 0 takes any free port.
    bool OpenServer(int port, int connections, const char* bindAddress = nullptr);
    // The local port once bound, else 0.
    int LocalPort() const;
    // The next incoming connection, owned by the caller; null on failure.
    Socket* Accept();
    bool Connect(const char* host, uint16_t port);

    // Sends everything; returns the bytes sent, fewer when the connection failed.
    int Send(const char* bytes, int length);
    // Sends what the socket takes now, without waiting: the bytes sent, 0
    // when it has no room, -1 when the connection failed.
    int SendAvailable(const char* bytes, int length);
    // Waits for room to send or the event: 1 room (or a failed connection,
    // which the next send reports), 2 woken, 0 time-out, -1 failure.
    int WaitWritable(Platform::WakeEvent& wake, unsigned timeoutMs);
    // Bytes sent that the peer has not taken yet, or -1.
    int Unsent() const;
    // Takes only what has arrived, at most size bytes, never blocking: 0 both
    // when nothing is there and when the peer has closed.
    int Recv(char* buffer, int size);
    int Available();
    // Waits for readability: above 0 readable, 0 time-out, -1 failure (the
    // socket is then closed).
    int Select(unsigned timeoutMs);
    // Waits for readability or the event: 1 readable, 2 woken, 0 time-out,
    // -1 failure (the socket is then closed). 0xFFFFFFFF waits for ever.
    int WaitReadable(Platform::WakeEvent& wake, unsigned timeoutMs = 0xFFFFFFFFu);
    // Without waiting: the peer has closed its end or reset the connection.
    bool PeerHungUp() const;

    // The peer's four octets, first octet first; returns the fourth.
    int GetPeerAddress(int& a, int& b, int& c, int& d) const;
    uint32_t PeerAddress() const { return peerAddress; }

    bool BindUdp(int port);
    int SendTo(const char* host, uint16_t port, const char* bytes, int length);
    // sender receives "a.b.c.d" (at most 31 characters); it must hold 32 bytes.
    int RecvFrom(char* sender, char* buffer, int size);

private:
    Platform::SOCKET handle;
    uint32_t peerAddress;  // network byte order, 0 when unknown
};

}  // namespace Ravo
