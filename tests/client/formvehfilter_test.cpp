// The vehicle filter: the exact condition text for a table of inputs, the
// quoting of typed values, the free column, the description.
#include <gtest/gtest.h>

#include <QWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

#include <memory>

#include "client/formvehfilter.h"
#include "tests/client/FormActs.h"
#include "tests/support/QStringPrint.h"

namespace {

using korva_test::Acts;

// The form's widgets, found by their object names.
struct FilterWidgets {
    // Each pointer stays null when the form has no child of that name and class; the tests use
    // them unchecked.
    QLabel* labelX = nullptr;
    QComboBox* comboBoxYearF = nullptr;
    QComboBox* comboBoxCat = nullptr;
    QComboBox* comboBoxInsp = nullptr;
    QComboBox* comboBoxMake = nullptr;
    QDateEdit* dateEditYear = nullptr;
    QLineEdit* lineEditReg = nullptr;
    QLineEdit* lineEditVin = nullptr;
    QLineEdit* lineEditZap = nullptr;
    QLineEdit* lineEditModel = nullptr;
    QGroupBox* groupBoxFilter = nullptr;
    QGroupBox* groupBoxSteza = nullptr;
    QRadioButton* radioButtonFls = nullptr;
    QRadioButton* radioButtonPog = nullptr;
    QRadioButton* radioButtonCrit = nullptr;
    QRadioButton* radioButtonRef = nullptr;
    QRadioButton* radioButtonAll = nullptr;
    QRadioButton* radioButtonSteza1 = nullptr;
    QRadioButton* radioButtonSteza2 = nullptr;
    QToolButton* toolButtonDel = nullptr;
    explicit FilterWidgets(QObject* host)
    {
        labelX = host->findChild<QLabel*>(QStringLiteral("labelX"));
        comboBoxYearF = host->findChild<QComboBox*>(QStringLiteral("comboBoxYearF"));
        comboBoxCat = host->findChild<QComboBox*>(QStringLiteral("comboBoxCat"));
        comboBoxInsp = host->findChild<QComboBox*>(QStringLiteral("comboBoxInsp"));
        comboBoxMake = host->findChild<QComboBox*>(QStringLiteral("comboBoxMake"));
        dateEditYear = host->findChild<QDateEdit*>(QStringLiteral("dateEditYear"));
        lineEditReg = host->findChild<QLineEdit*>(QStringLiteral("lineEditReg"));
        lineEditVin = host->findChild<QLineEdit*>(QStringLiteral("lineEditVin"));
        lineEditZap = host->findChild<QLineEdit*>(QStringLiteral("lineEditZap"));
        lineEditModel = host->findChild<QLineEdit*>(QStringLiteral("lineEditModel"));
        groupBoxFilter = host->findChild<QGroupBox*>(QStringLiteral("groupBoxFilter"));
        groupBoxSteza = host->findChild<QGroupBox*>(QStringLiteral("groupBoxSteza"));
        radioButtonFls = host->findChild<QRadioButton*>(QStringLiteral("radioButtonFls"));
        radioButtonPog = host->findChild<QRadioButton*>(QStringLiteral("radioButtonPog"));
        radioButtonCrit = host->findChild<QRadioButton*>(QStringLiteral("radioButtonCrit"));
        radioButtonRef = host->findChild<QRadioButton*>(QStringLiteral("radioButtonRef"));
        radioButtonAll = host->findChild<QRadioButton*>(QStringLiteral("radioButtonAll"));
        radioButtonSteza1 = host->findChild<QRadioButton*>(QStringLiteral("radioButtonSteza1"));
        radioButtonSteza2 = host->findChild<QRadioButton*>(QStringLiteral("radioButtonSteza2"));
        toolButtonDel = host->findChild<QToolButton*>(QStringLiteral("toolButtonDel"));
    }
};

// No login is set up here; the vehicle filter is switched on and off freely in these tests.
class VehFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = new FormVehFilter(&host);
        ui.reset(new FilterWidgets(form));
    }
    QWidget host;
    FormVehFilter* form = nullptr;
    std::unique_ptr<FilterWidgets> ui;
};

