/*
 * Runs the server as a system service. ServiceMain registers the control handler, reports running
 * and starts the server. It then ticks once a second while the state stays running, and finally
 * stops the server and reports stopped. ServiceCtrlHandler, on another thread, only moves the
 * shared state to stop pending, which ends the loop at its next check. ServerStart applies the
 * options set by SetServiceOptions, opens the config and client databases and listens; any failure
 * sets startFailed, which becomes the reported exit code. The status record is shared under
 * statusLock, and its state word is also atomic so the loop can read it without the lock.
 */
#include "server/service/ServiceHost.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/Net.h"
#include "platform/OsThread.h"
#include "platform/Service.h"
#include "platform/SystemdNotify.h"
#include "server/db/ClientDB.h"
#include "server/db/ConfigDB.h"
#include "server/db/GlobalDB.h"
#include "server/db/LocalDB.h"
#include "server/db/QueryRows.h"
#include "server/db/SqliteDB.h"
#include "server/db/StatementWatch.h"
#include "server/base/Logger.h"
#include "server/service/RavosServer.h"
#include "server/db/ResultDB.h"
#include "server/base/StatCounter.h"

namespace Ravo {

namespace {

const char kServiceName[] = "Korva3Server";
constexpr int kTicksPerDump = 3600;

ServiceOptions options;
RavosServer* server = nullptr;  // touched only by the service thread
int tickCount = 0;
// The server could not start (a database it needs, or its port): the
// service ends with an error rather than run without listening.
bool startFailed = false;
// SetServiceTickSleep swaps this so ticks can run without the real one-second wait.
void (*tickSleep)(uint32_t) = Platform::Sleep;

// The control handler runs on the dispatcher's thread, the loop on the service
// thread: the state is an atomic word, the rest of the record is under a lock.
std::mutex statusLock;
Platform::ServiceStatus status;
Platform::ServiceStatusHandle statusHandle = nullptr;
std::atomic<uint32_t> state{Platform::ServiceStartPending};

// The atomic state and the record change together under the lock, so a reader holding the lock
// never sees them disagree.
void ReportStatus(uint32_t newState, uint32_t exitCode) {
    std::lock_guard<std::mutex> guard(statusLock);
    state = newState;
    status.currentState = newState;
    status.win32ExitCode = exitCode;
    Platform::SetServiceStatus(statusHandle, status);
}

}  // namespace

void SetServiceOptions(const ServiceOptions& newOptions) { options = newOptions; }

void SayFileUnusable(const char* path, const std::string& why) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(path, error);
    // When absolute() fails, the path is printed as it was given.
    std::fprintf(stderr, "Korva3Server: cannot use %s: %s\n", error ? path : file.c_str(), why.c_str());
}

int ServiceExitCode() {
    std::lock_guard<std::mutex> guard(statusLock);
    // The record's exit code is only ever set to 0 or, at the final report after a failed start,
    // to 1.
    return status.win32ExitCode != 0 ? 1 : 0;
}

int GetServiceTickCount() { return tickCount; }

// A null argument restores the platform sleep, so the tick never calls through null.
void SetServiceTickSleep(void (*sleep)(uint32_t)) { tickSleep = sleep ? sleep : Platform::Sleep; }

void ServiceMain(int, char**) {
    {
        std::lock_guard<std::mutex> guard(statusLock);
        status.serviceType = 0x30;
        status.currentState = Platform::ServiceStartPending;
        status.controlsAccepted = Platform::ServiceAcceptStop | Platform::ServiceAcceptShutdown;
        status.win32ExitCode = 0;
        status.serviceSpecificExitCode = 0;
        status.checkPoint = 0;
        status.waitHint = 0;
        state = Platform::ServiceStartPending;
        statusHandle = Platform::RegisterServiceCtrlHandler(kServiceName, ServiceCtrlHandler);
        // Without a status handle nothing can be reported, so the service returns before any
        // server exists.
        if (!statusHandle)
            return;
    }
    {
        // A stop may have come as soon as the handler was in place: keep it.
        std::lock_guard<std::mutex> guard(statusLock);
        // Only a start that is still pending becomes running; a stop that arrived in between stays
        // stop pending, and the loop below never runs.
        if (state == Platform::ServiceStartPending) {
            state = Platform::ServiceRunning;
            status.currentState = Platform::ServiceRunning;
            Platform::SetServiceStatus(statusHandle, status);
        }
    }

    // A failed start sets stop pending without reporting it; the loop is skipped and the final
    // report carries exit code 1.
    if (!ServerStart())
        state = Platform::ServiceStopPending;
    // The state is checked once per tick, so a stop waits for up to about one second.
    while (state == Platform::ServiceRunning)
        ServiceTick();
    // Runs after a failed start too; it copes with a null server.
    ServerStop();

    // Stopped only now: once it is reported the process may end.
    ReportStatus(Platform::ServiceStopped, startFailed ? 1 : 0);
}

