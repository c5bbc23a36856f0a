// The field vehicle dialog against two real servers: station 127.0.0.1:5010
// and field 127.0.0.2:5010; what it writes is checked in their files with
// SQLite directly.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "tests/client/AdminLogin.h"
#include "client/formdateperiod.h"
#include "client/formsysmsg.h"
#include "client/formvehfilter.h"
#include "client/globals.h"
#include "client/util/dialogterenuvoz.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/LayoutCheck.h"
#include "tests/client/StationServers.h"
#include "tests/client/StripCapture.h"
#include "tests/client/StripCheck.h"
#include "tests/client/Xvfb.h"
#include "tests/support/QStringPrint.h"
#include "tests/client/RunUntil.h"

using namespace korva_test;

namespace {

// Shortcut to StripCapture::texts(), the list the tests read and clear, so that each expectation
// sees only the messages produced since the last clear.
QStringList& Strip()
{
    return StripCapture::texts();
}

// The 15 result columns compared between the station and field copies of a row. The order matters:
// a row selected as "ID," + AllColumns() has ID at index 0, so index c is named by kColumns[c -
// 1].
const char* const kColumns[] = {"REGNO", "REPNO", "TDATE", "STIME", "ETIME", "STATUS", "GC", "VIN",
                                "MODEL", "MAKE", "CATTEGORY", "PYEAR", "COMB", "COLOR", "INSP"};

// Joins kColumns with commas and no leading comma. The first pass sees an empty s and adds "",
// giving "REGNO,REPNO,TDATE,...,INSP".
std::string AllColumns()
{
    std::string s;
    for (const char* c : kColumns)
        s += std::string(s.empty() ? "" : ",") + c;
    return s;
}

// Fixture with two live servers, one DataBaseSer client for each installed as the program's
// globals, an admin login helper, unit 7 in the settings and a strip capture. Tests call the
// dialog's slots directly instead of clicking.
class TerenUvoz : public ::testing::Test {
protected:
    void SetUp() override { Start(0); }
    // The order is fixed: the data files are prepared before each server starts, and the clients
    // are created and installed only once both servers run. An ASSERT or GTEST_SKIP here returns
    // only from Start, but gtest records it, so SetUp's test body does not run.
    void Start(int extraRows)
    {
        if (XvfbMissing())
            GTEST_SKIP() << "KORVA_TEST_XVFB is set, but Xvfb did not start";
        station.reset(new StationServer("127.0.0.1", extraRows));
        field.reset(new StationServer("127.0.0.2", extraRows));
        // The extra rows take IDs from 100 on, those of the import from 201.
        if (extraRows == 0) {
            ASSERT_TRUE(AddImportRows(station->DataDir()));
            ASSERT_TRUE(AddImportRows(field->DataDir()));
        }
        ASSERT_TRUE(station->Start()) << station->Error();
        ASSERT_TRUE(field->Start()) << field->Error();
        tp.reset(new DataBaseSer(nullptr, "127.0.0.1", adminPassword()));
        teren.reset(new DataBaseSer(nullptr, "127.0.0.2", adminPassword()));
        // The globals are set before any dialog is built, because the dialog is constructed later
        // in each test and is expected to find them.
        setDbTP(tp.get());
        setDbTeren(teren.get());
        login.reset(new korva_test::AdminLogin);
        setLoginDialog(login->dialog());
        // Unit 7 is what lets an unlogged inspector list the unit's own rows.
        // WithoutUnitAnInspectorSeesNothing removes it again.
        SetUnit(QStringLiteral("7"));
        strip.reset(new StripCapture);
    }
    // Teardown runs in reverse dependency order. The strip and the dialog go first, then the
    // globals are cleared, and only then are the clients freed, so no global points at a destroyed
    // client while something could still use it.
    void TearDown() override
    {
        strip.reset();
        dialog.reset();
        setLoginDialog(nullptr);
        setDbTP(nullptr);
        setDbTeren(nullptr);
        tp.reset();
        teren.reset();
    }
    // A null QString removes SERVER/UNIT, so a dialog opened afterwards reads no unit. An empty
    // but non-null string would be stored as a value instead.
    static void SetUnit(const QString& unit)
    {
        QSettings settings(settingsFileName(), QSettings::IniFormat);
        if (unit.isNull())
            settings.remove(QStringLiteral("SERVER/UNIT"));
        else
            settings.setValue(QStringLiteral("SERVER/UNIT"), unit);
    }
    // A shown dialog on the Report tab, its period set to [from, to].
    void Open(const QDate& from, const QDate& to)
    {
        // The dialog is recreated on every call. Resetting the pointer destroys any previous one
        // first, which also lets GeometryIsKeptBetweenOpenings see the saved size.
        dialog.reset(new DialogTerenUvoz(&parent));
        dialog->show();
        tab()->setCurrentIndex(2);
        // findChild returns nullptr if the period form has no such editor. That is not checked
        // here, so a renamed widget crashes the test rather than failing it.
        auto* f = dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditFrom"));
        auto* t = dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditTo"));
        f->setDate(from);
        t->setDate(to);
    }
    // 10 to 12 May 2022 is the period holding the import rows T'201 to T204.
    void OpenMay() { Open(QDate(2022, 5, 10), QDate(2022, 5, 12)); }
    template <class T>
    T* child(const char* name)
    {
        return dialog->findChild<T*>(QLatin1String(name));
    }
    QTableWidget* table() { return child<QTableWidget>("tableWidget"); }
    QTabWidget* tab() { return child<QTabWidget>("tabWidget"); }
    QTreeWidget* tree() { return child<QTreeWidget>("treeWidget"); }
    // Column 2 holds the report number. Column 1 holds the registration (see the check of item(2,
    // 1)), and the 15 data columns start at index 1, which is why INSP is header 15 of 16.
    QStringList ListedRepnos()
    {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            out << table()->item(r, 2)->text();
        return out;
    }
    // The results database among a server's files, read and changed with SQLite directly rather
    // than through the servers.
    std::string Res(StationServer& s) { return s.File("KorvanetRES.s3db"); }
    // ids is pasted into an IN list. For example, "201,203" deletes two rows at the station only,
    // so the import finds those two vehicles missing there while the field server still has them.
    void RemoveAtStation(const std::string& ids)
    {
        ASSERT_TRUE(SqlRun(Res(*station), "delete from testres where ID in (" + ids + ")"));
    }

