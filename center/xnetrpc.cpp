/*
 * Implements a JSON message protocol over TCP in which calls, answers, errors, notifications and
 * keepalive pings share one stream with no separators. MessageReader finds where each value ends
 * in the incoming bytes. RpcConnection feeds it socket data and hands each complete message to its
 * RpcController. The controller routes calls to RpcAdaptor-wrapped services by the name before the
 * first dot, checks authorization tokens, and matches answers to RpcPendingCall entries by call
 * id. RpcCall turns a call into a blocking nested-loop wait or a later slot invocation. Timeouts,
 * closures and send failures reach callers as makeError-shaped values.
 */
#include "center/xnetrpc.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

// Traces are off unless QT_LOGGING_RULES turns "korva.xnet.debug" on: every
// message would otherwise be written twice, once by each side.
Q_LOGGING_CATEGORY(lcXNet, "korva.xnet", QtInfoMsg)

namespace XNet {

namespace {

// These are the member names of every message. processMessage drops a message that lacks xnetrpc
// equal to kVersion or lacks an id.
const QString kXnetrpc = QStringLiteral("xnetrpc");
const QString kVersion = QStringLiteral("1.0");
const QString kId = QStringLiteral("id");
const QString kMethod = QStringLiteral("method");
const QString kParams = QStringLiteral("params");
const QString kResult = QStringLiteral("result");
const QString kError = QStringLiteral("error");
const QString kCode = QStringLiteral("code");
const QString kMessage = QStringLiteral("message");
// Keepalive messages are recognized by these id values alone: a message whose id is kPing gets a
// pong, whatever else it holds.
const QString kPing = QStringLiteral("<PING>");
const QString kPong = QStringLiteral("<PONG>");

QAny newMessage()
{
    QAny message(QAny::Hash);
    message[kXnetrpc] = QAny(kVersion);
    return message;
}

}  // namespace

// ---------------------------------------------------------------------------

IdGenerator::IdGenerator(const QString& pattern) : m_pattern(pattern), m_next(1) {}

// The counter is read and advanced under the mutex, so ids from one generator stay distinct across
// threads; only the formatting runs unlocked. A counter of 0, from setNext(0) or from wrapping
// past the top of quint64, is read as 1: with m_next at 0 the call yields 1 and leaves 2.
QString IdGenerator::generate()
{
    quint64 value;
    {
        QMutexLocker lock(&m_mutex);
        value = m_next == 0 ? 1 : m_next;
        m_next = value + 1;
    }
    return m_pattern.arg(value);
}

void IdGenerator::setNext(quint64 next)
{
    QMutexLocker lock(&m_mutex);
    m_next = next;
}

// Connection ids and call ids come from two separate function-local generators, so the two
// sequences advance independently.
IdGenerator& IdGenerator::connectionIds()
{
    static IdGenerator generator;
    return generator;
}

IdGenerator& IdGenerator::callIds()
{
    static IdGenerator generator;
    return generator;
}

// Returns true only for a hash whose single member is error, itself a hash of two or three members
// with an integer code and a string message. makeError's output passes; a hash holding both result
// and error fails, because the outer hash must have exactly one member.
bool isErrorValue(QAny value)
{
    if (value.type() != QAny::Hash || value.count() != 1 || !value.contains(kError))
        return false;
    const QAny error = value.value(kError);
    if (error.type() != QAny::Hash || error.count() < 2 || error.count() > 3)
        return false;
    return error.value(kCode).type() == QAny::Integer && error.value(kMessage).type() == QAny::String;
}

// ---------------------------------------------------------------------------

MessageReader::MessageReader()
{
    // Integer texts are kept so that take() can restore an id's exact digits.
    m_parser.setKeepMemberIntegerText(true);
    reset();
}

void MessageReader::reset()
{
    m_parser.reset();
    m_bytes = 0;
    m_depth = 0;
    m_inString = false;
    m_escape = false;
    m_comment = 0;
    m_started = false;
}

MessageReader::Status MessageReader::invalid(const char* why)
{
    m_reason = QString::fromLatin1(why);
    reset();
    return Invalid;
}

MessageReader::Status MessageReader::take(QAny& message)
{
    if (!m_parser.finish())
        return invalid("the value does not end");
    message = m_parser.result();
    // An integer id goes on as the text it came as: the build's integer may not
    // hold it, and a reply must carry the very id it answers.
    if (QHash<QString, QAny>* members = message.toHash()) {
        const auto id = members->find(kId);
        if (id != members->end() && id->type() == QAny::Integer) {
            const QByteArray text = m_parser.memberIntegerText(kId);
            if (!text.isEmpty())
                *id = QAny(QString::fromLatin1(text));
        }
    }
    reset();
    return Message;
}

MessageReader::Status MessageReader::next(const char*& data, int& length, QAny& message)
{
    while (length > 0) {
        if (!m_started) {
            const char c = *data;
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++data;
                --length;
                continue;
            }
            m_started = true;
            if (c != '{' && c != '[')
                m_comment = -1;  // anything else goes to the parser byte by byte
        }
        if (m_comment < 0) {
            // Byte by byte: the parser alone says where the value ends.
            if (++m_bytes > kMaxMessageBytes)
                return invalid("message too large");
            if (!m_parser.parse(data, 1))
                return invalid("not JSON, or nested too deep");
            ++data;
            --length;
            if (m_parser.isComplete())
                return take(message);
            continue;
        }
        const char* p = data;
        const char* const end = data + length;
        bool closed = false;
        while (p < end) {
            const char c = *p++;
            // Inside a string only the closing quote matters; the escape flag keeps a quote that
            // follows a backslash inside the string.
            if (m_inString) {
                if (m_escape)
                    m_escape = false;
                else if (c == '\\')
                    m_escape = true;
                else if (c == '"')
                    m_inString = false;
                continue;
            }
            if (m_comment != 0) {
                if (m_comment == 1)
                    m_comment = c == '*' ? 2 : 0;
                else if (m_comment == 2)
                    m_comment = c == '*' ? 3 : 2;
                else
                    m_comment = c == '/' ? 0 : (c == '*' ? 3 : 2);
                continue;
            }
            switch (c) {
            case '"':
                m_inString = true;
                break;
            case '/':
                m_comment = 1;
                break;
            case '{':
            case '[':
                ++m_depth;
                break;
            case '}':
            case ']':
                // Example: for the bytes {"a":"}"}{ the quoted brace is skipped. The depth goes to
                // 1 and back to 0 at the ninth byte, so the scan stops with n = 9 and leaves the
                // trailing { for the next call.
                if (--m_depth <= 0)
                    closed = true;
                break;
            default:
                break;
            }
            if (closed)
                break;
        }
        const int n = static_cast<int>(p - data);
        if (n > kMaxMessageBytes - m_bytes)
            return invalid("message too large");
        if (!m_parser.parse(data, n))
            return invalid("not JSON, or nested too deep");
        m_bytes += n;
        data = p;
        length -= n;
        if (closed) {
            if (m_parser.isComplete())
                return take(message);
            // The scan lost its way; the parser goes on alone.
            m_comment = -1;
        }
    }
    return NeedMore;
}

