// Runs the real Korva3Server for tests: on 127.0.0.1, on a free port, with its files
// in a folder of its own; and a client that speaks raw bytes to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ObjectFramer.h"

class QProcess;
class QTcpSocket;

namespace korva_test {

class TempDir;

// Makes sure a QCoreApplication exists: QProcess and QTcpSocket need the thread's
// event dispatcher even when used only through their blocking calls.
void EnsureQtApplication();

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
int PickFreePort();

class ServerProcess {
public:
    // binary: path of Korva3Server. dataDir: the server's folder; empty for a fresh
    // temporary one that lives as long as this object.
    explicit ServerProcess(const std::string& binary, const std::string& dataDir = std::string());
    ~ServerProcess();  // a server still running is stopped (SIGTERM, then killed)
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // A program and its arguments that run the server binary, which follows
    // them with its own arguments (such as prlimit with a lowered limit).
    void SetLauncher(const std::vector<std::string>& launcher) { launcher_ = launcher; }

    // Starts the server with --bind 127.0.0.1 --port P --data-dir D (plus extraArgs) and
    // waits until it accepts a connection. A server that ends at once (its port was
    // taken meanwhile) is started again on another port, three tries in all.
    bool Start(const std::vector<std::string>& extraArgs = {}, int timeoutMs = 20000);
    // Starts the binary with exactly these arguments and waits for nothing.
    bool StartRaw(const std::vector<std::string>& args);
    // SIGTERM, then waits for the end. The exit code, or -1 when the process crashed,
    // was killed or had to be killed after the time-out.
    int Stop(int timeoutMs = 20000);
    // SIGKILL: no stop sequence runs. True once the process is gone.
    bool Kill(int timeoutMs = 10000);
    // Waits for the process to end by itself: the exit code, or -1 as for Stop.
    int WaitExit(int timeoutMs);
    bool IsRunning();

    // The process id while it runs, else 0.
    long long Pid() const;
    // The server's resident memory in KiB, or -1 when it cannot be read.
    long long RssKb() const;

    int Port() const { return port_; }
    const std::string& DataDir() const { return dataDir_; }
    std::string DataFile(const std::string& name) const { return dataDir_ + "/" + name; }
    // What the process has written to its standard error so far.
    std::string Stderr() const;
    // What the process has written to its standard output so far.
    std::string Stdout() const;
    // Why Start failed.
    const std::string& Error() const { return error_; }

private:
    int Finish(int timeoutMs);

    std::string binary_;
    std::vector<std::string> launcher_;
    std::unique_ptr<TempDir> ownDir_;
    std::unique_ptr<TempDir> outDir_;
    std::string dataDir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    std::string error_;
};

// A TCP client that sends raw bytes and cuts what comes back into top-level JSON
// objects, with the same brace counting the server uses.
class RawClient {
public:
    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(int port, int timeoutMs = 5000);
    bool Send(const std::string& bytes);
    // Reads until `count` objects are at hand, the peer has closed or the deadline has
    // passed; returns those at hand (at most `count`), oldest first.
    std::vector<std::string> ReadObjects(size_t count, int timeoutMs = 5000);
    // One object, or "" when none came in time.
    std::string ReadObject(int timeoutMs = 5000);
    // Send, then ReadObject.
    std::string Call(const std::string& request, int timeoutMs = 5000);
    // True when the peer closes the connection before the deadline.
    bool WaitClosed(int timeoutMs = 5000);
    void Close();

private:
    void Feed(const char* data, size_t size);

    std::unique_ptr<QTcpSocket> socket_;
    std::vector<std::string> objects_;
    ObjectFramer framer_;
};

}  // namespace korva_test
