// The main window on two real servers: the two vehicle lists, the mode switch
// with both settings files, the administrator's table browser and the strip.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <type_traits>

#include "client/databaseser.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "client/mainwindow.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/LayoutCheck.h"
#include "tests/client/StationServers.h"
#include "tests/client/StripCheck.h"
#include "tests/client/Xvfb.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TempDir.h"
#include "tests/client/RunUntil.h"

using namespace korva_test;

namespace {

// The table's background when it lists the station server's vehicles; kGreen is the background for
// the field server's lists.
const QString kBlue = QStringLiteral("background-color: rgb(0, 170, 255);");
const QString kGreen = QStringLiteral("background-color: rgb(170, 255, 0);");

// A column without a header item gives an empty string, so the list always has columnCount
// entries.
QStringList Headers(QTableWidget* t)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString());
    return out;
}

// A missing cell gives an empty string, so the list always has rowCount entries.
QStringList Column(QTableWidget* t, int c)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, c) ? t->item(r, c)->text() : QString());
    return out;
}

// The window's widgets, by their names in the form.
struct Form {
    explicit Form(QWidget* w)
    {
        // The member's pointer type picks the findChild type, so a widget that has the right name
        // but another class also comes back null. A missing widget fails the test but leaves its
        // member null.
        auto get = [w](auto*& member, const char* name) {
            member = w->findChild<std::remove_reference_t<decltype(*member)>*>(QString::fromLatin1(name));
            EXPECT_NE(member, nullptr) << name;
        };
        get(tableWidget, "tableWidget");
        get(radioButtonInTest, "radioButtonInTest");
        get(radioButtonSaved, "radioButtonSaved");
        get(pushButtonTP, "pushButtonTP");
        get(pushButtonTeren, "pushButtonTeren");
        get(labelSerMain, "labelSerMain");
        get(labelSerTer, "labelSerTer");
        get(toolButtonSrv, "toolButtonSrv");
        get(toolButtonTab, "toolButtonTab");
        get(toolButtonPreklopT, "toolButtonPreklopT");
        get(toolButtonPreklopM, "toolButtonPreklopM");
        get(toolButtonTabele, "toolButtonTabele");
        get(toolButtonImport, "toolButtonImport");
        get(verticalLayout, "verticalLayout");
    }
    QTableWidget* tableWidget;
    QRadioButton* radioButtonInTest;
    QRadioButton* radioButtonSaved;
    QPushButton* pushButtonTP;
    QPushButton* pushButtonTeren;
    QLabel* labelSerMain;
    QLabel* labelSerTer;
    QToolButton* toolButtonSrv;
    QToolButton* toolButtonTab;
    QToolButton* toolButtonPreklopT;
    QToolButton* toolButtonPreklopM;
    QToolButton* toolButtonTabele;
    QToolButton* toolButtonImport;
    QVBoxLayout* verticalLayout;
};