// ---------------------------------------------------------------------------

RpcConnection::RpcConnection(RpcController* controller, bool incoming, int activityTimeout)
    : QTcpSocket(nullptr),
      m_controller(controller),
      m_incoming(incoming),
      m_connectionId(IdGenerator::connectionIds().generate()),
      m_activityTimeout(activityTimeout),
      m_activityTimer(new QTimer(this)),
      m_inputPos(0),
      m_closing(false)
{
    // readyRead and connected are queued, so their slots run from the event loop after the
    // socket's own handling has returned. A timeout of 0 or less leaves the activity timer off,
    // because restartActivityTimer also checks it.
    connect(this, &QTcpSocket::readyRead, this, &RpcConnection::onReadyRead, Qt::QueuedConnection);
    connect(this, &QTcpSocket::bytesWritten, this, &RpcConnection::onBytesWritten);
    connect(this, &QTcpSocket::connected, this, &RpcConnection::onConnected, Qt::QueuedConnection);
    connect(this, &QTcpSocket::disconnected, this, &RpcConnection::onDisconnected);
    connect(this, &QAbstractSocket::errorOccurred, this, &RpcConnection::onError);
    connect(m_activityTimer, &QTimer::timeout, this, &RpcConnection::onActivityTimeout);
    if (m_activityTimeout > 0)
        m_activityTimer->start(m_activityTimeout);
}

RpcConnection::~RpcConnection()
{
    qCDebug(lcXNet) << "XNet::RpcConnection::~RpcConnection()" << m_connectionId;
    // The socket's own destructor may still signal; none of it may reach the
    // slots of a half-destroyed connection.
    QObject::disconnect(this, nullptr, this, nullptr);
}

// After detach, no slot of this connection reaches the controller and the activity timer cannot be
// restarted. The controller calls this before every removal or deletion of a connection.
void RpcConnection::detach()
{
    m_controller = nullptr;
    m_activityTimer->stop();
}

// Messages go out back to back with nothing between them; the reader at the other end finds each
// one's end from the JSON itself. Returns false only when the socket refuses the write.
bool RpcConnection::sendMessage(QAny message)
{
    qCDebug(lcXNet) << "XNet::RpcConnection::sendMessage()" << message;
    m_writeBuffer.append(message.toJson().toUtf8());
    return flushWriteBuffer() >= 0;
}

// Returns the bytes written, 0 when nothing was written, or a negative value on failure, in which
// case the unsent data is discarded. Whatever write() did not take stays at the front of the
// buffer, and onBytesWritten calls this again.
qint64 RpcConnection::flushWriteBuffer()
{
    if (m_writeBuffer.isEmpty())
        return 0;
    const qint64 n = write(m_writeBuffer);
    if (n < 0) {
        m_writeBuffer.clear();
        return n;
    }
    if (n == 0)
        return 0;
    if (n >= m_writeBuffer.size())
        m_writeBuffer.clear();
    else
        m_writeBuffer.remove(0, static_cast<int>(n));
    return n;
}

void RpcConnection::restartActivityTimer()
{
    if (m_activityTimeout > 0 && m_controller)
        m_activityTimer->start(m_activityTimeout);
}