    // Declared first so it is destroyed last. If parent went before the dialog pointer, it would
    // delete its child dialog, and unique_ptr would then delete it a second time.
    QWidget parent;
    std::unique_ptr<StationServer> station;
    std::unique_ptr<StationServer> field;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
    std::unique_ptr<korva_test::AdminLogin> login;
    std::unique_ptr<DialogTerenUvoz> dialog;
    std::unique_ptr<StripCapture> strip;
};

TEST_F(TerenUvoz, ListsByPeriodUnitAndFilterWithCount)
{
    OpenMay();
    // An inspector's limit is 100. The administrator later gets 300.
    EXPECT_EQ(dialog->limit(), 100);
    // Before any refresh the count label shows "-" rather than a number.
    EXPECT_EQ(child<QLabel>("labelCount")->text(), QStringLiteral("-"));
    EXPECT_EQ(table()->rowCount(), 0);
    dialog->on_pushButtonRef_clicked();
    // An inspector sees the unit's own vehicles, newest first.
    EXPECT_EQ(ListedRepnos(), (QStringList{"T203", "T202", "T'201"}));
    EXPECT_EQ(table()->columnCount(), 16);
    EXPECT_EQ(table()->horizontalHeaderItem(15)->text(), QStringLiteral("INSP"));
    EXPECT_EQ(table()->item(2, 1)->text(), QStringLiteral("CE Č'201"));
    // The label reads shown "od" total. Here 3 rows are shown out of 3 matches.
    EXPECT_EQ(child<QLabel>("labelCount")->text(), QStringLiteral("3 od 3"));
    EXPECT_TRUE(child<QPushButton>("pushButtonImport")->isEnabled());

    // Each case sets one filter widget, refreshes and expects exactly these report numbers. A
    // radio button ignores value. The apostrophes, diacritics and % test how filter text reaches
    // the query.
    struct Case {
        const char* widget;
        const char* value;
        QStringList repnos;
    } cases[] = {
        {"radioButtonFls", "", {"T'201"}},
        {"comboBoxInsp", "Mojca O'Neil", {"T202"}},
        {"comboBoxCat", "N1", {"T202"}},
        {"lineEditReg", "CE Č'201", {"T'201"}},
        {"lineEditReg", "MB Ž%", {"T203"}},
        {"lineEditVin", "VINČ201", {"T'201"}},
        {"lineEditZap", "T'201", {"T'201"}},
        {"lineEditModel", "Ž'model", {"T'201"}},
        {"lineEditReg", "nobody", {}},
    };
    FormVehFilter* filter = dialog->filterForm();
    filter->findChild<QGroupBox*>(QStringLiteral("groupBoxFilter"))->setChecked(true);
    for (const Case& c : cases) {
        // Before each case the filter is reset with toolButtonDel, and the model field is cleared
        // separately, so one case's value does not narrow the next.
        filter->findChild<QToolButton*>(QStringLiteral("toolButtonDel"))->click();
        filter->findChild<QLineEdit*>(QStringLiteral("lineEditModel"))->clear();
        QObject* w = filter->findChild<QObject*>(QLatin1String(c.widget));
        ASSERT_TRUE(w) << c.widget;
        // The widget's type decides how value is applied. An object of any other type is left
        // unchanged, and the case then runs with an empty filter.
        if (auto* r = qobject_cast<QRadioButton*>(w))
            r->setChecked(true);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(QString::fromUtf8(c.value));
        else if (auto* b = qobject_cast<QComboBox*>(w))
            b->setEditText(QString::fromUtf8(c.value));
        dialog->on_pushButtonRef_clicked();
        EXPECT_EQ(ListedRepnos(), c.repnos) << c.widget << " " << c.value;
    }
    // No rows: buttons off, count 0 od 0.
    EXPECT_EQ(child<QLabel>("labelCount")->text(), QStringLiteral("0 od 0"));
    EXPECT_FALSE(child<QPushButton>("pushButtonImport")->isEnabled());
    EXPECT_FALSE(child<QToolButton>("toolButtonDelete")->isEnabled());
    filter->findChild<QGroupBox*>(QStringLiteral("groupBoxFilter"))->setChecked(false);

    // The administrator sees every unit and gets the larger limit.
    ASSERT_TRUE(login->logIn());
    // With the count group unchecked, the refresh leaves the label alone, so it still shows the "0
    // od 0" of the last filtered refresh.
    child<QGroupBox>("groupBoxCount")->setChecked(false);
    dialog->on_pushButtonRef_clicked();
    EXPECT_EQ(dialog->limit(), 300);
    EXPECT_EQ(ListedRepnos(), (QStringList{"T204", "T203", "T202", "T'201"}));
    EXPECT_EQ(child<QLabel>("labelCount")->text(), QStringLiteral("0 od 0"));  // count off: kept
    // No step of the whole test may put a message on the strip.
    EXPECT_TRUE(Strip().isEmpty()) << Strip().join(QLatin1Char('|')).toStdString();
}

TEST_F(TerenUvoz, WithoutUnitAnInspectorSeesNothing)
{
    SetUnit(QString());
    OpenMay();
    // With no unit saved, hasUnitCode is false and the refresh shows exactly one message.
    EXPECT_FALSE(dialog->hasUnitCode());
    dialog->on_pushButtonRef_clicked();
    EXPECT_EQ(table()->rowCount(), 0);
    ASSERT_EQ(Strip().count(), 1);
    EXPECT_TRUE(Strip()[0].startsWith(QStringLiteral("Enota ni nastavljena"))) << Strip()[0].toStdString();
    ASSERT_TRUE(login->logIn());
    dialog->on_pushButtonRef_clicked();
    // Logged in as administrator, the same period lists all four rows, across units.
    EXPECT_EQ(table()->rowCount(), 4);
    // Import and deletion act on the unit only: nothing happens without one.
    BoxWatcher boxes(QMessageBox::Yes);
    // Cleared so that the single message counted afterwards is the deletion's, not the earlier
    // unit warning.
    Strip().clear();
    dialog->on_toolButtonDelete_clicked();
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres"), "8");
    EXPECT_EQ(Strip().count(), 1);
}

TEST_F(TerenUvoz, ImportSkipsDuplicatesAndDeletesAfterwards)
{
    // With 201 and 203 gone from the station, the import of the three listed rows should add two
    // and report T202 as a duplicate.
    RemoveAtStation("201,203");
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    // Buttons stay off while the rows are worked through.
    QList<bool> enabledDuringImport;
    // At every progress step this records whether any of the three buttons is enabled. A non-empty
    // list shows the bar moved, and no true shows all three buttons stayed off.
    QObject::connect(child<QProgressBar>("progressBar"), &QProgressBar::valueChanged, [&] {
        enabledDuringImport << (child<QPushButton>("pushButtonImport")->isEnabled() ||
                                child<QToolButton>("toolButtonDelete")->isEnabled() ||
                                child<QPushButton>("pushButtonRef")->isEnabled());
    });
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Uvoz vozil"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Uvozim vozila s terena v bazo TP?"));
    EXPECT_EQ(Strip(), (QStringList{"2 od 3 vozil uvoženih!", "1 Vozil je že v bazi!"}));
    EXPECT_FALSE(enabledDuringImport.isEmpty());
    EXPECT_FALSE(enabledDuringImport.contains(true));
    EXPECT_TRUE(child<QPushButton>("pushButtonImport")->isEnabled());
    // After the import the buttons come back and the progress bar is hidden again.
    EXPECT_TRUE(child<QProgressBar>("progressBar")->isHidden());

    // New rows: new IDs, every other column as on the field server.
    for (const char* repno : {"T''201", "T203"}) {
        const std::string where = std::string(" from testres where REPNO='") + repno + "'";
        const auto at = SqlRows(Res(*station), "select ID," + AllColumns() + where);
        const auto from = SqlRows(Res(*field), "select ID," + AllColumns() + where);
        ASSERT_EQ(at.size(), 1u) << repno;
        ASSERT_EQ(from.size(), 1u) << repno;
        EXPECT_NE(at[0][0], from[0][0]);
        for (size_t c = 1; c < at[0].size(); ++c)
            EXPECT_EQ(at[0][c], from[0][c]) << repno << " " << kColumns[c - 1];
    }
    // The expected INSP goes through W1250, so the station column must hold exactly what that
    // helper returns for the name.
    EXPECT_EQ(SqlValue(Res(*station), "select INSP from testres where REPNO='T''201'"), W1250("Žiga Šušteršič"));
    // The duplicate in the log, with both rows.
    ASSERT_GE(tree()->topLevelItemCount(), 1);
    // The log's first top-level item is the duplicate. Its two children are sorted before
    // comparing, so their order in the tree does not matter.
    QTreeWidgetItem* dup = tree()->topLevelItem(0);
    EXPECT_EQ(dup->text(0), QStringLiteral("DUPLIKAT - T202"));
    QStringList children;
    for (int i = 0; i < dup->childCount(); ++i)
        children << dup->child(i)->text(0);
    children.sort();
    EXPECT_EQ(children, (QStringList{"BAZA", "TEREN"}));

    // A second import finds all three at the station.
    Strip().clear();
    // The first import added T'201 and T203, so now all three are found at the station and none is
    // added twice.
    dialog->on_pushButtonImport_clicked();
    EXPECT_EQ(Strip(), (QStringList{"0 od 3 vozil uvoženih!", "3 Vozil je že v bazi!"}));
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO in ('T''201','T202','T203')"), "3");

    // All imported: only the final question; the unit's rows go, others stay.
    Strip().clear();
    const int before = boxes.count();
    // With everything imported, only the final confirmation is asked. Afterwards the field keeps
    // 204 (T204, listed only for the administrator) and 205 (T205, dated in June), and the listing
    // is emptied.
    dialog->on_toolButtonDelete_clicked();
    ASSERT_EQ(boxes.count(), before + 1);
    EXPECT_EQ(boxes.boxes().last().title, QStringLiteral("Brisanje vozil"));
    EXPECT_EQ(boxes.boxes().last().text, QStringLiteral("Trajno izbrišem vozila s terena?"));
    EXPECT_EQ(SqlValue(Res(*field), "select group_concat(ID) from (select ID from testres where ID>=200 order by ID)"),
              "204,205");
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(Strip(), (QStringList{"Vozila izbrisana!"}));
}

