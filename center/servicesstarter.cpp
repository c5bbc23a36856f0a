/*
 * Builds, publishes and tears down the centre stack. start() creates the XNet controller, the
 * logger and the ServerConnection on the calling thread, moves them to a worker QThread and
 * publishes them in atomics for the Get functions. A queued call then registers the logger service
 * and starts listening once that thread's event loop runs. While the worker runs, stop() and the
 * destructor reach teardown() on it through a blocking queued call. CreateServicesStarter lets at
 * most one starter hold the instance slot at a time.
 */
#include "center/servicesstarter.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

#include "center/clogger.h"
#include "center/serverconnection.h"
#include "center/xnetrpc.h"

namespace {

// Read from the worker thread and from callers elsewhere: atomics.
std::atomic<ServicesStarter*> servicesStarterInstance{nullptr};
std::atomic<XNet::RpcController*> centerRpcController{nullptr};
std::atomic<CLogger*> centerLogger{nullptr};
std::atomic<ServerConnection*> centerServerConnection{nullptr};

QMutex settingsMutex;
CenterSettings& currentSettings()
{
    static CenterSettings settings;
    return settings;
}

// An unset variable gives the fallback silently. A set value that is not a whole number within low
// to high gives the fallback with a warning; for example, KORVA_CENTER_PORT=70000 with range 1 to
// 65535 warns and keeps 3500.
int envNumber(const char* name, int low, int high, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).trimmed().toInt(&ok);
    if (!qEnvironmentVariableIsSet(name))
        return fallback;
    if (!ok || value < low || value > high) {
        qWarning() << "ignoring" << name << "- not a number from" << low << "to" << high;
        return fallback;
    }
    return value;
}

}  // namespace

CenterSettings CenterSettings::fromEnvironment()
{
    CenterSettings settings;
    if (qEnvironmentVariableIsSet("KORVA_CENTER_ADDRESS")) {
        const QHostAddress address(qEnvironmentVariable("KORVA_CENTER_ADDRESS").trimmed());
        // QHostAddress parses only numeric addresses, so a host name leaves it null and the
        // default address stays.
        if (address.isNull())
            qWarning() << "ignoring KORVA_CENTER_ADDRESS - not an IP address";
        else
            settings.centerAddress = address;
    }
    settings.centerPort = static_cast<quint16>(envNumber("KORVA_CENTER_PORT", 1, 65535, settings.centerPort));
    settings.listenPort = static_cast<quint16>(envNumber("KORVA_CENTER_LISTEN_PORT", 1, 65535, settings.listenPort));
    settings.maxPeers = envNumber("KORVA_CENTER_MAX_PEERS", 1, 100000, settings.maxPeers);
    return settings;
}

ServicesStarter::ServicesStarter(const CenterSettings& settings)
    : QObject(nullptr), m_settings(settings), m_started(false)
{
    m_thread.setObjectName(QStringLiteral("KorvaCenter"));
}