// Defaults: the filter is off, the free-column label reads "VIN", the comparison combo holds four
// items with none selected, and the year date is 2018-01-01. While the filter is off, where()
// returns its argument untouched even with a registration typed. When it is on with every field
// empty, it also returns its argument unchanged, an empty one included.
TEST_F(VehFilter, OffOrEmptyLeavesTheClause)
{
    EXPECT_FALSE(form->isFilterChecked());
    EXPECT_EQ(ui->labelX->text(), QStringLiteral("VIN"));
    EXPECT_EQ(ui->comboBoxYearF->count(), 4);
    EXPECT_EQ(ui->comboBoxYearF->currentIndex(), -1);
    EXPECT_EQ(ui->dateEditYear->date(), QDate(2018, 1, 1));
    ui->lineEditReg->setText(QStringLiteral("CE"));
    EXPECT_EQ(form->where(QStringLiteral(" where x=1 ")), QStringLiteral(" where x=1 "));
    EXPECT_EQ(form->description(), QString());
    ui->lineEditReg->clear();
    ui->groupBoxFilter->setChecked(true);
    EXPECT_EQ(form->where(QString()), QString());
    EXPECT_EQ(form->where(QStringLiteral("p")), QStringLiteral("p"));
}

// Each case sets one field and gives the incoming clause. An empty clause yields " where ..."; a
// non-empty one gets " and ..." appended. Single quotes are doubled. The letters č, Č, š and Š
// inside like patterns become '_'. Registration uses like only when the value holds '%', and a
// value of spaces alone still counts. The year case compares against the default date, 2018-01-01.
TEST_F(VehFilter, EachFieldGivesItsFragment)
{
    struct Case {
        const char* field;
        const char* value;
        const char* clause;
        const char* expected;
    } cases[] = {
        {"status", "Zavrnjena", "", " where status=4 "},
        {"status", "Pogojna", "", " where status=3 "},
        {"status", "Brezhibna", "P", "P and status=2 "},
        {"status", "Kritična", "", " where status=5 "},
        {"cat", "M1", "", " where cattegory like 'M1' "},
        {"cat", "čČ", "", " where cattegory like '__' "},
        {"insp", "Žiga Šušteršič", "", " where insp like 'Žiga _u_ter_i_' "},
        {"insp", "O'Neil", "", " where insp like 'O''Neil' "},
        {"reg", "CE AB-1", "", " where regno='CE AB-1' "},
        {"reg", "CE%", " where tdate>='x' ", " where tdate>='x'  and regno like 'CE%' "},
        {"reg", "KR O'1", "", " where regno='KR O''1' "},
        {"reg", "  ", "", " where regno='  ' "},
        {"vin", "VIN'1", "", " where VIN='VIN''1' "},
        {"zap", "R%", "", " where repno like 'R%' "},
        {"make", "Škoda", "", " where make='Škoda' "},
        {"model", "x' or '1'='1", "", " where model='x'' or ''1''=''1' "},
        {"yearf", ">=", "", " where pyear >= '2018-01-01' "},
        {"lane2", "", "", " where line=1 "},
        {"lane1", "", "", " where line=0 "},
    };
    for (const Case& c : cases) {
        // The delete button clears most settings but keeps the model and the lane group, so those
        // two are cleared by hand before each case.
        ui->toolButtonDel->click();
        ui->lineEditModel->clear();
        ui->groupBoxSteza->setChecked(false);
        ui->groupBoxFilter->setChecked(true);
        const QString field = QString::fromUtf8(c.field);
        const QString value = QString::fromUtf8(c.value);
        if (field == QLatin1String("status")) {
            // The status radio is picked by its visible text. Values match Zavrnjena to 4, Pogojna
            // to 3, Brezhibna to 2 and Kritična to 5.
            for (QRadioButton* r : {ui->radioButtonFls, ui->radioButtonPog, ui->radioButtonCrit, ui->radioButtonRef})
                if (r->text() == value)
                    r->setChecked(true);
        } else if (field == QLatin1String("cat")) {
            ui->comboBoxCat->setEditText(value);
        } else if (field == QLatin1String("insp")) {
            ui->comboBoxInsp->setEditText(value);
        } else if (field == QLatin1String("reg")) {
            // The registration is set through the form's own setter, not through the line edit.
            form->setRegNo(value);
        } else if (field == QLatin1String("vin")) {
            ui->lineEditVin->setText(value);
        } else if (field == QLatin1String("zap")) {
            ui->lineEditZap->setText(value);
        } else if (field == QLatin1String("make")) {
            ui->comboBoxMake->setEditText(value);
        } else if (field == QLatin1String("model")) {
            ui->lineEditModel->setText(value);
        } else if (field == QLatin1String("yearf")) {
            // With a comparison selected, the year fragment appears.
            ui->comboBoxYearF->setCurrentText(value);
        } else if (field.startsWith(QLatin1String("lane"))) {
            ui->groupBoxSteza->setChecked(true);
            (field == QLatin1String("lane2") ? ui->radioButtonSteza2 : ui->radioButtonSteza1)->setChecked(true);
        }
        EXPECT_EQ(form->where(QString::fromUtf8(c.clause)), QString::fromUtf8(c.expected)) << c.field << " " << c.value;
    }
}