// Both servers restart while the links sit idle after a refresh: the import
// connects anew before its first query and runs whole.
TEST_F(TerenUvoz, ServersRestartedSinceTheRefreshAreReconnectedBeforeTheImport)
{
    RemoveAtStation("201,203");
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    ASSERT_EQ(table()->rowCount(), 3);
    // This query proves the station link was open and in use before both servers restart
    // underneath it.
    ASSERT_EQ(tp->query(QStringLiteral("select 1 as ONE")).count(), 1);
    for (StationServer* s : {station.get(), field.get()}) {
        s->Stop();
        ASSERT_TRUE(s->Start()) << s->Error();
    }
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    EXPECT_EQ(Strip(), (QStringList{"2 od 3 vozil uvoženih!", "1 Vozil je že v bazi!"}));
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO in ('T''201','T202','T203')"), "3");
    // A single box means no error box was shown on top of the import question.
    EXPECT_EQ(boxes.count(), 1);  // the question only
}

// A duplicate shares the report number, the registration and the date: a
// station row that shares only the report number is another vehicle.
TEST_F(TerenUvoz, AStationRowSharingOnlyTheReportNumberIsNoDuplicate)
{
    RemoveAtStation("201");
    // Row 202 keeps its report number but gets another registration, and 203 keeps both but gets
    // another date. Both therefore fail the duplicate test, and each report number ends up on two
    // station rows.
    ASSERT_TRUE(SqlRun(Res(*station), "update testres set REGNO='XX 999' where ID=202;"
                                      "update testres set TDATE='2022-05-09 08:00:00' where ID=203"));
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    EXPECT_EQ(Strip(), (QStringList{"3 od 3 vozil uvoženih!"}));
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO='T202'"), "2");
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO='T203'"), "2");
}