// m_closing ends the read loop at once and the buffered input is dropped. The socket's
// disconnected signal then removes the connection through the controller.
void RpcConnection::invalidInput(const QString& why)
{
    qCWarning(lcXNet).noquote() << "XNet::RpcConnection::onReadyRead() invalid input on" << m_connectionId << why;
    m_closing = true;
    m_input.clear();
    m_inputPos = 0;
    disconnectFromHost();
}

// Reads at most 64 KiB at a time into m_input and keeps m_inputPos across messages. Several
// messages from one read are therefore handled one by one, and a message cut off at the end
// continues with the next read. The loop ends when the socket has no bytes left, on invalid input,
// or when the connection is detached or deleted during processing.
void RpcConnection::onReadyRead()
{
    QPointer<RpcConnection> self(this);
    while (!m_closing && m_controller) {
        if (m_inputPos >= m_input.size()) {
            const qint64 available = bytesAvailable();
            if (available <= 0) {
                m_input.clear();
                m_inputPos = 0;
                return;
            }
            m_input = read(qMin<qint64>(available, 65536));
            m_inputPos = 0;
            if (m_input.isEmpty()) {
                invalidInput(QStringLiteral("read failed"));
                return;
            }
        }
        const char* data = m_input.constData() + m_inputPos;
        int length = m_input.size() - m_inputPos;
        QAny message;
        const MessageReader::Status status = m_reader.next(data, length, message);
        m_inputPos = m_input.size() - length;
        if (status == MessageReader::NeedMore)
            continue;
        if (status == MessageReader::Invalid) {
            invalidInput(m_reader.reason());
            return;
        }
        // The activity timer is paused while a message is handled, so a slow service method is not
        // counted as silence on the connection.
        if (m_activityTimeout > 0)
            m_activityTimer->stop();
        // A service may run a nested event loop here, in which this
        // connection can be removed or even deleted.
        const bool accepted = m_controller->processMessage(m_connectionId, message);
        if (!self || !m_controller)
            return;
        if (!accepted) {
            invalidInput(QStringLiteral("message rejected"));
            return;
        }
        // Every accepted message, pings and pongs included, rearms the inactivity timeout.
        restartActivityTimer();
    }
}

void RpcConnection::onConnected()
{
    qCDebug(lcXNet) << "XNet::RpcConnection::onConnected()" << m_connectionId;
    if (m_controller)
        m_controller->connectionEstablished(this);
}

void RpcConnection::onDisconnected()
{
    qCDebug(lcXNet) << "XNet::RpcConnection::onDisconnected()" << m_connectionId;
    if (m_controller)
        m_controller->removeConnection(this);
}

void RpcConnection::onError(QAbstractSocket::SocketError socketError)
{
    qCDebug(lcXNet) << "XNet::RpcConnection::onError()" << m_connectionId << socketError;
    if (m_controller)
        m_controller->connectionError(this);
    // This is checked again because a handler of the error signal may already have removed the
    // connection, and removal detaches it.
    if (m_controller)
        m_controller->removeConnection(this);
}

void RpcConnection::onBytesWritten(qint64)
{
    flushWriteBuffer();
}

void RpcConnection::onActivityTimeout()
{
    if (m_controller)
        m_controller->connectionActivityTimeout(this);
}

// ---------------------------------------------------------------------------

RpcServer::RpcServer(RpcController* controller) : QTcpServer(nullptr), m_controller(controller) {}

RpcServer::~RpcServer() = default;

void RpcServer::incomingConnection(qintptr descriptor)
{
    m_controller->incomingConnection(descriptor);
}

// ---------------------------------------------------------------------------

RpcPendingCall::RpcPendingCall(const QString& connectionId, const QString& callId, QObject* receiver,
                               const QString& member, int timeout)
    : connectionId(connectionId), callId(callId), receiver(receiver), member(member), timeout(timeout)
{
    started.start();
}

// member holds a bare slot name, and the slot is called directly on the current thread with the
// connection id and the answer. Returns false, dropping the answer, when receiver is null or has
// no invokable member of that name taking (QString, QAny).
bool RpcPendingCall::sendResponse(const QString& connectionId, QAny result)
{
    if (!receiver) {
        qCDebug(lcXNet) << "XNet::RpcPendingCall::sendResponse() receiver gone, answer dropped" << callId;
        return false;
    }
    const QByteArray name = member.toLatin1();
    const bool invoked = QMetaObject::invokeMethod(receiver.data(), name.constData(), Qt::DirectConnection,
                                                   Q_ARG(QString, connectionId), Q_ARG(QAny, result));
    if (!invoked)
        qCWarning(lcXNet) << "XNet::RpcPendingCall::sendResponse()"
                          << "can't invoke" << member << "on" << receiver.data();
    return invoked;
}

bool RpcPendingCall::sendError(const QString& connectionId, int code, const QString& message)
{
    return sendResponse(connectionId, RpcController::makeError(code, message));
}

// ---------------------------------------------------------------------------

RpcAdaptor::RpcAdaptor(QObject* service, QObject* parent) : QObject(parent), m_service(service)
{
    registerMethods();
}

