// Private parts of the service framework.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "platform/Service.h"
#include "svcframework/servicebase/servicebase.h"

class ServiceSystemState;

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
    QWaitCondition condition;
    QMutex mutex;
    QSemaphore startSemaphore;
    QSemaphore startSemaphore2;
    ServiceControllerHandler* controllerHandler = nullptr;
    // Set once the application's event loop is over (or never ran): controls
    // are no longer handed to it, and waiters stop waiting.
    bool loopEnded = false;
    quint64 posted = 0;   // control events handed to the main thread
    quint64 handled = 0;  // and run there
};

class HandlerThread : public QThread {
public:
    bool success = true;
    bool console = false;

protected:
    void run() override;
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
