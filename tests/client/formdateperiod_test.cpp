// The date period filter: the exact condition texts and the navigation.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QWidget>
#include <QFont>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <memory>

#include "client/dialoglogin.h"
#include "tests/client/AdminLogin.h"
#include "client/formdateperiod.h"
#include "client/globals.h"
#include "tests/client/FormActs.h"
#include "tests/support/QStringPrint.h"

namespace {

using korva_test::Acts;

// The form's widgets, found by their object names.
struct PeriodWidgets {
    // Each pointer stays null when the form has no child of that name and class; the tests
    // dereference them unchecked, so renaming a widget in the form makes a test crash rather than
    // fail.
    QDateTimeEdit* dateTimeEditFrom = nullptr;
    QDateTimeEdit* dateTimeEditTo = nullptr;
    QCheckBox* checkBoxFrom = nullptr;
    QCheckBox* checkBoxTo = nullptr;
    QCheckBox* checkBoxPeriod = nullptr;
    QGroupBox* groupBoxFilter = nullptr;
    QRadioButton* radioButtonDay = nullptr;
    QRadioButton* radioButtonWeek = nullptr;
    QRadioButton* radioButtonMonth = nullptr;
    QRadioButton* radioButtonYear = nullptr;
    QGroupBox* groupBoxDet = nullptr;
    QPushButton* pushButtonTimeReset = nullptr;
    QPushButton* pushButtonTRF = nullptr;
    QPushButton* pushButtonTRT = nullptr;
    QPushButton* pushButtonPrev = nullptr;
    QPushButton* pushButtonNext = nullptr;
    QPushButton* pushButtonThis = nullptr;
    QToolButton* toolButtonDet = nullptr;
    // findChild searches every descendant of the host, not just its direct children, so widgets
    // nested inside group boxes are found too.
    explicit PeriodWidgets(QObject* host)
    {
        dateTimeEditFrom = host->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditFrom"));
        dateTimeEditTo = host->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditTo"));
        checkBoxFrom = host->findChild<QCheckBox*>(QStringLiteral("checkBoxFrom"));
        checkBoxTo = host->findChild<QCheckBox*>(QStringLiteral("checkBoxTo"));
        checkBoxPeriod = host->findChild<QCheckBox*>(QStringLiteral("checkBoxPeriod"));
        groupBoxFilter = host->findChild<QGroupBox*>(QStringLiteral("groupBoxFilter"));
        radioButtonDay = host->findChild<QRadioButton*>(QStringLiteral("radioButtonDay"));
        radioButtonWeek = host->findChild<QRadioButton*>(QStringLiteral("radioButtonWeek"));
        radioButtonMonth = host->findChild<QRadioButton*>(QStringLiteral("radioButtonMonth"));
        radioButtonYear = host->findChild<QRadioButton*>(QStringLiteral("radioButtonYear"));
        groupBoxDet = host->findChild<QGroupBox*>(QStringLiteral("groupBoxDet"));
        pushButtonTimeReset = host->findChild<QPushButton*>(QStringLiteral("pushButtonTimeReset"));
        pushButtonTRF = host->findChild<QPushButton*>(QStringLiteral("pushButtonTRF"));
        pushButtonTRT = host->findChild<QPushButton*>(QStringLiteral("pushButtonTRT"));
        pushButtonPrev = host->findChild<QPushButton*>(QStringLiteral("pushButtonPrev"));
        pushButtonNext = host->findChild<QPushButton*>(QStringLiteral("pushButtonNext"));
        pushButtonThis = host->findChild<QPushButton*>(QStringLiteral("pushButtonThis"));
        toolButtonDet = host->findChild<QToolButton*>(QStringLiteral("toolButtonDet"));
    }
};

// SetUp registers the login dialog before the form is built and sets the host's font before the
// form exists, so the form inherits 13 pt. TearDown clears the global before the members go; the
// host, declared after the login, is destroyed first and takes the form with it.
class DatePeriod : public ::testing::Test {
protected:
    void SetUp() override
    {
        login.reset(new korva_test::AdminLogin);
        setLoginDialog(login->dialog());
        host.setFont(QFont(QStringLiteral("Verdana"), 13));
        form = new FormDatePeriod(&host);
        ui.reset(new PeriodWidgets(form));
    }
    void TearDown() override { setLoginDialog(nullptr); }
    // Both edits go through their setters, which emit the same change signals a user edit would,
    // so the form reacts to them.
    void setWindow(const QDateTime& from, const QDateTime& to)
    {
        ui->dateTimeEditFrom->setDateTime(from);
        ui->dateTimeEditTo->setDateTime(to);
    }

