// IPv4 sockets in the Winsock shape: integer handles, INVALID_SOCKET, results
// of -1 on failure. Addresses are IPv4 in network byte order (first octet in the
// lowest-addressed byte); ports are in host order.
#pragma once

#include <cstdint>

namespace Platform {

typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Kept so that start-up and shut-down read as on Windows; nothing to do here.
int WSAStartup(uint16_t version);
int WSACleanup();

SOCKET CreateTcpSocket();
SOCKET CreateUdpSocket();
int CloseSocket(SOCKET s);
// Ends both directions; a thread blocked in Send or WaitReadable on the socket
// returns. The handle stays open until CloseSocket.
int ShutdownSocket(SOCKET s);

// Resolves a host name or a dotted address to its first IPv4 address.
bool ResolveIPv4(const char* host, uint32_t* address);
// Reads a dotted IPv4 address only; never asks a name server.
bool ParseIPv4(const char* text, uint32_t* address);

// Binds a listening socket (address reuse on, so a restart does not wait for
// old connections in TIME_WAIT; a live listener still holds the port).
int BindListener(SOCKET s, uint32_t address, uint16_t port);
int Bind(SOCKET s, uint32_t address, uint16_t port);
int Listen(SOCKET s, int backlog);
// The peer's address goes to *peer; INVALID_SOCKET on failure.
SOCKET Accept(SOCKET s, uint32_t* peer);
int Connect(SOCKET s, uint32_t address, uint16_t port);
// 0 when the socket has no local address yet.
uint16_t LocalPort(SOCKET s);

// Never raises SIGPIPE on a closed peer.
int Send(SOCKET s, const char* bytes, int length);
// Sends what the socket takes now, without waiting: 0 when it has no room,
// -1 on failure.
int SendAvailable(SOCKET s, const char* bytes, int length);
// Bytes sent but not yet taken by the peer (TCP), or -1.
int Unsent(SOCKET s);
int Recv(SOCKET s, char* buffer, int size);
// Takes what has arrived, at most size bytes, without waiting: 0 both when
// nothing is there and when the peer has closed, -1 on failure.
int RecvAvailable(SOCKET s, char* buffer, int size);
int SendTo(SOCKET s, const char* bytes, int length, uint32_t address, uint16_t port);
// The sender's address goes to *from.
int RecvFrom(SOCKET s, char* buffer, int size, uint32_t* from);

// Bytes that can be read without blocking, or -1.
int Available(SOCKET s);
// Waits up to the time-out for the socket to become readable (closed by the
// peer and failed count as readable): 1 readable, 0 time-out, -1 failure.
// An invalid handle fails at once.
int WaitReadable(SOCKET s, uint32_t timeoutMs);
// Without waiting: true when the peer has closed its end (or reset the
// connection), whatever it sent before that and is still unread.
bool PeerHungUp(SOCKET s);

}  // namespace Platform