// The fragments come in a fixed order: status, category, inspector, registration, VIN, report,
// make, model, year, lane. Each ends in a space and they are joined by " and ", which gives the
// double spaces. With the lane group on and no radio chosen, the fragment is line=0. The
// description writes the date as d.M.yyyy, without leading zeros.
TEST_F(VehFilter, FragmentsFollowInOrderJoinedByAnd)
{
    ui->groupBoxFilter->setChecked(true);
    ui->radioButtonCrit->setChecked(true);
    ui->comboBoxCat->setEditText(QStringLiteral("N1"));
    ui->comboBoxInsp->setEditText(QStringLiteral("Janez"));
    ui->lineEditReg->setText(QStringLiteral("CE 1"));
    ui->lineEditVin->setText(QStringLiteral("V%"));
    ui->lineEditZap->setText(QStringLiteral("R1"));
    ui->comboBoxMake->setEditText(QStringLiteral("VW"));
    ui->lineEditModel->setText(QStringLiteral("Golf"));
    ui->comboBoxYearF->setCurrentText(QStringLiteral("<="));
    ui->dateEditYear->setDate(QDate(2015, 6, 30));
    ui->groupBoxSteza->setChecked(true);
    EXPECT_EQ(form->where(QString()),
              QStringLiteral(" where status=5  and cattegory like 'N1'  and insp like 'Janez'  and regno='CE 1' "
                             " and VIN like 'V%'  and repno='R1'  and make='VW'  and model='Golf' "
                             " and pyear <= '2015-06-30'  and line=0 "));
    EXPECT_EQ(form->description(),
              QStringLiteral(" Vozila s Kritično napako  Kategorija : N1  Preglednik: Janez  Reg.Oznaka: CE 1 "
                             " VIN: V%  Zapisnik: R1  Proizvajalec: VW  Model: Golf  Datum 1. reg.: <= 30.6.2015 "));
}

// onNewField makes the VIN box filter on the named column, and the quoted value is compared with
// '='. The description keeps the "VIN:" caption. Names holding operators, spaces, semicolons or
// quotes, names starting with a digit, and an empty name all leave the label as it was.
TEST_F(VehFilter, FreeColumnTakesOnlyPlainNames)
{
    ui->groupBoxFilter->setChecked(true);
    ui->lineEditVin->setText(QStringLiteral("7"));
    form->onNewField(QStringLiteral("GC"));
    EXPECT_EQ(form->where(QString()), QStringLiteral(" where GC='7' "));
    EXPECT_EQ(form->description(), QStringLiteral(" VIN: 7 "));
    for (const char* bad : {"GC=1 or 1", "x;drop table testres", "\"GC\"", "1GC", ""}) {
        form->onNewField(QString::fromUtf8(bad));
        EXPECT_EQ(ui->labelX->text(), QStringLiteral("GC")) << bad;
    }
    // Set on the label behind the slot's back: the fragment is left out.
    ui->labelX->setText(QStringLiteral("a b"));
    // With that fragment gone and no other field set, the whole result is empty.
    EXPECT_EQ(form->where(QString()), QString());
}

// After the delete button, only the model and the lane remain (lane 2 gives line=1), and the
// filter stays on. likeEscape turns each of š, Š, đ, Đ, č, Č, ć and Ć into '_' and keeps ž and Ž.
TEST_F(VehFilter, DeleteButtonClearsSomeSettings)
{
    ui->groupBoxFilter->setChecked(true);
    ui->lineEditReg->setText(QStringLiteral("A"));
    ui->lineEditVin->setText(QStringLiteral("B"));
    ui->lineEditZap->setText(QStringLiteral("C"));
    ui->lineEditModel->setText(QStringLiteral("Golf"));
    ui->comboBoxCat->setEditText(QStringLiteral("M1"));
    ui->radioButtonRef->setChecked(true);
    ui->comboBoxYearF->setCurrentText(QStringLiteral("="));
    ui->groupBoxSteza->setChecked(true);
    ui->radioButtonSteza2->setChecked(true);
    Acts acts(form);
    ui->toolButtonDel->click();
    EXPECT_GE(acts.count(), 1);
    EXPECT_EQ(form->where(QString()), QStringLiteral(" where model='Golf'  and line=1 "));
    EXPECT_TRUE(form->isFilterChecked());
    EXPECT_EQ(form->likeEscape(QStringLiteral("šŠđĐčČćĆžŽ")), QStringLiteral("________žŽ"));
}

}  // namespace