RpcAdaptor::~RpcAdaptor() = default;

// Only public slots declared by the service's own class are taken, since methodOffset skips every
// base class's methods. Two shapes are registered: QAny name(QString, QAny) answers at once, and
// void name(QString, QString, QAny) receives the connection id, the call id and the params and
// answers later. Other slots are ignored, and for two overloads with one name, the one met later
// replaces the other.
void RpcAdaptor::registerMethods()
{
    m_resultMethods.clear();
    m_backgroundMethods.clear();
    if (!m_service)
        return;
    const QMetaObject* meta = m_service->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public)
            continue;
        const QByteArray signature = method.methodSignature();
        const int open = signature.indexOf('(');
        const QString name = QString::fromLatin1(signature.left(open));
        const QByteArray parameters = signature.mid(open);
        if (parameters == "(QString,QAny)" && qstrcmp(method.typeName(), "QAny") == 0) {
            qCDebug(lcXNet) << "XNet::RpcAdaptor::registerMethods()" << method.typeName() << name;
            m_resultMethods.insert(name, method);
        } else if (parameters == "(QString,QString,QAny)" && method.returnType() == QMetaType::Void) {
            qCDebug(lcXNet) << "XNet::RpcAdaptor::registerMethods()" << method.typeName() << name;
            m_backgroundMethods.insert(name, method);
        }
    }
}

// A result method's reply is wrapped as {result: reply} unless it already has the error shape,
// which is checked loosely as a single member whose error value is a hash. For example, 42 becomes
// {result: 42}, while makeError(c, m) passes through unchanged. A background method yields a null
// value, which processCall reads as nothing to send now. A null returned by a result method is
// still wrapped.
QAny RpcAdaptor::invokeMethod(const QString& connectionId, const QString& id, const QString& method, QAny params)
{
    auto result = m_resultMethods.constFind(method);
    if (result != m_resultMethods.constEnd()) {
        QAny reply;
        if (!m_service || !result->invoke(m_service.data(), Qt::DirectConnection, Q_RETURN_ARG(QAny, reply),
                                          Q_ARG(QString, connectionId), Q_ARG(QAny, params))) {
            qCWarning(lcXNet) << "XNet::RpcAdaptor::invokeMethod()" << method << "error on invoke";
            return RpcController::makeError(RemoteInvokeError, QStringLiteral("Remote invoke error"));
        }
        if (reply.type() == QAny::Hash && reply.count() == 1 && reply.value(kError).type() == QAny::Hash)
            return reply;
        QAny answer(QAny::Hash);
        answer[kResult] = reply;
        return answer;
    }
    auto background = m_backgroundMethods.constFind(method);
    if (background != m_backgroundMethods.constEnd()) {
        if (!m_service || !background->invoke(m_service.data(), Qt::DirectConnection, Q_ARG(QString, connectionId),
                                              Q_ARG(QString, id), Q_ARG(QAny, params))) {
            qCWarning(lcXNet) << "XNet::RpcAdaptor::invokeMethod()" << method << "error on invoke";
            return RpcController::makeError(RemoteInvokeError, QStringLiteral("Remote invoke error"));
        }
        return QAny();
    }
    qCWarning(lcXNet) << "XNet::RpcAdaptor::invokeMethod()" << method << "no such method name";
    return RpcController::makeError(NoSuchMethod, QStringLiteral("No such method"));
}