TEST_F(TerenUvoz, ReportLogOnlyWhileItsTabIsCurrent)
{
    OpenMay();
    // Tab 0 is not the Report tab. The duplicate checks still run, with all three rows found, but
    // the tree gets no entries.
    tab()->setCurrentIndex(0);
    dialog->on_pushButtonRef_clicked();
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    EXPECT_EQ(Strip(), (QStringList{"0 od 3 vozil uvoženih!", "3 Vozil je že v bazi!"}));
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
}

TEST_F(TerenUvoz, PartialImportAsksBeforeDeleting)
{
    // With 202 missing at the station, the listing is not fully imported, so deletion asks first.
    RemoveAtStation("202");
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    {
        BoxWatcher no(QMessageBox::No);
        dialog->on_toolButtonDelete_clicked();
        ASSERT_EQ(no.count(), 1);
        EXPECT_EQ(no.boxes()[0].text, QStringLiteral("Vozila še niso uvožena!\n\nNadaljujem?"));
        // Answering No leaves all three listed rows on the field server.
        EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where ID between 201 and 203"), "3");
    }
    BoxWatcher yes(QMessageBox::Yes);
    dialog->on_toolButtonDelete_clicked();
    // Answering Yes leads to a second box, the final confirmation, and the rows are then deleted.
    ASSERT_EQ(yes.count(), 2);
    EXPECT_EQ(yes.boxes()[1].text, QStringLiteral("Trajno izbrišem vozila s terena?"));
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where ID between 201 and 203"), "0");
}

