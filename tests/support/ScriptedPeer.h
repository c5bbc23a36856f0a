// A small JSON-RPC peer on 127.0.0.1 for client tests: it accepts connections
// on an ephemeral port, one after another, and runs a script for each in a
// thread of its own. Every request it reads is recorded.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ObjectFramer.h"

class QThread;
class QTcpSocket;

namespace korva_test {

class ScriptedPeer;

// One accepted connection, seen from the script. Every wait is bounded.
class PeerConn {
public:
    // The next complete JSON object from the client; "" when the client
    // closed, the peer is stopping or nothing came in time.
    std::string ReadRequest(int timeoutMs = 5000);
    // The "id" of the last request read (0 when it had none).
    int LastId() const { return lastId_; }
    bool Write(const std::string& bytes);
    // Answers the last request: { "result": R, "error": null, "id": id }.
    bool Reply(const std::string& resultJson);
    // { "result": null, "error": E, "id": id }.
    bool ReplyError(const std::string& errorJson);
    // Reads and answers requests with this result until the client closes.
    void ServeAll(const std::string& resultJson);
    // True when the client closes the connection in time.
    bool WaitClosed(int timeoutMs = 5000);
    void Close();
    // Which connection this is, counting from 0.
    int Index() const { return index_; }

private:
    friend class ScriptedPeer;
    PeerConn(ScriptedPeer& peer, QTcpSocket& socket, int index) : peer_(peer), socket_(socket), index_(index) {}

    ScriptedPeer& peer_;
    QTcpSocket& socket_;
    int index_;
    int lastId_ = 0;
    std::string pending_;  // bytes read past the last object
    ObjectFramer framer_;
};

class ScriptedPeer {
public:
    using Script = std::function<void(PeerConn&)>;

    // Runs script for every connection until the peer is destroyed.
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // 0 when the peer could not listen.
    int Port() const { return port_; }
    std::vector<std::string> Requests() const;
    std::string LastRequest() const;
    void ClearRequests();
    int Connections() const { return connections_.load(); }
    bool Stopping() const { return stop_.load(); }

private:
    friend class PeerConn;
    void Record(const std::string& request);

    Script script_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Answer text for a response: { "result": R, "error": E, "id": id }.
std::string ResponseText(const std::string& resultJson, const std::string& errorJson, int id);

}  // namespace korva_test
