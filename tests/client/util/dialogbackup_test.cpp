// The table sync dialog against two real servers: station 127.0.0.1:5010 and
// field 127.0.0.2:5010. The field link goes through a relay on
// 127.0.0.3:5010 that records every request, so that the statements and
// their transactions can be read back in order; the copies are checked in
// the servers' files with SQLite directly.
#include <gtest/gtest.h>

#include <QDate>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QTreeWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "client/databaseser.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "tests/client/AdminLogin.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "client/util/dialogbackup.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/LayoutCheck.h"
#include "tests/client/StationServers.h"
#include "tests/client/util/SyncRecording.h"
#include "tests/support/ChildTest.h"
#include "tests/support/KeptProcess.h"
#include "tests/support/QStringPrint.h"

using namespace korva_test;

namespace {

// The tables of korvaL the schema step makes afresh and the rows reach after
// SYNC120, in the station's order.
const QString kAfterSync120 =
    QStringLiteral("korvaL.EMPTYTAB, korvaL.TEXTS in korvaL.Moja \"tabela\" niso prenesene v celoti.");

// LastBck as the client writes it, in English words whatever the language.
QString EnglishDate(const QDate& date)
{
    return QLocale::c().toString(date, QStringLiteral("ddd MMM d yyyy"));
}

// A widget of the dialog's form by its name.
template <class T>
T* W(QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::vector<std::string> Tables(const std::string& file)
{
    std::vector<std::string> names;
    for (const auto& row : SqlRows(file, "select name from sqlite_master where type='table'"))
        names.push_back(row[0]);
    return names;
}

// Runs fn at the first event-loop pass where the condition holds.
class When : public QObject {
public:
    When(std::function<bool()> condition, std::function<void()> fn) : condition_(condition), fn_(fn)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!done_ && condition_()) {
                done_ = true;
                fn_();
            }
        });
        timer_.start(0);
    }
    bool done() const { return done_; }

private:
    std::function<bool()> condition_;
    std::function<void()> fn_;
    QTimer timer_;
    bool done_ = false;
};

class DialogBackupTest : public ::testing::Test, protected SyncServers {
protected:
    // The station's fixture with the sync tables; extra testres and log rows.
    void StartServers(int testresRows = 0, int logRows = 0, const std::function<void()>& beforeStart = {})
    {
        StartSyncServers({"--rows", std::to_string(testresRows), "--sync", "--log-rows", std::to_string(logRows)},
                         beforeStart);
        if (HasFatalFailure())
            return;
        setDbTP(tp.get());
        setDbTeren(teren.get());
        ASSERT_TRUE(login.logIn());
        setLoginDialog(login.dialog());
        // A log of the test's own: what earlier tests logged stays in theirs.
        local.reset(new DataBase(localDir.path()));
        setLocalDataBase(local.get());
        strip.reset(new FormSysMsg);
        setFormSysMsg(strip.get());
    }
    void TearDown() override
    {
        setFormSysMsg(nullptr);
        setLocalDataBase(nullptr);
        setLoginDialog(nullptr);
        setDbTP(nullptr);
        setDbTeren(nullptr);
        tp.reset();
        teren.reset();
        relay.reset();
    }
    std::string Res(StationServer& s) { return s.File("KorvanetRES.s3db"); }

    // Error lines of the client's local log, from the given one on.
    std::vector<std::string> LocalErrors(size_t from = 0)
    {
        std::vector<std::string> texts;
        for (const auto& row : SqlRows(local->logFileName().toStdString(), "select LTEXT from logs where LTYPE='ERROR'"))
            texts.push_back(row[0]);
        texts.erase(texts.begin(), texts.begin() + static_cast<long>(std::min(from, texts.size())));
        return texts;
    }

