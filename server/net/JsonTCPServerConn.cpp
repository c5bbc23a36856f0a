#include "server/net/JsonTCPServerConn.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>

#include "server/base/Logger.h"

namespace Ravo {

JsonTCPServerConn::JsonTCPServerConn(Socket* socket)
    : Thread(), JsonRPC(JsonRPC::ServerInputLimit, -1), next(nullptr), socket(socket), loggedIn(false),
      acceptedAt(Clock::now()), lastActive(acceptedAt), endedCounter(nullptr) {
    int a, b, c, d;
    socket->GetPeerAddress(a, b, c, d);
    char peer[64];
    std::snprintf(peer, sizeof peer, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(a),
                  static_cast<unsigned long>(b), static_cast<unsigned long>(c),
                  static_cast<unsigned long>(d));
    Log1(LogGroupTcpServer, "New client connection from '%s'", peer);
    SetOutputPause(OutputPause);
}

JsonTCPServerConn::~JsonTCPServerConn() {
    Close();
    delete socket;
}

void JsonTCPServerConn::Close() {
    std::lock_guard<Platform::CriticalSection> guard(socketLock);
    if (socket->IsValid()) {
        Log1(LogGroupTcpServer, "Closing client connection");
        socket->Close();
    }
}

void JsonTCPServerConn::Interrupt() {
    std::lock_guard<Platform::CriticalSection> guard(socketLock);
    socket->Shutdown();
}

void JsonTCPServerConn::Terminate() {
    Thread::Terminate();
    wake.Set();
}

void JsonTCPServerConn::Ended() {
    // The owner may be waiting for a free slot: the socket goes now, not when
    // the owner gets round to deleting this object.
    Close();
    if (endedCounter)
        endedCounter->fetch_add(1);
}

void JsonTCPServerConn::Fail(int level, const char* text) {
    LogAt(level, LogGroupTcpServer, "%s", text);
    Close();
    Terminate();
}

namespace {

const char kLoginTimeOut[] = "Client connection login time-out";
const char kIdleTimeOut[] = "Client connection idle time-out";

// Milliseconds from now until then, rounded up, so a wake-up comes after the
// limit, not just before it; 0xFFFFFFFF (for ever) when then is max.
unsigned MsUntil(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
    if (then == std::chrono::steady_clock::time_point::max())
        return 0xFFFFFFFFu;
    if (then <= now)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
    return left >= 0xFFFFFFFFll ? 0xFFFFFFFEu : static_cast<unsigned>(left);
}

}  // namespace

JsonTCPServerConn::Clock::time_point JsonTCPServerConn::LimitAt(Clock::time_point activeSince) const {
    Clock::time_point until = Clock::time_point::max();
    if (limits.loginTimeoutMs && !loggedIn)
        until = acceptedAt + std::chrono::milliseconds(limits.loginTimeoutMs);
    if (limits.idleTimeoutMs)
        until = std::min(until, activeSince + std::chrono::milliseconds(limits.idleTimeoutMs));
    return until;
}

const char* JsonTCPServerConn::ExpiredLimit(Clock::time_point now, Clock::time_point activeSince) const {
    if (limits.loginTimeoutMs && !loggedIn && now >= acceptedAt + std::chrono::milliseconds(limits.loginTimeoutMs))
        return kLoginTimeOut;
    if (limits.idleTimeoutMs && now >= activeSince + std::chrono::milliseconds(limits.idleTimeoutMs))
        return kIdleTimeOut;
    return nullptr;
}

bool JsonTCPServerConn::TimedOut(Clock::time_point now) {
    const char* expired = ExpiredLimit(now, lastActive);
    if (!expired)
        return false;
    Fail(1, expired);
    return true;
}

void JsonTCPServerConn::Run() {
    // Requests answer their own memory failures; one met outside them (the
    // answer's framing, the output) ends this connection, not the process.
    try {
        Pass();
    } catch (const std::bad_alloc&) {
        ClearInput();
        TakeAnswer();
        Fail(3, "Client connection out of memory");
    }
}

void JsonTCPServerConn::Pass() {
    if (TimedOut(Clock::now()))
        return;
    if (HasHeldInput()) {
        // Requests already read wait for the answers before them to go out.
        if (ProcessHeldInput() < 0) {
            Fail(3, "Client connection protocol error");
            return;
        }
    } else {
        const int woke = socket->WaitReadable(wake, MsUntil(LimitAt(lastActive), Clock::now()));
        // Woken: the thread is ending, which the caller sees after this pass.
        if (woke == 2)
            return;
        // A time limit ran out: the next pass closes the connection.
        if (woke == 0)
            return;

        // A failed wait has closed the socket; Recv then reads nothing.
        char buffer[ReadSize];
        int n = socket->Recv(buffer, ReadSize);
        if (n <= 0) {
            // Also the road of a client that closed its end.
            Fail(0, "Client connection read error");
            return;
        }
        if (ProcessInput(buffer, static_cast<size_t>(n)) < 0) {
            Fail(3, "Client connection protocol error");
            return;
        }
    }

    const JsonRPCAnswer answer = TakeAnswer();
    if (SendAnswer(answer.bytes))
        lastActive = Clock::now();
}

bool JsonTCPServerConn::SendAnswer(const std::string& output) {
    // The time limits go on while a peer that does not read keeps the socket
    // full. An answer counts as active while it moves: while the socket takes
    // its bytes, or the peer takes those the socket holds (a large send
    // buffer may take a while to drain before it has room again).
    Clock::time_point movedAt = Clock::now();
    int held = -1;  // bytes the socket held when it last had no room
    size_t sent = 0;
    while (sent < output.size()) {
        const size_t left = std::min<size_t>(output.size() - sent, INT_MAX);
        const int n = socket->SendAvailable(output.data() + sent, static_cast<int>(left));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            movedAt = Clock::now();
            held = -1;
            continue;
        }
        if (n < 0) {
            Fail(3, "Client connection write error");
            return false;
        }
        if (held < 0)
            held = socket->Unsent();
        const int room = socket->WaitWritable(wake, MsUntil(LimitAt(movedAt), Clock::now()));
        if (room == 2)
            return false;  // the thread is ending
        if (room < 0) {
            Fail(3, "Client connection write error");
            return false;
        }
        if (room == 0) {
            const Clock::time_point now = Clock::now();
            const char* expired = ExpiredLimit(now, movedAt);
            if (expired == kIdleTimeOut) {
                const int still = socket->Unsent();
                if (still >= 0 && held >= 0 && still < held) {
                    movedAt = now;
                    held = still;
                    continue;
                }
            }
            if (expired) {
                Fail(1, expired);
                return false;
            }
        }
    }
    return true;
}

}  // namespace Ravo
