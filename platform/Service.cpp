/*
 * Runs a service main on a thread of its own while the calling thread acts as dispatcher. The
 * dispatcher turns SIGTERM and SIGINT, read from a signalfd, and requests on an optional control
 * socket into calls of the registered control handler. What the two threads share sits in the
 * single record under its mutex: the handler, the last reported status and a pending-stop flag.
 * The service main must call RegisterServiceCtrlHandler and then SetServiceStatus before controls
 * reach it; a stop that comes earlier is held. The loop ends when the service thread sets
 * serviceDone; the thread is then joined, and the socket and the handler are torn down.
 */
#include "platform/Service.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/ServiceControlSocket.h"

namespace Platform {

// RegisterServiceCtrlHandler hands out the address of the record below as the status handle; every
// field is read and written under lock.
struct ServiceStatusRecord {
    std::mutex lock;
    ServiceControlHandler handler = nullptr;
    ServiceStatus status = {};
    bool stopRequested = false;  // a stop not yet handed to the handler
};

namespace {

ServiceStatusRecord record;
// Set while a dispatcher runs; the compare-exchange at start lets only one run at a time, and
// RegisterServiceCtrlHandler refuses a handler while it is clear.
std::atomic<bool> dispatching{false};
// Set by the service thread once its main returns; the dispatcher loop checks it on each pass, at
// most 100 ms apart.
std::atomic<bool> serviceDone{false};
std::mutex settingsLock;
std::string controlSocketPath;
std::atomic<int> lastError{0};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Hands a stop that has come to the handler, once there is one and it has said
// what it accepts: a stop during start-up is kept until then.
void DeliverPendingStop() {
    ServiceControlHandler handler;
    {
        std::lock_guard<std::mutex> guard(record.lock);
        // A currentState of 0 means no status has been reported yet (the record is zeroed at
        // start), so the flag stays set and is tried again on the next pass of the loop.
        if (!record.stopRequested || !record.handler || record.status.currentState == 0)
            return;
        record.stopRequested = false;
        // The flag is already cleared, so a stop the status does not accept is dropped, not
        // retried.
        if (!(record.status.controlsAccepted & ServiceAcceptStop)) {
            std::fprintf(stderr, "Service: stop request ignored, the service does not accept stop\n");
            return;
        }
        handler = record.handler;
    }
    handler(ServiceControlStop);  // outside the lock: the handler reports its status
}

// A control from the socket: refused unless the service is up and accepts it;
// otherwise run by the handler on this thread, then answered with the status.
void HandleControlRequest(int client, uint32_t code) {
    ServiceControlHandler handler;
    uint32_t refusal = 0;
    {
        std::lock_guard<std::mutex> guard(record.lock);
        handler = record.handler;
        const ServiceStatus& s = record.status;
        // Only running and paused count as settled; in any pending state every control but
        // interrogate is refused with ErrorServiceCannotAcceptControl.
        bool settled = s.currentState == ServiceRunning || s.currentState == ServicePaused;
        if (code == ServiceControlInterrogate) {
            if (!handler || s.currentState == 0 || s.currentState == ServiceStopped)
                refusal = ErrorServiceNotActive;
        } else if (code == ServiceControlStop) {
            refusal = !(s.controlsAccepted & ServiceAcceptStop) ? ErrorInvalidServiceControl : 0;
        } else if (code == ServiceControlPause || code == ServiceControlContinue) {
            refusal = !(s.controlsAccepted & ServiceAcceptPauseContinue) ? ErrorInvalidServiceControl : 0;
        } else if (code < 128) {
            refusal = ErrorInvalidServiceControl;
        }
        if (!refusal && code != ServiceControlInterrogate && (!handler || !settled))
            refusal = ErrorServiceCannotAcceptControl;
    }
    // The handler runs without the lock, since a handler that calls SetServiceStatus takes the
    // same mutex; the answer then carries the status as the handler left it.
    if (!refusal)
        handler(code);
    AnswerControlRequest(client, refusal, GetLastServiceStatus());
}

}  // namespace

void BlockServiceSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SetServiceControlSocket(const std::string& path) {
    std::lock_guard<std::mutex> guard(settingsLock);
    controlSocketPath = path;
}

int LastServiceError() { return lastError; }

bool StartedByServiceManager() {
    const char* invocation = std::getenv("INVOCATION_ID");
    const char* notify = std::getenv("NOTIFY_SOCKET");
    // Either variable counts only when it is set and not empty.
    return (invocation && *invocation) || (notify && *notify);
}

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
    lastError = 0;
    if (!table || !table[0].name || !table[0].main) {
        lastError = EINVAL;
        return false;
    }
    bool expected = false;
    // A second caller finds the flag already true and gets EBUSY, so no two dispatchers share the
    // record.
    if (!dispatching.compare_exchange_strong(expected, true)) {
        lastError = EBUSY;
        return false;
    }

