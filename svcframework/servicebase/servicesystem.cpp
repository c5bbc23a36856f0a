#include <atomic>
#include <cstring>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "platform/Service.h"
#include "platform/ServiceUnit.h"
#include "svcframework/servicebase/servicebase_p.h"

// Qt's event queue is not built for the thread checker: the hand-over of a
// control event from the dispatcher thread to the main thread is declared to it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define EVENT_HANDED_OVER(event) __tsan_release(event)
#define EVENT_TAKEN_OVER(event) __tsan_acquire(event)
#else
#define EVENT_HANDED_OVER(event) (void)(event)
#define EVENT_TAKEN_OVER(event) (void)(event)
#endif

namespace {

// The state of the run under the service manager, for the entry point and the
// control handler, which are called without context. Set before the dispatcher
// thread starts and cleared only after it has been joined, so no call meets a
// freed state.
std::atomic<ServiceSystemState*> sysState{nullptr};

constexpr uint32_t kStartControl = 256;

QString ManagerName() {
    ServiceBase* service = ServiceBase::instance();
    return service ? service->serviceName().section(QChar(0), 0, 0) : QString();
}

// Posts one control to the main thread and waits until it has run there, or the
// event loop has ended. The caller holds the mutex.
bool PostAndWait(ServiceSystemState* s, std::unique_lock<std::mutex>& lock, uint32_t offset) {
    if (s->loopEnded || !s->controllerHandler)
        return false;
    const quint64 ticket = ++s->posted;
    QEvent* event = new QEvent(QEvent::Type(QEvent::User + int(offset)));
    EVENT_HANDED_OVER(event);
    QCoreApplication::postEvent(s->controllerHandler, event);
    while (s->handled < ticket && !s->loopEnded)
        s->condition.wait(lock);
    return s->handled >= ticket;
}

void serviceControlHandler(uint32_t code) {
    ServiceSystemState* s = sysState;
    if (!s)
        return;
    std::unique_lock<std::mutex> lock(s->mutex);
    switch (code) {
    case kStartControl:
        s->setStatus(Platform::ServiceStartPending);
        if (PostAndWait(s, lock, code))
            s->setStatus(Platform::ServiceRunning);
        break;
    case Platform::ServiceControlStop:
        if (!s->loopEnded)
            s->setStatus(Platform::ServiceStopPending);
        PostAndWait(s, lock, code);
        break;
    case Platform::ServiceControlPause:
        if (!s->loopEnded)
            s->setStatus(Platform::ServicePausePending);
        if (PostAndWait(s, lock, code))
            s->setStatus(Platform::ServicePaused);
        break;
    case Platform::ServiceControlContinue:
        if (!s->loopEnded)
            s->setStatus(Platform::ServiceContinuePending);
        if (PostAndWait(s, lock, code))
            s->setStatus(Platform::ServiceRunning);
        break;
    default:
        if (code >= 128 && code <= 255)
            PostAndWait(s, lock, code);
        break;
    }
    if (s->status.currentState != Platform::ServiceStopped)
        Platform::SetServiceStatus(s->statusHandle, s->status);
}

void serviceEntryPoint(int argc, char** argv) {
    ServiceSystemState* s = sysState;
    if (!s || !ServiceBase::instance())
        return;
    for (int i = 0; i < argc; ++i)
        s->serviceArgs.append(QString::fromUtf8(argv[i]));
    s->startSemaphore.release();
    s->startSemaphore2.acquire();
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->loopEnded)  // the application could not be made
            return;
        s->statusHandle = Platform::RegisterServiceCtrlHandler(argc > 0 ? argv[0] : "", serviceControlHandler);
    }
    if (s->statusHandle)
        serviceControlHandler(kStartControl);
    // The dispatcher ends when this returns: not before the application has.
    std::unique_lock<std::mutex> lock(s->mutex);
    while (!s->loopEnded)
        s->condition.wait(lock);
}

}  // namespace

int controlsForFlags(int flags) {
    int controls = 0;
    if (flags & ServiceBase::Pausable)
        controls |= int(Platform::ServiceAcceptPauseContinue);
    if (!(flags & ServiceBase::NotStoppable))
        controls |= int(Platform::ServiceAcceptStop);
    return controls;
}

ServiceSystemState::ServiceSystemState(int flags)
    : status{0x110, Platform::ServiceStopped, uint32_t(controlsForFlags(flags)), 0, 0, 0, 0} {}