TEST_F(TerenUvoz, FailuresAreReportedNotTakenForSuccess)
{
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    // The station without its table: every duplicate test fails, so nothing
    // is imported (it might be there) and each vehicle is reported.
    ASSERT_TRUE(SqlRun(Res(*station), "alter table testres rename to testres_old"));
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    EXPECT_EQ(Strip(), (QStringList{"Napaka pri preverjanju T203!", "Napaka pri preverjanju T202!",
                                    "Napaka pri preverjanju T'201!", "0 od 3 vozil uvoženih!"}));
    EXPECT_EQ(tree()->topLevelItemCount(), 3);
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres_old where ID>=200"), "5");
    // Restored so that the deletion below passes its check against the station.
    ASSERT_TRUE(SqlRun(Res(*station), "alter table testres_old rename to testres"));

    // The field server without its table: the delete statement fails.
    Strip().clear();
    // Now the field table is missing. The user is still asked, and the failing statement must give
    // the error message, not the success one.
    ASSERT_TRUE(SqlRun(Res(*field), "alter table testres rename to testres_old"));
    dialog->on_toolButtonDelete_clicked();
    EXPECT_EQ(boxes.boxes().last().text, QStringLiteral("Trajno izbrišem vozila s terena?"));
    EXPECT_FALSE(Strip().contains(QStringLiteral("Vozila izbrisana!")));
    EXPECT_TRUE(Strip().contains(QStringLiteral("Napaka pri brisanju vozil!"))) << Strip().join('|').toStdString();
}