// Every token the service requires must be among the connection's tokens, so a service that
// requires none is open to every connection.
bool RpcAdaptor::isAuthorized(const QSet<QString>& tokens) const
{
    for (const QString& token : m_requiredTokens) {
        if (!tokens.contains(token))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

RpcController::RpcController(QObject* parent)
    : QObject(parent),
      m_server(nullptr),
      m_defaultTimeout(kDefaultCallTimeout),
      m_maxIncoming(kDefaultMaxIncoming),
      m_pendingTimer(new QTimer(this)),
      m_pingTimer(new QTimer(this)),
      m_destroying(false)
{
    // Pending calls are swept every 100 ms, so a timeout fires up to about that much late.
    // Incoming peers are pinged every 5 s.
    connect(m_pendingTimer, &QTimer::timeout, this, &RpcController::timeoutPendingCalls);
    m_pendingTimer->start(100);
    connect(m_pingTimer, &QTimer::timeout, this, &RpcController::pingRemoteConnections);
    m_pingTimer->start(5000);
}

RpcController::~RpcController()
{
    m_destroying = true;
    m_pendingTimer->stop();
    m_pingTimer->stop();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    // Callers still waiting learn that their calls are over; no new call can
    // be made meanwhile (sendCall refuses while destroying).
    while (!m_pendingCalls.isEmpty()) {
        // The map is copied and emptied before any receiver runs, so a receiver reacting to the
        // error finds no pending calls left to touch.
        const QHash<QString, RpcPendingCall*> calls = m_pendingCalls;
        m_pendingCalls.clear();
        for (RpcPendingCall* call : calls) {
            call->sendError(call->connectionId, ConnectionClosed, QStringLiteral("Connection closed"));
            delete call;
        }
    }
    qDeleteAll(m_services);
    m_services.clear();
    const QHash<QString, RpcConnection*> connections = m_connections;
    m_connections.clear();
    // Each connection is detached and its signal connections are cut before its socket is aborted,
    // so none of its slots call back into this half-destroyed controller.
    for (RpcConnection* connection : connections) {
        connection->detach();
        connection->disconnect();
        connection->abort();
        delete connection;
    }
}

// Builds {error: {code, message}}, the shape that isErrorValue accepts and that every local
// failure is reported in.
QAny RpcController::makeError(int code, const QString& message)
{
    QAny error(QAny::Hash);
    error[kCode] = QAny(static_cast<qint64>(code));
    error[kMessage] = QAny(message);
    QAny value(QAny::Hash);
    value[kError] = error;
    return value;
}

// Any earlier server is stopped first, so at most one is listening. After a failed listen the new
// server is kept, and serverPort() reports 0.
bool RpcController::startServer(const QHostAddress& address, quint16 port)
{
    stopServer();
    qCDebug(lcXNet) << "XNet::RpcController::startServer()" << address.toString() << port;
    m_server = new RpcServer(this);
    return m_server->listen(address, port);
}

bool RpcController::startServer(quint16 port)
{
    return startServer(QHostAddress::Any, port);
}

void RpcController::stopServer()
{
    if (!m_server)
        return;
    qCDebug(lcXNet) << "XNet::RpcController::stopServer()" << m_server->serverAddress().toString()
                    << m_server->serverPort();
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
}

quint16 RpcController::serverPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

// Only incoming connections count toward m_maxIncoming. For example, with a limit of 64 and 64
// peers connected, the 65th is refused. The refused descriptor is taken by a temporary socket and
// aborted, so it is closed.
void RpcController::incomingConnection(qintptr descriptor)
{
    int incomingCount = 0;
    for (const RpcConnection* c : qAsConst(m_connections))
        incomingCount += c->isIncoming() ? 1 : 0;
    if (incomingCount >= m_maxIncoming) {
        qCWarning(lcXNet) << "XNet::RpcController::incomingConnection() refused: already" << incomingCount
                          << "peers";
        QTcpSocket refused;
        if (refused.setSocketDescriptor(descriptor))
            refused.abort();
        return;
    }
    auto* connection = new RpcConnection(this, true, RpcConnection::kDefaultActivityTimeout);
    qCDebug(lcXNet) << "XNet::RpcController::incomingConnection()" << connection->connectionId();
    if (!connection->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCWarning(lcXNet) << "XNet::RpcController::incomingConnection() can't set socket descriptor"
                          << connection->errorString();
        connection->detach();
        delete connection;
        return;
    }
    m_connections.insert(connection->connectionId(), connection);
    emit incoming(connection->connectionId());
}

// The id is written to connectionId and the connection is registered before connecting, so the
// caller can match later signals to it. With a timeout below 1 this returns true at once, and the
// outcome comes only through connected() or disconnected(). Otherwise it blocks for up to timeout
// ms and, on failure, closes and removes the connection before returning false.
bool RpcController::openConnection(const QHostAddress& address, quint16 port, QString& connectionId, int timeout)
{
    qCDebug(lcXNet) << "XNet::RpcController::openConnection()" << address.toString() << port;
    auto* connection = new RpcConnection(this, false, RpcConnection::kDefaultActivityTimeout);
    connectionId = connection->connectionId();
    m_connections.insert(connectionId, connection);
    connection->connectToHost(address, port, QIODevice::ReadWrite);
    if (timeout < 1)
        return true;
    if (connection->waitForConnected(timeout))
        return true;
    closeConnection(connectionId);
    return false;
}

void RpcController::connectionEstablished(RpcConnection* connection)
{
    qCDebug(lcXNet) << "XNet::RpcController::connectionEstablished()" << connection->connectionId();
    emit connected(connection->connectionId());
}

// A connected socket is only asked to close; it leaves the map later, when its disconnected signal
// reaches removeConnection. A socket in any other state is aborted and removed at once. Returns
// false only for an unknown id.
bool RpcController::closeConnection(const QString& connectionId)
{
    qCDebug(lcXNet) << "XNet::RpcController::closeConnection()" << connectionId;
    RpcConnection* connection = m_connections.value(connectionId);
    if (!connection)
        return false;
    if (connection->state() == QAbstractSocket::ConnectedState) {
        connection->disconnectFromHost();
        return true;
    }
    connection->abort();
    removeConnection(connection);
    return true;
}

void RpcController::connectionError(RpcConnection* connection)
{
    qCDebug(lcXNet) << "XNet::RpcController::connectionError()" << connection->connectionId()
                    << connection->errorString();
    emit error(connection->connectionId(), connection->errorString());
}

void RpcController::connectionActivityTimeout(RpcConnection* connection)
{
    qCDebug(lcXNet) << "XNet::RpcController::connectionActivityTimeout()" << connection->connectionId();
    closeConnection(connection->connectionId());
}

// Pending calls on this connection fail with ConnectionClosed, and each is taken out of the map
// before its receiver runs. The connection leaves the map only if the entry is this very object,
// so a repeated removal changes nothing and disconnected() is emitted at most once. deleteLater is
// used because this runs inside the connection's own slots.
void RpcController::removeConnection(RpcConnection* connection)
{
    const QString connectionId = connection->connectionId();
    qCDebug(lcXNet) << "XNet::RpcController::removeConnection()" << connectionId;
    QList<RpcPendingCall*> closed;
    for (auto it = m_pendingCalls.begin(); it != m_pendingCalls.end();) {
        if (it.value()->connectionId == connectionId) {
            closed.append(it.value());
            it = m_pendingCalls.erase(it);
        } else {
            ++it;
        }
    }
    for (RpcPendingCall* call : qAsConst(closed)) {
        call->sendError(connectionId, ConnectionClosed, QStringLiteral("Connection closed"));
        delete call;
    }
    auto it = m_connections.find(connectionId);
    if (it != m_connections.end() && it.value() == connection) {
        m_connections.erase(it);
        connection->detach();
        connection->deleteLater();
        emit disconnected(connectionId);
    }
}

// The adaptor is a child of the controller and reads the service's slots once, here. A second
// service under a name already taken is refused.
bool RpcController::addService(const QString& name, QObject* service)
{
    qCDebug(lcXNet) << "XNet::RpcController::addService()" << name;
    if (m_services.contains(name) || !service)
        return false;
    m_services.insert(name, new RpcAdaptor(service, this));
    return true;
}

bool RpcController::removeService(const QString& name)
{
    qCDebug(lcXNet) << "XNet::RpcController::removeService()" << name;
    RpcAdaptor* adaptor = m_services.take(name);
    if (!adaptor)
        return false;
    adaptor->deleteLater();
    return true;
}

void RpcController::addConnectionAuthorization(const QString& connectionId, const QString& token)
{
    if (RpcConnection* c = m_connections.value(connectionId))
        c->addAuthorization(token);
}

void RpcController::removeConnectionAuthorization(const QString& connectionId, const QString& token)
{
    if (RpcConnection* c = m_connections.value(connectionId))
        c->removeAuthorization(token);
}

QSet<QString> RpcController::connectionAuthorizations(const QString& connectionId) const
{
    const RpcConnection* c = m_connections.value(connectionId);
    return c ? c->authorizations() : QSet<QString>();
}

void RpcController::addServiceAuthorization(const QString& service, const QString& token)
{
    if (RpcAdaptor* adaptor = m_services.value(service))
        adaptor->addAuthorization(token);
}

void RpcController::removeServiceAuthorization(const QString& service, const QString& token)
{
    if (RpcAdaptor* adaptor = m_services.value(service))
        adaptor->removeAuthorization(token);
}

QString RpcController::connectionName(const QString& connectionId) const
{
    const RpcConnection* c = m_connections.value(connectionId);
    return c ? c->name() : QString();
}

void RpcController::setConnectionName(const QString& connectionId, const QString& name)
{
    if (RpcConnection* c = m_connections.value(connectionId))
        c->setName(name);
}

QString RpcController::connectionIdByName(const QString& name) const
{
    for (auto it = m_connections.constBegin(); it != m_connections.constEnd(); ++it) {
        if (it.value()->name() == name)
            return it.key();
    }
    return QString();
}

QHostAddress RpcController::peerAddress(const QString& connectionId) const
{
    const RpcConnection* c = m_connections.value(connectionId);
    return c ? c->peerAddress() : QHostAddress();
}

bool RpcController::send(const QString& connectionId, const QAny& message)
{
    RpcConnection* c = m_connections.value(connectionId);
    return c && c->sendMessage(message);
}

// Nothing between the send and the insert runs the event loop, so no answer can be processed
// before the call is recorded. A negative timeout takes m_defaultTimeout, and 0 never expires, so
// such a call ends only with an answer or with its connection closing.
bool RpcController::sendCall(const QString& connectionId, const QString& method, QAny params, QObject* receiver,
                             const char* member, int timeout)
{
    RpcConnection* c = m_connections.value(connectionId);
    if (!c || m_destroying)
        return false;
    const QString callId = IdGenerator::callIds().generate();
    QAny message = newMessage();
    message[kMethod] = QAny(method);
    message[kParams] = params;
    message[kId] = QAny(callId);
    if (!c->sendMessage(message))
        return false;
    if (timeout < 0)
        timeout = m_defaultTimeout;
    m_pendingCalls.insert(callId, new RpcPendingCall(connectionId, callId, receiver,
                                                     QString::fromLatin1(member ? member : ""), timeout));
    return true;
}

bool RpcController::sendResult(const QString& connectionId, const QString& id, QAny result)
{
    QAny message = newMessage();
    message[kResult] = result;
    message[kId] = QAny(id);
    return send(connectionId, message);
}

bool RpcController::sendError(const QString& connectionId, const QString& id, int code, const QString& text)
{
    qCDebug(lcXNet) << "XNet::RpcController::sendError()" << connectionId << id << code << text;
    QAny error(QAny::Hash);
    error[kCode] = QAny(static_cast<qint64>(code));
    error[kMessage] = QAny(text);
    QAny message = newMessage();
    message[kError] = error;
    message[kId] = QAny(id);
    return send(connectionId, message);
}

// A ping carries only its id and no method, and the peer's processMessage answers it before any
// other check.
bool RpcController::sendPing(RpcConnection* connection)
{
    QAny message = newMessage();
    message[kId] = QAny(kPing);
    return connection->sendMessage(message);
}

bool RpcController::sendPong(const QString& connectionId, QAny)
{
    QAny message = newMessage();
    message[kId] = QAny(kPong);
    return send(connectionId, message);
}

bool RpcController::processPong(const QString&, QAny)
{
    return true;
}

// Returns false, after which the connection is dropped, for anything other than a hash with a
// matching version and an id that is null, an integer or a string. The rest is dispatched in this
// order: ping, pong, a call with a string method (a notification when the id is null), a result,
// then an error.
bool RpcController::processMessage(const QString& connectionId, QAny message)
{
    qCDebug(lcXNet) << "XNet::RpcController::processMessage()" << connectionId << message;
    if (message.type() != QAny::Hash)
        return false;
    const QHash<QString, QAny>* members = message.toHash();
    const auto version = members->constFind(kXnetrpc);
    const auto idIt = members->constFind(kId);
    if (version == members->constEnd() || idIt == members->constEnd())
        return false;
    if (version->toString() != kVersion)
        return false;
    const QAny id = *idIt;
    if (id.type() != QAny::Null && id.type() != QAny::Integer && id.type() != QAny::String)
        return false;
    const QString idText = id.toString();
    if (idText == kPing)
        return sendPong(connectionId, message);
    if (idText == kPong)
        return processPong(connectionId, message);
    const auto method = members->constFind(kMethod);
    if (method != members->constEnd() && method->type() == QAny::String) {
        const auto params = members->constFind(kParams);
        const QAny paramValue = params == members->constEnd() ? QAny() : *params;
        if (id.type() == QAny::Null)
            return processNotification(connectionId, method->toString(), paramValue);
        return processCall(connectionId, idText, method->toString(), paramValue);
    }
    const auto result = members->constFind(kResult);
    if (result != members->constEnd())
        return processResponse(connectionId, idText, *result);
    const auto error = members->constFind(kError);
    if (error != members->constEnd() && error->type() == QAny::Hash)
        return processError(connectionId, idText, *error);
    return false;
}

// The method name splits at its first dot, so adminterminal.login means service adminterminal and
// method login. A missing service or token is answered with an error message, and the call still
// counts as accepted, so the connection stays open.
bool RpcController::processCall(const QString& connectionId, const QString& id, const QString& method, QAny params)
{
    qCDebug(lcXNet) << "XNet::RpcController::processCall()" << connectionId << id << method;
    RpcConnection* c = m_connections.value(connectionId);
    if (!c)
        return false;
    const int dot = method.indexOf(QLatin1Char('.'));
    RpcAdaptor* adaptor = dot < 0 ? nullptr : m_services.value(method.left(dot));
    if (!adaptor)
        return sendError(connectionId, id, NoSuchService, QStringLiteral("No such service"));
    if (!adaptor->isAuthorized(c->authorizations()))
        return sendError(connectionId, id, NotAuthorized, QStringLiteral("Not authorized"));
    QAny reply = adaptor->invokeMethod(connectionId, id, method.mid(dot + 1), params);
    if (reply.type() == QAny::Null) {
        qCDebug(lcXNet) << "XNet::RpcController::processCall() in background";
        return true;
    }
    reply[kXnetrpc] = QAny(kVersion);
    reply[kId] = QAny(id);
    qCDebug(lcXNet) << "XNet::RpcController::processCall() success" << reply;
    return send(connectionId, reply);
}

// Notifications get no answer in any case. A method without a dot, an unknown service or a missing
// token is dropped silently, and the message still counts as accepted.
bool RpcController::processNotification(const QString& connectionId, const QString& method, QAny params)
{
    qCDebug(lcXNet) << "XNet::RpcController::processNotification()" << connectionId << method;
    RpcConnection* c = m_connections.value(connectionId);
    if (!c)
        return false;
    const int dot = method.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return true;
    RpcAdaptor* adaptor = m_services.value(method.left(dot));
    if (!adaptor || !adaptor->isAuthorized(c->authorizations()))
        return true;
    adaptor->invokeMethod(connectionId, QString(), method.mid(dot + 1), params);
    return true;
}

RpcPendingCall* RpcController::takePendingCall(const QString& connectionId, const QString& id)
{
    auto it = m_pendingCalls.find(id);
    if (it == m_pendingCalls.end())
        return nullptr;
    // An answer counts only on the connection its call went out on.
    if (it.value()->connectionId != connectionId) {
        qCWarning(lcXNet) << "XNet::RpcController: answer for call" << id << "came on" << connectionId
                          << "instead of" << it.value()->connectionId << "- ignored";
        return nullptr;
    }
    RpcPendingCall* call = it.value();
    m_pendingCalls.erase(it);
    return call;
}

// An answer with no pending call, such as one that arrives after its call timed out, is ignored
// without closing the connection.
bool RpcController::processResponse(const QString& connectionId, const QString& id, QAny result)
{
    qCDebug(lcXNet) << "XNet::RpcController::processResponse()" << connectionId << id;
    RpcPendingCall* call = takePendingCall(connectionId, id);
    if (!call) {
        qCDebug(lcXNet) << "XNet::RpcController::processResponse() no pending call with id" << id;
        return true;
    }
    call->sendResponse(connectionId, result);
    delete call;
    return true;
}

// The error is rewrapped as {error: ...}, so the receiver gets the makeError shape. An error
// without an integer code rejects the message.
bool RpcController::processError(const QString& connectionId, const QString& id, QAny error)
{
    qCDebug(lcXNet) << "XNet::RpcController::processError()" << connectionId << id;
    if (error.type() != QAny::Hash || error.value(kCode).type() != QAny::Integer)
        return false;
    RpcPendingCall* call = takePendingCall(connectionId, id);
    if (!call)
        return true;
    QAny value(QAny::Hash);
    value[kError] = error;
    call->sendResponse(connectionId, value);
    delete call;
    return true;
}

// Expired calls are taken out first and notified afterwards, so receivers never meet them in the
// map. Example: a call with timeout 5000 that is 5050 ms old at a sweep gets a Timeout error,
// while a timeout of 0 never expires.
void RpcController::timeoutPendingCalls()
{
    QList<RpcPendingCall*> expired;
    for (auto it = m_pendingCalls.begin(); it != m_pendingCalls.end();) {
        RpcPendingCall* call = it.value();
        if (call->timeout > 0 && call->started.elapsed() > call->timeout) {
            expired.append(call);
            it = m_pendingCalls.erase(it);
        } else {
            ++it;
        }
    }
    for (RpcPendingCall* call : qAsConst(expired)) {
        qCDebug(lcXNet) << "XNet::RpcController::timeoutPendingCalls()" << call->connectionId << call->callId;
        call->sendError(call->connectionId, Timeout, QStringLiteral("Timeout"));
        delete call;
    }
}

// Only incoming connections are pinged. Outgoing ones stay active through the pings their peer
// sends, because each received message rearms the activity timer.
void RpcController::pingRemoteConnections()
{
    const QList<RpcConnection*> connections = m_connections.values();
    for (RpcConnection* c : connections) {
        // An earlier ping's failure may have removed a later connection.
        if (c->isIncoming() && m_connections.value(c->connectionId()) == c)
            sendPing(c);
    }
}

// ---------------------------------------------------------------------------

RpcCall::RpcCall(RpcController* controller)
    : QObject(nullptr), m_controller(controller), m_eventLoop(nullptr), m_done(false)
{
}

RpcCall::~RpcCall() = default;

// Blocks in a nested event loop, with user input excluded, until onResponse delivers an answer, an
// error, a timeout or a connection-closed value. An exit(0) from elsewhere before the answer just
// restarts the loop. A second call on the same object while one waits returns null at once, as
// does a loop ended with a nonzero code.
QAny RpcCall::call(const QString& connectionId, const QString& method, QAny params, int timeout)
{
    if (m_eventLoop) {
        qCWarning(lcXNet) << "XNet:RpcCall::call(): Recursive call detected";
        return QAny();
    }
    m_result = QAny();
    m_done = false;
    if (!m_controller || !m_controller->sendCall(connectionId, method, params, this, "onResponse", timeout))
        return RpcController::makeError(ConnectionError, QStringLiteral("Connection error"));
    QEventLoop loop;
    m_eventLoop = &loop;
    while (!m_done) {
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) != 0) {
            m_eventLoop = nullptr;
            return QAny();
        }
    }
    m_eventLoop = nullptr;
    return m_result;
}

