/*
 * Implements both ends of the service's control socket over a Unix stream socket: the service side
 * creates the listening socket, takes one request per connection and answers it, and the
 * controller side sends a code and parses the one-line answer back. The service calls
 * ListenControlSocket once, then AcceptControlRequest followed by AnswerControlRequest for each
 * accepted client, and finally CloseControlSocket. Every connection gets two-second send and
 * receive timeouts, so a silent peer makes ReadLine fail instead of blocking.
 */
#include "platform/ServiceControlSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

// Used for both directions of each connection; 2000 ms becomes the timeval {2, 0}.
constexpr int kIoTimeoutMs = 2000;

// A path of exactly sizeof sun_path bytes is refused, so the zeroed buffer keeps a terminating NUL
// after the copied bytes.
bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

void SetTimeouts(int fd) {
    timeval tv = {kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to a line feed; false on a closed, silent or over-long peer.
bool ReadLine(int fd, std::string* line, size_t limit) {
    line->clear();
    char c;
    // Accepts lines of at most limit bytes: with limit 16, sixteen bytes and a line feed succeed,
    // while a seventeenth byte before the line feed is stored and the loop then ends with false.
    while (line->size() <= limit) {
        // One byte per recv, so nothing after the line feed is taken from the socket; a receive
        // timeout shows up as n < 0 and returns false.
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Covers 0, a peer that closed, and any error other than EINTR.
        if (n != 1)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
    return false;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in this process; a failed send
        // ends the loop without reporting.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Decimal 0-255 and nothing else.
bool ParseCode(const std::string& text, uint32_t* code) {
    // Three digits at most, so the value cannot overflow before the range check: "300" passes the
    // length check and is refused below, "0042" is refused for length, and "042" gives 42.
    if (text.empty() || text.size() > 3)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > 255)
        return false;
    *code = value;
    return true;
}

// strtoul skips leading blanks, which is how the separator between fields is stepped over; p moves
// past the number only on success, so calls chain along a line.
bool ParseUnsigned(const char*& p, uint32_t* value) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || errno != 0 || v > 0xffffffffUL)
        return false;
    *value = uint32_t(v);
    p = end;
    return true;
}

}  // namespace

// Order matters: both names are checked, the folder made, a live listener refused, and the old
// path removed only after the new socket listens; link rather than rename fails if another
// instance placed a path in between.
int ListenControlSocket(const std::string& path, int* error) {
    sockaddr_un address;
    // Made under a name of its own and linked into place once it listens: a
    // client that finds the path finds a socket that answers.
    const std::string fresh = path + "." + std::to_string(getpid());
    sockaddr_un freshAddress;
    // The temporary name is the path plus a dot and the process id, so a path that fits alone can
    // still fail here.
    if (!FillAddress(path, &address) || !FillAddress(fresh, &freshAddress)) {
        *error = ENAMETOOLONG;
        return -1;
    }
    std::string folder = path.substr(0, path.rfind('/'));
    // mkdir makes only the last folder, so its parents must exist; an existing folder is accepted.
    if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = errno;
        return -1;
    }

    // A live instance answers on the socket: never take it over.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        // A successful connect means a listener answers; a refused or missing socket falls
        // through, and a probe socket that cannot be made skips this check.
        int rc = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(probe);
        if (rc == 0) {
            *error = EADDRINUSE;
            return -1;
        }
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link, file or folder at the path is refused with
    // EEXIST and only a socket is replaced.
    const bool stale = lstat(path.c_str(), &st) == 0;
    if (stale && !S_ISSOCK(st.st_mode)) {
        *error = EEXIST;
        return -1;
    }
    if (lstat(fresh.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(fresh.c_str());  // left by an earlier process of the same id

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // Made with mode 0600 from the start: no moment where others could connect.
    mode_t old = umask(0177);
    // umask 0177 clears group, other and owner-execute bits, so the socket file is created 0600;
    // errno is saved at once, before umask is restored.
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&freshAddress), sizeof freshAddress);
    int bindError = errno;
    umask(old);
    // On a listen failure the bound temporary name exists and is removed; after a bind failure
    // there is nothing to remove.
    if (rc != 0 || listen(fd, 8) != 0) {
        *error = rc != 0 ? bindError : errno;
        close(fd);
        if (rc == 0)
            unlink(fresh.c_str());
        return -1;
    }
    if (stale)
        unlink(path.c_str());
    // A link never replaces what another instance put there meanwhile.
    if (link(fresh.c_str(), path.c_str()) != 0) {
        *error = errno == EEXIST ? EADDRINUSE : errno;
        unlink(fresh.c_str());
        close(fd);
        return -1;
    }
    // The socket stays reachable through the path; the temporary name was only a step.
    unlink(fresh.c_str());
    return fd;
}