ServicesStarter::~ServicesStarter()
{
    // This is skipped on the worker thread itself, where a blocking queued call and wait() would
    // deadlock. teardown runs only if the stack was started and its controller is still published.
    if (m_thread.isRunning() && QThread::currentThread() != &m_thread) {
        if (m_started && centerRpcController.load())
            QMetaObject::invokeMethod(centerRpcController.load(), [this] { teardown(); },
                                      Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServicesStarter* self = this;
    // The instance slot is freed only if it still holds this starter, so a starter that lost in
    // CreateServicesStarter leaves the winner in place.
    servicesStarterInstance.compare_exchange_strong(self, nullptr);
}

void ServicesStarter::start()
{
    if (m_started)
        return;
    m_started = true;
    {
        QMutexLocker lock(&settingsMutex);
        // These settings are published for GetCenterServerAddress and GetCenterServerPort; the
        // ServerConnection below receives them directly instead.
        currentSettings() = m_settings;
    }
    // The starter itself stays on its own thread, which joins the worker.
    auto* controller = new XNet::RpcController(nullptr);
    controller->setMaxIncoming(m_settings.maxPeers);
    controller->moveToThread(&m_thread);
    // Each object is published only after it is moved, so code reaching it through a Get function
    // finds it already on the worker thread.
    centerRpcController = controller;
    auto* logger = new CLogger();
    logger->moveToThread(&m_thread);
    centerLogger = logger;
    auto* connection = new ServerConnection(controller, m_settings.centerAddress, m_settings.centerPort, nullptr);
    connection->moveToThread(&m_thread);
    centerServerConnection = connection;
    const quint16 port = m_settings.listenPort;
    // The service's adaptor and the server are children of the controller and
    // are made on its thread: the call waits in that thread's queue until its
    // event loop runs, before any peer or the centre can reach the controller.
    QMetaObject::invokeMethod(
        controller,
        [controller, logger, port] {
            controller->addService(QStringLiteral("logger"), logger);
            controller->addServiceAuthorization(QStringLiteral("logger"), QStringLiteral("logger"));
            if (!controller->startServer(port))
                qWarning() << "ServicesStarter::start() can't listen on port" << port;
        },
        Qt::QueuedConnection);
    // QThread's default run() is an event loop, and the queued setup call is already waiting in
    // its queue when that loop starts.
    m_thread.start(QThread::InheritPriority);
}

void ServicesStarter::teardown()
{
    // The controller is null once teardown has run, so a repeated teardown does nothing.
    XNet::RpcController* controller = centerRpcController.load();
    if (!controller)
        return;
    if (CLogger* logger = centerLogger.load())
        logger->logMessage(QStringLiteral("Korva Center Stopped"));
    controller->stopServer();
    controller->removeService(QStringLiteral("logger"));
    // Later, not at once: a nested event loop (the login call) may be
    // running inside a slot of these objects. The thread's end deletes them.
    if (ServerConnection* connection = centerServerConnection.exchange(nullptr))
        connection->deleteLater();
    if (CLogger* logger = centerLogger.exchange(nullptr))
        logger->deleteLater();
    centerRpcController = nullptr;
    controller->deleteLater();
}

void ServicesStarter::stop()
{
    if (m_started) {
        XNet::RpcController* controller = centerRpcController.load();
        // teardown runs directly when already on the worker thread or when that thread is not
        // running; otherwise the caller blocks until the worker has run it.
        if (QThread::currentThread() == &m_thread || !m_thread.isRunning())
            teardown();
        else if (controller)
            QMetaObject::invokeMethod(controller, [this] { teardown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        if (QThread::currentThread() != &m_thread)
            m_thread.wait();
    }
    // The starter deletes itself later in every case, through the event loop of the thread it
    // lives on.
    deleteLater();
}

void CreateServicesStarter()
{
    CreateServicesStarter(CenterSettings::fromEnvironment());
}

void CreateServicesStarter(const CenterSettings& settings)
{
    auto* starter = new ServicesStarter(settings);
    ServicesStarter* none = nullptr;
    // Only the first starter to fill the slot starts. A concurrent or later one is deleted
    // unstarted, and the first remains.
    if (!servicesStarterInstance.compare_exchange_strong(none, starter)) {
        qWarning() << "CreateServicesStarter(): the centre stack runs already";
        delete starter;
        return;
    }
    starter->start();
}

XNet::RpcController* GetRpcController()
{
    return centerRpcController.load();
}

CLogger* GetCenterLogger()
{
    return centerLogger.load();
}

ServerConnection* GetCenterServerConnection()
{
    return centerServerConnection.load();
}

ServicesStarter* GetServicesStarter()
{
    return servicesStarterInstance.load();
}

int GetTerminalId()
{
    // This is a constant 1; ServerConnection sends it as the id in its login call.
    return 1;
}

QHostAddress GetCenterServerAddress()
{
    QMutexLocker lock(&settingsMutex);
    return currentSettings().centerAddress;
}

quint16 GetCenterServerPort()
{
    QMutexLocker lock(&settingsMutex);
    return currentSettings().centerPort;
}