void ServiceSystemState::setStatus(uint32_t state) {
    status.currentState = state;
    Platform::SetServiceStatus(statusHandle, status);
}

void ServiceSystemState::setServiceFlags(int flags) {
    status.controlsAccepted = uint32_t(controlsForFlags(flags));
    Platform::SetServiceStatus(statusHandle, status);
}

void ServiceSystemState::handleCustomEvent(QEvent* event) {
    const int offset = int(event->type()) - int(QEvent::User);
    ServiceBase* service = ServiceBase::instance();
    if (service) {
        if (offset == 1) {
            service->stop();
            QCoreApplication::quit();
        } else if (offset == 2) {
            service->pause();
        } else if (offset == 3) {
            service->resume();
        } else if (offset == int(kStartControl)) {
            service->start();
        } else if (offset >= 128 && offset <= 255) {
            service->processCommand(offset - 128);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++handled;
    condition.notify_all();
}

void ServiceControllerHandler::customEvent(QEvent* event) {
    EVENT_TAKEN_OVER(event);
    sys->handleCustomEvent(event);
}

bool ServiceAppEventFilter::nativeEventFilter(const QByteArray&, void*, long*) { return false; }

void HandlerThread::run() {
    if (!Platform::StartedByServiceManager()) {
        success = false;
        console = true;
    } else {
        QByteArray name = ManagerName().toUtf8();
        Platform::ServiceTableEntry table[] = {{name.constData(), serviceEntryPoint}, {nullptr, nullptr}};
        success = Platform::StartServiceCtrlDispatcher(table);
        if (success)
            return;
        int error = Platform::LastServiceError();
        if (ServiceBase* service = ServiceBase::instance())
            service->logMessage(QStringLiteral("The Service failed to start [%1]")
                                    .arg(QString::fromLocal8Bit(std::strerror(error))),
                                ServiceBase::Error);
    }
    ServiceSystemState* s = sysState;
    if (s)
        s->startSemaphore.release();
}

bool ServiceBaseData::sysInit() {
    sys = new ServiceSystemState(serviceFlags);
    sysState = sys;
    return true;
}

void ServiceBaseData::sysCleanup() {
    sysState = nullptr;
    delete sys;
    sys = nullptr;
}

bool ServiceBaseData::start() {
    // Before any thread exists: SIGTERM is then taken only by the dispatcher.
    Platform::BlockServiceSignals();
    sysInit();
    QString name = controller.serviceName().section(QChar(0), 0, 0);
    Platform::SetServiceControlSocket(Platform::ServiceControlSocketPath(name.toUtf8().toStdString()));

    HandlerThread* thread = new HandlerThread;
    thread->start();
    if (!sys->startSemaphore.tryAcquire(20000)) {
        // The dispatcher thread may still call in: its state stays, never freed.
        sys = nullptr;
        return false;
    }
    if (!thread->success) {
        thread->wait();
        const bool console = thread->console;
        delete thread;
        sysCleanup();
        // Not started by the service manager: ask it to start the installed service.
        return console && controller.start(args.mid(1));
    }

    // The entry point has been called.
    LocalArgs localArgs(sys->serviceArgs);
    owner->createApplication(localArgs.argc(), localArgs.argv());
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        {
            std::lock_guard<std::mutex> lock(sys->mutex);
            sys->loopEnded = true;
            sys->condition.notify_all();
        }
        sys->startSemaphore2.release();
        thread->wait();
        delete thread;
        sysCleanup();
        return false;
    }
    static ServiceAppEventFilter filter;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(&filter);

    sys->controllerHandler = new ServiceControllerHandler(sys);
    sys->startSemaphore2.release();

    const int result = owner->executeApplication();
    {
        std::lock_guard<std::mutex> lock(sys->mutex);
        sys->status.win32ExitCode = uint32_t(result);
        sys->setStatus(Platform::ServiceStopped);
        sys->loopEnded = true;
        sys->condition.notify_all();
    }
    // Joined in full: the dispatcher ends once the entry point has returned.
    thread->wait();
    delete thread;
    {
        std::lock_guard<std::mutex> lock(sys->mutex);
        delete sys->controllerHandler;
        sys->controllerHandler = nullptr;
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->removeNativeEventFilter(&filter);
    delete app;
    sysCleanup();
    return true;
}
