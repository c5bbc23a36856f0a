// ServicesStarter runs the centre stack on a thread of its own: one XNet
// controller with the log service "logger", a listening server for XNet peers
// and the connection to the centre server.
#ifndef KORVA_CENTER_SERVICESSTARTER_H
#define KORVA_CENTER_SERVICESSTARTER_H

#include <QHostAddress>
#include <QObject>
#include <QThread>

namespace XNet {
class RpcController;
}
class CLogger;
class ServerConnection;

struct CenterSettings
{
    QHostAddress centerAddress = QHostAddress(QStringLiteral("192.168.0.57"));
    quint16 centerPort = 3500;
    quint16 listenPort = 3500;
    int maxPeers = 64;

    // The defaults above, each overridden by its environment variable when
    // that holds a valid value: KORVA_CENTER_ADDRESS, KORVA_CENTER_PORT,
    // KORVA_CENTER_LISTEN_PORT, KORVA_CENTER_MAX_PEERS.
    static CenterSettings fromEnvironment();
};

class ServicesStarter : public QObject
{
    Q_OBJECT
public:
    explicit ServicesStarter(const CenterSettings& settings = CenterSettings::fromEnvironment());
    ~ServicesStarter() override;

public slots:
    void start();
    // May be called from any thread; the worker thread is quit and, unless
    // stop runs on it, joined before stop returns.
    void stop();

private:
    void teardown();

    CenterSettings m_settings;
    QThread m_thread;
    bool m_started;
};

// Creates the starter with the settings (from the environment when none are
// given) and starts it; a second call while one runs does nothing.
void CreateServicesStarter();
void CreateServicesStarter(const CenterSettings& settings);
XNet::RpcController* GetRpcController();
CLogger* GetCenterLogger();
ServerConnection* GetCenterServerConnection();
ServicesStarter* GetServicesStarter();
int GetTerminalId();
QHostAddress GetCenterServerAddress();
quint16 GetCenterServerPort();

#endif  // KORVA_CENTER_SERVICESSTARTER_H
