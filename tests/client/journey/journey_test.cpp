// A station's field day with the whole client, on a real X server (Xvfb, xcb
// platform) and real processes only: the station server (127.0.0.1:5010) on
// a few thousand vehicles and the sync tables, the field server
// (127.0.0.2:5010) brought up by the field-service command, a local HTTPS
// update server, and the client's own start-up function (qMain) run twice.
// The test answers the windows from a timer, as a person would, and checks
// each step in the servers' files and log.db, not only on the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "client/dialoglogin.h"
#include "client/formdateperiod.h"
#include "client/formsysmsg.h"
#include "client/formvehfilter.h"
#include "client/globals.h"
#include "client/mainwindow.h"
#include "client/startup.h"
#include "client/util/dialogbackup.h"
#include "client/util/dialogterenuvoz.h"
#include "platform/ProcessImage.h"
#include "tests/client/LayoutCheck.h"
#include "tests/client/StationServers.h"
#include "tests/client/StripCapture.h"
#include "tests/client/Xvfb.h"
#include "tests/support/ChildKeeper.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateFixture.h"

// Fontconfig and the X libraries keep caches for the process's life; the
// offscreen platform leaks its screen when the application goes.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt5XcbQpa\n"
           "leak:libqoffscreen.so\n";
}

using namespace korva_test;

namespace {

// The servers, the update server and Xvfb end with the test, whatever ends it.
[[maybe_unused]] const bool kKept = (KeepChildrenWithTest(), true);

// One step of a run: when ready() holds, act() is done once. The index moves
// on before act(), so the next step is already waited for inside any event
// loop that act() opens (a modal dialog, a long copy).
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// What a run saw, read by the test after qMain returned.
struct ClientRun {
    std::vector<Step> steps;
    size_t next = 0;
    QStringList done;
    QStringList boxes;
    QStringList details;  // the boxes' detailed texts
    QString platform;
    bool timedOut = false;
};
ClientRun* g_run = nullptr;

// Answers the client's windows from the event loops it runs: message boxes
// with Yes (else Ok), everything else by the run's steps.
class Driver : public QObject {
public:
    explicit Driver(QObject* parent) : QObject(parent)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(20);
        clock_.start();
    }

private:
    void tick()
    {
        ClientRun& run = *g_run;
        if (clock_.elapsed() > 60000 && !run.timedOut) {
            run.timedOut = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                w->close();
            QCoreApplication::exit(99);
            return;
        }
        if (QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->isVisible()) {
                run.boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                run.details << box->detailedText();
                QAbstractButton* b = box->button(QMessageBox::Yes);
                if (!b)
                    b = box->button(QMessageBox::Ok);
                if (b)
                    b->click();
                else
                    box->reject();
            }
            return;
        }
        if (run.next >= run.steps.size() || !run.steps[run.next].ready())
            return;
        Step& step = run.steps[run.next++];
        run.done << QLatin1String(step.name);
        // Outside this timer's slot: Qt fires no timer again while its slot
        // runs, and act() may open an event loop.
        if (step.act)
            QTimer::singleShot(0, this, step.act);
    }

    QTimer timer_;
    QElapsedTimer clock_;
};

void InstallDriver()
{
    // Once per application object: it goes with it.
    if (g_run && g_run->platform.isEmpty()) {
        g_run->platform = QGuiApplication::platformName();
        new Driver(QCoreApplication::instance());
    }
}