// Credentials are checked before anything is read: only uid 0 and this process's effective uid
// pass, and any other peer gets "ERR 5".
bool AcceptControlRequest(int listenFd, int* client, uint32_t* code) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    SetTimeouts(fd);
    ucred peer;
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != geteuid())) {
        // AnswerControlRequest also closes fd, so the refusal paths leave no descriptor behind.
        AnswerControlRequest(fd, ErrorAccessDenied, ServiceStatus());
        return false;
    }
    std::string line;
    // A line over 16 bytes or a code outside 0-255 gets "ERR 87"; for example "300" or "abc".
    if (!ReadLine(fd, &line, 16) || !ParseCode(line, code)) {
        AnswerControlRequest(fd, ErrorInvalidParameter, ServiceStatus());
        return false;
    }
    *client = fd;
    return true;
}

void AnswerControlRequest(int client, uint32_t error, const ServiceStatus& status) {
    // 96 bytes hold "OK ", three ten-digit numbers, two blanks and a line feed, 36 bytes, so
    // snprintf cannot truncate.
    char text[96];
    if (error == 0)
        std::snprintf(text, sizeof text, "OK %u %u %u\n", status.currentState, status.controlsAccepted,
                      status.win32ExitCode);
    else
        std::snprintf(text, sizeof text, "ERR %u\n", error);
    // A failed write is ignored; the connection is closed either way.
    WriteAll(client, text);
    close(client);
}

void CloseControlSocket(int listenFd, const std::string& path) {
    // A negative descriptor means nothing was opened, and the path is then left alone.
    if (listenFd < 0)
        return;
    // The path first: no path is left naming a closed socket.
    unlink(path.c_str());
    close(listenFd);
}

// Every false return sets *error. Example: "OK 4 1 0" fills status with state 4, controls 1 and
// exit code 0; "ERR 1052" gives false, *error 1052 and errno EPERM; "OK 4 1" gives 1053 and
// EPROTO.
bool SendControlRequest(const std::string& path, uint32_t code, ServiceStatus* status, uint32_t* error) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) {
        errno = ENAMETOOLONG;
        *error = ErrorServiceNotActive;
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ErrorServiceRequestTimeout;
        return false;
    }
    SetTimeouts(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int reason = errno;
        close(fd);
        *error = reason == EACCES || reason == EPERM ? ErrorAccessDenied : ErrorServiceNotActive;
        errno = reason;
        return false;
    }
    WriteAll(fd, std::to_string(code) + "\n");
    std::string line;
    bool got = ReadLine(fd, &line, 80);
    // Taken before close can change errno; a peer that closed without a line leaves 0, which
    // becomes EPROTO.
    int reason = errno;
    close(fd);
    *error = ErrorServiceRequestTimeout;
    if (!got) {
        errno = reason ? reason : EPROTO;
        return false;
    }
    const char* p = line.c_str();
    if (line.compare(0, 3, "OK ") == 0) {
        p += 3;
        ServiceStatus s = {};
        // *p == '\0' refuses trailing text after the third number.
        if (ParseUnsigned(p, &s.currentState) && ParseUnsigned(p, &s.controlsAccepted) &&
            ParseUnsigned(p, &s.win32ExitCode) && *p == '\0') {
            *status = s;
            return true;
        }
    } else if (line.compare(0, 4, "ERR ") == 0) {
        p += 4;
        uint32_t refusal = 0;
        // A refusal of 0 would read as success, so "ERR 0" counts as garbled.
        if (ParseUnsigned(p, &refusal) && *p == '\0' && refusal != 0) {
            *error = refusal;
            errno = refusal == ErrorAccessDenied ? EACCES : EPERM;
            return false;
        }
    }
    errno = EPROTO;
    return false;
}

}  // namespace Platform