void ServiceCtrlHandler(uint32_t control) {
    switch (control) {
    case Platform::ServiceControlStop:
        Log1(LogGroupService, "Stopping service");
        ReportStatus(Platform::ServiceStopPending, 0);
        break;
    case Platform::ServiceControlShutdown:
        Log1(LogGroupService, "Shutdown service");
        ReportStatus(Platform::ServiceStopPending, 0);
        break;
    // Any other control only reports the unchanged record again.
    default: {
        std::lock_guard<std::mutex> guard(statusLock);
        Platform::SetServiceStatus(statusHandle, status);
        break;
    }
    }
}

void ServiceTick() {
    tickSleep(1000);
    // The pre-increment compares the new value with kTicksPerDump: the count reaches 3601 before
    // StatDump runs and is then reset to 0, so a dump comes about every hour.
    if (++tickCount > kTicksPerDump) {
        StatDump();
        tickCount = 0;
    }
}

bool ServerStart() {
    // A second start stops the running server first, so at most one server exists.
    if (server)
        ServerStop();
    startFailed = false;
    // Paired with the WSACleanup in ServerStop, which also runs after a failed start.
    Platform::WSAStartup(1);
    Log1(LogGroupStart, "Using Sqlite3 '%s' TS=%d", SqliteVersion(), SqliteThreadSafe());
    SetStatMemorySource(SqliteMemory);

    // Seconds become milliseconds; 0 stays 0, which the options define as no limit.
    StatementWatch::SetTimeLimit(options.statementTimeoutSeconds * 1000u);
    StatementWatch::InstallSleepHook();
    // Both answer paths of the admin handler read this limit through QueryRows::GetAnswerLimit.
    QueryRows::SetAnswerLimit(static_cast<size_t>(options.answerLimitBytes));
    std::string problem;
    // A config database failure prints its absolute path and reason on standard error; a client
    // database failure only sets startFailed here.
    if (!InitConfigDB(&problem)) {
        SayFileUnusable(GetConfigDBPath(), problem);
        startFailed = true;
        return false;
    }
    if (!InitClientDB()) {
        startFailed = true;
        return false;
    }

    Log1(LogGroupStart, "Starting Event manager");
    Log1(LogGroupTcpServer, "Starting TCP server");
    RavosServer* created = new RavosServer(options.port, options.bindAddress.c_str());
    // A server that is not listening was never started, so it is deleted directly rather than
    // through ServerStop.
    if (!created->IsListening()) {
        Log4(LogGroupTcpServer, "Can't open server socket on port %d", options.port);
        std::fprintf(stderr, "Korva3Server: cannot listen on %s port %d\n",
                     options.bindAddress.empty() ? "all addresses," : options.bindAddress.c_str(),
                     options.port);
        delete created;  // never started: ends at once
        startFailed = true;
        return false;
    }
    ConnectionLimits limits;
    limits.loginTimeoutMs = options.loginTimeoutSeconds * 1000u;
    limits.idleTimeoutMs = options.idleTimeoutSeconds * 1000u;
    // Set before Start so they apply from the first accepted client.
    created->SetConnectionLimits(limits);
    created->SetMaxConnections(options.maxConnections);
    // server is assigned only after listening succeeded, so ServerStop finds it only for a started
    // server.
    server = created;
    server->Start();
    // The port printed is asked from the server, not taken from options.
    std::fprintf(stderr, "Korva3Server: listening on %s port %d\n",
                 options.bindAddress.empty() ? "0.0.0.0" : options.bindAddress.c_str(),
                 server->GetListeningPort());
    // Under systemd (Type=notify) "systemctl start" returns only now, so a
    // client that started the unit finds the port open.
    Platform::NotifyServiceReady();
    return true;
}

void ServerStop() {
    Log1(LogGroupStop, "Terminated");
    Log1(LogGroupStop, "Terminated");
    if (server) {
        Log1(LogGroupTcpServer, "Terminating TCP server");
        server->Terminate();
        // Terminate only asks the server to end; polling every 100 ms until it has finished keeps
        // delete from freeing a server still running.
        while (!server->IsFinished())
            Platform::Sleep(100);
        Log1(LogGroupTcpServer, "Terminated");
        delete server;
        server = nullptr;
    }
    Log1(LogGroupStopEnd, "Terminated");
    Platform::WSACleanup();
}

}  // namespace Ravo
