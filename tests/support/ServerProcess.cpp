/*
 * Starts and watches the server binary as a child process and gives tests a raw TCP client for it.
 * Start picks a free loopback port, launches through StartRaw, then polls until the port accepts
 * and the child itself holds the listening socket, retrying on a new port when the child ends at
 * once. Stop and WaitExit share Finish, which kills a child that outlasts its time-out; output
 * goes to files in a private temporary folder that Stdout and Stderr read back. RawClient feeds
 * received bytes through an ObjectFramer into a queue that ReadObjects drains oldest first.
 */
#include "tests/support/ServerProcess.h"

#include "tests/support/KeptProcess.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace korva_test {

void EnsureQtApplication() {
    // Static storage because QCoreApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "korva_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);  // lives until the process ends
}

int PickFreePort() {
    EnsureQtApplication();
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    int port = probe.serverPort();
    // Closing frees the port for the server, but another process may take it before the server
    // binds; Start checks for that with ListensOn.
    probe.close();
    return port;
}

namespace {

int RemainingMs(const QElapsedTimer& timer, int timeoutMs) {
    // Never negative, so 0 means the deadline has passed: a 5000 ms time-out after 5200 ms elapsed
    // gives 0.
    qint64 left = timeoutMs - timer.elapsed();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether the process holds the listening socket of the port on 127.0.0.1.
// A port picked free can be taken by another test's server before this one
// binds it; that server accepts too, but must not be mistaken for this one.
bool ListensOn(long long pid, int port) {
    std::ifstream table("/proc/net/tcp");
    if (pid <= 0 || !table)
        return false;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::string inode;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, skip, node;
        // The tenth whitespace-separated field is the socket inode; state 0A is LISTEN.
        fields >> slot >> address >> remote >> state >> skip >> skip >> skip >> skip >> skip >> node;
        if (address == local && state == "0A")
            inode = node;
    }
    if (inode.empty())
        return false;
    const std::string want = "socket:[" + inode + "]";
    std::error_code error;
    // A socket descriptor links to socket:[inode]; a missing /proc entry only makes the loop empty
    // through the error code.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored).string() == want)
            return true;
    }
    return false;
}

bool Accepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    // A short connect time-out keeps each poll in Start brief.
    bool ok = socket.waitForConnected(250);
    socket.abort();
    return ok;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& binary, const std::string& dataDir)
    : binary_(binary), outDir_(new TempDir), dataDir_(dataDir) {
    EnsureQtApplication();
    if (dataDir_.empty()) {
        // ownDir_ keeps the temporary data folder alive exactly as long as this object; a dataDir
        // passed in is not owned.
        ownDir_.reset(new TempDir);
        dataDir_ = ownDir_->Path();
    }
}

ServerProcess::~ServerProcess() {
    if (process_ && process_->state() != QProcess::NotRunning)
        Stop(10000);
}

bool ServerProcess::StartRaw(const std::vector<std::string>& args) {
    if (process_ && process_->state() != QProcess::NotRunning) {
        error_ = "already running";
        return false;
    }
    QStringList list;
    // The launcher's first element becomes the program, and its other elements, then the binary,
    // lead the argument list: launcher {prlimit, --as=N} runs prlimit --as=N binary args.
    for (size_t i = 1; i < launcher_.size(); ++i)
        list << QString::fromStdString(launcher_[i]);
    if (!launcher_.empty())
        list << QString::fromStdString(binary_);
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    // Each start gets a new KeptProcess in place of the previous one; the output files are reused,
    // and setStandardOutputFile truncates them by default.
    process_.reset(new KeptProcess);
    process_->setProgram(QString::fromStdString(launcher_.empty() ? binary_ : launcher_[0]));
    process_->setArguments(list);
    process_->setStandardOutputFile(QString::fromStdString(outDir_->File("stdout.txt")));
    process_->setStandardErrorFile(QString::fromStdString(outDir_->File("stderr.txt")));
    process_->start();
    if (!process_->waitForStarted(10000)) {
        error_ = "cannot start " + binary_ + ": " + process_->errorString().toStdString();
        return false;
    }
    return true;
}

bool ServerProcess::Start(const std::vector<std::string>& extraArgs, int timeoutMs) {
    error_.clear();
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = PickFreePort();
        if (port_ == 0) {
            error_ = "no free port";
            return false;
        }
        std::vector<std::string> args = {"--bind", "127.0.0.1", "--port", std::to_string(port_),
                                          "--data-dir", dataDir_};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!StartRaw(args))
            return false;

        QElapsedTimer timer;
        timer.start();
        bool exited = false;
        while (timer.elapsed() < timeoutMs) {
            // Both checks are needed: Accepts alone may reach another test's server that took the
            // port first.
            if (Accepts(port_) && ListensOn(Pid(), port_))
                return true;
            // Also the pause between tries; true when the server has ended.
            if (process_->waitForFinished(25)) {
                exited = true;
                break;
            }
        }
        if (!exited) {
            error_ = "server did not accept within " + std::to_string(timeoutMs) + " ms";
            Stop(5000);
            return false;
        }
        // Only an immediate exit retries on a new port; this text stays as the error if all three
        // tries end that way.
        error_ = "server ended at once (exit code " + std::to_string(process_->exitCode()) +
                 "): " + Stderr();
    }
    return false;
}

