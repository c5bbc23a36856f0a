// ServerConnection keeps one XNet connection to the centre server open and
// logged in, trying again every second while it is not.
#ifndef KORVA_CENTER_SERVERCONNECTION_H
#define KORVA_CENTER_SERVERCONNECTION_H

#include <QHostAddress>
#include <QObject>
#include <QString>

#include "center/qany.h"

namespace XNet {
class RpcController;
}

class ServerConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReconnectPeriod = 1000;
    static constexpr int kLoginTimeout = 5000;
    static constexpr int kServerNotConnected = 4100;

    // Uses GetRpcController() and the centre server's address and port.
    explicit ServerConnection(QObject* parent = nullptr);
    ServerConnection(XNet::RpcController* controller, const QHostAddress& address, quint16 port,
                     QObject* parent = nullptr);

    bool isConnected() const { return !m_connectionId.isEmpty(); }
    QString connectionId() const { return m_connectionId; }
    QAny call(const QString& method, QAny params, int timeout);
    void callAsync(const QString& method, QAny params, QObject* receiver, const char* member, int timeout);
    // Closes the logged-in connection; the usual reconnect follows.
    bool disconnectFromServer();

signals:
    void connected();
    void disconnected();
    void loginError(QAny error);

private slots:
    void onConnected(QString connectionId);
    void onDisconnected(QString connectionId);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void startReconnectTimer();

    XNet::RpcController* m_controller;
    QHostAddress m_address;
    quint16 m_port;
    int m_reconnectTimerId;
    QString m_connectionId;
    // The connection being opened or logged in; one at a time.
    QString m_attemptId;
};

#endif  // KORVA_CENTER_SERVERCONNECTION_H
