/*
 * Runs the client's start-up in a fixed order: a splash, the station server check (or a server
 * picked in the configuration dialog), the field server on this PC (its service started when it is
 * silent), and a refusal while Korva3TerBase runs. Only after these pass are the two server
 * connections and the local database made and set as globals, and the login dialog shown. After a
 * login the main window's event loop runs. On the normal end each global is set back to null
 * before its object is deleted.
 */
#include "client/startup.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include "client/databaseser.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "client/dialogsercfg.h"
#include "client/globals.h"
#include "client/language.h"
#include "client/linkproblembox.h"
#include "client/mainwindow.h"
#include "client/serverprobe.h"
#include "platform/ProcessImage.h"

namespace {

constexpr quint16 kServerPort = 5010;

QWidget* makeSplash()
{
    QWidget* splash = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash->setMinimumSize(300, 150);
    splash->setMaximumSize(300, 150);
    splash->setStyleSheet(QStringLiteral("background-color: rgb(85, 255, 127)"));
    QHBoxLayout* layout = new QHBoxLayout(splash);
    QLabel* label = new QLabel(QStringLiteral("Povezujem..."), splash);
    QFont font = label->font();
    font.setPointSize(18);
    font.setWeight(75);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    splash->show();
    splash->setFocus();
    // Lets the splash paint before the server checks below block the event loop.
    QCoreApplication::processEvents();
    return splash;
}

// details: the box's detailed text, shown on request; none when empty.
void refuse(const QString& text, const QString& details = QString())
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Opozorilo"), text, QMessageBox::Ok);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

}  // namespace

bool checkServer()
{
    if (probeTcp500(serverName(), kServerPort))
        return true;
    DialogSerCfg* dialog = new DialogSerCfg(nullptr, false);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    dialog->exec();
    // Read before the dialog is deleted; true only when the user picked a server there.
    const bool picked = dialog->picked;
    delete dialog;
    return picked;
}

bool checkLocalServer(QString* why)
{
    const QString host = localServerAddress();
    if (probeTcp500(host, kServerPort))
        return true;
    startFieldService(why);
    // Twenty rounds with a 50 ms sleep each give the started service at least one second to answer
    // before giving up.
    for (int round = 0; round < 20; ++round) {
        QThread::msleep(50);
        if (probeTcp(host, kServerPort, 50))
            return true;
    }
    if (why) {
        const QString noAnswer = QStringLiteral("Strežnik %1:%2 se ne odziva.").arg(host).arg(kServerPort);
        *why = why->isEmpty() ? noAnswer : *why + QLatin1Char('\n') + noAnswer;
    }
    return false;
}

bool isProcessRunning(const QString& imageName)
{
    return Platform::IsImageRunning(imageName.toStdString());
}

int qMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    setApplication(&app);
    installSlovenian(&app);
    DialogSerCfg::setPickHandler(setServerName);
    installLinkProblemBox();

    QWidget* splash = makeSplash();
    networkData();
    loadServerName();
    if (!checkServer()) {
        delete splash;
        setApplication(nullptr);
        return 0;
    }
    QString why;
    if (!checkLocalServer(&why)) {
        delete splash;
        // Started from the menu, nobody sees the command's own error output:
        // it goes into the box's details and the client's log.
        {
            DataBase log;
            log.log(QStringLiteral("Lokalni strežnik ni prisoten: %1").arg(why), 3);
        }
        refuse(QStringLiteral("Lokalni strežnik ni prisoten!\n\nNe morem nadaljevati."), why);
        setApplication(nullptr);
        return 0;
    }
    // Checked only after both servers answer; every early end also clears the application global
    // before returning 0.
    if (isProcessRunning(QStringLiteral("Korva3TerBase.exe"))) {
        delete splash;
        refuse(QStringLiteral("Korva3TerBase je zagnan!\n\nNe morem nadaljevati."));
        setApplication(nullptr);
        return 0;
    }
    loadTeren();

    // Both connections use the same administrator password: one goes to the chosen station server,
    // the other to this PC's field server.
    DataBaseSer* station = new DataBaseSer(nullptr, serverName(), adminPassword());
    DataBaseSer* field = new DataBaseSer(nullptr, localServerAddress(), adminPassword());
    setDbTP(station);
    setDbTeren(field);
    DataBase* local = new DataBase();
    setLocalDataBase(local);
    delete splash;

    // Lives to the end of the process: others read the login state.
    DialogLogin* login = new DialogLogin(nullptr, station);
    setLoginDialog(login);
    login->exec();

    int result = 0;
    if (login->isLoggedIn()) {
        MainWindow* window = new MainWindow(nullptr);
        window->show();
        result = app.exec();
        // The field service is stopped only when isTeren is false, both after the main window's
        // loop and after a login that was not made.
        if (!isTeren())
            stopFieldService();
        delete window;
    } else if (!isTeren()) {
        stopFieldService();
    }
    // Globals are cleared before their objects are deleted, in the reverse order of creation, so
    // no reader is left with a deleted pointer.
    setLocalDataBase(nullptr);
    delete local;
    setDbTeren(nullptr);
    delete field;
    setDbTP(nullptr);
    delete station;
    setApplication(nullptr);
    return result;
}