TEST_F(TerenUvoz, NullCellsImportOnceAsEmptyText)
{
    RemoveAtStation("205");
    // 1 June 2022 holds only T205, whose row was removed at the station so the first import adds
    // it.
    Open(QDate(2022, 6, 1), QDate(2022, 6, 1));
    dialog->on_pushButtonRef_clicked();
    EXPECT_EQ(ListedRepnos(), QStringList{"T205"});
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    dialog->on_pushButtonImport_clicked();
    // The second import finds the row from the first one.
    EXPECT_EQ(Strip(), (QStringList{"1 od 1 vozil uvoženih!", "0 od 1 vozil uvoženih!", "1 Vozil je že v bazi!"}));
    // In SQLite, || with a NULL yields NULL, so "NM N-205||" shows VIN and INSP were stored as
    // empty text rather than NULL.
    EXPECT_EQ(SqlValue(Res(*station), "select REGNO || '|' || VIN || '|' || INSP from testres where REPNO='T205'"),
              "NM N-205||");
}

TEST_F(TerenUvoz, LostStationStopsTheImportWithTrueCounts)
{
    // All three listed rows are missing at the station, so each would be imported without the
    // kill.
    RemoveAtStation("201,202,203");
    OpenMay();
    dialog->on_pushButtonRef_clicked();
    // Progress value 1 is reached after the first row, so the station dies with one vehicle
    // imported and two left.
    QObject::connect(child<QProgressBar>("progressBar"), &QProgressBar::valueChanged, [&](int value) {
        if (value == 1)
            station->Kill();
    });
    BoxWatcher boxes(QMessageBox::Yes);
    dialog->on_pushButtonImport_clicked();
    ASSERT_GE(Strip().count(), 2) << Strip().join('|').toStdString();
    EXPECT_TRUE(Strip().contains(QStringLiteral("1 od 3 vozil uvoženih!"))) << Strip().join('|').toStdString();
    // The last message names the lost connection, and the refresh button is enabled again so the
    // user can retry.
    EXPECT_EQ(Strip().last(), QStringLiteral("Uvoz prekinjen: ni povezave s strežnikom!"));
    EXPECT_TRUE(child<QPushButton>("pushButtonRef")->isEnabled());
}

class TerenUvozMany : public TerenUvoz {
protected:
    // 120 extra rows, and no import rows are added.
    void SetUp() override { Start(120); }
};

// The deletion removes every match, so the check covers every match too,
// not only the newest rowLimit rows.
TEST_F(TerenUvozMany, CheckCoversRowsBeyondTheLimit)
{
    // The newest 100 are listed and the removed row lies outside them. checkImported must still
    // see it missing, because the deletion would remove all 120 matches.
    RemoveAtStation("100");  // the oldest of the 120 rows of 1 March 2021
    Open(QDate(2021, 3, 1), QDate(2021, 3, 1));
    dialog->on_pushButtonRef_clicked();
    EXPECT_EQ(table()->rowCount(), 100);
    EXPECT_EQ(child<QLabel>("labelCount")->text(), QStringLiteral("100 od 120"));
    EXPECT_FALSE(dialog->checkImported());
    BoxWatcher no(QMessageBox::No);
    dialog->on_toolButtonDelete_clicked();
    ASSERT_EQ(no.count(), 1);
    EXPECT_EQ(no.boxes()[0].text, QStringLiteral("Vozila še niso uvožena!\n\nNadaljujem?"));
    // Answering No leaves all 120 rows of that day on the field server.
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where TDATE like '2021-03-01%'"), "120");
}

// With Debian's fonts the dialog shows every text whole on both filter
// tabs, the period's details shown or not, and the listed columns as wide as
// their contents. It keeps its height and widens only as far as the vehicle
// filter needs.
TEST_F(TerenUvoz, EveryTextShowsAtTheDialogsSize)
{
    // Removing the saved DialogTerenUvoz settings makes the dialog open at its default size rather
    // than a size stored by another test.
    QSettings(settingsFileName(), QSettings::IniFormat).remove(QStringLiteral("DialogTerenUvoz"));
    dialog.reset(new DialogTerenUvoz(&parent));
    dialog->show();
    EXPECT_EQ(dialog->height(), 566);
    // The width is 491 unless the minimum size hint needs more.
    EXPECT_EQ(dialog->width(), qMax(491, dialog->minimumSizeHint().width()));
    EXPECT_TRUE(ShowsEverything(dialog.get()));
    QToolButton* details = dialog->periodForm()->findChild<QToolButton*>(QStringLiteral("toolButtonDet"));
    // Showing the period's details must not cut off any text.
    details->click();
    EXPECT_TRUE(ShowsEverything(dialog.get()));
    dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditFrom"))->setDate(QDate(2022, 5, 10));
    dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditTo"))->setDate(QDate(2022, 5, 12));
    // Clicked, not called, so the button's connection to the slot is exercised too.
    child<QPushButton>("pushButtonRef")->click();
    ASSERT_EQ(table()->rowCount(), 3);
    EXPECT_TRUE(ShowsEverything(dialog.get()));
    tab()->setCurrentIndex(1);
    EXPECT_TRUE(ShowsEverything(dialog.get()));
}