    std::unique_ptr<korva_test::AdminLogin> login;
    QWidget host;
    // Owned by the host widget, not by the fixture; ui only holds pointers into it.
    FormDatePeriod* form = nullptr;
    std::unique_ptr<PeriodWidgets> ui;
};

// With no input the form covers all of today, from 00:00:00 to 23:59:59. The double space before
// "and" and the spaces at both ends belong to the text that where() must produce.
TEST_F(DatePeriod, UntouchedFormGivesTodaysWholeDay)
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(form->where(), QStringLiteral(" where tdate>='%1 00:00:00'  and tdate<='%1 23:59:59' ").arg(today));
    EXPECT_TRUE(form->isFilterChecked());
    EXPECT_TRUE(form->hasDateBound());
    EXPECT_TRUE(ui->radioButtonDay->isChecked());
    EXPECT_TRUE(ui->groupBoxDet->isHidden());
    EXPECT_TRUE(ui->pushButtonTimeReset->isHidden());
    EXPECT_EQ(ui->groupBoxFilter->font().pointSize(), 13);
}

// The window spans two days, from 07:30:00 to 15:00:05. With no bound on, where() yields an empty
// string rather than a bare " where ". The band adds STIME and ETIME conditions only when both
// bounds are on, and the band box is enabled only then.
TEST_F(DatePeriod, WhereFollowsBoundsBandAndSwitch)
{
    setWindow(QDateTime(QDate(2021, 2, 4), QTime(7, 30, 0)), QDateTime(QDate(2021, 2, 6), QTime(15, 0, 5)));
    struct Case {
        bool from, to, band;
        const char* expected;
    } cases[] = {
        {true, true, false, " where tdate>='2021-02-04 07:30:00'  and tdate<='2021-02-06 15:00:05' "},
        {false, true, false, " where tdate<='2021-02-06 15:00:05' "},
        {true, false, false, " where tdate>='2021-02-04 07:30:00' "},
        {false, false, false, ""},
        {true, true, true,
         " where tdate>='2021-02-04 07:30:00'  and tdate<='2021-02-06 15:00:05'  and STIME>='07:30:00' and "
         "ETIME<='15:00:05'"},
        // The band counts only while both bounds are on.
        {false, true, true, " where tdate<='2021-02-06 15:00:05' "},
    };
    for (const Case& c : cases) {
        ui->checkBoxFrom->setChecked(c.from);
        ui->checkBoxTo->setChecked(c.to);
        ui->checkBoxPeriod->blockSignals(true);  // unchecking would reset the times
        ui->checkBoxPeriod->setChecked(c.band);
        ui->checkBoxPeriod->blockSignals(false);
        // Streaming the three flags names the failing case.
        EXPECT_EQ(form->where(), QString::fromUtf8(c.expected)) << c.from << c.to << c.band;
        EXPECT_EQ(ui->checkBoxPeriod->isEnabled(), c.from && c.to);
        EXPECT_EQ(ui->dateTimeEditFrom->isEnabled(), c.from);
    }
}

// Unchecking the filter without a logged-in administrator does not hold: the box reads checked
// again and a condition remains. After logIn() the switch-off holds, where() becomes empty, and
// whereLogTime() hands back its argument unchanged.
TEST_F(DatePeriod, OnlyAnAdministratorSwitchesTheConditionOff)
{
    Acts acts(form);
    ui->groupBoxFilter->setChecked(false);
    EXPECT_TRUE(ui->groupBoxFilter->isChecked());
    EXPECT_FALSE(form->where().isEmpty());
    // The refused switch-off is expected to register exactly two acts on the form.
    EXPECT_EQ(acts.count(), 2);
    ASSERT_TRUE(login->logIn());
    ui->groupBoxFilter->setChecked(false);
    EXPECT_FALSE(form->isFilterChecked());
    EXPECT_EQ(form->where(), QString());
    EXPECT_EQ(form->whereLogTime(QStringLiteral("x")), QStringLiteral("x"));
}

// Switching the band off puts both times back to a whole day and keeps the dates. TRF resets only
// the From time to 00:00:00, and TRT resets only the To time to 23:59:59.
TEST_F(DatePeriod, TimeBandOffResetsTimes)
{
    setWindow(QDateTime(QDate(2021, 2, 4), QTime(7, 30, 0)), QDateTime(QDate(2021, 2, 4), QTime(9, 0, 0)));
    ui->checkBoxPeriod->setChecked(true);
    ui->checkBoxPeriod->setChecked(false);
    EXPECT_EQ(ui->dateTimeEditFrom->time(), QTime(0, 0, 0));
    EXPECT_EQ(ui->dateTimeEditTo->time(), QTime(23, 59, 59));
    setWindow(QDateTime(QDate(2021, 2, 4), QTime(7, 30, 0)), QDateTime(QDate(2021, 2, 4), QTime(9, 0, 0)));
    ui->pushButtonTRF->click();
    EXPECT_EQ(ui->dateTimeEditFrom->time(), QTime(0, 0, 0));
    EXPECT_EQ(ui->dateTimeEditTo->time(), QTime(9, 0, 0));
    ui->pushButtonTRT->click();
    EXPECT_EQ(ui->dateTimeEditTo->time(), QTime(23, 59, 59));
}