    // Every copied table of one station file equals the field's; the
    // tables named in empty exist on the field without rows.
    void ExpectCopied(const std::string& stationFile, const std::string& fieldFile,
                      const std::vector<std::string>& empty)
    {
        for (const std::string& t : Tables(stationFile)) {
            const bool sqliteOwn = QString::fromStdString(t).contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
            if (sqliteOwn)
                continue;
            if (std::find(empty.begin(), empty.end(), t) != empty.end()) {
                EXPECT_TRUE(HasTable(fieldFile, t)) << t;
                continue;
            }
            EXPECT_EQ(Rows(fieldFile, t), Rows(stationFile, t)) << t;
        }
    }

    QTemporaryDir localDir;
    std::unique_ptr<DataBase> local;
    std::unique_ptr<FormSysMsg> strip;
    korva_test::AdminLogin login;
};

TEST_F(DialogBackupTest, FullSyncCopiesEveryTableInBatchesOf51AndRecordsTheDate)
{
    StartServers();
    BoxWatcher boxes;
    const QDate before(2020, 5, 17);
    {
        QSettings s(settingsFileName(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Sync/LastBck"), EnglishDate(before));
    }
    auto* dialog = new DialogBackup(nullptr);
    EXPECT_EQ(W<QDateEdit>(*dialog, "dateEditLastBck")->date(), before);
    EXPECT_FALSE(W<QGroupBox>(*dialog, "groupBoxPBar")->isEnabled());
    EXPECT_EQ(W<QLabel>(*dialog, "labelPBar")->text(), QStringLiteral("-"));
    QStringList labels;
    When watchLabel([&] {
        labels << W<QLabel>(*dialog, "labelPBar")->text();
        return false;
    }, [] {});
    dialog->show();
    W<QPushButton>(*dialog, "pushButtonDoBck")->click();
    EXPECT_FALSE(W<QPushButton>(*dialog, "pushButtonDoBck")->isEnabled());
    EXPECT_FALSE(dialog->lastRunFailed());
    EXPECT_EQ(W<QDateEdit>(*dialog, "dateEditLastBck")->date(), QDate::currentDate());
    EXPECT_TRUE(labels.contains(QStringLiteral("Lokalna Baza - SYNC120 7/120")));
    EXPECT_FALSE(dialog->close());  // the group is still enabled
    // The dialog closes itself 1.5 s after the run.
    QElapsedTimer t;
    t.start();
    while (dialog->isVisible() && t.elapsed() < 5000)
        processEvents();
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;

    ExpectCopied(Loc(*station), Loc(*field), {"logs", "VIDLOGS", "DELVIDLOGS"});
    ExpectCopied(Glob(*station), Glob(*field), {});
    // The log tables are made afresh without the station's rows, and nothing
    // failed to leave a line there.
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from VIDLOGS"), "0");
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from DELVIDLOGS"), "0");
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from logs"), "0");
    EXPECT_EQ(Rows(Glob(*field), "logs").size(), 3u);  // korvaG's logs is copied
    EXPECT_FALSE(HasTable(Loc(*field), "MySQLiteTab"));
    EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='MRVLSRV'"), "0");
    EXPECT_EQ(SqlValue(Loc(*station), "select VALUE from config where KEY='MRVLSRV'"), "1");
    QSettings s(settingsFileName(), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("Sync/LastBck")).toString(), EnglishDate(QDate::currentDate()));

    // Transactions as the field server got them.
    const auto sql = relay->Sql();
    bool balanced = false;
    const std::vector<std::string> mine(std::find(sql.begin(), sql.end(), "delete from korvaL.SYNC120"), sql.end());
    const auto counts = Transactions(mine, "INSERT INTO korvaL.SYNC120 ", &balanced);
    EXPECT_EQ(counts, (std::vector<int>{51, 51, 18}));
    EXPECT_TRUE(balanced);
    Transactions(sql, "INSERT", &balanced);
    EXPECT_TRUE(balanced);
    // Names needing quotes went out quoted.
    EXPECT_NE(std::find(sql.begin(), sql.end(), "delete from \"korvaL\".\"Moja \"\"tabela\"\"\""), sql.end());
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_TRUE(LocalErrors().empty());
}

TEST_F(DialogBackupTest, StopEndsAfterTheRunningTableWithoutDate)
{
    StartServers();
    DialogBackup dialog(nullptr);
    const QDate initial = W<QDateEdit>(dialog, "dateEditLastBck")->date();
    int presses = 0;
    When stopInSync120([&] { return W<QLabel>(dialog, "labelPBar")->text().contains(QLatin1String("SYNC120 10/")); },
                       [&] {
                           W<QToolButton>(dialog, "toolButtonStopBck")->click();
                           W<QToolButton>(dialog, "toolButtonStopBck")->click();  // twice does no more
                           presses = 2;
                       });
    W<QPushButton>(dialog, "pushButtonDoBck")->click();
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE(dialog.lastRunFailed());
    // The tables left empty are named, in red.
    const QString text = QStringLiteral("Sinhronizacija je ustavljena! Tabele ") + kAfterSync120;
    EXPECT_EQ(strip->text(), text);
    EXPECT_EQ(strip->styleSheetText(), FormSysMsg::styleFor(3, strip->pointSize()));
    EXPECT_EQ(LocalErrors(), std::vector<std::string>{text.toStdString()});
    EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), initial);
    EXPECT_EQ(W<QProgressBar>(dialog, "progressBar")->value(), W<QProgressBar>(dialog, "progressBar")->maximum());
    // The table under way is finished; later ones stay empty, korvaG untouched.
    EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
    EXPECT_TRUE(HasTable(Loc(*field), "TEXTS"));
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from TEXTS"), "0");
    EXPECT_FALSE(HasTable(Glob(*field), "Tabela G-1"));
    EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='MRVLSRV'"), "0");
    bool balanced = false;
    Transactions(relay->Sql(), "INSERT", &balanced);
    EXPECT_TRUE(balanced);
}

