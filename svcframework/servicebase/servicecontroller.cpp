/*
 * Drives an installed service through systemd and the service's own control socket.
 * ServiceController checks and changes the unit with systemctl and reads its unit file. Pause,
 * continue, interrogate and custom codes go to the running service over a socket named from the
 * service name. ServiceControllerData derives every name and path from that name cut at its first
 * U+0000, and holds the error sentence that uninstall() and stop() set. ServiceBaseData::install
 * writes the unit for the running executable, reloads the manager and enables the unit for
 * automatic startup, taking the unit away again if a manager step fails.
 */
#include "svcframework/servicebase/servicecontroller.h"

#include <thread>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>

#include "platform/Codec.h"
#include "platform/Service.h"
#include "platform/ServiceControlSocket.h"
#include "platform/ServiceUnit.h"
#include "platform/Systemctl.h"
#include "svcframework/servicebase/servicebase_p.h"

class ServiceControllerData {
public:
    ServiceControllerData(ServiceController* owner, const QString& name) : owner(owner), name(name) {}

    // The name as the service manager takes it: up to the first U+0000.
    std::string managerName() const {
        // indexOf gives -1 when there is no U+0000, and the whole name is used; "svc" followed by
        // U+0000 and "x" gives "svc".
        int end = name.indexOf(QChar(0));
        return (end < 0 ? name : name.left(end)).toUtf8().toStdString();
    }
    // An empty unit name marks a name the platform will not turn into a unit; isInstalled() and
    // isRunning() then report false without touching the file system or systemctl.
    std::string unitName() const { return Platform::ServiceUnitName(managerName()); }
    std::string unitPath() const { return Platform::ServiceUnitFolder() + "/" + unitName(); }
    std::string socketPath() const { return Platform::ServiceControlSocketPath(managerName()); }

    // One request per call to the service's socket. The reply is copied into status only when the
    // request succeeded, and the error code it returns is dropped.
    bool control(uint32_t code, Platform::ServiceStatus* status = nullptr) const {
        Platform::ServiceStatus s;
        uint32_t error = 0;
        bool ok = Platform::SendControlRequest(socketPath(), code, &s, &error);
        if (ok && status)
            *status = s;
        return ok;
    }

    // Interrogated over the control socket: false when it does not answer.
    bool refusesStop() const {
        // A service that does not answer counts as accepting stop, so stop() and uninstall() then
        // go on to systemctl stop.
        Platform::ServiceStatus status;
        return control(Platform::ServiceControlInterrogate, &status) &&
               !(status.controlsAccepted & Platform::ServiceAcceptStop);
    }

    ServiceController* owner;
    QString name;
    QString error;
};

ServiceController::ServiceController(const QString& name) : d(new ServiceControllerData(this, name)) {}

ServiceController::~ServiceController() { delete d; }

QString ServiceController::serviceName() const { return d->name; }

bool ServiceController::isInstalled() const {
    return !d->unitName().empty() && QFile::exists(QFile::decodeName(QByteArray::fromStdString(d->unitPath())));
}

bool ServiceController::isRunning() const {
    if (d->unitName().empty())
        return false;
    std::string out;
    Platform::RunSystemctl({"is-active", d->unitName()}, &out);
    // Only the printed state is used, not the exit code of is-active; trimming drops the trailing
    // newline.
    QString state = QString::fromStdString(out).trimmed();
    // As on Windows, every state but stopped counts: starting, stopping, reloading.
    return state == QLatin1String("active") || state == QLatin1String("activating") ||
           state == QLatin1String("deactivating") || state == QLatin1String("reloading");
}

QString ServiceController::serviceFilePath() const {
    Platform::ServiceUnit unit;
    // Empty when the unit is missing or unreadable; execPath is the program the unit file starts.
    if (!isInstalled() || !Platform::ReadServiceUnit(d->unitPath(), &unit))
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(unit.execPath));
}

QString ServiceController::serviceDescription() const {
    Platform::ServiceUnit unit;
    if (!isInstalled() || !Platform::ReadServiceUnit(d->unitPath(), &unit))
        return QString();
    return QString::fromUtf8(unit.description.c_str());
}

ServiceController::StartupType ServiceController::startupType() const {
    if (!isInstalled())
        return Manual;
    // With --quiet only the exit code is left: 0 means enabled and gives Automatic, any other code
    // gives Manual.
    return Platform::RunSystemctl({"is-enabled", "--quiet", d->unitName()}) == 0 ? Automatic : Manual;
}

// The order matters: stop, then disable, then remove the file, then reload. Each failing step
// returns at once with its sentence in errorString().
bool ServiceController::uninstall() {
    d->error.clear();
    if (!isInstalled()) {
        d->error = QStringLiteral("The service is not installed.");
        return false;
    }
    // Never a running service left without a unit: nothing could reach or stop
    // it any more. One that does not accept stop keeps its unit until it ends.
    if (isRunning()) {
        if (d->refusesStop()) {
            d->error = QStringLiteral("The service is running and does not accept stop; "
                                      "it can be uninstalled once it has ended.");
            return false;
        }
        if (Platform::RunSystemctl({"stop", d->unitName()}) != 0) {
            d->error = QStringLiteral("The service manager could not stop the service.");
            return false;
        }
    }
    if (Platform::RunSystemctl({"disable", "--quiet", d->unitName()}) != 0) {
        d->error = QStringLiteral("The service manager could not disable the service.");
        return false;
    }
    if (!QFile::remove(QFile::decodeName(QByteArray::fromStdString(d->unitPath())))) {
        d->error = QStringLiteral("The unit file could not be removed.");
        return false;
    }
    // The result of this reload is not checked, since the unit file is already gone.
    Platform::RunSystemctl({"daemon-reload"});
    return true;
}