// The client's working directory inside a folder of the test's own, so that
// ../Korva3TerBase/Korva3TerBase.ini lands there too.
class WorkDir {
public:
    // previous_ is taken before the directory changes, so the destructor can return to it. The
    // client then works in root/work, and the sibling's ../Korva3TerBase resolves to
    // root/Korva3TerBase.
    WorkDir() : previous_(QDir::currentPath())
    {
        QDir(QString::fromStdString(root_.Path())).mkdir(QStringLiteral("work"));
        QDir::setCurrent(QString::fromStdString(root_.File("work")));
    }
    // Restores the directory even when a test has failed early.
    ~WorkDir() { QDir::setCurrent(previous_); }
    // One level above the working directory, beside work, as the relative sibling path requires.
    QString TerBaseIni() const { return QString::fromStdString(root_.File("Korva3TerBase/Korva3TerBase.ini")); }
    QString ClientIni() const { return QString::fromStdString(root_.File("work/Korva3TerClient.ini")); }
    std::string Root() const { return root_.Path(); }

private:
    // The destructor body restores the directory before root_ goes, so the process is never left
    // inside a removed folder.
    TempDir root_;
    QString previous_;
};

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before any server is started.
        if (XvfbMissing())
            GTEST_SKIP() << "KORVA_TEST_XVFB is set, but Xvfb did not start";
        // Tests that need another station, such as WindowLimits, start their own servers without
        // this fixture.
        Servers(0);
    }
    void Servers(int stationRows)
    {
        station.reset(new StationServer("127.0.0.1", stationRows));
        field.reset(new StationServer("127.0.0.2"));
        // A fatal assertion inside a helper returns only from the helper, so SetUp carries on
        // after a failed start.
        ASSERT_TRUE(station->Start()) << station->Error();
        ASSERT_TRUE(field->Start()) << field->Error();
        Links("127.0.0.1");
    }
    // The station host is a parameter so a test can point the links elsewhere. tp is built before
    // the login dialog because the dialog takes tp.get().
    void Links(const QString& stationHost)
    {
        tp.reset(new DataBaseSer(nullptr, stationHost, adminPassword()));
        teren.reset(new DataBaseSer(nullptr, "127.0.0.2", adminPassword()));
        setDbTP(tp.get());
        setDbTeren(teren.get());
        // The local database is rooted at the test's own folder, where the log test later reads
        // korva3TermClientLog.db.
        local.reset(new DataBase(QString::fromStdString(work.Root())));
        setLocalDataBase(local.get());
        login.reset(new DialogLogin(nullptr, tp.get()));
        setLoginDialog(login.get());
    }
    // Teardown runs in reverse order. The window goes first, and each global is set to null before
    // its object is freed. setTeren(false) puts station mode back for the next test.
    void TearDown() override
    {
        window.reset();
        setLoginDialog(nullptr);
        login.reset();
        setLocalDataBase(nullptr);
        local.reset();
        setDbTP(nullptr);
        setDbTeren(nullptr);
        tp.reset();
        teren.reset();
        setTeren(false);
    }
    void Open()
    {
        // reset builds the new window before it deletes any earlier one, so for a moment two
        // windows exist; AdministratorControls deletes the first window itself before building the
        // second.
        window.reset(new MainWindow(nullptr));
        form.reset(new Form(window.get()));
        ui = form.get();
    }
    // The window reads the administrator state when it is built, so this must come before Open.
    void AsAdministrator() { ASSERT_TRUE(login->checkAdmin(QStringLiteral("postaja"))); }

    // Declared first, so it is constructed before the servers and links and destroyed after them
    // all.
    WorkDir work;
    std::unique_ptr<StationServer> station;
    std::unique_ptr<StationServer> field;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
    std::unique_ptr<DataBase> local;
    std::unique_ptr<DialogLogin> login;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Form> form;
    // ui aliases form, so the tests read as ui->widget.
    Form* ui = nullptr;
};

TEST_F(Window, FormTitleAndFirstViewOfTheStationInStationMode)
{
    setTeren(false);
    Open();
    // Compared exactly, with the version and date in the title.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korva3net TerClient Verzija 1.0.1 - 4.Feb.2021"));
    EXPECT_TRUE(ui->radioButtonInTest->isChecked());
    EXPECT_FALSE(ui->radioButtonSaved->isChecked());
    EXPECT_EQ(ui->tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(ui->toolButtonPreklopT->text(), QStringLiteral("Preklop na Teren"));
    EXPECT_EQ(ui->pushButtonTeren->toolTip(), QStringLiteral("Vozila na terenskem strežniku"));
    // An empty availableSizes list means the button got no usable image, so each button must
    // report at least one size.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui->toolButtonImport), static_cast<QAbstractButton*>(ui->toolButtonTabele),
                               static_cast<QAbstractButton*>(ui->toolButtonPreklopT), static_cast<QAbstractButton*>(ui->toolButtonPreklopM),
                               static_cast<QAbstractButton*>(ui->pushButtonTP), static_cast<QAbstractButton*>(ui->pushButtonTeren),
                               static_cast<QAbstractButton*>(ui->toolButtonSrv), static_cast<QAbstractButton*>(ui->toolButtonTab)})
        EXPECT_FALSE(b->icon().availableSizes().isEmpty()) << b->objectName().toStdString();
    // The vehicles in inspection of the station, blue, six columns.
    EXPECT_EQ(ui->tableWidget->styleSheet(), kBlue);
    // With no click at all, the first view in station mode is the station's in-inspection list
    // with these six columns.
    EXPECT_EQ(Headers(ui->tableWidget), (QStringList{QStringLiteral("Reg.Št."), QStringLiteral("Zapisnik"),
                                                     QStringLiteral("Datum"), QStringLiteral("Model"),
                                                     QStringLiteral("Proizvajalec"), QStringLiteral("Kategorija")}));
    EXPECT_EQ(ui->tableWidget->rowCount(), 8);
    EXPECT_EQ(Column(ui->tableWidget, 0).first(), QStringLiteral("X1"));
    // In station mode only the switch to the field is enabled.
    EXPECT_FALSE(ui->toolButtonPreklopM->isEnabled());
    EXPECT_TRUE(ui->toolButtonPreklopT->isEnabled());
}