// The stop button shows its icon, and a press shows at once that it was
// taken, while the table under way is still being copied.
TEST_F(DialogBackupTest, StopPressShowsAtOnce)
{
    StartServers();
    DialogBackup dialog(nullptr);
    QToolButton* stop = W<QToolButton>(dialog, "toolButtonStopBck");
    EXPECT_FALSE(stop->icon().availableSizes().isEmpty());
    EXPECT_FALSE(W<QPushButton>(dialog, "pushButtonDoBck")->icon().availableSizes().isEmpty());
    dialog.show();
    bool offAtOnce = false;
    QString labelAtPress;
    When press([&] { return W<QLabel>(dialog, "labelPBar")->text().contains(QLatin1String("SYNC120 10/")); },
               [&] {
                   labelAtPress = W<QLabel>(dialog, "labelPBar")->text();
                   stop->click();
                   offAtOnce = !stop->isEnabled();
               });
    When rowAfter([&] { return press.done() && W<QLabel>(dialog, "labelPBar")->text() != labelAtPress; }, [] {});
    W<QPushButton>(dialog, "pushButtonDoBck")->click();
    EXPECT_TRUE(offAtOnce);
    // The table under way went on, its progress shown as before.
    EXPECT_TRUE(rowAfter.done());
    EXPECT_EQ(W<QLabel>(dialog, "labelPBar")->text(), QStringLiteral("Lokalna Baza - SYNC120 120/120"));
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
}

// With Debian's fonts the dialog shows every phase text whole, wrapped
// beside the stop button where it is long, at its own width and, for a user
// who is no administrator, within its 190 pixels.
TEST(DialogBackupLook, EveryPhaseTextShowsWhole)
{
    korva_test::AdminLogin admin;
    ASSERT_TRUE(admin.logIn());
    const char* texts[][2] = {
        {"", ""},
        {"Lokalna Baza", ""},
        {"Lokalna Baza", "CONFIG 7/120"},
        {"Lokalna Baza", "BIGTAB 15460/20000"},
        {"Korvanet Baza", "Tabela G-1 5/5"},
        {"Korvanet Baza", "Moja \"tabela\" 2/2"},
    };
    for (bool administrator : {false, true}) {
        setLoginDialog(administrator ? admin.dialog() : nullptr);
        QSettings(settingsFileName(), QSettings::IniFormat).remove(QStringLiteral("DialogBackup"));
        DialogBackup dialog(nullptr);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(330, administrator ? 379 : 190));
        for (const auto& t : texts) {
            if (*t[0])
                dialog.setPhaseTitle(QString::fromUtf8(t[0]));
            if (*t[1])
                dialog.setPhaseText(QString::fromUtf8(t[1]));
            EXPECT_TRUE(ShowsEverything(&dialog)) << (administrator ? "administrator" : "inspector");
        }
    }
    setLoginDialog(nullptr);
}

