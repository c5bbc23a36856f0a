// Private parts of the service framework.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QStringList>

#include "platform/Service.h"
#include "svcframework/servicebase/servicebase.h"

class ServiceSystemState;

// Arguments in the local 8-bit code page as an application's argc and argv.
// The application keeps a reference to argc: this must outlive it.
class LocalArgs {
public:
    explicit LocalArgs(const QStringList& arguments);
    int& argc() { return argc_; }
    char** argv() { return argv_.data(); }

private:
    std::vector<QByteArray> encoded_;
    std::vector<char*> argv_;
    int argc_ = 0;
};

// The standard library's primitives rather than Qt's: the thread checker sees them.
class StartSemaphore {
public:
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        ready.notify_all();
    }
    void acquire() {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [this] { return count > 0; });
        --count;
    }
    bool tryAcquire(int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        if (!ready.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return count > 0; }))
            return false;
        --count;
        return true;
    }

private:
    std::mutex lock;
    std::condition_variable ready;
    int count = 0;
};

class ServiceBaseData {
public:
    ServiceBaseData(ServiceBase* owner, const QString& name);

    int run(bool asService, const QStringList& arguments);
    void startService();
    bool start();
    bool install(const QString& account, const QString& password);
    bool sysInit();
    void sysCleanup();

    ServiceBase* owner;
    QString serviceDescription;
    ServiceBase::StartupType startupType = ServiceController::Manual;
    int serviceFlags = 0;
    QStringList args;
    ServiceController controller;
    ServiceSystemState* sys = nullptr;
};

class ServiceBaseStarter : public QObject {
    Q_OBJECT
public:
    explicit ServiceBaseStarter(ServiceBaseData* data) : data(data) {}
public slots:
    void slotStart() { data->startService(); }

private:
    ServiceBaseData* data;
};

// Accepted controls for the service flags.
int controlsForFlags(int flags);

class ServiceControllerHandler;

class ServiceSystemState {
public:
    explicit ServiceSystemState(int flags);

    void setStatus(uint32_t state);
    void setServiceFlags(int flags);
    void handleCustomEvent(QEvent* event);

    Platform::ServiceStatus status;
    Platform::ServiceStatusHandle statusHandle = nullptr;
    QStringList serviceArgs;
    std::condition_variable condition;
    std::mutex mutex;
    StartSemaphore startSemaphore;
    StartSemaphore startSemaphore2;
    ServiceControllerHandler* controllerHandler = nullptr;
    // Set once the application's event loop is over (or never ran): controls
    // are no longer handed to it, and waiters stop waiting.
    bool loopEnded = false;
    quint64 posted = 0;   // control events handed to the main thread
    quint64 handled = 0;  // and run there
};

// The thread of the dispatcher; joined, never left detached.
class HandlerThread {
public:
    void start() { thread = std::thread([this] { run(); }); }
    void wait() {
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> success{true};
    std::atomic<bool> console{false};

private:
    void run();
    std::thread thread;
};

class ServiceControllerHandler : public QObject {
public:
    explicit ServiceControllerHandler(ServiceSystemState* sys) : sys(sys) {}

protected:
    void customEvent(QEvent* event) override;

private:
    ServiceSystemState* sys;
};

// Nothing to filter here: systemd ends a service by stop, never by a log-off.
class ServiceAppEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};
