/*
 * Gathers the client's network facts at start-up and runs the local field-service commands.
 * networkData picks the own IPv4 address from an override or from the platform and stores it in a
 * file-wide variable, which localServerAddress later returns. It looks up the matching interface's
 * hardware address and netmask only for trace output. probeTcp makes a blocking connect with a
 * time limit and closes it again. The service commands come from the settings file or the platform
 * default and run with a fixed 30-second wait.
 */
#include "client/serverprobe.h"

#include <QByteArray>
#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QSettings>
#include <QStringList>
#include <QTcpSocket>
#include <QVariant>

#include "platform/OwnAddress.h"
#include "platform/Paths.h"
#include "platform/ServiceCommand.h"

namespace {

const char kSettingsFile[] = "Korva3TerClient.ini";
const char kFieldServiceUnit[] = "korva3srvter";
constexpr int kServiceCommandWaitMs = 30000;

// Set only by networkData and read by localServerAddress. A later search that finds nothing leaves
// the last good value in place.
QString ownAddress;

// An ini value with a comma reads as a list: take it back as one text.
QString settingText(const QString& key)
{
    QSettings settings(Platform::SettingsFile(QLatin1String(kSettingsFile)), QSettings::IniFormat);
    const QVariant value = settings.value(key);
    // QSettings splits an unquoted comma value into a list. Joining with ", " gives it back as one
    // text, so "a,b" comes back as "a, b".
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(", ");
    return value.toString();
}

// A dotted IPv4 address from the environment, else from the settings, or "".
QString ownAddressOverride()
{
    const QString candidates[] = {QString::fromLatin1(qgetenv("KORVA_OWN_ADDRESS")).trimmed(),
                                  settingText("NETWORK/OWNADDRESS").trimmed()};
    // The environment is tried first, then the settings. The first non-empty candidate that parses
    // as IPv4 wins; a bad value is only warned about, and the next candidate is tried.
    for (const QString& text : candidates) {
        if (text.isEmpty())
            continue;
        QHostAddress address;
        if (address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
        qWarning() << "networkData: own address override is no IPv4 address, ignored:" << text;
    }
    return QString();
}

}  // namespace

QString networkData()
{
    const QString hostName = QHostInfo::localHostName();
    QString found = ownAddressOverride();
    if (found.isEmpty())
        found = QString::fromStdString(Platform::OwnIPv4Address());
    // An empty result leaves ownAddress unchanged.
    if (!found.isEmpty())
        ownAddress = found;

    QString mac, netmask;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            // Compares the text form of each address. When several entries match, the last one
            // seen wins; when none match, mac and netmask stay empty in the trace.
            if (entry.ip().toString() == ownAddress) {
                mac = networkInterface.hardwareAddress();
                netmask = entry.netmask().toString();
            }
        }
    }
    qDebug() << "Localhost name: " << hostName;
    qDebug() << "IP = " << ownAddress;
    qDebug() << "MAC = " << mac;
    qDebug() << "Netmask = " << netmask;
    return ownAddress;
}

QString localServerAddress()
{
    return ownAddress;
}

bool probeTcp(const QString& host, quint16 port, int ms)
{
    if (host.isEmpty())
        return false;
    QTcpSocket socket;
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // A negative wait would mean no limit at all.
    if (!socket.waitForConnected(ms > 0 ? ms : 0)) {
        // abort drops a pending connection attempt at once, rather than waiting for a graceful
        // close.
        socket.abort();
        return false;
    }
    socket.disconnectFromHost();
    return true;
}

bool probeTcp500(const QString& host, quint16 port)
{
    return probeTcp(host, port, 500);
}

QString fieldServiceCommand(bool start)
{
    QSettings settings(Platform::SettingsFile(QLatin1String(kSettingsFile)), QSettings::IniFormat);
    const QString key = start ? "FIELDSERVICE/START" : "FIELDSERVICE/STOP";
    // The platform default is used only when the key is absent. A key that is present but empty
    // gives an empty command.
    if (!settings.contains(key))
        return QString::fromStdString(Platform::DefaultServiceCommand(kFieldServiceUnit, start));
    return settingText(key);
}

void startFieldService(QString* why)
{
    const QString command = fieldServiceCommand(true);
    // Without why, both the output and the exit code of the command are ignored.
    if (!why) {
        Platform::RunServiceCommand(command.toStdString(), kServiceCommandWaitMs);
        return;
    }
    std::string errorOutput;
    const int code = Platform::RunServiceCommand(command.toStdString(), kServiceCommandWaitMs, &errorOutput);
    *why = QString::fromLocal8Bit(errorOutput.data(), static_cast<int>(errorOutput.size())).trimmed();
    // A negative code is reported as a command that did not finish, naming the 30 s wait. A
    // positive code gives "<command>: izhodna koda <code>". Either text is appended after any
    // error output, on a new line.
    if (code != 0) {
        const QString end = code < 0 ? QStringLiteral("%1: ukaz ni končal (ni ga mogoče zagnati, ustavljen ali "
                                                      "prekinjen po %2 s)")
                                           .arg(command)
                                           .arg(kServiceCommandWaitMs / 1000)
                                     : QStringLiteral("%1: izhodna koda %2").arg(command).arg(code);
        *why = why->isEmpty() ? end : *why + QLatin1Char('\n') + end;
    }
}

void stopFieldService()
{
    Platform::RunServiceCommand(fieldServiceCommand(false).toStdString(), kServiceCommandWaitMs);
}