TEST_F(DialogBackupTest, FailedRowsAreCountedAndTheRunIsNotComplete)
{
    // NULLs travel as empty texts: two NULL keys collide on the field.
    StartServers(0, 0, [this] {
        ASSERT_TRUE(SqlRun(Loc(*station), "CREATE TABLE UQ (ID INTEGER PRIMARY KEY, K TEXT UNIQUE);"
                                          "INSERT INTO UQ VALUES (1, NULL), (2, NULL), (3, 'x');"));
    });
    DialogBackup dialog(nullptr);
    const QDate initial = W<QDateEdit>(dialog, "dateEditLastBck")->date();
    W<QPushButton>(dialog, "pushButtonDoBck")->click();
    EXPECT_EQ(dialog.failedRows(), 1);
    EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), initial);
    const QString text = QStringLiteral("Napaka: 1 vrstic ni bilo prenesenih!");
    EXPECT_EQ(strip->text(), text);
    EXPECT_EQ(strip->styleSheetText(), FormSysMsg::styleFor(3, strip->pointSize()));
    EXPECT_EQ(LocalErrors(), std::vector<std::string>{text.toStdString()});
    // The other rows and tables went on.
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from UQ"), "2");
    ExpectCopied(Glob(*station), Glob(*field), {});
}

TEST_F(DialogBackupTest, FailedStationReadEndsTheRun)
{
    StartServers();
    BoxWatcher boxes;
    DialogBackup dialog(nullptr);
    const QDate initial = W<QDateEdit>(dialog, "dateEditLastBck")->date();
    // TEXTS goes from the station while SYNC120 is copied.
    When dropTexts([&] { return W<QLabel>(dialog, "labelPBar")->text().contains(QLatin1String("SYNC120 5/")); },
                   [&] { ASSERT_TRUE(SqlRun(Loc(*station), "DROP TABLE TEXTS")); });
    W<QPushButton>(dialog, "pushButtonDoBck")->click();
    EXPECT_TRUE(dropTexts.done());
    EXPECT_TRUE(dialog.lastRunFailed());
    EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), initial);
    const QString text = QStringLiteral("Napaka: branje korvaL.TEXTS s strežnika postaje ni uspelo! Tabeli "
                                        "korvaL.TEXTS in korvaL.Moja \"tabela\" nista preneseni v celoti.");
    EXPECT_EQ(strip->text(), text);
    EXPECT_EQ(LocalErrors(), std::vector<std::string>{text.toStdString()});
    EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
    EXPECT_FALSE(HasTable(Glob(*field), "Tabela G-1"));
    const auto sql = relay->Sql();
    EXPECT_EQ(std::find(sql.begin(), sql.end(), "delete from korvaL.TEXTS"), sql.end());
    EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='MRVLSRV'"), "0");
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(DialogBackupTest, LostLinksEndTheRunWithoutATableMore)
{
    struct Case {
        const char* name;
        bool killField;
        QString message;
    };
    const Case cases[] = {
        {"field", true,
         QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena! Tabele korvaL.SYNC120, ") +
             kAfterSync120},
        {"station", false,
         QStringLiteral("Napaka: branje korvaL.EMPTYTAB s strežnika postaje ni uspelo! Tabele ") + kAfterSync120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartServers();
        BoxWatcher boxes;
        const size_t errors = LocalErrors().size();
        DialogBackup dialog(nullptr);
        const QDate initial = W<QDateEdit>(dialog, "dateEditLastBck")->date();
        When kill([&] { return W<QLabel>(dialog, "labelPBar")->text().contains(QLatin1String("SYNC120 60/")); },
                  [&] { (c.killField ? field : station)->Kill(); });
        QElapsedTimer t;
        t.start();
        W<QPushButton>(dialog, "pushButtonDoBck")->click();
        EXPECT_LT(t.elapsed(), 60000);
        EXPECT_TRUE(kill.done());
        EXPECT_TRUE(dialog.lastRunFailed());
        EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), initial);
        EXPECT_EQ(strip->text(), c.message);
        EXPECT_EQ(LocalErrors(errors), std::vector<std::string>{c.message.toStdString()});
        // At most the box of the lost link and that of the MRVLSRV write.
        EXPECT_LE(boxes.count(), 2);
        const auto sql = relay->Sql();
        EXPECT_EQ(std::find(sql.begin(), sql.end(), "delete from korvaL.TEXTS"), sql.end());
        TearDown();
    }
}