TEST_F(Window, SavedVehiclesOfEitherServerNewestFirstInTheirColours)
{
    // Changing the make of field row ID 2 tells the field list apart from the station's. In
    // newest-first order that row shows second, as "Terenski".
    ASSERT_TRUE(SqlRun(field->File("KorvanetRES.s3db"), "update testres set MAKE='Terenski' where ID=2"));
    Open();
    ui->radioButtonSaved->setChecked(true);
    EXPECT_EQ(ui->tableWidget->rowCount(), 8);  // the radio button alone changes nothing
    // The server buttons are what reload the table; with Saved checked they list that server's
    // saved vehicles.
    ui->pushButtonTeren->click();
    EXPECT_EQ(ui->tableWidget->styleSheet(), kGreen);
    EXPECT_EQ(Column(ui->tableWidget, 0),
              (QStringList{QStringLiteral("KR O'1"), QStringLiteral("LJ ŽŠ-77"), QStringLiteral("CE AB-123")}));
    EXPECT_EQ(Column(ui->tableWidget, 4), (QStringList{QStringLiteral("Škoda"), QStringLiteral("Terenski"),
                                                       QStringLiteral("VW")}));
    EXPECT_EQ(ui->tableWidget->columnCount(), 6);
    ui->pushButtonTP->click();
    EXPECT_EQ(ui->tableWidget->styleSheet(), kBlue);
    // The station's second row has another make, which proves the table really reloaded from the
    // station.
    EXPECT_EQ(Column(ui->tableWidget, 4).at(1), QStringLiteral("Renault"));
}

TEST(WindowLimits, TheSavedListHoldsTheNewest200AndAMissingTableGivesAnEmptyList)
{
    WorkDir work;
    // 250 saved rows on the station, while the list keeps only the newest 200.
    StationServer station("127.0.0.1", 250);
    StationServer field("127.0.0.2");
    ASSERT_TRUE(station.Start()) << station.Error();
    ASSERT_TRUE(field.Start()) << field.Error();
    // Without vintest on the field server, field mode's first view must be an empty list and must
    // show no box.
    ASSERT_TRUE(SqlRun(field.File("KorvanetRES.s3db"), "drop table vintest"));
    DataBaseSer tp(nullptr, "127.0.0.1", adminPassword());
    DataBaseSer teren(nullptr, "127.0.0.2", adminPassword());
    setDbTP(&tp);
    setDbTeren(&teren);
    // Set before the window is built, so its first view is the field's list.
    setTeren(true);
    {
        BoxWatcher boxes;
        MainWindow window(nullptr);
        Form form(&window);
        Form* ui = &form;
        EXPECT_EQ(ui->tableWidget->styleSheet(), kGreen);  // field mode's first view
        EXPECT_EQ(ui->tableWidget->rowCount(), 0);
        ui->radioButtonSaved->setChecked(true);
        ui->pushButtonTP->click();
        // ASSERT, because item(199, 1) below would be null with fewer rows.
        ASSERT_EQ(ui->tableWidget->rowCount(), 200);
        EXPECT_EQ(ui->tableWidget->item(0, 1)->text(), QStringLiteral("R349"));
        // The rows run from R349 down to R150, and 349 − 150 + 1 gives exactly the 200 newest.
        EXPECT_EQ(ui->tableWidget->item(199, 1)->text(), QStringLiteral("R150"));
        EXPECT_EQ(boxes.count(), 0);
    }
    // There is no fixture here, so the globals are cleared by hand before tp and teren go out of
    // scope.
    setTeren(false);
    setDbTP(nullptr);
    setDbTeren(nullptr);
}

