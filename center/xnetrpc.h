// XNet: a JSON-RPC-like protocol over Qt TCP sockets. Every message is one
// JSON object with the member "xnetrpc": "1.0"; messages follow each other on
// the stream without separator. One RpcController owns the listening server,
// every connection, the registered services and the calls that wait for an
// answer; everything runs on the controller's thread.
#ifndef KORVA_CENTER_XNETRPC_H
#define KORVA_CENTER_XNETRPC_H

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include "center/jsonparser.h"
#include "center/qany.h"

class QEventLoop;
class QTimer;

namespace XNet {

class RpcController;

// Error codes of the protocol; the messages go with them on the wire.
enum ErrorCode {
    NoSuchService = 10100,
    NoSuchMethod = 10110,
    RemoteInvokeError = 10120,
    NotAuthorized = 10200,
    ConnectionError = 10300,
    ConnectionClosed = 10310,
    Timeout = 10400
};

// A process-wide sequence of ids: "1", "2", ... Safe to use from any thread.
class IdGenerator
{
public:
    explicit IdGenerator(const QString& pattern = QStringLiteral("%1"));
    QString generate();
    // Tests set the counter to see it wrap.
    void setNext(quint64 next);

    static IdGenerator& connectionIds();
    static IdGenerator& callIds();

private:
    QString m_pattern;
    quint64 m_next;
    QMutex m_mutex;
};

// {"error": {"code": .., "message": ..}} with exactly these members.
bool isErrorValue(QAny value);

// Cuts a byte stream into top-level JSON values. Bytes are handed over in
// slices of any size; a value is taken as soon as its last byte has come.
class MessageReader
{
public:
    enum Status { NeedMore, Message, Invalid };

    // A message may not grow beyond this many bytes; a peer that sends more
    // loses its connection rather than the process its memory.
    static constexpr int kMaxMessageBytes = 1024000;

    MessageReader();

    // Consumes bytes from data (advancing data and length) until one message
    // is complete (Message, the value in message), the slice is used up
    // (NeedMore), or the bytes cannot be a message (Invalid, reason set;
    // the reader is then reset). An integer "id" member of an object comes out
    // as a string of its text exactly as it arrived, whatever its size.
    Status next(const char*& data, int& length, QAny& message);
    QString reason() const { return m_reason; }
    void reset();

private:
    Status invalid(const char* why);
    Status take(QAny& message);

    Json::Parser m_parser;
    int m_bytes;  // bytes of the current message so far
    // A light scan that finds where the current top-level object or array
    // ends, so that the parser gets whole runs of bytes instead of one byte
    // per call. The parser stays the judge of every byte.
    int m_depth;
    bool m_inString;
    bool m_escape;
    int m_comment;  // 0 none, 1 after '/', 2 inside, 3 after '*' inside
    bool m_started;
    QString m_reason;
};

// One TCP connection: turns the incoming bytes into messages for its
// controller and buffers outgoing text until the socket takes it.
class RpcConnection : public QTcpSocket
{
    Q_OBJECT
public:
    static constexpr int kDefaultActivityTimeout = 300000;

    RpcConnection(RpcController* controller, bool incoming, int activityTimeout);
    ~RpcConnection() override;

    bool sendMessage(QAny message);
    qint64 flushWriteBuffer();

    QString connectionId() const { return m_connectionId; }
    bool isIncoming() const { return m_incoming; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QSet<QString> authorizations() const { return m_authorizations; }
    void addAuthorization(const QString& token) { m_authorizations.insert(token); }
    void removeAuthorization(const QString& token) { m_authorizations.remove(token); }

    // Called by the controller when it lets the connection go: from then on
    // the connection tells it nothing more.
    void detach();

private slots:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError socketError);
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onActivityTimeout();

private:
    void invalidInput(const QString& why);
    void restartActivityTimer();

    RpcController* m_controller;
    bool m_incoming;
    QString m_connectionId;
    QString m_name;
    MessageReader m_reader;
    QSet<QString> m_authorizations;
    QByteArray m_writeBuffer;
    int m_activityTimeout;
    QTimer* m_activityTimer;
    // Bytes read from the socket and not yet given to the reader; a member,
    // so that a nested event loop started by a service goes on where the
    // outer pass stopped and messages keep their order.
    QByteArray m_input;
    int m_inputPos;
    bool m_closing;
};

class RpcServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit RpcServer(RpcController* controller);
    ~RpcServer() override;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    RpcController* m_controller;
};

// The controller's record of one call that waits for its answer.
class RpcPendingCall
{
public:
    RpcPendingCall(const QString& connectionId, const QString& callId, QObject* receiver, const QString& member,
                   int timeout);

    bool sendResponse(const QString& connectionId, QAny result);
    bool sendError(const QString& connectionId, int code, const QString& message);

    QString connectionId;
    QString callId;
    QElapsedTimer started;
    // Guarded: an answer for a receiver that is gone is dropped.
    QPointer<QObject> receiver;
    QString member;
    int timeout;
};

// Wraps a service object: its public slots "QAny name(QString, QAny)" answer at
// once, its public slots "void name(QString, QString, QAny)" answer later.
class RpcAdaptor : public QObject
{
public:
    RpcAdaptor(QObject* service, QObject* parent);
    ~RpcAdaptor() override;