// The dialog's strip shows every message whole, leaves the rest of the
// dialog whole and the dialog's size and least width as they are, at the
// dialog's size, its smallest and the whole screen: at its size the dialog's
// own messages keep their type's size, a longer one is smaller; a report
// number wider than a line is broken. A short message after them has its
// type's size and style again.
TEST_F(TerenUvoz, TheStripShowsEveryMessageWholeAndKeepsTheDialogsSize)
{
    // As above, the saved geometry is cleared so the dialog starts at its default 566 height.
    QSettings(settingsFileName(), QSettings::IniFormat).remove(QStringLiteral("DialogTerenUvoz"));
    dialog.reset(new DialogTerenUvoz(&parent));
    dialog->show();
    ASSERT_EQ(dialog->height(), 566);
    auto* strip = dialog->findChild<FormSysMsg*>();
    ASSERT_NE(strip, nullptr);
    const QString number = LongReportNumber();
    // The messages range from short to far wider than a line, including markup and composite
    // letters. The last is short, to check that the size and style come back after the long ones.
    const std::vector<StripCase> cases = {
        {QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3, false},
        {QStringLiteral("Uvoz prekinjen: ni povezave s strežnikom!"), 3, false},
        {QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena! Tabele korvaL.BIGTAB, "
                        "korvaL.Vozila 2, korvaL.EMPTYTAB, korvaL.TEXTS in korvaL.Moja \"tabela\" niso "
                        "prenesene v celoti."),
         3, true},
        {QStringLiteral("Napaka pri uvozu %1!").arg(number), 3, true},
        {QStringLiteral("Napaka pri preverjanju %1! Napaka pri uvozu %2!").arg(number, number.toLower()), 3, true},
        {number + number.toLower(), 3, true},
        {QStringLiteral("Napaka pri uvozu %1!").arg(LongWord(140)), 3, true},
        {QStringLiteral("Napaka pri uvozu <b>%1</b>!").arg(QStringLiteral("Z-12")), 3, false},
        {QStringLiteral("Napaka pri uvozu %1!").arg(ReportNumberWithCompositeLetters()), 3, true},
        {TablesLeftShort(13, QStringLiteral("korvaL.") + LongWord(110)), 3, true},
        {QStringLiteral("300 od 300 vozil uvoženih!"), 7, false},
    };
    // Checks each case against the splitter and the given style. The same style is expected back
    // for short messages.
    ExpectStripKeepsItsWindow(dialog.get(), strip, child<QSplitter>("splitter"), cases, 20,
                              QStringLiteral("color: rgb(255, 255, 255);background-color: rgb(0, 0, 255);font: 75 "
                                             "20pt 'MS Reference Sans Serif';"));
}

TEST_F(TerenUvoz, GeometryIsKeptBetweenOpenings)
{
    OpenMay();
    // The size is saved when the dialog is destroyed and read back by the next one.
    dialog->resize(620, 480);
    dialog.reset();
    OpenMay();
    EXPECT_EQ(dialog->size(), QSize(620, 480));
    EXPECT_EQ(tab()->currentIndex(), 2);  // set by the test; the dialog opens on 0
    // A fresh dialog never passed through Open. It starts on tab 0, with export hidden and import
    // off while nothing is listed, and deletion enabled. Its parent is parent, and it is destroyed
    // at the end of the body, before TearDown.
    DialogTerenUvoz fresh(&parent);
    EXPECT_EQ(fresh.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 0);
    EXPECT_TRUE(fresh.findChild<QToolButton*>(QStringLiteral("toolButtonExp"))->isHidden());
    EXPECT_FALSE(fresh.findChild<QPushButton*>(QStringLiteral("pushButtonImport"))->isEnabled());
    EXPECT_TRUE(fresh.findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->isEnabled());
}

}  // namespace