TEST_F(Window, AdministratorControlsShowOnlyForAnAdministrator)
{
    Open();
    for (QWidget* w : {static_cast<QWidget*>(ui->labelSerMain), static_cast<QWidget*>(ui->labelSerTer),
                       static_cast<QWidget*>(ui->toolButtonSrv), static_cast<QWidget*>(ui->toolButtonTab)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    // The first window is destroyed before the login changes and before the second window is
    // built.
    window.reset();
    AsAdministrator();
    Open();
    for (QWidget* w : {static_cast<QWidget*>(ui->labelSerMain), static_cast<QWidget*>(ui->labelSerTer),
                       static_cast<QWidget*>(ui->toolButtonSrv), static_cast<QWidget*>(ui->toolButtonTab)})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    // The labels show the hosts the links were given.
    EXPECT_EQ(ui->labelSerMain->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ui->labelSerTer->text(), QStringLiteral("127.0.0.2"));
}

TEST(WindowModeSwitch, WritesTheClientsAndTheSiblingsSettingsAndSwapsTheButtons)
{
    WorkDir work;
    // A station host that nobody serves, so that the two hosts differ; its
    // boxes must not show the password.
    BoxWatcher boxes;
    // Neither host has a server, so the lists stay empty and the failed links produce the boxes
    // checked at the end.
    DataBaseSer tp(nullptr, "127.0.0.3", adminPassword());
    DataBaseSer teren(nullptr, "127.0.0.4", adminPassword());
    setDbTP(&tp);
    setDbTeren(&teren);
    setTeren(false);
    {
        MainWindow window(nullptr);
        Form form(&window);
        Form* ui = &form;
        EXPECT_EQ(ui->tableWidget->rowCount(), 0);
        EXPECT_EQ(ui->tableWidget->styleSheet(), kBlue);

        ui->toolButtonPreklopT->click();
        EXPECT_TRUE(isTeren());
        // A fresh QSettings reads what the switch wrote to the file.
        EXPECT_TRUE(QSettings(work.ClientIni(), QSettings::IniFormat).value("SERVER/TEREN").toBool());
        {
            QSettings sibling(work.TerBaseIni(), QSettings::IniFormat);
            EXPECT_EQ(sibling.value("SERVER/NAME").toString(), QStringLiteral("127.0.0.1"));
            EXPECT_TRUE(sibling.value("TEREN/ON").toBool());
        }
        // The two switch buttons swap enabled state with the mode.
        EXPECT_FALSE(ui->toolButtonPreklopT->isEnabled());
        EXPECT_TRUE(ui->toolButtonPreklopM->isEnabled());

        ui->toolButtonPreklopM->click();
        EXPECT_FALSE(isTeren());
        EXPECT_FALSE(QSettings(work.ClientIni(), QSettings::IniFormat).value("SERVER/TEREN").toBool());
        {
            QSettings sibling(work.TerBaseIni(), QSettings::IniFormat);
            EXPECT_EQ(sibling.value("SERVER/NAME").toString(), QStringLiteral("127.0.0.3"));
            EXPECT_FALSE(sibling.value("TEREN/ON").toBool());
        }
        EXPECT_TRUE(ui->toolButtonPreklopT->isEnabled());
        EXPECT_FALSE(ui->toolButtonPreklopM->isEnabled());
        // In station mode the field button still gives the field's colour.
        ui->pushButtonTeren->click();
        EXPECT_EQ(ui->tableWidget->styleSheet(), kGreen);
    }
    // The boxes from the unreachable hosts may show neither the admin password nor the text
    // "AdminLogin".
    ASSERT_GE(boxes.count(), 1);
    for (const SeenBox& box : boxes.boxes()) {
        EXPECT_FALSE(box.text.contains(adminPassword()));
        EXPECT_FALSE(box.text.contains(QStringLiteral("AdminLogin")));
    }
    // Cleared before tp and teren leave scope.
    setDbTP(nullptr);
    setDbTeren(nullptr);
}

// Answers the table browser's input dialog with a text, and message boxes
// with OK, recording their texts.
struct BrowserAnswers {
    explicit BrowserAnswers(const QString& input)
        : answerer([this, input](QWidget* modal) {
              if (QInputDialog* in = qobject_cast<QInputDialog*>(modal)) {
                  // Recorded as "title|label", as in "Tabela|Vnos".
                  asked << in->windowTitle() + QLatin1Char('|') + in->labelText();
                  in->setTextValue(input);
                  in->accept();
                  return true;
              }
              if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
                  boxes << box->text();
                  // A box with an OK button is answered with OK; any other box is rejected, so
                  // either kind closes.
                  box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
                  return true;
              }
              // Returning false leaves any other modal window unanswered by this object.
              return false;
          })
    {
    }
    QStringList asked;
    QStringList boxes;
    ModalAnswerer answerer;
};

// At its size the window shows every text whole, with Debian's fonts, and
// each list's columns as wide as their contents; all six columns show when
// the window is widened.
TEST_F(Window, EveryTextAndColumnShowsAtTheWindowsSize)
{
    AsAdministrator();  // with the server labels and the two small buttons
    Open();
    window->show();
    // The window's starting size, at which every text must fit.
    EXPECT_EQ(window->size(), QSize(570, 387));
    EXPECT_TRUE(ShowsEverything(window.get()));
    ui->radioButtonSaved->setChecked(true);
    // Each list is loaded in turn with Saved checked, and the window must still show everything.
    for (QPushButton* list : {ui->pushButtonTeren, ui->pushButtonTP}) {
        list->click();
        ASSERT_GT(ui->tableWidget->rowCount(), 0);
        EXPECT_TRUE(ShowsEverything(window.get())) << list->text().toStdString();
    }
    // A long error wraps in the strip below the table.
    formSysMsg()->onNewMsg(QStringLiteral("Napaka: branje korvaL.SYNC120 s strežnika postaje ni uspelo!"), 3);
    EXPECT_TRUE(ShowsEverything(window.get()));
    {
        // The answers object lives only for this block, so it answers just this one browser run.
        BrowserAnswers answers(QStringLiteral("korvaL.config"));
        ui->toolButtonTab->click();
    }
    ASSERT_GT(ui->tableWidget->rowCount(), 0);
    EXPECT_TRUE(ShowsEverything(window.get()));
    // The station's saved list replaces the browser's columns with the six list columns again.
    ui->pushButtonTP->click();
    window->resize(1000, 387);
    QHeaderView* header = ui->tableWidget->horizontalHeader();
    // At 1000 pixels wide, the last of the six columns must end inside the viewport.
    EXPECT_LE(header->sectionPosition(5) + header->sectionSize(5), ui->tableWidget->viewport()->width());
}

// The strip shows every message whole and leaves the window's size and least
// width as they are, at the window's first size, its smallest and the whole
// screen: a message its room holds at its type's size keeps that size and
// style; a longer one, such as the sync's report of five tables left short,
// is set at the largest size the room holds, down to the windows' own text
// size; a word wider than a line even then, such as a report number, is
// broken. A short message after them has its type's size again.
TEST_F(Window, TheStripShowsEveryMessageWholeAndKeepsTheWindowsSize)
{
    Open();
    window->show();
    // ASSERT, because every case below assumes this starting size.
    ASSERT_EQ(window->size(), QSize(570, 387));
    FormSysMsg* strip = window->strip();
    // The leading space lets this text be appended directly after another sentence.
    const QString fiveTables = QStringLiteral(
        " Tabele korvaL.BIGTAB, korvaL.Vozila 2, korvaL.EMPTYTAB, korvaL.TEXTS in korvaL.Moja \"tabela\" niso "
        "prenesene v celoti.");
    const QString linkLost = QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena!") + fiveTables;
    const QString number = LongReportNumber();
    // The first and last cases are the same short message, so the check also covers the return to
    // the type's own size after long ones.
    const std::vector<StripCase> cases = {
        {QStringLiteral("Vozila izbrisana!"), 7, false},
        {QStringLiteral("Napaka: branje korvaL.SYNC120 s strežnika postaje ni uspelo!"), 3, false},
        {QStringLiteral("Napaka: branje korvaL.TEXTS s strežnika postaje ni uspelo! Tabeli korvaL.TEXTS in "
                        "korvaL.Moja \"tabela\" nista preneseni v celoti."),
         3, true},
        {linkLost, 3, true},
        {QStringLiteral("Sinhronizacija je ustavljena!") + fiveTables, 3, true},
        {QStringLiteral("Napaka: branje korvaL.BIGTAB s strežnika postaje ni uspelo!") + fiveTables, 3, true},
        {QStringLiteral("Napaka pri uvozu %1!").arg(number), 3, false},
        {QStringLiteral("Napaka pri uvozu %1 in %2!").arg(number, number.toLower()), 3, true},
        {number + number.toLower(), 3, true},
        {QStringLiteral("Tabele korvaL.%1 ni mogoče prebrati.").arg(LongWord(38)), 3, true},
        {QStringLiteral("Tabele <b>korvaL.TEXTS</b> ni mogoče prebrati."), 3, false},
        {QStringLiteral("Napaka pri uvozu %1!").arg(ReportNumberWithCompositeLetters()), 3, true},
        {TablesLeftShort(13, QStringLiteral("korvaL.") + LongWord(110)), 3, true},
        {TablesLeftShort(42, QStringLiteral("korvaL.TEXTS")), 3, true},
        {QStringLiteral("Vozila izbrisana!"), 7, false},
    };
    ExpectStripKeepsItsWindow(window.get(), strip, ui->tableWidget, cases, 20,
                              QStringLiteral("color: rgb(255, 255, 255);background-color: rgb(0, 0, 255);font: 75 "
                                             "20pt 'MS Reference Sans Serif';"));
    // As the window is resized, the shown message takes the size its room
    // holds: its type's size in a larger window, smaller again after.
    ASSERT_TRUE(ShowInStrip(strip, linkLost, 3));
    // In the 1000x600 window the message is set at exactly 24 points, so anything below 24 means
    // the room made the strip shrink it.
    auto smaller = [&] { return strip->pointSize() < 24; };
    // An empty string means the strip settled as the predicate required.
    EXPECT_EQ(StripSettles(window.get(), strip, ui->tableWidget, linkLost, 3, smaller), "");
    window->resize(1000, 600);
    EXPECT_EQ(StripSettles(window.get(), strip, ui->tableWidget, linkLost, 3,
                           [&] { return strip->pointSize() == 24; }),
              "");
    window->resize(570, 387);
    EXPECT_EQ(StripSettles(window.get(), strip, ui->tableWidget, linkLost, 3, smaller), "");
}

TEST_F(Window, TableBrowserShowsAPlainTableAndRefusesAnythingElse)
{
    AsAdministrator();
    Open();
    {
        BrowserAnswers answers(QStringLiteral("korvaG.units"));
        ui->toolButtonTab->click();
        // One input dialog is asked, and the valid name raises no box.
        EXPECT_EQ(answers.asked, QStringList{QStringLiteral("Tabela|Vnos")});
        EXPECT_TRUE(answers.boxes.isEmpty());
    }
    ASSERT_EQ(ui->tableWidget->rowCount(), 2);
    QStringList headers = Headers(ui->tableWidget);
    // Sorted, because the test does not fix the column order; the unsorted list gives the NAME
    // index below.
    headers.sort();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("GC"), QStringLiteral("ID"), QStringLiteral("NAME")}));
    EXPECT_EQ(ui->tableWidget->styleSheet(), kBlue);
    const int nameColumn = Headers(ui->tableWidget).indexOf(QStringLiteral("NAME"));
    EXPECT_EQ(Column(ui->tableWidget, nameColumn), (QStringList{QStringLiteral("Celje"), QStringLiteral("Žalec")}));

    // Each refused text breaks the plain-name rule: a semicolon, whitespace, a comment, three
    // parts, brackets, quotes, or a leading digit.
    const char* refused[] = {"korvaG.units; drop table korvaG.units", "units where 1=1", "korvaG.units--",
                             "a.b.c", "(select 1)", "korvaG.\"units\"", "1units"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        BrowserAnswers answers(QString::fromUtf8(text));
        ui->toolButtonTab->click();
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_TRUE(answers.boxes[0].startsWith(QStringLiteral("Neveljavno ime tabele.")));
        // The earlier two rows remain, because no query replaced them.
        EXPECT_EQ(ui->tableWidget->rowCount(), 2);  // nothing ran
    }
    // The count is read straight from the station's file, which shows that the drop in the first
    // refused text never ran.
    EXPECT_EQ(SqlValue(station->File("Korvanet.s3db"), "select count(*) from units"), "2");

    // A table that is not there: the previous contents stay, the strip says so.
    {
        // A plain name passes the check, so the failure comes from the read itself and is reported
        // in the strip instead of a box.
        BrowserAnswers answers(QStringLiteral("nosuchtable"));
        ui->toolButtonTab->click();
        EXPECT_TRUE(answers.boxes.isEmpty());
    }
    EXPECT_EQ(ui->tableWidget->rowCount(), 2);
    EXPECT_EQ(window->strip()->text(), QStringLiteral("Tabele nosuchtable ni mogoče prebrati."));
    // An empty text ends the slot.
    {
        // Braces are needed here, since parentheses with QString() would declare a function
        // instead of an object.
        BrowserAnswers answers{QString()};
        ui->toolButtonTab->click();
        // The dialog was asked once, and nothing followed it.
        EXPECT_EQ(answers.asked.size(), 1);
    }
    EXPECT_EQ(ui->tableWidget->rowCount(), 2);
}