// Both servers restart between two runs while the links sit idle: the
// second run connects anew before its first statement and runs whole.
TEST_F(DialogBackupTest, ServersRestartedBetweenRunsAreReconnectedBeforeTheFirstStatement)
{
    StartServers();
    BoxWatcher boxes;
    const size_t errors = LocalErrors().size();
    {
        DialogBackup first(nullptr);
        W<QPushButton>(first, "pushButtonDoBck")->click();
        ASSERT_FALSE(first.lastRunFailed());
    }
    ASSERT_TRUE(tp->hasSession());
    ASSERT_TRUE(teren->hasSession());
    for (StationServer* s : {station.get(), field.get()}) {
        s->Stop();
        ASSERT_TRUE(s->Start()) << s->Error();
    }
    // The relay has passed the field server's end on to the client.
    QElapsedTimer t;
    t.start();
    while (relay->OpenConnections() > 0 && t.elapsed() < 10000)
        QThread::msleep(10);
    ASSERT_EQ(relay->OpenConnections(), 0);
    ASSERT_TRUE(SqlRun(Loc(*station), "INSERT INTO SYNC120 (ID) VALUES (100000)"));
    const size_t mark = relay->Sql().size();

    DialogBackup second(nullptr);
    W<QPushButton>(second, "pushButtonDoBck")->click();
    EXPECT_FALSE(second.lastRunFailed()) << strip->text().toStdString();
    EXPECT_EQ(W<QDateEdit>(second, "dateEditLastBck")->date(), QDate::currentDate());
    EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
    ExpectCopied(Glob(*station), Glob(*field), {});
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(LocalErrors(errors), std::vector<std::string>{});

    // The field link's whole set-up, once, then the run from its first
    // statement; nothing was sent twice in a row (no statement repeated).
    const auto all = relay->Sql();
    const std::vector<std::string> run(all.begin() + static_cast<long>(mark), all.end());
    const std::vector<std::string> setUp = {"<IsProtocolSupported>", "<AdminLogin>",
                                            "attach database 'KorvanetLOC.s3db' as 'korvaL'",
                                            "attach database 'Korvanet.s3db' as 'korvaG'",
                                            "attach database 'KorvanetRES.s3db' as 'korvaR'", "begin"};
    ASSERT_GT(run.size(), setUp.size());
    EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + static_cast<long>(setUp.size())), setUp);
    EXPECT_EQ(std::count(run.begin(), run.end(), "<AdminLogin>"), 1);
    EXPECT_EQ(std::adjacent_find(run.begin(), run.end()), run.end());
    bool balanced = false;
    Transactions(run, "INSERT", &balanced);
    EXPECT_TRUE(balanced);
}