// The test's own application object, for the processes and sockets of the
// set-up and the checks. None may exist while the client runs: the client's
// QApplication would take over its event dispatcher, which then outlives
// the client's application with the timers of objects gone with it.
std::unique_ptr<QCoreApplication> TestApplication()
{
    static int argc = 1;
    static char name[] = "clientjourney_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs the client's start-up as the program does, as the process's only
// application object; the test's own is made again afterwards.
int RunClient(ClientRun& run, std::unique_ptr<QCoreApplication>& app)
{
    app.reset();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    g_run = &run;
    static char name[] = "Korva3TerClient";
    char* argv[] = {name, nullptr};
    const int result = qMain(1, argv);
    // The run's login dialog lives to the end of the process, as in the program.
    static QList<QObject*> keep;
    keep << loginDialog();
    g_run = nullptr;
    app = TestApplication();
    return result;
}

QWidget* Modal(const char* className)
{
    QWidget* w = QApplication::activeModalWidget();
    return w && w->isVisible() && w->inherits(className) ? w : nullptr;
}

template <class T>
T* Child(QWidget* w, const char* name)
{
    return w ? w->findChild<T*>(QLatin1String(name)) : nullptr;
}

QWidget* Main()
{
    QWidget* w = mainWindowWidget();
    return w && w->isVisible() ? w : nullptr;
}

int PidOf(const std::string& pidFile)
{
    QFile f(QString::fromStdString(pidFile));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

bool Alive(int pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

std::string Num(const std::string& file, const std::string& sql)
{
    return SqlValue(file, sql);
}

int LastLogId(const std::string& logDb)
{
    const std::string v = SqlValue(logDb, "select ifnull(max(seq),-1) from logs");
    return v.empty() ? 0 : std::stoi(v);
}

// The log texts after the given row.
std::string LogSince(const std::string& logDb, int id)
{
    std::string all;
    for (const auto& row : SqlRows(logDb, "select message from logs where seq>" + std::to_string(id) + " order by seq"))
        all += row[0] + "\n";
    return all;
}

// Rows of one table as text, to compare a copy with its source. The sync
// sends every value as text, so a NULL arrives as the empty text.
std::string TableText(const std::string& file, const std::string& table)
{
    std::string all;
    for (const auto& row : SqlRows(file, "select * from " + table + " order by rowid"))
        for (const std::string& cell : row)
            all += (cell == "<NULL>" ? std::string() : cell) + "\x1f";
    return all;
}


// Every cell of every table of an SQLite file, as one text.
std::string AllCells(const std::string& file)
{
    std::string all;
    for (const auto& table : SqlRows(file, "select name from sqlite_master where type='table'"))
        for (const auto& row : SqlRows(file, "select * from \"" + table[0] + "\""))
            for (const std::string& cell : row)
                all += cell + "\n";
    return all;
}

bool Save(QWidget* w, const QString& file)
{
    return w && w->grab().save(QStringLiteral(KORVA_BINARY_DIR "/test-artifacts/") + file, "PNG");
}

TEST(Journey, FieldDay)
{
    std::unique_ptr<QCoreApplication> app = TestApplication();
    // --- The day's set-up: station files, field files, update web server.
    TempDir root;
    ASSERT_TRUE(root.IsValid());
    const QString rootDir = QString::fromStdString(root.Path());
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("field")));
    const std::string fieldDir = root.File("field");
    ASSERT_TRUE(MakeFixture(fieldDir));
    const std::string fieldLoc = fieldDir + "/KorvanetLOC.s3db";
    const std::string fieldGlob = fieldDir + "/Korvanet.s3db";
    const std::string fieldRes = fieldDir + "/KorvanetRES.s3db";
    const std::string fieldLog = fieldDir + "/log.db";

    StationServer station("127.0.0.1");
    ASSERT_TRUE(RunFixtureScript(station.DataDir(), {"--rows", "3000", "--sync", "--log-rows", "200"}));
    const std::string loc = station.File("KorvanetLOC.s3db");
    const std::string glob = station.File("Korvanet.s3db");
    const std::string res = station.File("KorvanetRES.s3db");
    const std::string stationLog = station.File("log.db");
    // One field vehicle of the day is already at the station.
    ASSERT_TRUE(SqlRun(res, "insert into testres (ID,REGNO,REPNO,TDATE,GC) values (9001,'" + W1250("LJ Š-202") +
                                "','T202','2022-05-10 09:00:00','7')"));

    korva_update_test::Certificates certs;
    ASSERT_TRUE(certs.ok);
    const QString www = rootDir + QStringLiteral("/www");
    korva_update_test::writeFile(www + QStringLiteral("/upd/index.html"),
                                 "<html><a href=\"Other.exe\">Other.exe</a></html>");
    korva_update_test::UpdateServer::Options options;
    options.root = www;
    options.cert = certs.path(QStringLiteral("server.pem"));
    options.key = certs.path(QStringLiteral("server.key"));
    korva_update_test::UpdateServer updates(options);
    ASSERT_GT(updates.port, 0);
    const std::string updinfo = QStringLiteral("{\"URL\":\"https://127.0.0.1:%1/upd/\",\"USER\":\"%2\",\"PASS\":\"%3\"}")
                                    .arg(updates.port)
                                    .arg(options.user, QString(options.password).replace("'", "''"))
                                    .toStdString();
    ASSERT_TRUE(SqlRun(loc, "update config set VALUE='" + updinfo + "' where KEY='UPDINFO'"));

    ASSERT_TRUE(station.Start()) << station.Error();
    ASSERT_FALSE(WaitListening("127.0.0.2", 5010, 200)) << "something already serves the field address";

    const std::string script = root.File("fieldsvc.sh");
    ASSERT_TRUE(WriteFieldServiceScript(script, fieldDir, "127.0.0.2"));
    const QString work = rootDir + QStringLiteral("/work");
    const QString iniFile = work + QStringLiteral("/Korva3TerClient.ini");
    const QString siblingIni = rootDir + QStringLiteral("/Korva3TerBase/Korva3TerBase.ini");
    {
        QSettings ini(iniFile, QSettings::IniFormat);
        ini.setValue(QStringLiteral("SERVER/NAME"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("SERVER/UNIT"), 7);
        ini.setValue(QStringLiteral("FIELDSERVICE/START"), QStringLiteral("sh %1 start").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("FIELDSERVICE/STOP"), QStringLiteral("sh %1 stop").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("UPDATE/CAFILE"), certs.path(QStringLiteral("ca.pem")));
    }

    Xvfb x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    qputenv("DISPLAY", QByteArray::fromStdString(x.Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The windows draw without OpenGL; Mesa's loader would leave an
    // allocation behind in a library it unloads again.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("KORVA_OWN_ADDRESS", "127.0.0.2");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    QDir().mkpath(QStringLiteral(KORVA_BINARY_DIR "/test-artifacts"));
    for (const char* f : {"main-window", "import-dialog", "sync-dialog"})
        QFile::remove(QStringLiteral(KORVA_BINARY_DIR "/test-artifacts/Korva3TerClient-%1.png").arg(QLatin1String(f)));

    // A copy of the sibling program started by another test would refuse us.
    for (int i = 0; i < 300 && Platform::IsImageRunning("Korva3TerBase.exe"); ++i)
        usleep(100 * 1000);
    qAddPreRoutine(InstallDriver);
    StripCapture strip;

    // --- First run: the whole day.
    const int stationLogStart = LastLogId(stationLog);
    bool fieldUpAtLogin = false;
    QString loginName, terenAtLogin;
    int stationRows = -1, fieldRowsBefore = -1, listedImport = -1, listedAfterDelete = -1;
    QString stationStyle, fieldStyle, stripAfterImport;
    bool siblingAfterSwitch = false, iniTerenAfterSwitch = false;
    bool syncClosedItself = false, syncButtonOff = false;
    bool mainShot = false, importShot = false, syncShot = false;
    QStringList mainCut, importCut, syncCut;
    std::string fieldSyncAfter, fieldRowsAfterAdd, stationAfterImport, fieldAfterDelete, updateListSeen;
    bool updateFileAbsent = false;
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = 0;
    bool syncReturned = false;
    int fieldMark = -1, stationMark = -1;
    std::string fieldAtLogin, fieldSyncLog, fieldImportLog, stationImportLog;

    ClientRun day;
    day.steps = {
        // 1. The field server was started by the service command; an inspector logs in.
        {"login",
         [] { return Modal("DialogLogin") != nullptr; },
         [&] {
             fieldUpAtLogin = WaitListening("127.0.0.2", 5010, 1000);
             fieldAtLogin = LogSince(fieldLog, -1);
             terenAtLogin = terenHost();
             QLineEdit* pass = Child<QLineEdit>(Modal("DialogLogin"), "lineEditPass");
             for (QChar c : QStringLiteral("1234"))
                 pass->insert(QString(c));
         }},
        // 2. The station's list, then field mode and the field server's list.
        {"station list",
         [&] { return Main() != nullptr; },
         [&] {
             shownAt = clock.elapsed();
             loginName = loginDisplayName();
             Child<QRadioButton>(Main(), "radioButtonSaved")->click();
             Child<QPushButton>(Main(), "pushButtonTP")->click();
             QTableWidget* table = Child<QTableWidget>(Main(), "tableWidget");
             stationRows = table->rowCount();
             stationStyle = table->styleSheet();
             mainShot = Save(Main(), QStringLiteral("Korva3TerClient-main-window.png"));
             mainCut = ClippedWidgets(Main());
         }},
        {"field mode",
         // Past the update check of the first half second (no update offered).
         [&] { return clock.elapsed() - shownAt > 2500 && QApplication::activeModalWidget() == nullptr; },
         [&] {
             QFile::remove(siblingIni);
             Child<QToolButton>(Main(), "toolButtonPreklopT")->click();
             siblingAfterSwitch = QSettings(siblingIni, QSettings::IniFormat).value(QStringLiteral("TEREN/ON")).toBool();
             iniTerenAfterSwitch = QSettings(iniFile, QSettings::IniFormat).value(QStringLiteral("SERVER/TEREN")).toBool();
             Child<QPushButton>(Main(), "pushButtonTeren")->click();
             QTableWidget* table = Child<QTableWidget>(Main(), "tableWidget");
             fieldRowsBefore = table->rowCount();
             fieldStyle = table->styleSheet();
             updateListSeen = korva_update_test::readFile(QStringLiteral("update/dir.txt")).toStdString();
             updateFileAbsent = !QFile::exists(QStringLiteral("update/Korva3TerClientUpdate002.exe"));
         }},
        // 3. Table sync: the station's tables to the field server.
        {"open sync", [] { return true; },
         [&] {
             fieldMark = LastLogId(fieldLog);
             Child<QToolButton>(Main(), "toolButtonTabele")->click();
         }},
        {"run sync", [] { return Modal("DialogBackup") != nullptr; },
         [&] {
             QWidget* dialog = Modal("DialogBackup");
             // The picture of the run under way: it handles events after
             // each row, and a zero timer fires at each of them.
             auto* watch = new QTimer(dialog);
             QObject::connect(watch, &QTimer::timeout, watch, [&, dialog, watch] {
                 if (!Child<QLabel>(dialog, "labelPBar")->text().endsWith(QLatin1String("SYNC120 60/120")))
                     return;
                 watch->stop();
                 syncShot = Save(dialog, QStringLiteral("Korva3TerClient-sync-dialog.png"));
                 syncCut = ClippedWidgets(dialog);
             });
             watch->start(0);
             Child<QPushButton>(dialog, "pushButtonDoBck")->click();
             syncReturned = true;
         }},
        {"sync done", [&] { return syncReturned; },
         [&] {
             QWidget* dialog = Modal("DialogBackup");
             syncButtonOff = dialog && !Child<QPushButton>(dialog, "pushButtonDoBck")->isEnabled();
         }},
        // It closes itself after the run; the copies are read in the files.
        {"sync closed", [] { return Modal("DialogBackup") == nullptr; },
         [&] {
             syncClosedItself = true;
             fieldSyncAfter = TableText(fieldLoc, "SYNC120");
             fieldSyncLog = LogSince(fieldLog, fieldMark);
             fieldMark = LastLogId(fieldLog);
             stationMark = LastLogId(stationLog);
             // 4. The field inspection adds its vehicles on the field server.
             ASSERT_TRUE(AddImportRows(fieldDir));
             fieldRowsAfterAdd = Num(fieldRes, "select count(*) from testres");
             Child<QToolButton>(Main(), "toolButtonImport")->click();
         }},
        {"list field vehicles", [] { return Modal("DialogTerenUvoz") != nullptr; },
         [&] {
             auto* dialog = static_cast<DialogTerenUvoz*>(Modal("DialogTerenUvoz"));
             Child<QDateTimeEdit>(dialog->periodForm(), "dateTimeEditFrom")->setDate(QDate(2022, 5, 10));
             Child<QDateTimeEdit>(dialog->periodForm(), "dateTimeEditTo")->setDate(QDate(2022, 5, 12));
             Child<QGroupBox>(dialog->filterForm(), "groupBoxFilter")->setChecked(true);
             Child<QLineEdit>(dialog->filterForm(), "lineEditVin")->setText(QStringLiteral("VIN02%"));
             Child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(1);
             Child<QPushButton>(dialog, "pushButtonRef")->click();
             listedImport = Child<QTableWidget>(dialog, "tableWidget")->rowCount();
             importShot = Save(dialog, QStringLiteral("Korva3TerClient-import-dialog.png"));
             importCut = ClippedWidgets(dialog);
             Child<QPushButton>(dialog, "pushButtonImport")->click();
             stripAfterImport = StripCapture::texts().join(QLatin1Char('|'));
             stationAfterImport = Num(res, "select count(*) from testres where REPNO in ('T202','T203')");
             Child<QToolButton>(dialog, "toolButtonDelete")->click();
             listedAfterDelete = Child<QTableWidget>(dialog, "tableWidget")->rowCount();
             fieldAfterDelete =
                 Num(fieldRes, "select group_concat(ID) from (select ID from testres where ID>200 order by ID)");
             fieldImportLog = LogSince(fieldLog, fieldMark);
             stationImportLog = LogSince(stationLog, stationMark);
             fieldMark = LastLogId(fieldLog);
             dialog->reject();
         }},
        // 6. Back to station mode, and quit.
        {"station mode", [] { return Modal("DialogTerenUvoz") == nullptr; },
         [&] {
             Child<QToolButton>(Main(), "toolButtonPreklopM")->click();
             Main()->close();
         }},
    };
    const int fieldPidBefore = PidOf(fieldDir + "/server.pid");
    ASSERT_EQ(RunClient(day, app), 0);

    EXPECT_FALSE(day.timedOut) << day.done.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(day.platform, QStringLiteral("xcb"));
    EXPECT_EQ(day.next, day.steps.size()) << day.done.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(day.boxes.isEmpty() ||
                day.boxes == (QStringList{QStringLiteral("Uvoz vozil|Uvozim vozila s terena v bazo TP?"),
                                          QStringLiteral("Brisanje vozil|Trajno izbrišem vozila s terena?")}))
        << day.boxes.join(QLatin1Char('\n')).toStdString();

    // 1. Started by the service command: a new server with its own log.
    EXPECT_EQ(fieldPidBefore, 0);
    EXPECT_TRUE(fieldUpAtLogin);
    EXPECT_EQ(terenAtLogin, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(loginName, QStringLiteral("Janez Novak"));
    const std::string stationDay = LogSince(stationLog, stationLogStart);
    EXPECT_NE(stationDay.find("New client connection from '127.0.0.1'"), std::string::npos) << stationDay;
    EXPECT_NE(fieldAtLogin.find("Starting TCP server"), std::string::npos) << fieldAtLogin;

    // 2. The last 200 of the station's 3,003 vehicles, blue; field mode in
    // both settings files; the field server's list, green.
    EXPECT_EQ(stationRows, 200);
    EXPECT_EQ(stationStyle, QLatin1String(MainWindow::kStationColour));
    EXPECT_TRUE(siblingAfterSwitch);
    EXPECT_TRUE(iniTerenAfterSwitch);
    EXPECT_EQ(fieldRowsBefore, 3);
    EXPECT_EQ(fieldStyle, QLatin1String(MainWindow::kFieldColour));
    EXPECT_TRUE(mainShot);
    EXPECT_TRUE(mainCut.isEmpty()) << mainCut.join(QLatin1Char('\n')).toStdString();

    // 3. The station's korvaL and korvaG tables are on the field server.
    EXPECT_TRUE(syncButtonOff);
    EXPECT_TRUE(syncClosedItself);
    EXPECT_TRUE(syncShot);
    EXPECT_TRUE(syncCut.isEmpty()) << syncCut.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(fieldSyncAfter, TableText(loc, "SYNC120"));
    EXPECT_EQ(fieldSyncAfter.empty(), false);
    for (const char* table : {"TEXTS", "inspector", "\"Moja \"\"tabela\"\"\""})
        EXPECT_EQ(TableText(fieldLoc, table), TableText(loc, table)) << table;
    for (const char* table : {"units", "\"Tabela G-1\"", "logs"})
        EXPECT_EQ(TableText(fieldGlob, table), TableText(glob, table)) << table;
    EXPECT_EQ(Num(fieldLoc, "select VALUE from config where KEY='MRVLSRV'"), "0");
    // The field server lacked most tables: no DROP of them was sent only to fail.
    EXPECT_EQ(fieldSyncLog.find("DROP TABLE"), std::string::npos) << fieldSyncLog;
    EXPECT_EQ(Num(fieldLoc, "select count(*) from logs where LTEXT like '%DROP TABLE%'"), "0");

    // 4. Two of the unit's May vehicles match the VIN filter; T202 was at the
    // station already, T203 is imported; both go from the field server.
    EXPECT_EQ(fieldRowsAfterAdd, "8");
    EXPECT_EQ(listedImport, 2);
    EXPECT_TRUE(importShot);
    EXPECT_TRUE(importCut.isEmpty()) << importCut.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(stripAfterImport.endsWith(QStringLiteral("1 od 2 vozil uvoženih!|1 Vozil je že v bazi!")))
        << stripAfterImport.toStdString();
    EXPECT_EQ(stationAfterImport, "2");
    EXPECT_EQ(Num(res, "select count(*) from testres where REPNO='T203' and VIN='VIN0203' and ID<>203 and ID>9001"),
              "1");
    EXPECT_EQ(listedAfterDelete, 0);
    EXPECT_EQ(fieldAfterDelete, "201,204,205");
    // Every statement of the import and the deletion went through.
    EXPECT_EQ(fieldImportLog.find("failed"), std::string::npos) << fieldImportLog;
    EXPECT_EQ(stationImportLog.find("failed"), std::string::npos) << stationImportLog;

    // 5. The update check read the listing and found nothing to fetch.
    EXPECT_NE(updateListSeen.find("Other.exe"), std::string::npos) << updateListSeen;
    EXPECT_TRUE(updateFileAbsent);

    // 6. Station mode in both files; the field service was stopped at exit
    // and its server logged the stop.
    {
        QSettings ini(iniFile, QSettings::IniFormat);
        EXPECT_FALSE(ini.value(QStringLiteral("SERVER/TEREN")).toBool());
        EXPECT_EQ(ini.value(QStringLiteral("SERVER/NAME")).toString(), QStringLiteral("127.0.0.1"));
        QSettings sibling(siblingIni, QSettings::IniFormat);
        EXPECT_FALSE(sibling.value(QStringLiteral("TEREN/ON")).toBool());
        EXPECT_EQ(sibling.value(QStringLiteral("SERVER/NAME")).toString(), QStringLiteral("127.0.0.1"));
    }
    const int fieldPid = PidOf(fieldDir + "/server.pid");
    EXPECT_FALSE(Alive(fieldPid));
    EXPECT_FALSE(WaitListening("127.0.0.2", 5010, 200));
    const std::string fieldEnd = LogSince(fieldLog, fieldMark);
    EXPECT_NE(fieldEnd.find("Stopping service"), std::string::npos) << fieldEnd;

    // --- Second start: an update is offered; the client fetches it and
    // hands over to it. It quits in field mode: the field service stays.
    korva_update_test::writeFile(
        www + QStringLiteral("/upd/index.html"),
        "<html><a href=\"Korva3TerClientUpdate002.exe\">Korva3TerClientUpdate002.exe</a></html>");
    const QString marker = rootDir + QStringLiteral("/handed-over.txt");
    korva_update_test::writeFile(www + QStringLiteral("/upd/Korva3TerClientUpdate002.exe"),
                                 QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                                     .arg(marker)
                                     .toUtf8());
    fieldMark = LastLogId(fieldLog);
    ClientRun second;
    second.steps = {
        {"login",
         [] { return Modal("DialogLogin") != nullptr; },
         [] {
             QLineEdit* pass = Child<QLineEdit>(Modal("DialogLogin"), "lineEditPass");
             for (QChar c : QStringLiteral("1234"))
                 pass->insert(QString(c));
         }},
        // Field mode before the update check, half a second after the window.
        {"field mode", [] { return Main() != nullptr; },
         [] { Child<QToolButton>(Main(), "toolButtonPreklopT")->click(); }},
    };
    ASSERT_EQ(RunClient(second, app), 0);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.next, second.steps.size()) << second.done.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(second.boxes, (QStringList{QStringLiteral("|Na voljo so posodobitve!\n\nPonovni zagon programa...")}));
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(marker) && wait.elapsed() < 10000)
        usleep(50 * 1000);
    const QByteArray handed = korva_update_test::readFile(marker);
    EXPECT_TRUE(handed.startsWith(QDir(work).absoluteFilePath(QStringLiteral("update/Korva3TerClientUpdate002.exe")).toUtf8()))
        << handed.toStdString();
    EXPECT_TRUE(QSettings(iniFile, QSettings::IniFormat).value(QStringLiteral("SERVER/TEREN")).toBool());
    const int secondPid = PidOf(fieldDir + "/server.pid");
    EXPECT_NE(secondPid, fieldPid);
    EXPECT_TRUE(Alive(secondPid));
    EXPECT_TRUE(WaitListening("127.0.0.2", 5010, 1000));
    const std::string fieldSecond = LogSince(fieldLog, fieldMark);
    EXPECT_NE(fieldSecond.find("Starting TCP server"), std::string::npos) << fieldSecond;
    EXPECT_EQ(fieldSecond.find("Stopping service"), std::string::npos) << fieldSecond;
    // The test's own end of the field service.
    EXPECT_EQ(system(("sh '" + script + "' stop").c_str()), 0);
    QDir::setCurrent(previous);
}


// A day's start with an administrator, the update check against a server
// that asks for its password, and a wrong password typed first: no password
// of the fixture reaches the client's output, its log files or the client's
// log rows on the two servers.
TEST(Journey, NoPasswordReachesTheOutputOrTheLogs)
{
    std::unique_ptr<QCoreApplication> app = TestApplication();
    const QString statPass = QStringLiteral("PostajaTajno31");
    const QString adminG = QStringLiteral("SkrbnikTajno47");
    const QString updatePass = QStringLiteral("PosodobitevTajno59");
    const QString linkPass = QStringLiteral("StreznikTajno83");
    const QString typed = QStringLiteral("TipkanoTajno26");
    const QStringList secrets{statPass, adminG, updatePass, linkPass, typed};

    TempDir root;
    ASSERT_TRUE(root.IsValid());
    const QString rootDir = QString::fromStdString(root.Path());
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(rootDir).mkpath(QStringLiteral("field")));
    const std::string fieldDir = root.File("field");
    ASSERT_TRUE(MakeFixture(fieldDir));
    // Both servers are made with the links' administrator password.
    qputenv("KORVA_ADMIN_PASSWORD", linkPass.toUtf8());
    StationServer station("127.0.0.1");
    const std::string loc = station.File("KorvanetLOC.s3db");
    ASSERT_TRUE(SqlRun(loc, "update config set VALUE='" + statPass.toStdString() + "' where KEY='STATPASS'"));
    ASSERT_TRUE(SqlRun(station.File("Korvanet.s3db"),
                       "update config set VALUE='" + adminG.toStdString() + "' where KEY='ADMIN'"));

    korva_update_test::Certificates certs;
    ASSERT_TRUE(certs.ok);
    const QString www = rootDir + QStringLiteral("/www");
    korva_update_test::writeFile(www + QStringLiteral("/upd/index.html"), "<html>Other.exe</html>");
    korva_update_test::UpdateServer::Options options;
    options.root = www;
    options.password = updatePass;
    options.cert = certs.path(QStringLiteral("server.pem"));
    options.key = certs.path(QStringLiteral("server.key"));
    korva_update_test::UpdateServer updates(options);
    ASSERT_GT(updates.port, 0);
    ASSERT_TRUE(SqlRun(loc, QStringLiteral("update config set VALUE='{\"URL\":\"https://127.0.0.1:%1/upd/\","
                                           "\"USER\":\"%2\",\"PASS\":\"%3\"}' where KEY='UPDINFO'")
                                .arg(updates.port)
                                .arg(options.user, updatePass)
                                .toStdString()));
    ASSERT_TRUE(station.Start()) << station.Error();

    const std::string script = root.File("fieldsvc.sh");
    ASSERT_TRUE(WriteFieldServiceScript(script, fieldDir, "127.0.0.2"));
    const QString work = rootDir + QStringLiteral("/work");
    {
        QSettings ini(work + QStringLiteral("/Korva3TerClient.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("SERVER/NAME"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("SERVER/ADMINPASS"), linkPass);
        ini.setValue(QStringLiteral("FIELDSERVICE/START"), QStringLiteral("sh %1 start").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("FIELDSERVICE/STOP"), QStringLiteral("sh %1 stop").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("UPDATE/CAFILE"), certs.path(QStringLiteral("ca.pem")));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KORVA_OWN_ADDRESS", "127.0.0.2");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    qAddPreRoutine(InstallDriver);

    auto typeInto = [](const char* name, const QString& text) {
        QLineEdit* edit = Child<QLineEdit>(Modal("DialogLogin"), name);
        edit->clear();
        for (QChar c : text)
            edit->insert(QString(c));
        emit Child<QLineEdit>(Modal("DialogLogin"), "lineEditPass")->returnPressed();
    };
    bool adminSeen = false;
    ClientRun day;
    day.steps = {
        {"wrong password", [] { return Modal("DialogLogin") != nullptr; },
         [&] { typeInto("lineEditPass", typed); }},
        {"administrator", [] { return Modal("DialogLogin") != nullptr; },
         [&] {
             Child<QLineEdit>(Modal("DialogLogin"), "lineEditUser")->setText(QStringLiteral("plumb"));
             typeInto("lineEditPass", statPass);
         }},
        // The update check has read the listing and is over.
        {"quit",
         [] {
             if (!Main() || !QFile::exists(QStringLiteral("update/dir.txt")) || QApplication::activeModalWidget())
                 return false;
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->inherits("DialogUpdate"))
                     return false;
             return true;
         },
         [&] {
             adminSeen = loginDialog()->isAdmin();
             Main()->close();
         }},
    };
    OutputCapture capture;
    const int result = RunClient(day, app);
    const QByteArray output = capture.Stop();
    qunsetenv("KORVA_ADMIN_PASSWORD");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(day.timedOut) << day.done.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(day.next, day.steps.size()) << day.done.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(adminSeen);
    // The run said things, through the paths that once carried passwords.
    EXPECT_TRUE(output.contains("GetDbField(")) << output.toStdString();
    EXPECT_TRUE(output.contains("UPDATE: DialogUpdate::")) << output.toStdString();

    const std::map<std::string, std::string> logs = {
        {"output", output.toStdString()},
        {"korva3TermClient.db", AllCells((work + QStringLiteral("/korva3TermClient.db")).toStdString())},
        {"korva3TermClientLog.db", AllCells((work + QStringLiteral("/korva3TermClientLog.db")).toStdString())},
        {"station korvaL.logs", TableText(loc, "logs")},
        {"station log.db", AllCells(station.File("log.db"))},
        {"field korvaL.logs", TableText(fieldDir + "/KorvanetLOC.s3db", "logs")},
        {"field log.db", AllCells(fieldDir + "/log.db")},
    };
    for (const auto& log : logs)
        for (const QString& secret : secrets)
            EXPECT_EQ(log.second.find(secret.toStdString()), std::string::npos)
                << secret.toStdString() << " in " << log.first;
    // The files read above are the ones this run made, in its working folder.
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("/korva3TermClient.db")));
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("/korva3TermClientLog.db")));
    QDir::setCurrent(previous);
}