TEST_F(Window, TheWindowsStripIsRegisteredShowsInOrderLogsAndGoesWithTheWindow)
{
    // The update check runs 500 ms after the window is built; with no update
    // server configured (the build's placeholder address) it is skipped
    // with a log row of its own, and no box.
    ModalAnswerer ok(QMessageBox::Ok);
    // Any box that appears is answered with OK and its title recorded; the check at the end
    // requires that none appeared.
    Open();
    window->show();
    // Building the window registers its strip and the window itself through the globals.
    ASSERT_EQ(formSysMsg(), window->strip());
    ASSERT_EQ(mainWindow(), window.get());
    ASSERT_EQ(mainWindowWidget(), window.get());
    // Below the table and its button grid.
    EXPECT_EQ(ui->verticalLayout->indexOf(window->strip()), 2);
    formSysMsg()->onNewMsg(QStringLiteral("prvo"), 0, 200);
    // The second message waits in a queue while the first one shows.
    formSysMsg()->onNewMsg(QStringLiteral("drugo"), 3, 200);
    EXPECT_TRUE(window->strip()->isVisible());
    EXPECT_EQ(window->strip()->text(), QStringLiteral("prvo"));
    EXPECT_EQ(window->strip()->styleSheetText(), FormSysMsg::styleFor(0));
    // Each shows for its time, the second once the first has gone.
    ASSERT_TRUE(RunUntil([&] { return window->strip()->text() == QStringLiteral("drugo"); }));
    EXPECT_EQ(window->strip()->styleSheetText(), FormSysMsg::styleFor(3));
    EXPECT_TRUE(RunUntil([&] { return !window->strip()->isVisible(); }));
    // Rows with an empty LTYPE are left out. Type 0 is logged as EVENT and type 3 as ERROR.
    const auto rows = SqlRows(work.Root() + "/korva3TermClientLog.db", "select LTYPE, LTEXT from logs where LTYPE<>'' order by ID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"EVENT", "prvo"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"ERROR", "drugo"}));
    // The update check ran on the station's configuration.
    const std::string skipped = "select count(*) from logs where LTYPE='' and LTEXT="
                                "'Posodobitev na daljavo: strežnik za posodobitve ni nastavljen, preverjanje izpuščeno'";
    // The skipped update check writes its row with an empty LTYPE.
    EXPECT_TRUE(RunUntil([&] { return SqlValue(work.Root() + "/korva3TermClientLog.db", skipped) == "1"; }));
    // The station's UPDINFO holds a "URL" key, so the check had a configuration to read.
    EXPECT_NE(SqlValue(station->File("KorvanetLOC.s3db"), "select VALUE from config where KEY='UPDINFO'")
                  .find("\"URL\""),
              std::string::npos);
    EXPECT_TRUE(ok.Titles().isEmpty()) << ok.Titles().join(QLatin1Char('|')).toStdString();
    // Destroying the window clears both globals.
    window.reset();
    EXPECT_EQ(formSysMsg(), nullptr);
    EXPECT_EQ(mainWindow(), nullptr);
}

TEST(TablePattern, PlainNamesWithAtMostOneSchema)
{
    // Each part is letters, digits or underscores and must not start with a digit. At most one
    // schema dot is allowed, and a non-ASCII letter such as "č" is refused.
    for (const char* ok : {"testres", "korvaR.testres", "_t1", "T_2.x_3"})
        EXPECT_TRUE(MainWindow::isPlainTableName(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", " testres", "testres ", "a.b.c", ".t", "t.", "t;", "t--", "t'x", "čas", "1t", "x.1t"})
        EXPECT_FALSE(MainWindow::isPlainTableName(QString::fromUtf8(bad))) << bad;
}

}  // namespace
