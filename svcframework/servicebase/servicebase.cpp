/*
 * Lets one program run as a service or act as a command-line tool for it. ServiceBase keeps its
 * name and arguments in a ServiceBaseData. exec reads the first argument to install, uninstall,
 * report status, run in the foreground, stop, pause, resume or send a command through the data's
 * controller, and with no known option it starts as a service. ServiceBaseData::run converts the
 * arguments to local 8-bit strings and lets the subclass create the QCoreApplication. It then
 * queues start on the event loop through a ServiceBaseStarter and runs the subclass's
 * executeApplication. instance() returns the most recently constructed ServiceBase until one is
 * destroyed.
 */
#include "svcframework/servicebase/servicebase.h"

#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QTimer>

#include "platform/Codec.h"
#include "platform/HiddenInput.h"
#include "platform/ServiceUnit.h"
#include "platform/SystemLog.h"
#include "svcframework/servicebase/servicebase_p.h"

namespace {

// Set by the constructor and cleared by the destructor; destroying any ServiceBase clears it.
ServiceBase* currentInstance = nullptr;

// Text for a %s: Latin-1, ending at a U+0000 as a C string does.
QByteArray Latin1(const QString& text) {
    QByteArray bytes = text.toLatin1();
    // The constructor turns each backslash into U+0000, so a name "a\b" becomes "a", U+0000, "b"
    // and prints as "a".
    int end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

void Out(FILE* stream, const QByteArray& text) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    // Flushed at once so lines on standard output and standard error keep their order on one
    // terminal.
    std::fflush(stream);
}

// exec replaces every %s in it with the program path itself; the text never goes to printf.
const char kHelp[] =
    "\n%s -[i|u|e|s|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

// The password given as "-": one line of standard input, so that it never shows
// in the process list; at a terminal asked for and not echoed.
QString ReadPassword() {
    std::string line;
    Platform::ReadHiddenLine("Password: ", &line);
    // The line's bytes are read in the local encoding and converted with the same codec LocalArgs
    // uses.
    return Platform::LocalCodec()->toUnicode(line.c_str());
}

}  // namespace

