/*
 * Runs the scripted peer. A QThread owns a QTcpServer on an ephemeral loopback port, accepts one
 * connection at a time and hands each to the script as a PeerConn. PeerConn keeps unread bytes in
 * pending_ and cuts them into JSON objects with its ObjectFramer, recording each request on the
 * peer and remembering its id for Reply and ReplyError. The accept loop and PeerConn's reads wait
 * in kSliceMs slices, so the stop flag set by the destructor is seen soon.
 */
#include "tests/support/ScriptedPeer.h"

#include "tests/support/ServerProcess.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <condition_variable>

namespace korva_test {

namespace {

// Longest single blocking wait, so stop_ and deadlines are rechecked at least this often.
const int kSliceMs = 20;

}  // namespace

std::string ResponseText(const std::string& resultJson, const std::string& errorJson, int id)
{
    return "{ \"result\": " + resultJson + ", \"error\": " + errorJson + ", \"id\": " + std::to_string(id) + " }";
}

std::string PeerConn::ReadRequest(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Bytes go in one at a time so that whatever follows a complete object stays in pending_;
        // two requests arriving in one read come out of two calls.
        while (!pending_.empty()) {
            char c = pending_.front();
            pending_.erase(0, 1);
            if (framer_.Feed(c)) {
                std::string request = framer_.Take();
                QJsonObject object =
                    QJsonDocument::fromJson(QByteArray(request.data(), static_cast<int>(request.size()))).object();
                // A request without a numeric id gives 0, which later replies echo.
                lastId_ = object.value("id").toInt();
                peer_.Record(request);
                return request;
            }
        }
        if (socket_.bytesAvailable() > 0) {
            QByteArray bytes = socket_.readAll();
            pending_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
            continue;
        }
        // Reached only when nothing is buffered or readable, so data that came before the client
        // closed is still returned.
        if (socket_.state() != QAbstractSocket::ConnectedState || peer_.Stopping() ||
            timer.elapsed() >= timeoutMs)
            return std::string();
        socket_.waitForReadyRead(kSliceMs);
    }
}

bool PeerConn::Write(const std::string& bytes)
{
    if (socket_.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket_.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return false;
    // Flushed here because no event loop runs on this thread to send queued bytes.
    while (socket_.bytesToWrite() > 0) {
        if (!socket_.waitForBytesWritten(5000))
            return false;
    }
    return true;
}

bool PeerConn::Reply(const std::string& resultJson)
{
    return Write(ResponseText(resultJson, "null", lastId_));
}

bool PeerConn::ReplyError(const std::string& errorJson)
{
    return Write(ResponseText("null", errorJson, lastId_));
}

void PeerConn::ServeAll(const std::string& resultJson)
{
    while (!ReadRequest().empty())
        Reply(resultJson);
}

bool PeerConn::WaitClosed(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket_.state() == QAbstractSocket::ConnectedState) {
        if (timer.elapsed() >= timeoutMs || peer_.Stopping())
            return false;
        // Data that arrives while waiting is kept in pending_ for a later ReadRequest.
        if (socket_.waitForReadyRead(kSliceMs)) {
            QByteArray bytes = socket_.readAll();
            pending_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }
    return true;
}

void PeerConn::Close()
{
    socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.waitForDisconnected(1000);
    socket_.abort();
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script))
{
    EnsureQtApplication();
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread_.reset(QThread::create([this, &m, &cv, &ready] {
        QTcpServer server;
        // Port 0 lets the system choose; a failed listen publishes 0, which Port reports.
        int port = server.listen(QHostAddress(QHostAddress::LocalHost), 0) ? server.serverPort() : 0;
        {
            // Notified under the lock: the constructor's cv must outlive the call.
            std::lock_guard<std::mutex> lock(m);
            port_ = port;
            ready = true;
            cv.notify_one();
        }
        if (port == 0)
            return;
        int index = 0;
        while (!stop_.load()) {
            if (!server.waitForNewConnection(kSliceMs))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            if (!socket)
                continue;
            connections_.fetch_add(1);
            PeerConn conn(*this, *socket, index++);
            // Connections are served strictly in order: the next is accepted only after this
            // script returns, and the socket is aborted afterwards whatever the script left.
            script_(conn);
            socket->abort();
        }
    }));
    thread_->start();
    std::unique_lock<std::mutex> lock(m);
    // The constructor returns only once the port is set, so a test can connect right away.
    cv.wait(lock, [&] { return ready; });
}

ScriptedPeer::~ScriptedPeer()
{
    stop_.store(true);
    // The thread checks stop_ between connections and PeerConn reads check Stopping, so this waits
    // for a running script to return.
    thread_->wait();
}

void ScriptedPeer::Record(const std::string& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
}

std::vector<std::string> ScriptedPeer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string ScriptedPeer::LastRequest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

void ScriptedPeer::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

}  // namespace korva_test