// member must be a SLOT() string, from which the bare name is cut: SLOT(onDone(QString,QAny))
// becomes onDone. When the call cannot be sent, the receiver's slot is called directly, before
// this returns, with a ConnectionError value.
void RpcCall::call(const QString& connectionId, const QString& method, QAny params, QObject* receiver,
                   const char* member, int timeout)
{
    QByteArray slotName;
    if (member && member[0] == '1') {
        const QByteArray normalized = QMetaObject::normalizedSignature(member + 1);
        const int open = normalized.indexOf('(');
        slotName = open < 0 ? normalized : normalized.left(open);
    } else {
        qCWarning(lcXNet) << "XNet::RpcCall::call() receiver member should be a SLOT" << member;
    }
    if (m_controller &&
        m_controller->sendCall(connectionId, method, params, receiver, slotName.constData(), timeout))
        return;
    if (receiver && !slotName.isEmpty())
        QMetaObject::invokeMethod(receiver, slotName.constData(), Qt::DirectConnection, Q_ARG(QString, connectionId),
                                  Q_ARG(QAny, RpcController::makeError(ConnectionError,
                                                                       QStringLiteral("Connection error"))));
}

// Stores the answer and ends the waiting loop with code 0, the only exit code that call() treats
// as an answer.
void RpcCall::onResponse(QString, QAny result)
{
    m_result = result;
    m_done = true;
    if (m_eventLoop)
        m_eventLoop->exit(0);
}

}  // namespace XNet