    {
        // A status or stop left by an earlier run is cleared, so a new service starts from "no
        // status reported".
        std::lock_guard<std::mutex> guard(record.lock);
        record.handler = nullptr;
        record.status = ServiceStatus();
        record.stopRequested = false;
    }
    serviceDone = false;
    // The mask is set before the thread is made, so both signals stay pending for the signalfd
    // instead of ending the process.
    BlockServiceSignals();  // the service thread inherits the mask

    std::string socketPath;
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        socketPath = controlSocketPath;
    }
    int listenFd = -1;
    if (!socketPath.empty()) {
        int error = 0;
        listenFd = ListenControlSocket(socketPath, &error);
        if (listenFd < 0) {
            lastError = error;
            dispatching = false;
            return false;
        }
    }
    sigset_t set = StopSignals();
    // Non-blocking, so the drain loop below ends as soon as no signal is queued.
    int signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        lastError = errno;
        CloseControlSocket(listenFd, socketPath);
        dispatching = false;
        return false;
    }

    // The name is copied into static storage, cut to 255 bytes, and the static argv points at it;
    // the service main gets argc 1.
    static char nameBuffer[256];
    std::snprintf(nameBuffer, sizeof nameBuffer, "%s", table[0].name);
    static char* argv[] = {nameBuffer, nullptr};
    ServiceMainFunction serviceMain = table[0].main;

    std::thread service;
    // std::thread throws when no thread can be made; everything opened so far is closed and the
    // dispatching flag released.
    try {
        service = std::thread([serviceMain] {
            serviceMain(1, argv);
            serviceDone = true;
        });
    } catch (...) {
        close(signalFd);
        CloseControlSocket(listenFd, socketPath);
        lastError = EAGAIN;
        dispatching = false;
        return false;
    }

    while (!serviceDone) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        // The 100 ms timeout bounds how late serviceDone is seen; without a socket only the
        // signalfd is polled.
        int ready = poll(fds, listenFd >= 0 ? 2 : 1, 100);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info;
            // Several signals may be queued; reading until a short read folds them all into one
            // stop request.
            while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                    std::lock_guard<std::mutex> guard(record.lock);
                    record.stopRequested = true;
                }
            }
        }
        // Called on every pass, not only after a signal, so a stop held during start-up goes out
        // on the first pass after a status is reported.
        DeliverPendingStop();
        if (ready > 0 && listenFd >= 0 && (fds[1].revents & POLLIN)) {
            int client = -1;
            uint32_t code = 0;
            // One request is taken per pass, and it is answered before the loop goes on.
            if (AcceptControlRequest(listenFd, &client, &code))
                HandleControlRequest(client, code);
        }
    }
    // serviceDone is set only after the service main returns, so the join does not wait on a
    // running service.
    service.join();

    // Gone before the handler is cleared: no request is taken without a service.
    CloseControlSocket(listenFd, socketPath);
    close(signalFd);
    {
        std::lock_guard<std::mutex> guard(record.lock);
        record.handler = nullptr;
    }
    dispatching = false;
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const char* /*name*/, ServiceControlHandler handler) {
    // The name is not used: only one service runs, so the handler always goes to the single
    // record.
    if (!dispatching || !handler)
        return nullptr;
    std::lock_guard<std::mutex> guard(record.lock);
    record.handler = handler;
    return &record;
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (!handle)
        return false;
    std::lock_guard<std::mutex> guard(handle->lock);
    // The whole status is replaced; DeliverPendingStop and HandleControlRequest read the state and
    // the accepted controls from it.
    handle->status = status;
    return true;
}

ServiceStatus GetLastServiceStatus() {
    std::lock_guard<std::mutex> guard(record.lock);
    return record.status;
}

}  // namespace Platform