// The field link is cut while the server stays up: on a row, and on the
// commit of a batch, whose rows go with the connection. The run ends there,
// names the table and those after it, left empty, and the table keeps its
// committed batches of 51; the
// next statement must not connect anew and go on as if nothing was missing.
TEST_F(DialogBackupTest, ALinkCutInATableEndsTheRunNamingTheTable)
{
    struct Case {
        const char* name;
        const char* at;  // the statement whose request is cut
        int nth;         // the row number it comes with (0: the 102nd row)
    };
    const Case cases[] = {
        {"row 60", "INSERT INTO korvaL.SYNC120 ", 60},
        {"commit after row 102", "commit", 0},
    };
    const QString message =
        QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena! Tabele korvaL.SYNC120, ") + kAfterSync120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartServers();
        BoxWatcher boxes;
        const std::string at = c.at;
        int inserts = 0;
        bool done = false;
        relay->CutWhen([=](const std::string& entry) mutable {
            // Rows travel many to a request: the request holding the entry
            // is cut. The commit is the one that follows the 102nd row.
            bool hit = false;
            for (const std::string& s : Statements(entry)) {
                if (s.compare(0, 27, "INSERT INTO korvaL.SYNC120 ") == 0)
                    ++inserts;
                if (!done && s.compare(0, at.size(), at) == 0 && inserts == (c.nth == 0 ? 102 : c.nth))
                    hit = true;
            }
            if (!hit)
                return false;
            done = true;
            return true;
        });
        const size_t errors = LocalErrors().size();
        DialogBackup dialog(nullptr);
        const QDate initial = W<QDateEdit>(dialog, "dateEditLastBck")->date();
        W<QPushButton>(dialog, "pushButtonDoBck")->click();
        EXPECT_TRUE(dialog.lastRunFailed());
        EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), initial);
        EXPECT_EQ(strip->text(), message);
        EXPECT_EQ(LocalErrors(errors), std::vector<std::string>{message.toStdString()});
        EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from SYNC120"), "51");
        const auto sql = relay->Sql();
        EXPECT_EQ(std::find(sql.begin(), sql.end(), "delete from korvaL.TEXTS"), sql.end());
        EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='MRVLSRV'"), "0");
        EXPECT_EQ(boxes.count(), 0);
        TearDown();
    }
}

TEST_F(DialogBackupTest, EmptyStationDatabaseIsACompleteCopy)
{
    StartServers(0, 0, [this] {
        std::string drop;
        for (const std::string& t : Tables(Glob(*station)))
            drop += "DROP TABLE " + Quoted(t) + ";";
        ASSERT_TRUE(SqlRun(Glob(*station), drop));
    });
    DialogBackup dialog(nullptr);
    W<QPushButton>(dialog, "pushButtonDoBck")->click();
    EXPECT_FALSE(dialog.lastRunFailed());
    EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), QDate::currentDate());
    // The field's own korvaG tables stay.
    EXPECT_TRUE(HasTable(Glob(*field), "units"));
    ExpectCopied(Loc(*station), Loc(*field), {"logs", "VIDLOGS", "DELVIDLOGS"});
}

// The form of 5 Mar 2024 that builds since the Slovenian locale wrote: the
// desktop language's own short names ("Di. März 5 2024" under de_DE).
QString OwnFormOfTheDesktopLanguage()
{
    return QDate(2024, 3, 5).toString(Qt::TextDate);
}

