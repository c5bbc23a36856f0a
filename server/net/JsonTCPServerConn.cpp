#include "server/net/JsonTCPServerConn.h"

#include <cstdio>
#include <mutex>

#include "server/base/Logger.h"

namespace Ravo {

JsonTCPServerConn::JsonTCPServerConn(Socket* socket)
    : Thread(), JsonRPC(JsonRPC::ServerInputLimit, -1), next(nullptr), socket(socket) {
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

void JsonTCPServerConn::Fail(int level, const char* text) {
    LogAt(level, LogGroupTcpServer, "%s", text);
    Close();
    Terminate();
}

void JsonTCPServerConn::Run() {
    if (HasHeldInput()) {
        // Requests already read wait for the answers before them to go out.
        if (ProcessHeldInput() < 0) {
            Fail(3, "Client connection protocol error");
            return;
        }
    } else {
        // Woken: the thread is ending, which the caller sees after this pass.
        if (socket->WaitReadable(wake) == 2)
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
}

}  // namespace Ravo
