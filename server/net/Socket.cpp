/*
 * Wraps one Platform socket handle, with INVALID_SOCKET meaning closed. Failing setup paths close
 * the handle, and Select and WaitReadable also close it when the wait returns a negative result,
 * so IsValid shows the state afterwards. Send and Recv leave the handle open on failure. A
 * listener uses OpenServer and then Accept, which wraps each new handle in a heap Socket; a client
 * uses Connect. Both constructors and the destructor keep StatSockets in step with the number of
 * live objects.
 */
#include "server/net/Socket.h"

#include <cstdio>

#include "server/base/Logger.h"
#include "server/base/StatCounter.h"


namespace Ravo {

Socket::Socket() : handle(Platform::INVALID_SOCKET), peerAddress(0)
{
    // Counts every Socket object, including ones that have no handle.
    StatAdd(StatSockets, 1);
}

Socket::Socket(Platform::SOCKET handle, uint32_t peerAddress) : handle(handle), peerAddress(peerAddress)
{
    StatAdd(StatSockets, 1);
}

Socket::~Socket()
{
    // Closes before the counter goes down, so a destroyed object never leaves its handle open.
    Close();
    StatSub(StatSockets, 1);
}

Platform::SOCKET Socket::CreateSocket()
{
    handle = Platform::CreateTcpSocket();
    return handle;
}

bool Socket::IsValid() const
{
    return handle != Platform::INVALID_SOCKET;
}

void Socket::Close()
{
    if (IsValid()) {
        Platform::CloseSocket(handle);
        // Resetting the handle makes a second Close, or the destructor, do nothing.
        handle = Platform::INVALID_SOCKET;
    }
}

void Socket::Shutdown()
{
    if (IsValid())
        Platform::ShutdownSocket(handle);
}

bool Socket::OpenServer(int port, int connections, const char* bindAddress)
{
    DebugTrace("OpenServer(int port, int connections) %d %d", port, connections);
    // An already created handle is reused rather than replaced.
    if (!IsValid()) {
        CreateSocket();
        DebugTrace("CreateSocket(); OK");
    }
    if (!IsValid()) {
        DebugTrace("INVALID_SOCKET");
        return false;
    }
    // A listener has no peer.
    peerAddress = 0;
    uint32_t address = 0;  // INADDR_ANY
    // Port 0 is accepted, and the system then picks the port; LocalPort reports which one.
    bool ok = port >= 0 && port <= 0xFFFF;
    // A null or empty bindAddress keeps address 0 (any interface). A string that does not parse
    // fails the open and closes the socket.
    if (ok && bindAddress && *bindAddress)
        ok = Platform::ParseIPv4(bindAddress, &address);
    if (ok && Platform::BindListener(handle, address, static_cast<uint16_t>(port)) == 0 &&
        Platform::Listen(handle, connections) == 0)
        return true;
    Close();
    return false;
}

int Socket::LocalPort() const
{
    return IsValid() ? Platform::LocalPort(handle) : 0;
}

Socket* Socket::Accept()
{
    DebugTrace("Socket::Accept()");
    uint32_t peer = 0;
    Platform::SOCKET accepted = Platform::Accept(handle, &peer);
    if (accepted == Platform::INVALID_SOCKET)
        return nullptr;
    // The caller owns the returned object.
    return new Socket(accepted, peer);
}

bool Socket::Connect(const char* host, uint16_t port)
{
    if (!IsValid() && CreateSocket() == Platform::INVALID_SOCKET)
        return false;
    uint32_t address;
    // A failed lookup returns with the created socket still open.
    if (!Platform::ResolveIPv4(host, &address))
        return false;
    peerAddress = address;
    if (Platform::Connect(handle, address, port) == 0)
        return true;
    Close();
    return false;
}

int Socket::Send(const char* bytes, int length)
{
    // A zero or negative length sends nothing.
    if (length < 1)
        return 0;
    int sent = 0;
    while (sent < length) {
        int n = Platform::Send(handle, bytes + sent, length - sent);
        // Stops at the first failed write and returns the bytes sent so far, so the caller
        // compares the result with length.
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

int Socket::SendAvailable(const char* bytes, int length)
{
    if (length < 1)
        return 0;
    return Platform::SendAvailable(handle, bytes, length);
}

int Socket::WaitWritable(Platform::WakeEvent& wake, unsigned timeoutMs)
{
    return Platform::WaitWritableOrWoken(handle, wake, timeoutMs);
}

int Socket::Unsent() const
{
    return Platform::Unsent(handle);
}

int Socket::Recv(char* buffer, int size)
{
    // One call takes what has arrived: asking for the count first would cost
    // two more system calls on every pass of a connection.
    if (size < 1)
        return 0;
    int n = Platform::RecvAvailable(handle, buffer, size);
    // Errors and a peer that closed its end both come back as 0.
    return n > 0 ? n : 0;
}

int Socket::Available()
{
    return Platform::Available(handle);
}

int Socket::Select(unsigned timeoutMs)
{
    int result = Platform::WaitReadable(handle, timeoutMs);
    // A failed wait closes the handle, so the caller sees IsValid turn false.
    if (result < 0)
        Close();
    return result;
}

int Socket::WaitReadable(Platform::WakeEvent& wake, unsigned timeoutMs)
{
    int result = Platform::WaitReadableOrWoken(handle, wake, timeoutMs);
    if (result < 0)
        Close();
    return result;
}

bool Socket::PeerHungUp() const
{
    return Platform::PeerHungUp(handle);
}

int Socket::GetPeerAddress(int& a, int& b, int& c, int& d) const
{
    // The octets are read in the memory order of the stored address.
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&peerAddress);
    a = octets[0];
    b = octets[1];
    c = octets[2];
    d = octets[3];
    return d;
}

bool Socket::BindUdp(int port)
{
    if (!IsValid()) {
        handle = Platform::CreateUdpSocket();
        if (!IsValid())
            return false;
    }
    // A zero or negative port asks the system for any free port.
    if (port < 1)
        port = 0;
    if (port <= 0xFFFF && Platform::Bind(handle, 0, static_cast<uint16_t>(port)) == 0)
        return true;
    Close();
    return false;
}

int Socket::SendTo(const char* host, uint16_t port, const char* bytes, int length)
{
    uint32_t address;
    if (!Platform::ResolveIPv4(host, &address))
        return -1;
    return Platform::SendTo(handle, bytes, length, address, port);
}

int Socket::RecvFrom(char* sender, char* buffer, int size)
{
    // sender is left empty when nothing is received; it needs room for at least 32 bytes.
    sender[0] = '\0';
    uint32_t from = 0;
    int n = Platform::RecvFrom(handle, buffer, size, &from);
    if (n >= 1) {
        const unsigned char* o = reinterpret_cast<const unsigned char*>(&from);
        snprintf(sender, 32, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    }
    return n;
}

}  // namespace Ravo
