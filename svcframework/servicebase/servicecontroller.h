// Handle on one installed service, named by its service name.
#pragma once

#include <QString>
#include <QStringList>

class ServiceControllerData;

class ServiceController {
public:
    enum StartupType { Automatic = 0, Manual = 1 };

    explicit ServiceController(const QString& name);
    virtual ~ServiceController();
    ServiceController(const ServiceController&) = delete;
    ServiceController& operator=(const ServiceController&) = delete;

    QString serviceName() const;

    bool isInstalled() const;
    bool isRunning() const;

    QString serviceFilePath() const;
    QString serviceDescription() const;
    StartupType startupType() const;

    bool uninstall();
    bool start(const QStringList& arguments);
    bool start();
    bool stop();
    bool pause();
    bool resume();
    bool sendCommand(int code);

    // Why the last uninstall() or stop() failed, as a sentence; empty after
    // one that succeeded.
    QString errorString() const;

    // Runs `serviceFilePath -i account -`, the password handed over on its
    // standard input, never on a command line.
    static bool install(const QString& serviceFilePath, const QString& account, const QString& password);

private:
    ServiceControllerData* d;
};
