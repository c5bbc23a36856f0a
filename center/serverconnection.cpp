/*
 * Keeps one outgoing XNet connection to the centre server open and logged in. A coarse timer,
 * killed on its first tick so each start gives one attempt, opens a connection while none is open
 * or being opened. The controller's connected signal then runs a blocking login, and a disconnect
 * or a failed login starts the timer again. m_attemptId names the connection being opened or
 * logged in, and m_connectionId names the logged-in one, which call and callAsync use.
 */
#include "center/serverconnection.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QTimerEvent>

#include "center/servicesstarter.h"
#include "center/xnetrpc.h"

ServerConnection::ServerConnection(QObject* parent)
    : ServerConnection(GetRpcController(), GetCenterServerAddress(), GetCenterServerPort(), parent)
{
}

ServerConnection::ServerConnection(XNet::RpcController* controller, const QHostAddress& address, quint16 port,
                                   QObject* parent)
    : QObject(parent), m_controller(controller), m_address(address), m_port(port), m_reconnectTimerId(0)
{
    if (m_controller) {
        connect(m_controller, &XNet::RpcController::connected, this, &ServerConnection::onConnected);
        connect(m_controller, &XNet::RpcController::disconnected, this, &ServerConnection::onDisconnected);
    }
    startReconnectTimer();
    qDebug() << "ServerConnection::ServerConnection(QObject *parent)";
}

void ServerConnection::startReconnectTimer()
{
    // A tick that is already pending is kept, so repeated disconnects and failed logins never
    // stack timers.
    if (m_reconnectTimerId == 0)
        m_reconnectTimerId = startTimer(kReconnectPeriod, Qt::CoarseTimer);
}

void ServerConnection::timerEvent(QTimerEvent*)
{
    qDebug() << "ServerConnection::timerEvent(QTimerEvent *e)";
    if (m_reconnectTimerId != 0)
        killTimer(m_reconnectTimerId);
    m_reconnectTimerId = 0;
    // With timeout -1, openConnection returns at once after writing the new id into m_attemptId;
    // the outcome arrives later through onConnected or onDisconnected.
    if (m_connectionId.isEmpty() && m_attemptId.isEmpty() && m_controller)
        m_controller->openConnection(m_address, m_port, m_attemptId, -1);
}

void ServerConnection::onConnected(QString connectionId)
{
    qDebug() << "ServerConnection::onConnected(QString connectionId)";
    if (!m_connectionId.isEmpty() || connectionId != m_attemptId)
        return;
    // Granted before the login: the centre may call the logger while it
    // decides on the login.
    m_controller->addConnectionAuthorization(connectionId, QStringLiteral("logger"));
    QAny params(QAny::Hash);
    params[QStringLiteral("id")] = QAny(static_cast<qint64>(GetTerminalId()));
    // The login runs a nested event loop, during which this object may be deleted or
    // onDisconnected may clear m_attemptId; both are checked after it returns.
    QPointer<ServerConnection> self(this);
    XNet::RpcCall login(m_controller);
    const QAny result = login.call(connectionId, QStringLiteral("adminterminal.login"), params, kLoginTimeout);
    if (!self)
        return;
    if (m_attemptId != connectionId) {
        // The connection went while the login waited.
        return;
    }
    m_attemptId.clear();
    // Only a boolean true counts as success. Anything else, such as the error value of a timeout
    // after kLoginTimeout, closes the connection and goes out in loginError.
    if (result.type() == QAny::Bool && result.toBool()) {
        m_connectionId = connectionId;
        emit connected();
        return;
    }
    m_controller->closeConnection(connectionId);
    emit loginError(result);
    startReconnectTimer();
}

void ServerConnection::onDisconnected(QString connectionId)
{
    // Every connection the controller drops lands here, peers included. Restarting the timer then
    // costs one idle tick, since timerEvent opens nothing while logged in or attempting.
    if (connectionId == m_attemptId)
        m_attemptId.clear();
    if (!m_connectionId.isEmpty() && connectionId == m_connectionId) {
        m_connectionId.clear();
        emit disconnected();
    }
    startReconnectTimer();
}

QAny ServerConnection::call(const QString& method, QAny params, int timeout)
{
    if (!isConnected())
        return XNet::RpcController::makeError(kServerNotConnected, QStringLiteral("server not connected"));
    XNet::RpcCall call(m_controller);
    return call.call(m_connectionId, method, params, timeout);
}

void ServerConnection::callAsync(const QString& method, QAny params, QObject* receiver, const char* member,
                                 int timeout)
{
    if (isConnected()) {
        XNet::RpcCall call(m_controller);
        call.call(m_connectionId, method, params, receiver, member, timeout);
        return;
    }
    // Without a connection the receiver gets the error directly, before this returns, with an
    // empty connection id. member must be a SLOT() string starting with Qt's slot code '1', or no
    // answer comes at all.
    if (!receiver || !member || member[0] != '1')
        return;
    const QByteArray normalized = QMetaObject::normalizedSignature(member + 1);
    const int open = normalized.indexOf('(');
    const QByteArray name = open < 0 ? normalized : normalized.left(open);
    QMetaObject::invokeMethod(
        receiver, name.constData(), Qt::DirectConnection, Q_ARG(QString, m_connectionId),
        Q_ARG(QAny, XNet::RpcController::makeError(kServerNotConnected, QStringLiteral("server not connected"))));
}

bool ServerConnection::disconnectFromServer()
{
    if (m_reconnectTimerId != 0)
        killTimer(m_reconnectTimerId);
    m_reconnectTimerId = 0;
    if (!isConnected())
        return false;
    return m_controller->closeConnection(m_connectionId);
}
