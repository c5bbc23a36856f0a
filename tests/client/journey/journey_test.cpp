// The whole client start-up and a short session, on a real X server (Xvfb,
// xcb platform) with both servers: the station server runs, the field server
// is down and is brought up by the field-service command, an inspector logs
// in, the main window lists the vehicles and is closed; the field service is
// stopped at exit. The start-up function is the program's own (qMain); the
// test answers its windows from timers set up when the application is made.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>

#include "client/dialoglogin.h"
#include "client/globals.h"
#include "client/mainwindow.h"
#include "client/startup.h"
#include "platform/ProcessImage.h"
#include "tests/client/StationServers.h"
#include "tests/support/TempDir.h"

// Fontconfig and the X libraries keep caches for the process's life.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt5XcbQpa\n";
}

using namespace korva_test;

namespace {

// An Xvfb on a display number it picks itself.
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What the driver saw, read by the test after qMain returned.
struct Seen {
    QStringList steps;
    bool splashGoneAtLogin = false;
    bool fieldUpAtLogin = false;
    QString platform;
    QStringList boxes;
    int stationRows = -1;
    QString stationStyle;
    QStringList headers;
    int fieldRows = -1;
    QString fieldStyle;
    QString fieldFirstRegNo;
    QString terenHost;
    QString loginName;
    bool screenshotSaved = false;
    bool timedOut = false;
};
Seen g_seen;
QString g_screenshot;

// Answers the client's windows as a person would, from the event loops of
// the modal login dialog and of the main window.
class Driver : public QObject {
public:
    Driver()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start(20);
        clock_.start();
    }

private:
    void step()
    {
        if (clock_.elapsed() > 90000 && !g_seen.timedOut) {
            g_seen.timedOut = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                w->close();
            QCoreApplication::exit(99);
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->isVisible()) {
                g_seen.boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->reject();
            }
            return;
        }
        switch (state_) {
        case 0:
            if (DialogLogin* login = qobject_cast<DialogLogin*>(modal)) {
                if (!login->isVisible())
                    return;
                g_seen.steps << QStringLiteral("login");
                g_seen.platform = QGuiApplication::platformName();
                g_seen.splashGoneAtLogin = true;
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    for (QLabel* l : w->findChildren<QLabel*>())
                        if (l->text() == QStringLiteral("Povezujem..."))
                            g_seen.splashGoneAtLogin = false;
                }
                g_seen.fieldUpAtLogin = WaitListening("127.0.0.2", 5010, 1000);
                QLineEdit* pass = login->findChild<QLineEdit*>(QStringLiteral("lineEditPass"));
                for (QChar c : QStringLiteral("1234"))
                    pass->insert(QString(c));
                state_ = 1;
            }
            return;
        case 1:
            if (mainWindowWidget() && mainWindowWidget()->isVisible()) {
                g_seen.steps << QStringLiteral("main window");
                shownAt_ = clock_.elapsed();
                state_ = 2;
            }
            return;
        case 2: {
            // Past the update check of the first half second.
            if (clock_.elapsed() - shownAt_ < 2500)
                return;
            QWidget* window = mainWindowWidget();
            QTableWidget* table = window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
            g_seen.stationRows = table->rowCount();
            g_seen.stationStyle = table->styleSheet();
            for (int c = 0; c < table->columnCount(); ++c)
                g_seen.headers << table->horizontalHeaderItem(c)->text();
            g_seen.terenHost = terenHost();
            g_seen.loginName = loginDisplayName();
            // The window as it paints itself on the X server's screen.
            const QPixmap shot = window->grab();
            g_seen.screenshotSaved = shot.save(g_screenshot, "PNG");
            window->findChild<QRadioButton*>(QStringLiteral("radioButtonSaved"))->click();
            window->findChild<QPushButton*>(QStringLiteral("pushButtonTeren"))->click();
            g_seen.fieldRows = table->rowCount();
            g_seen.fieldStyle = table->styleSheet();
            g_seen.fieldFirstRegNo = table->item(0, 0) ? table->item(0, 0)->text() : QString();
            g_seen.steps << QStringLiteral("closed");
            state_ = 3;
            window->close();
            return;
        }
        default:
            return;
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 shownAt_ = 0;
    int state_ = 0;
};

void InstallDriver()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    new Driver;  // lives as long as the application's event loops run
}

bool ProcessAlive(const std::string& pidFile)
{
    QFile f(QString::fromStdString(pidFile));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const int pid = f.readAll().trimmed().toInt();
    return pid > 0 && kill(pid, 0) == 0;
}