// Each case starts from a window of f at 06:00 to f+3 days at 18:00. Prev or Next replaces both
// dates with the adjacent period of the chosen unit, worked out from the From date alone, and
// keeps both times. For example, Wednesday 2021-02-03 lies in the week starting Monday 2021-02-01,
// so Prev gives 2021-01-25 to 2021-01-31. Day Prev from 2024-03-01 lands on the leap day. Month
// Next from 2021-01-31 gives 2021-02-01 to 2021-02-28.
TEST_F(DatePeriod, NavigationMovesDatesKeepsTimes)
{
    enum Unit { Day, Week, Month, Year };
    enum Button { Prev, Next };
    struct Case {
        Unit unit;
        Button button;
        QDate f, from, to;
    } cases[] = {
        {Day, Prev, QDate(2024, 3, 1), QDate(2024, 2, 29), QDate(2024, 2, 29)},
        {Day, Next, QDate(2021, 12, 31), QDate(2022, 1, 1), QDate(2022, 1, 1)},
        {Week, Prev, QDate(2021, 2, 3), QDate(2021, 1, 25), QDate(2021, 1, 31)},   // a Wednesday
        {Week, Prev, QDate(2021, 2, 1), QDate(2021, 1, 25), QDate(2021, 1, 31)},   // a Monday
        {Week, Next, QDate(2021, 2, 7), QDate(2021, 2, 8), QDate(2021, 2, 14)},    // a Sunday
        {Month, Prev, QDate(2021, 1, 15), QDate(2020, 12, 1), QDate(2020, 12, 31)},
        {Month, Next, QDate(2021, 1, 31), QDate(2021, 2, 1), QDate(2021, 2, 28)},
        {Year, Prev, QDate(2021, 6, 6), QDate(2020, 1, 1), QDate(2020, 12, 31)},
        {Year, Next, QDate(2021, 6, 6), QDate(2022, 1, 1), QDate(2022, 12, 31)},
    };
    // Indexed by Unit, so this order must match Day, Week, Month, Year.
    QRadioButton* radios[] = {ui->radioButtonDay, ui->radioButtonWeek, ui->radioButtonMonth, ui->radioButtonYear};
    for (const Case& c : cases) {
        // The unit is chosen before the window is set, because choosing a unit itself rewrites the
        // To date.
        radios[c.unit]->setChecked(true);
        setWindow(QDateTime(c.f, QTime(6, 0, 0)), QDateTime(c.f.addDays(3), QTime(18, 0, 0)));
        // Created after the setup steps, so only the click is counted.
        Acts acts(form);
        (c.button == Prev ? ui->pushButtonPrev : ui->pushButtonNext)->click();
        EXPECT_EQ(acts.count(), 1);
        EXPECT_EQ(ui->dateTimeEditFrom->dateTime(), QDateTime(c.from, QTime(6, 0, 0))) << c.f.toString().toStdString() << c.unit;
        EXPECT_EQ(ui->dateTimeEditTo->dateTime(), QDateTime(c.to, QTime(18, 0, 0))) << c.f.toString().toStdString() << c.unit;
    }
    // "This" starts from today.
    ui->radioButtonWeek->setChecked(true);
    ui->pushButtonThis->click();
    const QDate today = QDate::currentDate();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday. On a Thursday (4), for instance, this
    // steps back 3 days.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    EXPECT_EQ(ui->dateTimeEditFrom->date(), monday);
    EXPECT_EQ(ui->dateTimeEditTo->date(), monday.addDays(6));
    ui->radioButtonMonth->setChecked(true);
    ui->pushButtonThis->click();
    EXPECT_EQ(ui->dateTimeEditFrom->date(), QDate(today.year(), today.month(), 1));
    EXPECT_EQ(ui->dateTimeEditTo->date(), QDate(today.year(), today.month(), today.daysInMonth()));
}

