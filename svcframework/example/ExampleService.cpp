// An example service on the framework: it writes each call it gets to a file
// next to its program, "<program>.log", one line per call.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include "svcframework/servicebase/servicebase.h"

namespace {

class ExampleService : public ServiceBase {
public:
    ExampleService(int argc, char** argv, const QString& name) : ServiceBase(argc, argv, name) {}

protected:
    // Each override only appends a line naming the call; the framework decides when each one runs.
    void start() override { write("start"); }
    void stop() override { write("stop"); }
    void pause() override { write("pause"); }
    void resume() override { write("resume"); }
    // The code is written in decimal, so command 128 appends the line "command 128".
    void processCommand(int code) override { write("command " + QByteArray::number(code)); }

    // The framework deletes this application after exec returns. The log line lists the arguments
    // after the program name, trimmed, so a run with no arguments writes "app".
    void createApplication(int& argc, char** argv) override {
        new QCoreApplication(argc, argv);
        QStringList arguments = QCoreApplication::arguments().mid(1);
        write(("app " + arguments.join(QLatin1Char(' '))).trimmed().toUtf8());
    }
    int executeApplication() override { return QCoreApplication::exec(); }

private:
    void write(const QByteArray& line) {
        // The file is opened anew for each line and closed at once; when it cannot be opened, the
        // line is dropped.
        QFile file(QCoreApplication::applicationFilePath() + QStringLiteral(".log"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line + "\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef EXAMPLE_NOT_STOPPABLE
    // Built this way, the service carries only the NotStoppable flag and sets no startup type.
    ExampleService service(argc, argv, QStringLiteral("Korva3 Example NS"));
    service.setServiceFlags(ServiceBase::NotStoppable);
    service.setServiceDescription(QStringLiteral("Korva3 example service that ignores stop"));
#else
    ExampleService service(argc, argv, QStringLiteral("Korva3 Example"));
    service.setServiceFlags(ServiceBase::Pausable);
    service.setStartupType(ServiceController::Automatic);
    service.setServiceDescription(QStringLiteral("Korva3 example service (100% made of calls)"));
#endif
    return service.exec();
}
