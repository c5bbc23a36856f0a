// The service dispatcher in the Win32 shape. The service manager is systemd: the
// process runs in the foreground, the dispatcher runs the service main on a thread
// of its own, and SIGTERM and SIGINT reach the control handler as the stop control.
// The two signals are blocked in every thread and taken synchronously by the
// dispatcher's thread, never inside a signal handler. Controls systemd has no word
// for come over an optional control socket (ServiceControlSocket.h) and reach the
// handler on the same thread, one at a time.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// Service states.
constexpr uint32_t ServiceStopped = 1;
constexpr uint32_t ServiceStartPending = 2;
constexpr uint32_t ServiceStopPending = 3;
constexpr uint32_t ServiceRunning = 4;
constexpr uint32_t ServiceContinuePending = 5;
constexpr uint32_t ServicePausePending = 6;
constexpr uint32_t ServicePaused = 7;

// Control codes.
constexpr uint32_t ServiceControlStop = 1;
constexpr uint32_t ServiceControlPause = 2;
constexpr uint32_t ServiceControlContinue = 3;
constexpr uint32_t ServiceControlInterrogate = 4;
constexpr uint32_t ServiceControlShutdown = 5;

// Controls accepted.
constexpr uint32_t ServiceAcceptStop = 1;
constexpr uint32_t ServiceAcceptPauseContinue = 2;
constexpr uint32_t ServiceAcceptShutdown = 4;

struct ServiceStatus {
    uint32_t serviceType;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
};

typedef void (*ServiceMainFunction)(int argc, char** argv);
typedef void (*ServiceControlHandler)(uint32_t control);

struct ServiceTableEntry {
    const char* name;
    ServiceMainFunction main;
};

struct ServiceStatusRecord;
typedef ServiceStatusRecord* ServiceStatusHandle;

// Runs the first service of the table (ended by an entry with a null name) and
// returns once its service main has returned: true, or false when the table is
// empty, a dispatcher is running already or the service thread cannot be made.
// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread made
// from here on) and leaves them blocked.
//
// Until the service has reported a status, a stop is kept; afterwards a stop the
// reported status does not accept is dropped, with a line on standard error.
//
// With a control socket path set (SetServiceControlSocket), the dispatcher listens
// there while it runs; a path it cannot take (a live instance has it, say) makes it
// return false with the errno value in LastServiceError().
bool StartServiceCtrlDispatcher(const ServiceTableEntry* table);

// The control socket of the next dispatcher run; empty for none.
void SetServiceControlSocket(const std::string& path);

// errno value of the last failed StartServiceCtrlDispatcher; 0 otherwise.
int LastServiceError();

// True when the service manager started this process (systemd hands every service
// INVOCATION_ID, and NOTIFY_SOCKET to those that report readiness).
bool StartedByServiceManager();

// Called by the service main: installs the control handler. Null when no dispatcher
// is running.
ServiceStatusHandle RegisterServiceCtrlHandler(const char* name, ServiceControlHandler handler);

// Records the status; false for a null handle.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// The last status the service reported (all zero before the first report).
ServiceStatus GetLastServiceStatus();

// Blocks SIGTERM and SIGINT in the calling thread. A program calls it first thing,
// before any thread exists, so that no thread ever takes them asynchronously.
void BlockServiceSignals();

}  // namespace Platform