// One process per desktop language (Qt reads it once): each stored LastBck
// text read by a dialog, the date shown and the text the dialog leaves (the
// own form of the desktop language stands there as "own"), then the text a
// dialog showing 13 Dec 2026 writes. Lines "LASTBCK|...".
void LastBckChild()
{
    ASSERT_TRUE(QDir::setCurrent(qEnvironmentVariable("KORVA_LASTBCK_CHILD")));
    std::printf("LASTBCK|system|%s\n", qPrintable(QLocale::system().name()));
    const QString own = OwnFormOfTheDesktopLanguage();
    std::printf("LASTBCK|own|%s\n", qPrintable(own));
    for (const QString& text :
         {QStringLiteral("Sat Feb 1 2025"), QStringLiteral("ned. dec. 13 2026"), own, QStringLiteral("kdaj?")}) {
        QSettings(settingsFileName(), QSettings::IniFormat).setValue(QStringLiteral("Sync/LastBck"), text);
        QDate shown;
        {
            DialogBackup dialog(nullptr);
            shown = W<QDateEdit>(dialog, "dateEditLastBck")->date();
        }
        const QString left =
            QSettings(settingsFileName(), QSettings::IniFormat).value(QStringLiteral("Sync/LastBck")).toString();
        std::printf("LASTBCK|read|%s|%s|%s\n", qPrintable(text == own ? QStringLiteral("own") : text),
                    qPrintable(shown.toString(Qt::ISODate)), qPrintable(left));
    }
    {
        DialogBackup dialog(nullptr);
        W<QDateEdit>(dialog, "dateEditLastBck")->setDate(QDate(2026, 12, 13));
    }
    std::printf("LASTBCK|write|%s\n", qPrintable(QSettings(settingsFileName(), QSettings::IniFormat)
                                                      .value(QStringLiteral("Sync/LastBck"))
                                                      .toString()));
    std::fflush(stdout);
}

// LastBck is written in one form whatever the desktop's language: the
// English words the client wrote before it set its Slovenian locale. That
// form, the Slovenian one and that of the desktop's own language (a third
// one under de_DE, fr_FR, ja_JP or ar_EG) are read; a text that cannot be
// read is shown as no date and left as it is.
TEST(DialogBackupLastBck, OneFormOfTheDateWhateverTheDesktopLanguage)
{
    if (qEnvironmentVariableIsSet("KORVA_LASTBCK_CHILD")) {
        LastBckChild();
        return;
    }
    const QString initial = QDateEdit().date().toString(Qt::ISODate);
    const QStringList expected = {
        QStringLiteral("read|Sat Feb 1 2025|2025-02-01|Sat Feb 1 2025"),
        QStringLiteral("read|ned. dec. 13 2026|2026-12-13|Sun Dec 13 2026"),
        QStringLiteral("read|own|2024-03-05|Tue Mar 5 2024"),
        QStringLiteral("read|kdaj?|%1|kdaj?").arg(initial),
        QStringLiteral("write|Sun Dec 13 2026"),
    };
    const QString english = QStringLiteral("Tue Mar 5 2024");
    const QString slovenian = QLocale(QLocale::Slovenian, QLocale::Slovenia).toString(QDate(2024, 3, 5), "ddd MMM d yyyy");
    // The value of LC_ALL and LANG, the name Qt gives it, and whether its
    // own form of a date is neither the English nor the Slovenian one.
    const struct {
        const char* value;
        const char* name;
        bool third;
    } languages[] = {
        {"C", "C", false},
        {"en_US.UTF-8", "en_US", false},
        {"sl_SI.UTF-8", "sl_SI", false},
        {"de_DE.UTF-8", "de_DE", true},
        {"fr_FR.UTF-8", "fr_FR", true},
        {"ja_JP.UTF-8", "ja_JP", true},
        {"ar_EG.UTF-8", "ar_EG", true},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.value);
        QTemporaryDir work;
        QProcessEnvironment env = ChildTestEnvironment();
        env.insert(QStringLiteral("KORVA_LASTBCK_CHILD"), work.path());
        env.insert(QStringLiteral("LC_ALL"), QLatin1String(language.value));
        env.insert(QStringLiteral("LANG"), QLatin1String(language.value));
        env.remove(QStringLiteral("LANGUAGE"));
        KeptProcess child;
        StartChildTest(child, QStringLiteral("DialogBackupLastBck.OneFormOfTheDateWhateverTheDesktopLanguage"), env);
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("LASTBCK|")))
                lines << line.mid(8);
        ASSERT_FALSE(lines.isEmpty()) << out.toStdString();
        // The child really ran in that language, whose own form it tried.
        EXPECT_EQ(lines.takeFirst(), QStringLiteral("system|") + QLatin1String(language.name));
        ASSERT_FALSE(lines.isEmpty());
        const QString own = lines.takeFirst().section(QLatin1Char('|'), 1);
        EXPECT_EQ(own != english && own != slovenian, language.third) << own.toStdString();
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(DialogBackupTest, FormAndSettings)
{
    setLoginDialog(nullptr);
    {
        DialogBackup dialog(nullptr);
        EXPECT_EQ(dialog.maximumHeight(), 190);  // no admin
        EXPECT_FALSE(W<QTreeWidget>(dialog, "treeWidget")->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.minimumWidth(), 330);
        EXPECT_EQ(dialog.maximumWidth(), 400);
        EXPECT_FALSE(W<QToolButton>(dialog, "toolButtonStopBck")->icon().isNull());
        EXPECT_FALSE(W<QPushButton>(dialog, "pushButtonDoBck")->icon().isNull());
        EXPECT_EQ(W<QPushButton>(dialog, "pushButtonDoBck")->text(), QStringLiteral("Poženi"));
        W<QDateEdit>(dialog, "dateEditLastBck")->setDate(QDate(2019, 1, 2));
    }
    korva_test::AdminLogin admin;
    ASSERT_TRUE(admin.logIn());
    setLoginDialog(admin.dialog());
    DialogBackup dialog(nullptr);
    EXPECT_GT(dialog.maximumHeight(), 190);
    // The debug tree follows DialogLogin::isDebugMode, which is off.
    EXPECT_FALSE(W<QTreeWidget>(dialog, "treeWidget")->isVisibleTo(&dialog));
    EXPECT_EQ(W<QDateEdit>(dialog, "dateEditLastBck")->date(), QDate(2019, 1, 2));
    setLoginDialog(nullptr);
}

}  // namespace