// Choosing a unit sets To from From. Month gives one month less a day, so 2021-01-15 becomes
// 2021-02-14 and 2021-03-01 becomes 2021-03-31. Week adds six days, Day keeps the same date, and
// Year leaves To as it was.
TEST_F(DatePeriod, UnitChoiceSetsToDate)
{
    struct Case {
        QRadioButton* radio;
        QDate f, to;
    } cases[] = {
        {ui->radioButtonMonth, QDate(2021, 1, 15), QDate(2021, 2, 14)},
        {ui->radioButtonMonth, QDate(2021, 3, 1), QDate(2021, 3, 31)},
        {ui->radioButtonWeek, QDate(2021, 3, 1), QDate(2021, 3, 7)},
        {ui->radioButtonDay, QDate(2021, 3, 1), QDate(2021, 3, 1)},
        {ui->radioButtonYear, QDate(2021, 3, 1), QDate(2021, 9, 9)},  // unchanged
    };
    for (const Case& c : cases) {
        // Another unit is checked first so that checking c.radio is a real change. Year is the
        // usual choice; for the Year case, Day is used instead. setWindow then overwrites whatever
        // that choice did to the dates.
        QRadioButton* other = c.radio == ui->radioButtonYear ? ui->radioButtonDay : ui->radioButtonYear;
        other->setChecked(true);
        setWindow(QDateTime(c.f, QTime(0, 0)), QDateTime(QDate(2021, 9, 9), QTime(23, 59, 59)));
        Acts acts(form);
        c.radio->setChecked(true);
        // Exclusive radio buttons toggle twice on one change: the old one goes off and the new one
        // comes on.
        EXPECT_EQ(acts.count(), 2);  // one button off, one on
        EXPECT_EQ(ui->dateTimeEditTo->date(), c.to) << c.radio->objectName().toStdString();
    }
}

// whereTimestamp compares milliseconds since the epoch, with the lower bound inclusive and the
// upper bound exclusive, after the keyword it is given. With the band on it adds two STIME
// conditions, unlike the STIME/ETIME pair from where().
TEST_F(DatePeriod, FurtherBuildersAndText)
{
    const QDateTime from(QDate(2021, 2, 4), QTime(7, 30, 0));
    const QDateTime to(QDate(2021, 2, 6), QTime(15, 0, 5));
    setWindow(from, to);
    const qint64 f = from.toSecsSinceEpoch() * 1000;
    const qint64 t = to.toSecsSinceEpoch() * 1000;
    EXPECT_EQ(form->whereTimestamp(QStringLiteral("where")),
              QStringLiteral(" where ftimestamp >=  %1 and ftimestamp <  %2").arg(f).arg(t));
    ui->checkBoxPeriod->setChecked(true);
    // The window is set again after the band goes on, so the bounds are the ones expected whatever
    // the switch does to the edits.
    setWindow(from, to);
    EXPECT_EQ(form->whereTimestamp(QStringLiteral("and")),
              QStringLiteral(" and ftimestamp >=  %1 and ftimestamp <  %2 and STIME>='07:30:00' and STIME<='15:00:05'")
                  .arg(f)
                  .arg(t));
    // An empty base gets a " where " prefix, while a non-empty base keeps its text and gains " and
    // ...".
    EXPECT_EQ(form->whereLogTime(QString()),
              QStringLiteral(" where ltime >=  '2021-02-04 07:30:00' and ltime <  '2021-02-06 15:00:05'"));
    EXPECT_EQ(form->whereLogTime(QStringLiteral("where a=1")),
              QStringLiteral("where a=1 and ltime >=  '2021-02-04 07:30:00' and ltime <  '2021-02-06 15:00:05'"));
    // Dates are dd.MM.yyyy; periodText(false) leaves the times out.
    EXPECT_EQ(form->periodText(true), QStringLiteral("Od 04.02.2021 07:30:00 Do 06.02.2021 15:00:05"));
    EXPECT_EQ(form->periodText(false), QStringLiteral("Od 04.02.2021 Do 06.02.2021"));
    ui->checkBoxFrom->setChecked(false);
    // With From off, its "Od" part is dropped, leaving the leading space.
    EXPECT_EQ(form->periodText(false), QStringLiteral(" Do 06.02.2021"));
    EXPECT_EQ(form->whereTimestamp(QStringLiteral("where")), QStringLiteral(" where ftimestamp <  %1").arg(t));
}

// The details button toggles the panel and sets the form's minimum height to 170 when shown and
// 130 when hidden.
TEST_F(DatePeriod, DetailsPanelTogglesHeight)
{
    ui->toolButtonDet->click();
    EXPECT_FALSE(ui->groupBoxDet->isHidden());
    EXPECT_EQ(form->minimumHeight(), 170);
    ui->toolButtonDet->click();
    EXPECT_TRUE(ui->groupBoxDet->isHidden());
    EXPECT_EQ(form->minimumHeight(), 130);
}

}  // namespace