// The field service's start fails with a reason on its standard error (as
// systemctl's "Failed to connect to bus"): the start-up's box keeps its text
// and carries the reason as its details, and the client's log has it.
TEST(Journey, AFailedFieldServiceStartShowsAndLogsItsReason)
{
    std::unique_ptr<QCoreApplication> app = TestApplication();
    TempDir root;
    ASSERT_TRUE(root.IsValid());
    StationServer station("127.0.0.1");
    ASSERT_TRUE(station.Start()) << station.Error();
    ASSERT_FALSE(WaitListening("127.0.0.2", 5010, 200)) << "something already serves the field address";
    const QString reason = QStringLiteral("Failed to connect to bus: No medium found (run %1)").arg(getpid());
    const std::string script = root.File("failing.sh");
    {
        QFile f(QString::fromStdString(script));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("echo 'Starting...'\necho '%1' >&2\nexit 1\n").arg(reason).toUtf8());
    }
    {
        QSettings ini(QString::fromStdString(root.File("Korva3TerClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("SERVER/NAME"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("FIELDSERVICE/START"), QStringLiteral("sh %1").arg(QString::fromStdString(script)));
        ini.setValue(QStringLiteral("FIELDSERVICE/STOP"), QStringLiteral("true"));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KORVA_OWN_ADDRESS", "127.0.0.2");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root.Path())));
    qAddPreRoutine(InstallDriver);

    ClientRun start;
    EXPECT_EQ(RunClient(start, app), 0);
    QDir::setCurrent(previous);
    EXPECT_FALSE(start.timedOut);
    EXPECT_EQ(start.boxes,
              QStringList{QStringLiteral("Opozorilo|Lokalni strežnik ni prisoten!\n\nNe morem nadaljevati.")});
    ASSERT_EQ(start.details.size(), 1);
    EXPECT_TRUE(start.details[0].startsWith(reason)) << start.details[0].toStdString();
    EXPECT_TRUE(start.details[0].contains(QStringLiteral("izhodna koda 1"))) << start.details[0].toStdString();
    EXPECT_FALSE(start.details[0].contains(QStringLiteral("Starting..."))) << "standard output is not the reason";
    const std::string logFile = root.File("korva3TermClientLog.db");
    const std::string row = SqlValue(logFile, "select LTYPE || '|' || LTEXT from logs where LTEXT like '%" +
                                                  reason.toStdString() + "%' order by ID desc limit 1");
    EXPECT_EQ(row.rfind("ERROR|Lokalni strežnik ni prisoten: " + reason.toStdString(), 0), 0u) << row;
}

}  // namespace
