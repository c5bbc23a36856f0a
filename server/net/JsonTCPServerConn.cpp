#include "server/net/JsonTCPServerConn.h"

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

unsigned JsonTCPServerConn::WaitLimitMs(Clock::time_point now) const {
    Clock::time_point until = Clock::time_point::max();
    if (limits.loginTimeoutMs && !loggedIn)
        until = acceptedAt + std::chrono::milliseconds(limits.loginTimeoutMs);
    if (limits.idleTimeoutMs)
        until = std::min(until, lastActive + std::chrono::milliseconds(limits.idleTimeoutMs));
    if (until == Clock::time_point::max())
        return 0xFFFFFFFFu;
    if (until <= now)
        return 0;
    // Rounded up, so the wake-up comes after the limit, not just before it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return left >= 0xFFFFFFFFll ? 0xFFFFFFFEu : static_cast<unsigned>(left);
}

bool JsonTCPServerConn::TimedOut(Clock::time_point now) {
    if (limits.loginTimeoutMs && !loggedIn && now >= acceptedAt + std::chrono::milliseconds(limits.loginTimeoutMs)) {
        Fail(1, "Client connection login time-out");
        return true;
    }
    if (limits.idleTimeoutMs && now >= lastActive + std::chrono::milliseconds(limits.idleTimeoutMs)) {
        Fail(1, "Client connection idle time-out");
        return true;
    }
    return false;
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
    if (HasHeldInput()) {
        // Requests already read wait for the answers before them to go out.
        if (ProcessHeldInput() < 0) {
            Fail(3, "Client connection protocol error");
            return;
        }
    } else {
        if (TimedOut(Clock::now()))
            return;
        const int woke = socket->WaitReadable(wake, WaitLimitMs(Clock::now()));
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
    const std::string& output = answer.bytes;
    size_t sent = 0;
    while (sent < output.size()) {
        int now = socket->Send(output.data() + sent, static_cast<int>(output.size() - sent));
        if (now <= 0) {
            Fail(3, "Client connection write error");
            return;
        }
        sent += static_cast<size_t>(now);
    }
    lastActive = Clock::now();
}

}  // namespace Ravo
