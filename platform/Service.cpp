#include "platform/Service.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include <signal.h>

namespace Platform {

struct ServiceStatusRecord {
    std::mutex lock;
    ServiceControlHandler handler = nullptr;
    ServiceStatus status = {};
    bool stopRequested = false;  // a stop not yet handed to the handler
};

namespace {

ServiceStatusRecord record;
std::atomic<bool> dispatching{false};
std::atomic<bool> serviceDone{false};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Hands a stop that has come to the handler, once there is one: a stop that comes
// during start-up is kept until the service main has registered its handler.
void DeliverPendingStop() {
    ServiceControlHandler handler;
    {
        std::lock_guard<std::mutex> guard(record.lock);
        if (!record.stopRequested || !record.handler)
            return;
        record.stopRequested = false;
        handler = record.handler;
    }
    handler(ServiceControlStop);  // outside the lock: the handler reports its status
}

}  // namespace

void BlockServiceSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
    if (!table || !table[0].name || !table[0].main)
        return false;
    bool expected = false;
    if (!dispatching.compare_exchange_strong(expected, true))
        return false;

    {
        std::lock_guard<std::mutex> guard(record.lock);
        record.handler = nullptr;
        record.status = ServiceStatus();
        record.stopRequested = false;
    }
    serviceDone = false;
    BlockServiceSignals();  // the service thread inherits the mask

    static char nameBuffer[256];
    std::snprintf(nameBuffer, sizeof nameBuffer, "%s", table[0].name);
    static char* argv[] = {nameBuffer, nullptr};
    ServiceMainFunction serviceMain = table[0].main;

    std::thread service;
    try {
        service = std::thread([serviceMain] {
            serviceMain(1, argv);
            serviceDone = true;
        });
    } catch (...) {
        dispatching = false;
        return false;
    }

    sigset_t set = StopSignals();
    while (!serviceDone) {
        timespec wait = {0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&set, nullptr, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            std::lock_guard<std::mutex> guard(record.lock);
            record.stopRequested = true;
        }
        DeliverPendingStop();
    }
    service.join();

    {
        std::lock_guard<std::mutex> guard(record.lock);
        record.handler = nullptr;
    }
    dispatching = false;
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const char* /*name*/, ServiceControlHandler handler) {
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
    handle->status = status;
    return true;
}

ServiceStatus GetLastServiceStatus() {
    std::lock_guard<std::mutex> guard(record.lock);
    return record.status;
}

}  // namespace Platform