bool ServiceController::start(const QStringList& /*arguments*/) {
    // systemd starts a service only as its unit says: no arguments reach it.
    if (!isInstalled())
        return false;
    return Platform::RunSystemctl({"start", d->unitName()}) == 0;
}

bool ServiceController::start() { return start(QStringList()); }

bool ServiceController::stop() {
    d->error.clear();
    if (!isInstalled()) {
        d->error = QStringLiteral("The service is not installed.");
    } else if (!isRunning()) {
        d->error = QStringLiteral("The service is not running.");
    } else if (d->refusesStop()) {
        d->error = QStringLiteral("The service does not accept stop.");
    } else if (Platform::RunSystemctl({"stop", d->unitName()}) != 0) {
        d->error = QStringLiteral("The service manager could not stop the service.");
    } else {
        // Up to 11 checks, with a 200 ms sleep after each but the last, so about 2 s after
        // systemctl stop returns before giving up.
        for (int poll = 0; poll <= 10; ++poll) {
            if (!isRunning())
                return true;
            if (poll < 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        d->error = QStringLiteral("The service did not stop in time.");
    }
    // Every failing branch above reaches this warning with its sentence already set.
    qWarning("stopping (%s)", qPrintable(d->error));
    return false;
}

bool ServiceController::pause() { return d->control(Platform::ServiceControlPause); }

bool ServiceController::resume() { return d->control(Platform::ServiceControlContinue); }

bool ServiceController::sendCommand(int code) {
    // Only codes 0 to 127: the cast to uint turns a negative code into a large value, so it fails
    // too. Code 5 goes out as control 133, which the service's control handler hands on as
    // processCommand(5).
    if (uint(code) > 127 || !isRunning())
        return false;
    return d->control(128 + uint32_t(code));
}

QString ServiceController::errorString() const { return d->error; }

bool ServiceController::install(const QString& serviceFilePath, const QString& account, const QString& password) {
    QProcess process;
    process.start(serviceFilePath, QStringList() << QStringLiteral("-i") << account << QStringLiteral("-"));
    // Both waits have no time limit; success needs a normal exit with code 0.
    if (!process.waitForStarted(-1))
        return false;
    // The program reads it back in the same code page.
    process.write(Platform::LocalCodec()->fromUnicode(password) + "\n");
    // Closing the write channel ends the program's input after the one line.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ServiceBaseData::install(const QString& account, const QString& /*password*/) {
    // A systemd service runs as a local user and needs no password: it is taken
    // (from standard input where asked) and never written anywhere.
    std::string name = controller.serviceName().section(QChar(0), 0, 0).toUtf8().toStdString();
    std::string unitName = Platform::ServiceUnitName(name);
    if (unitName.empty()) {
        qWarning("Service: '%s' gives no valid unit name", name.c_str());
        return false;
    }

    Platform::ServiceUnit unit;
    if (!account.isEmpty()) {
        // "alice" becomes ".\alice" and then the local name "alice". "HOST\bob" keeps its prefix,
        // gives an empty local name that the pattern rejects, and fails. Any name ending in
        // "\LocalSystem" sets no user.
        QString user = account.contains(QLatin1Char('\\')) ? account : QStringLiteral(".\\") + account;
        if (!user.endsWith(QLatin1String("\\LocalSystem"))) {
            // Only local accounts exist here; the name goes into the unit file, so
            // it must be a plain user name of an existing user.
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,31}$"));
            QString local = user.startsWith(QLatin1String(".\\")) ? user.mid(2) : QString();
            if (!plain.match(local).hasMatch() || !Platform::UserExists(local.toStdString())) {
                qWarning("Service: '%s' is no local user", qPrintable(account));
                return false;
            }
            unit.user = local.toStdString();
        }
    }
    // With no description set, the unit is described by the service name.
    QString description = serviceDescription.isEmpty() ? QString::fromUtf8(name.c_str()) : serviceDescription;
    unit.description = description.toUtf8().toStdString();
    unit.execPath = Platform::ExecutablePath();
    unit.runtimeFolder = Platform::ServiceRuntimeFolderName(name);
    // Checked before anything is written, so no unit without a program is left behind.
    if (unit.execPath.empty())
        return false;

    std::string path = Platform::ServiceUnitFolder() + "/" + unitName;
    if (!Platform::WriteServiceUnit(path, Platform::ServiceUnitText(unit))) {
        qErrnoWarning("Service: cannot write %s", path.c_str());
        return false;
    }
    // Nothing left half-installed: a unit the manager will not take goes again.
    bool ok = Platform::RunSystemctl({"daemon-reload"}) == 0;
    // A manual service is only loaded, not enabled.
    if (ok && startupType == ServiceController::Automatic)
        ok = Platform::RunSystemctl({"enable", "--quiet", unitName}) == 0;
    // The failed unit file is removed, and the manager reloaded so it forgets it.
    if (!ok) {
        QFile::remove(QFile::decodeName(QByteArray::fromStdString(path)));
        Platform::RunSystemctl({"daemon-reload"});
    }
    return ok;
}