TEST(Journey, FromTheSplashThroughTheFieldServiceAndLoginToTheMainWindowAndOut)
{
    TempDir root;
    ASSERT_TRUE(root.IsValid());
    const QString rootDir = QString::fromStdString(root.Path());
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("field")));
    const std::string fieldDir = root.File("field");
    ASSERT_TRUE(MakeFixture(fieldDir));

    StationServer station("127.0.0.1");
    ASSERT_TRUE(station.Start()) << station.Error();
    ASSERT_FALSE(WaitListening("127.0.0.2", 5010, 200)) << "something already serves the field address";

    // The field service: a script that starts and stops a Korva3Server on the
    // own address.
    const std::string script = root.File("fieldsvc.sh");
    ASSERT_TRUE(WriteFieldServiceScript(script, fieldDir, "127.0.0.2"));
    const QString work = rootDir + QStringLiteral("/work");
    {
        QSettings ini(work + QStringLiteral("/Korva3TerClient.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("SERVER/NAME"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("FIELDSERVICE/START"), QStringLiteral("sh %1 start").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("FIELDSERVICE/STOP"), QStringLiteral("sh %1 stop").arg(QString::fromStdString(script)));
    }

    Xvfb x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    qputenv("DISPLAY", QByteArray::fromStdString(x.Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The window draws without OpenGL; Mesa's loader would leave an
    // allocation behind in a library it unloads again.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("KORVA_OWN_ADDRESS", "127.0.0.2");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    QDir().mkpath(QStringLiteral(KORVA_BINARY_DIR "/test-artifacts"));
    g_screenshot = QStringLiteral(KORVA_BINARY_DIR "/test-artifacts/Korva3TerClient-main-window.png");
    QFile::remove(g_screenshot);

    // A copy of the sibling program started by another test would refuse us.
    for (int i = 0; i < 300 && Platform::IsImageRunning("Korva3TerBase.exe"); ++i)
        usleep(100 * 1000);

    qAddPreRoutine(InstallDriver);
    static char name[] = "Korva3TerClient";
    char* argv[] = {name, nullptr};
    const int result = qMain(1, argv);
    QDir::setCurrent(previous);

    EXPECT_FALSE(g_seen.timedOut);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_seen.platform, QStringLiteral("xcb"));
    EXPECT_EQ(g_seen.steps, (QStringList{QStringLiteral("login"), QStringLiteral("main window"),
                                          QStringLiteral("closed")}));
    EXPECT_TRUE(g_seen.splashGoneAtLogin);
    EXPECT_TRUE(g_seen.fieldUpAtLogin);  // started by the service command
    EXPECT_EQ(g_seen.terenHost, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(g_seen.loginName, QStringLiteral("Janez Novak"));
    // The station's vehicles in inspection, then the field server's saved ones.
    EXPECT_EQ(g_seen.stationRows, 8);
    EXPECT_EQ(g_seen.stationStyle, QStringLiteral("background-color: rgb(0, 170, 255);"));
    EXPECT_EQ(g_seen.headers, (QStringList{QStringLiteral("Reg.Št."), QStringLiteral("Zapisnik"),
                                            QStringLiteral("Datum"), QStringLiteral("Model"),
                                            QStringLiteral("Proizvajalec"), QStringLiteral("Kategorija")}));
    EXPECT_EQ(g_seen.fieldRows, 3);
    EXPECT_EQ(g_seen.fieldStyle, QStringLiteral("background-color: rgb(170, 255, 0);"));
    EXPECT_EQ(g_seen.fieldFirstRegNo, QStringLiteral("KR O'1"));
    EXPECT_TRUE(g_seen.screenshotSaved);
    EXPECT_TRUE(QFile(g_screenshot).size() > 0);
    // Only the update check's failed download (no such host) asked anything.
    for (const QString& box : g_seen.boxes)
        EXPECT_TRUE(box.startsWith(QStringLiteral("HTTP|"))) << box.toStdString();

    // Outside field mode the field service was stopped at exit.
    EXPECT_FALSE(ProcessAlive(fieldDir + "/server.pid"));
    EXPECT_FALSE(WaitListening("127.0.0.2", 5010, 200));
    // Both servers were used: their logs hold rows, the station's
    // configuration got the update check's default entry.
    EXPECT_GT(std::stoi(SqlValue(station.File("log.db"), "select count(*) from logs")), 0);
    EXPECT_GT(std::stoi(SqlValue(fieldDir + "/log.db", "select count(*) from logs")), 0);
    EXPECT_NE(SqlValue(station.File("KorvanetLOC.s3db"), "select VALUE from config where KEY='UPDINFO'").find("URL"),
              std::string::npos);
    QSettings ini(work + QStringLiteral("/Korva3TerClient.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("SERVER/NAME")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(ini.value(QStringLiteral("SERVER/TEREN")).toBool());
}

}  // namespace
