/*
 * Maps the Winsock-shaped calls onto POSIX sockets. Each wrapper turns a negative system result
 * into SOCKET_ERROR or INVALID_SOCKET and otherwise passes the count or handle through. The
 * accept, send, receive and poll calls are retried while they fail with EINTR, so a signal
 * arriving mid-call is not reported as a failure. Addresses pass through in network byte order
 * untouched, and only ports are converted. The non-waiting variants report EAGAIN/EWOULDBLOCK as
 * 0, so callers can poll instead of failing.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

namespace Platform {

namespace {

// Zeroing first clears sin_zero. The address is already in network order, so only the port is
// converted: port 8080 becomes the bytes 0x1F 0x90.
sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

}  // namespace

// No socket library needs starting here, so both calls succeed with 0 whatever they are given.
int WSAStartup(uint16_t)
{
    return 0;
}

int WSACleanup()
{
    return 0;
}

SOCKET CreateTcpSocket()
{
    // SOCK_CLOEXEC keeps the handle out of any program started with exec.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? INVALID_SOCKET : s;
}

SOCKET CreateUdpSocket()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? INVALID_SOCKET : s;
}

int CloseSocket(SOCKET s)
{
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ShutdownSocket(SOCKET s)
{
    return shutdown(s, SHUT_RDWR) == 0 ? 0 : SOCKET_ERROR;
}

bool ResolveIPv4(const char* host, uint32_t* address)
{
    if (!host)
        return false;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    // With AF_INET in the hints only IPv4 entries come back, so ai_addr can be read as
    // sockaddr_in. Only the first entry is used, and the list is freed after the copy.
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return false;
    *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

bool ParseIPv4(const char* text, uint32_t* address)
{
    in_addr parsed;
    // inet_pton takes only the four-part dotted decimal form, so a host name gives false without
    // any lookup.
    if (!text || inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

int BindListener(SOCKET s, uint32_t address, uint16_t port)
{
    int on = 1;
    // SO_REUSEADDR has effect only when set before bind, hence the order.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return Bind(s, address, port);
}

int Bind(SOCKET s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = MakeAddress(address, port);
    return bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : SOCKET_ERROR;
}

int Listen(SOCKET s, int backlog)
{
    return listen(s, backlog) == 0 ? 0 : SOCKET_ERROR;
}

SOCKET Accept(SOCKET s, uint32_t* peer)
{
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    int accepted;
    do {
        accepted = accept4(s, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0)
        return INVALID_SOCKET;
    *peer = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return accepted;
}

int Connect(SOCKET s, uint32_t address, uint16_t port)
{
    sockaddr_in sa = MakeAddress(address, port);
    return connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : SOCKET_ERROR;
}

uint16_t LocalPort(SOCKET s)
{
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
        return 0;
    return ntohs(sa.sin_port);
}

int Send(SOCKET s, const char* bytes, int length)
{
    if (length < 0)
        return SOCKET_ERROR;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into -1 with EPIPE instead of SIGPIPE. A short count is
        // returned as is, not completed here.
        n = send(s, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int SendAvailable(SOCKET s, const char* bytes, int length)
{
    if (length < 0)
        return SOCKET_ERROR;
    ssize_t n;
    do {
        n = send(s, bytes, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // With MSG_DONTWAIT a full send buffer fails with EAGAIN or EWOULDBLOCK, reported as 0 rather
    // than -1.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : SOCKET_ERROR;
    return static_cast<int>(n);
}

int Unsent(SOCKET s)
{
    int count = 0;
    // SIOCOUTQ is a Linux ioctl giving the bytes still held in the TCP send queue.
    return ioctl(s, SIOCOUTQ, &count) == 0 ? count : SOCKET_ERROR;
}

int Recv(SOCKET s, char* buffer, int size)
{
    if (size < 0)
        return SOCKET_ERROR;
    ssize_t n;
    do {
        n = recv(s, buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int RecvAvailable(SOCKET s, char* buffer, int size)
{
    if (size < 0)
        return SOCKET_ERROR;
    ssize_t n;
    do {
        n = recv(s, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // recv already returns 0 at end of stream, and a would-block is mapped to 0 too, so the two
    // cannot be told apart here; PeerHungUp separates them.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : SOCKET_ERROR;
    return static_cast<int>(n);
}

int SendTo(SOCKET s, const char* bytes, int length, uint32_t address, uint16_t port)
{
    if (length < 0)
        return SOCKET_ERROR;
    sockaddr_in sa = MakeAddress(address, port);
    ssize_t n;
    do {
        n = sendto(s, bytes, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                   sizeof sa);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int RecvFrom(SOCKET s, char* buffer, int size, uint32_t* from)
{
    if (size < 0)
        return SOCKET_ERROR;
    sockaddr_in sa;
    // With sa zeroed, a failed call or one that fills no address leaves the family 0, and *from
    // becomes 0 rather than stale stack bytes.
    memset(&sa, 0, sizeof sa);
    socklen_t length = sizeof sa;
    ssize_t n;
    do {
        n = recvfrom(s, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sa), &length);
    } while (n < 0 && errno == EINTR);
    *from = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int Available(SOCKET s)
{
    int count = 0;
    return ioctl(s, FIONREAD, &count) == 0 ? count : SOCKET_ERROR;
}

int WaitReadable(SOCKET s, uint32_t timeoutMs)
{
    if (s == INVALID_SOCKET)
        return SOCKET_ERROR;
    // poll, not select: select cannot take descriptors from 1024 on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The time left is recomputed on each pass, so a restart after EINTR does not wait the
        // whole time-out again.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped to poll's int range: a deadline already past gives 0 (a plain check), and
        // 4294967295 ms becomes 2147483647.
        int wait = left.count() <= 0 ? 0 : left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
        pollfd p = {s, POLLIN, 0};
        int n = poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        // POLLNVAL means the handle is not open. POLLHUP and POLLERR fall through to 1, as they
        // count as readable.
        if (n < 0 || (n > 0 && (p.revents & POLLNVAL)))
            return SOCKET_ERROR;
        return n > 0 ? 1 : 0;
    }
}

bool PeerHungUp(SOCKET s)
{
    if (s == INVALID_SOCKET)
        return true;
    // POLLRDHUP reports the peer's shutdown even while unread data is queued. Zero time-out makes
    // this a snapshot, and poll reports POLLHUP, POLLERR and POLLNVAL without being asked.
    pollfd p = {s, POLLRDHUP, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace Platform