namespace {

TEST_F(DialogBackupTest, FurtherCopiesPageTheLogAndResultsIntoTheNamedDatabases)
{
    // Two pages of the log, two of VIDLOGS and two testres blocks; the
    // field's log starts empty, so that the station's IDs are free there.
    StartServers(1100, 10050, [this] { ASSERT_TRUE(SqlRun(Loc(*field), "DELETE FROM logs")); });
    BoxWatcher boxes;
    DialogBackup dialog(nullptr);
    auto* date = W<QDateEdit>(dialog, "dateEditLastBck");
    const QDate initial = date->date();
    dialog.terenLogs();
    EXPECT_FALSE(dialog.lastRunFailed());
    EXPECT_EQ(Rows(Loc(*field), "logs"), Rows(Loc(*station), "logs"));
    EXPECT_EQ(date->date(), initial);
    bool balanced = false;
    EXPECT_EQ(Transactions(relay->Sql(), "INSERT INTO korvaL.logs ", &balanced), (std::vector<int>{10052}));
    EXPECT_TRUE(balanced);

    dialog.openDb();
    EXPECT_FALSE(dialog.lastRunFailed());
    EXPECT_EQ(date->date(), QDate::currentDate());
    EXPECT_EQ(Rows(Res(*field), "testres"), Rows(Res(*station), "testres"));
    EXPECT_EQ(Rows(Res(*field), "vintest"), Rows(Res(*station), "vintest"));
    EXPECT_EQ(Rows(Res(*field), "ver"), Rows(Res(*station), "ver"));
    // Every korvaL table with its rows, the log tables too.
    ExpectCopied(Loc(*station), Loc(*field), {});
    ExpectCopied(Glob(*station), Glob(*field), {});
    EXPECT_EQ(Rows(Loc(*field), "VIDLOGS").size(), 5028u);
    // Nothing went to the field's own client.db, and no begin came inside
    // an open transaction or was left open.
    for (const char* t : {"testres", "vintest", "ver", "tmpres", "logs", "VIDLOGS", "SYNC120", "units"})
        EXPECT_FALSE(HasTable(field->File("client.db"), t)) << t;
    Transactions(relay->Sql(), "INSERT", &balanced);
    EXPECT_TRUE(balanced);
    EXPECT_EQ(boxes.count(), 0);
}

}  // namespace