LocalArgs::LocalArgs(const QStringList& arguments) {
    QTextCodec* codec = Platform::LocalCodec();
    encoded_.reserve(size_t(arguments.size()));
    for (const QString& a : arguments)
        encoded_.push_back(codec->fromUnicode(a));
    // argv_ is built only after encoded_ is complete, so no later push_back moves the arrays it
    // points into; the final null matches a C argv, and argc_ does not count it.
    for (QByteArray& a : encoded_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    argc_ = int(encoded_.size());
}

ServiceBaseData::ServiceBaseData(ServiceBase* owner, const QString& name) : owner(owner), controller(name) {}

void ServiceBaseData::startService() { owner->start(); }

int ServiceBaseData::run(bool asService, const QStringList& arguments) {
    LocalArgs args(arguments);

    // As a service the platform part must initialise first; a failure returns -1 before any
    // application exists.
    if (asService && !sysInit())
        return -1;
    owner->createApplication(args.argc(), args.argv());
    QCoreApplication* app = QCoreApplication::instance();
    // createApplication must have made a QCoreApplication; when it did not, the run returns -1
    // after undoing sysInit.
    if (!app) {
        if (asService)
            sysCleanup();
        return -1;
    }
    ServiceBaseStarter starter(this);
    // With a zero delay, start runs only once executeApplication has entered the event loop.
    QTimer::singleShot(0, &starter, SLOT(slotStart()));
    int result = owner->executeApplication();
    // The subclass's application is deleted here, after its loop returns and before sysCleanup.
    delete app;
    if (asService)
        sysCleanup();
    return result;
}

ServiceBase::ServiceBase(int argc, char** argv, const QString& name) {
    currentInstance = this;
    QString checked = name;
    // Names over 255 characters are cut to 255 with a warning.
    if (checked.size() > 255) {
        qWarning("Service: '%s' is longer than 255 characters.", qPrintable(checked));
        checked.truncate(255);
    }
    if (checked.contains(QLatin1Char('\\'))) {
        qWarning("Service: '%s' contains backslashes '\\'.", qPrintable(checked));
        // Each backslash becomes U+0000, which Latin1 and logMessage treat as the end of the name.
        checked.replace(QLatin1Char('\\'), QChar(0));
    }
    d = new ServiceBaseData(this, checked);
    QTextCodec* codec = Platform::LocalCodec();
    // A null argv or a null entry gives an empty string, so args always holds argc entries.
    for (int i = 0; i < argc; ++i)
        d->args.append(argv && argv[i] ? codec->toUnicode(argv[i]) : QString());
}

ServiceBase::~ServiceBase() {
    delete d;
    currentInstance = nullptr;
}

ServiceBase* ServiceBase::instance() { return currentInstance; }

QString ServiceBase::serviceName() const { return d->controller.serviceName(); }

QString ServiceBase::serviceDescription() const { return d->serviceDescription; }

void ServiceBase::setServiceDescription(const QString& description) { d->serviceDescription = description; }

ServiceBase::StartupType ServiceBase::startupType() const { return d->startupType; }

void ServiceBase::setStartupType(StartupType type) { d->startupType = type; }

int ServiceBase::serviceFlags() const { return d->serviceFlags; }

// The same flags do nothing. Once the platform part exists, new flags reach it under its own
// mutex; before that they are only stored.
void ServiceBase::setServiceFlags(int flags) {
    if (d->serviceFlags == flags)
        return;
    d->serviceFlags = flags;
    if (d->sys) {
        std::lock_guard<std::mutex> lock(d->sys->mutex);
        d->sys->setServiceFlags(flags);
    }
}

void ServiceBase::logMessage(const QString& message, MessageType type, int /*id*/, uint /*category*/,
                             const QByteArray& /*data*/) {
    // Any type other than the three below is logged as Success.
    Platform::SystemLogType t = Platform::SystemLogType::Success;
    switch (type) {
    case Error: t = Platform::SystemLogType::Error; break;
    case Warning: t = Platform::SystemLogType::Warning; break;
    case Information: t = Platform::SystemLogType::Information; break;
    default: break;
    }
    QString source = serviceName();
    // The source stops at the first U+0000, the same cut Latin1 makes for printed names.
    source.truncate(source.indexOf(QChar(0)) < 0 ? source.size() : source.indexOf(QChar(0)));
    Platform::WriteSystemLog(source.toUtf8().toStdString(), t, message.toUtf8().toStdString());
}

int ServiceBase::exec() {
    // With no option, value(1) is empty, matches nothing below and starts the service.
    const QString option = d->args.value(1);
    const QByteArray name = Latin1(serviceName());

    if (option == QLatin1String("-i") || option == QLatin1String("-install")) {
        if (d->controller.isInstalled()) {
            Out(stderr, "The service " + name + " is already installed\n");
            return 0;
        }
        // The account and password are the second and third arguments; a password of "-" is read
        // from standard input instead.
        QString password = d->args.value(3);
        if (password == QLatin1String("-"))
            password = ReadPassword();
        if (d->install(d->args.value(2), password)) {
            QString path = QFile::decodeName(QByteArray::fromStdString(Platform::ExecutablePath()));
            Out(stdout, "The service " + name + " has been installed under: " + Latin1(path) + "\n");
            return 0;
        }
        Out(stderr, "The service " + name + " could not be installed\n");
        return -1;
    }
    if (option == QLatin1String("-u") || option == QLatin1String("-uninstall")) {
        if (!d->controller.isInstalled()) {
            Out(stderr, "The service " + name + " is not installed\n");
            return 0;
        }
        if (d->controller.uninstall()) {
            Out(stdout, "The service " + name + " has been uninstalled.\n");
            return 0;
        }
        Out(stderr, "The service " + name + " could not be uninstalled\n");
        if (!d->controller.errorString().isEmpty())
            Out(stderr, Latin1(d->controller.errorString()) + "\n");
        return -1;
    }
    if (option == QLatin1String("-v") || option == QLatin1String("-version")) {
        bool installed = d->controller.isInstalled();
        bool running = d->controller.isRunning();
        Out(stdout, "The service\n\t" + name + "\n\t" + Latin1(d->args.value(0)) + "\n\n");
        Out(stdout, QByteArray("is ") + (installed ? "installed" : "not installed"));
        Out(stdout, QByteArray(" and ") + (running ? "running" : "not running") + "\n\n");
        return 0;
    }
    if (option == QLatin1String("-e") || option == QLatin1String("-exec")) {
        // The option is removed, so the application sees the arguments it would get without -e;
        // run(false) skips sysInit and sysCleanup.
        QStringList arguments = d->args;
        arguments.removeAt(1);
        int result = d->run(false, arguments);
        if (result == -1)
            qErrnoWarning("The service could not be executed.");
        return result;
    }
    if (option == QLatin1String("-t") || option == QLatin1String("-terminate")) {
        // A failed stop is only a warning; the exit value stays 0.
        if (!d->controller.stop())
            qWarning("The service could not be stopped. (%s)", qPrintable(d->controller.errorString()));
        return 0;
    }
    if (option == QLatin1String("-p") || option == QLatin1String("-pause")) {
        d->controller.pause();
        return 0;
    }
    if (option == QLatin1String("-r") || option == QLatin1String("-resume")) {
        d->controller.resume();
        return 0;
    }
    if (option == QLatin1String("-c") || option == QLatin1String("-command")) {
        // The command number is read in base 10; a missing or non-numeric argument sends 0.
        d->controller.sendCommand(d->args.value(2).toInt(nullptr, 10));
        return 0;
    }
    if (option == QLatin1String("-h") || option == QLatin1String("-help")) {
        QByteArray text(kHelp);
        text.replace("%s", Latin1(d->args.value(0)));
        Out(stdout, text);
        return 0;
    }
    // No recognised option means starting as a service; a failed start prints one line and returns
    // -4.
    if (d->start())
        return 0;
    Out(stderr, "The service " + name + " could not start\n");
    return -4;
}
