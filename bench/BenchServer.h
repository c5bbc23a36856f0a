// What the benchmarks that talk to the real Korva3Server share: the server as
// a child process on 127.0.0.1 with a folder of its own, the table that the
// queries read, and a logged-in administrator client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace Ravo {
class RavosAdminClient;
}

namespace korva_bench {

// Rows of the bench table; its ten columns look like a vehicle list.
constexpr int kTableRows = 10000;
constexpr int kTableColumns = 10;
// The query that returns the first `rows` rows of the bench table.
std::string RowsQuery(int rows);

// Creates the QCoreApplication that QProcess needs (once per process).
void EnsureQtApplication(int argc, char** argv);

// The start of a benchmark program: Qt's core application object (unless one
// is made already) and Google Benchmark's flags. False when an argument is not
// Benchmark's (it says which on stderr).
bool StartBenchmarks(int& argc, char** argv);
// Runs what the flags picked and ends Google Benchmark; main's exit code.
int RunBenchmarks();

// The administrator password: KORVA_ADMIN_PASSWORD when set (the server takes
// its default from there too), else the built-in default.
std::string AdminPassword();

class ServerChild {
public:
    ServerChild();
    ~ServerChild();  // stops a running server
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // Writes client.db with the bench table into the server's folder.
    bool CreateClientDB();
    // Starts the server on a free loopback port (with these options besides)
    // and waits until it accepts.
    bool Start(int timeoutMs = 20000, const std::vector<std::string>& extraArgs = {});
    void Stop();

    int Port() const { return port; }
    int64_t Pid() const;
    std::string DataDir() const;
    std::string ClientDBPath() const { return DataDir() + "/client.db"; }
    const std::string& Error() const { return error; }

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    int port = 0;
    std::string error;
};

// A client connected to 127.0.0.1:port and logged in as administrator; null
// when either step failed.
std::unique_ptr<Ravo::RavosAdminClient> LoggedInClient(int port);

}  // namespace korva_bench
