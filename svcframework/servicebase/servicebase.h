// Turns a Qt program into a service with a command line of its own. A program
// derives from ServiceBase, does its work in start() (and stop(), pause(),
// resume(), processCommand() where wanted), makes and runs its application in
// createApplication() and executeApplication(), and returns exec() from main.
#pragma once

#include <QByteArray>
#include <QString>

#include "svcframework/servicebase/servicecontroller.h"

class ServiceBaseData;

class ServiceBase {
public:
    enum MessageType { Success = 0, Error = 1, Warning = 2, Information = 3 };
    enum ServiceFlag { Pausable = 0x01, NotStoppable = 0x02 };
    typedef ServiceController::StartupType StartupType;

    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    static ServiceBase* instance();

    QString serviceName() const;
    QString serviceDescription() const;
    void setServiceDescription(const QString& description);
    StartupType startupType() const;
    void setStartupType(StartupType type);
    int serviceFlags() const;
    void setServiceFlags(int flags);

    void logMessage(const QString& message, MessageType type = Success, int id = 0, uint category = 0,
                    const QByteArray& data = QByteArray());

    int exec();

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int code) { (void)code; }
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;

private:
    friend class ServiceBaseData;
    friend class ServiceSystemState;
    ServiceBaseData* d;
};