long long ServerProcess::Pid() const {
    return process_ && process_->state() != QProcess::NotRunning ? process_->processId() : 0;
}

long long ServerProcess::RssKb() const {
    // /proc files show a size of 0: read as a stream, not through QFile.
    std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
    std::string line;
    // atoll skips the spaces after VmRSS: and stops at the unit, so "VmRSS:    1234 kB" gives
    // 1234.
    while (Pid() > 0 && std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

int ServerProcess::Finish(int timeoutMs) {
    // A child still running after the time-out is killed and reported as -1, so callers do not
    // leave it running.
    if (!process_->waitForFinished(timeoutMs) && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
        return -1;
    }
    // A crash or a kill counts as -1 even though exitCode holds some value.
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

int ServerProcess::Stop(int timeoutMs) {
    if (!process_)
        return -1;
    if (process_->state() != QProcess::NotRunning)
        process_->terminate();  // SIGTERM
    return Finish(timeoutMs);
}

bool ServerProcess::Kill(int timeoutMs) {
    if (!process_)
        return true;
    if (process_->state() != QProcess::NotRunning)
        process_->kill();  // SIGKILL
    process_->waitForFinished(timeoutMs);
    return process_->state() == QProcess::NotRunning;
}

int ServerProcess::WaitExit(int timeoutMs) {
    if (!process_)
        return -1;
    return Finish(timeoutMs);
}

bool ServerProcess::IsRunning() {
    if (!process_)
        return false;
    // A zero-time wait lets QProcess collect a child that ended, since no event loop updates its
    // state.
    process_->waitForFinished(0);  // lets QProcess notice an ended child
    return process_->state() != QProcess::NotRunning;
}

namespace {

std::string ReadWhole(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

}  // namespace

std::string ServerProcess::Stderr() const { return ReadWhole(outDir_->File("stderr.txt")); }

std::string ServerProcess::Stdout() const { return ReadWhole(outDir_->File("stdout.txt")); }

RawClient::RawClient() : socket_(nullptr) { EnsureQtApplication(); }

RawClient::~RawClient() { Close(); }

bool RawClient::Connect(int port, int timeoutMs) {
    Close();
    socket_.reset(new QTcpSocket);
    socket_->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    return socket_->waitForConnected(timeoutMs);
}

bool RawClient::Send(const std::string& bytes) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    qint64 written = socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size()))
        return false;
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(5000))
            return false;
    }
    return true;
}

void RawClient::Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (framer_.Feed(data[i]))
            objects_.push_back(framer_.Take());
    }
}

std::vector<std::string> RawClient::ReadObjects(size_t count, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Bytes already buffered are read even after the peer closed; only an empty buffer on a closed
    // socket ends the loop early.
    while (socket_ && objects_.size() < count) {
        if (socket_->bytesAvailable() == 0) {
            if (socket_->state() != QAbstractSocket::ConnectedState)
                break;
            int left = RemainingMs(timer, timeoutMs);
            if (left == 0 || !socket_->waitForReadyRead(left))
                break;
        }
        QByteArray bytes = socket_->readAll();
        Feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    // Objects beyond count stay queued for the next call.
    size_t n = std::min(count, objects_.size());
    std::vector<std::string> out(objects_.begin(), objects_.begin() + static_cast<long>(n));
    objects_.erase(objects_.begin(), objects_.begin() + static_cast<long>(n));
    return out;
}

std::string RawClient::ReadObject(int timeoutMs) {
    std::vector<std::string> one = ReadObjects(1, timeoutMs);
    return one.empty() ? std::string() : one.front();
}

std::string RawClient::Call(const std::string& request, int timeoutMs) {
    if (!Send(request))
        return std::string();
    return ReadObject(timeoutMs);
}

bool RawClient::WaitClosed(int timeoutMs) {
    if (!socket_)
        return true;
    QElapsedTimer timer;
    timer.start();
    while (socket_->state() == QAbstractSocket::ConnectedState) {
        int left = RemainingMs(timer, timeoutMs);
        if (left == 0)
            return false;
        if (socket_->waitForReadyRead(left)) {
            QByteArray bytes = socket_->readAll();
            Feed(bytes.constData(), static_cast<size_t>(bytes.size()));
        } else if (socket_->state() == QAbstractSocket::ConnectedState &&
                   socket_->error() == QAbstractSocket::SocketTimeoutError) {
            return false;
        }
    }
    return true;
}

void RawClient::Close() {
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    // Clearing the queue and the framer keeps a new connection from seeing pieces of the old one's
    // objects.
    objects_.clear();
    framer_.Reset();
}

}  // namespace korva_test