    void registerMethods();
    QAny invokeMethod(const QString& connectionId, const QString& id, const QString& method, QAny params);

    bool isAuthorized(const QSet<QString>& tokens) const;
    void addAuthorization(const QString& token) { m_requiredTokens.insert(token); }
    void removeAuthorization(const QString& token) { m_requiredTokens.remove(token); }
    QObject* service() const { return m_service; }

private:
    QPointer<QObject> m_service;
    QHash<QString, QMetaMethod> m_resultMethods;
    QHash<QString, QMetaMethod> m_backgroundMethods;
    QSet<QString> m_requiredTokens;
};

class RpcController : public QObject
{
    Q_OBJECT
public:
    // Calls made with a negative time-out wait this long unless
    // setDefaultTimeout says otherwise.
    static constexpr int kDefaultCallTimeout = 30000;
    // Peers the listening server holds at once; more are refused.
    static constexpr int kDefaultMaxIncoming = 64;

    explicit RpcController(QObject* parent = nullptr);
    ~RpcController() override;

    static QAny makeError(int code, const QString& message);

    bool startServer(const QHostAddress& address, quint16 port);
    bool startServer(quint16 port);
    void stopServer();
    // The port the server listens on; 0 when it does not.
    quint16 serverPort() const;
    int maxIncoming() const { return m_maxIncoming; }
    void setMaxIncoming(int count) { m_maxIncoming = count; }

    bool openConnection(const QHostAddress& address, quint16 port, QString& connectionId, int timeout);
    bool closeConnection(const QString& connectionId);

    bool addService(const QString& name, QObject* service);
    bool removeService(const QString& name);
    RpcAdaptor* service(const QString& name) const { return m_services.value(name); }

    void addConnectionAuthorization(const QString& connectionId, const QString& token);
    void removeConnectionAuthorization(const QString& connectionId, const QString& token);
    QSet<QString> connectionAuthorizations(const QString& connectionId) const;
    void addServiceAuthorization(const QString& service, const QString& token);
    void removeServiceAuthorization(const QString& service, const QString& token);

    int defaultTimeout() const { return m_defaultTimeout; }
    void setDefaultTimeout(int timeout) { m_defaultTimeout = timeout; }
    RpcConnection* connection(const QString& connectionId) const { return m_connections.value(connectionId); }
    QString connectionName(const QString& connectionId) const;
    void setConnectionName(const QString& connectionId, const QString& name);
    QString connectionIdByName(const QString& name) const;
    QHostAddress peerAddress(const QString& connectionId) const;

    bool sendCall(const QString& connectionId, const QString& method, QAny params, QObject* receiver,
                  const char* member, int timeout);
    bool sendResult(const QString& connectionId, const QString& id, QAny result);
    bool sendError(const QString& connectionId, const QString& id, int code, const QString& message);
    bool sendPing(RpcConnection* connection);
    bool sendPong(const QString& connectionId, QAny ping);

    bool processMessage(const QString& connectionId, QAny message);
    bool processCall(const QString& connectionId, const QString& id, const QString& method, QAny params);
    bool processNotification(const QString& connectionId, const QString& method, QAny params);
    bool processResponse(const QString& connectionId, const QString& id, QAny result);
    bool processError(const QString& connectionId, const QString& id, QAny error);
    bool processPong(const QString& connectionId, QAny pong);

    void incomingConnection(qintptr descriptor);
    void connectionEstablished(RpcConnection* connection);
    void connectionError(RpcConnection* connection);
    void removeConnection(RpcConnection* connection);
    void connectionActivityTimeout(RpcConnection* connection);

signals:
    void incoming(QString connectionId);
    void connected(QString connectionId);
    void disconnected(QString connectionId);
    void error(QString connectionId, QString error);

protected slots:
    void timeoutPendingCalls();
    void pingRemoteConnections();

private:
    // Takes the call out of the table when it was sent on that connection.
    RpcPendingCall* takePendingCall(const QString& connectionId, const QString& id);
    bool send(const QString& connectionId, const QAny& message);

    RpcServer* m_server;
    int m_defaultTimeout;
    int m_maxIncoming;
    QTimer* m_pendingTimer;
    QTimer* m_pingTimer;
    QHash<QString, RpcConnection*> m_connections;
    QHash<QString, RpcAdaptor*> m_services;
    QHash<QString, RpcPendingCall*> m_pendingCalls;
    bool m_destroying;
};

// Makes calls through a controller: synchronously in a nested event loop, or
// asynchronously with the answer going to a receiver's slot.
class RpcCall : public QObject
{
    Q_OBJECT
public:
    explicit RpcCall(RpcController* controller);
    ~RpcCall() override;

    QAny call(const QString& connectionId, const QString& method, QAny params, int timeout);
    void call(const QString& connectionId, const QString& method, QAny params, QObject* receiver, const char* member,
              int timeout);

protected slots:
    void onResponse(QString connectionId, QAny result);

private:
    RpcController* m_controller;
    QEventLoop* m_eventLoop;
    bool m_done;
    QAny m_result;
};

}  // namespace XNet

#endif  // KORVA_CENTER_XNETRPC_H
