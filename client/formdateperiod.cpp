/*
 * Holds a From/To date-time window in editors and check boxes, and turns it into SQL conditions by
 * copying the controls into a DatePeriodQuery on each call, so the text always follows the
 * controls as they are now. Prev/This/Next move the window by the checked period, and the period
 * radio buttons stretch To from From; user actions emit pAct. Switching the whole filter off is
 * allowed only to an administrator of the login dialog.
 */
#include "client/formdateperiod.h"

#include <QDate>
#include <QDateTime>
#include <QGroupBox>
#include <QTime>

#include "client/dialoglogin.h"
#include "client/globals.h"
#include "ui_formdateperiod.h"

namespace {

// False while no login dialog exists, so in that case nobody counts as an administrator.
bool adminUser()
{
    return loginDialog() && loginDialog()->isAdmin();
}

}  // namespace

FormDatePeriod::FormDatePeriod(QWidget* parent) : QWidget(parent), ui(new Ui::FormDatePeriod)
{
    Q_INIT_RESOURCE(formdateperiod);
    ui->setupUi(this);
    const QDate today = QDate::currentDate();
    ui->dateTimeEditFrom->setDate(today);
    ui->dateTimeEditTo->setDate(today);
    resetTimeFrom();
    resetTimeTo();
    ui->checkBoxFrom->setChecked(true);
    ui->checkBoxTo->setChecked(true);
    ui->groupBoxFilter->setChecked(true);
    if (parent)
        ui->groupBoxFilter->setFont(parent->font());
    ui->pushButtonTimeReset->hide();
    ui->groupBoxDet->hide();
    // The group lies on the form without a layout, at a size of its own;
    // with wider fonts it takes what its editors need, and the form with it.
    QGroupBox* group = ui->groupBoxFilter;
    // Only ever grows the group, to at least what its editors need.
    group->resize(group->size().expandedTo(group->minimumSizeHint()));
    // right()+1 is the group's right edge, and adding x repeats its left gap on the right: a group
    // at x 10 that is 300 wide needs a form 320 wide.
    setMinimumWidth(qMax(minimumWidth(), group->geometry().right() + 1 + group->x()));
}

FormDatePeriod::~FormDatePeriod()
{
    delete ui;
}

DatePeriodQuery FormDatePeriod::query() const
{
    DatePeriodQuery q;
    q.on = ui->groupBoxFilter->isChecked();
    q.fromOn = ui->checkBoxFrom->isChecked();
    q.from = ui->dateTimeEditFrom->dateTime();
    q.toOn = ui->checkBoxTo->isChecked();
    q.to = ui->dateTimeEditTo->dateTime();
    // The band counts only while both bounds are on (it is enabled then).
    q.timeBand = ui->checkBoxPeriod->isEnabled() && ui->checkBoxPeriod->isChecked();
    return q;
}

QString FormDatePeriod::where()
{
    return query().where();
}

QString FormDatePeriod::whereTimestamp(QString join)
{
    return query().whereTimestamp(join);
}

QString FormDatePeriod::whereLogTime(QString clause)
{
    return query().whereLogTime(clause);
}

QString FormDatePeriod::periodText(bool withTime)
{
    return query().periodText(withTime);
}

void FormDatePeriod::resetTimeFrom()
{
    ui->dateTimeEditFrom->setTime(QTime(0, 0, 0, 0));
}

void FormDatePeriod::resetTimeTo()
{
    // Ends on the day's last second, so a To bound takes in the whole of its day.
    ui->dateTimeEditTo->setTime(QTime(23, 59, 59, 0));
}

void FormDatePeriod::resetTimes()
{
    resetTimeFrom();
    resetTimeTo();
}

void FormDatePeriod::setPeriodEnabled(bool on)
{
    ui->radioButtonDay->setEnabled(on);
    ui->radioButtonMonth->setEnabled(on);
    ui->radioButtonWeek->setEnabled(on);
    ui->radioButtonYear->setEnabled(on);
    ui->checkBoxPeriod->setEnabled(on);
}

bool FormDatePeriod::isFilterChecked()
{
    return ui->groupBoxFilter->isChecked();
}

bool FormDatePeriod::hasDateBound()
{
    return ui->checkBoxFrom->isChecked() || ui->checkBoxTo->isChecked();
}

void FormDatePeriod::hideTimeBand()
{
    ui->checkBoxPeriod->hide();
}

void FormDatePeriod::setDates(const QDate& from, const QDate& to)
{
    // Only the dates move; the times of day stay.
    ui->dateTimeEditFrom->setDate(from);
    ui->dateTimeEditTo->setDate(to);
}

// step -1 previous, 0 this (from today), +1 next (from the From date).
void FormDatePeriod::navigate(int step)
{
    // For a week: from a Wednesday (dayOfWeek 3) with step 0, addDays(1-3) lands on that week's
    // Monday, and the window ends six days later; step 1 adds seven days. For a month, the window
    // starts on the first of the base month, moves by step months, and ends on that month's last
    // day.
    const QDate base = step == 0 ? QDate::currentDate() : ui->dateTimeEditFrom->date();
    if (ui->radioButtonDay->isChecked()) {
        const QDate day = base.addDays(step);
        setDates(day, day);
    } else if (ui->radioButtonWeek->isChecked()) {
        const QDate monday = base.addDays(1 - base.dayOfWeek() + 7 * step);
        setDates(monday, monday.addDays(6));
    } else if (ui->radioButtonMonth->isChecked()) {
        const QDate first = QDate(base.year(), base.month(), 1).addMonths(step);
        setDates(first, first.addDays(first.daysInMonth() - 1));
    } else if (ui->radioButtonYear->isChecked()) {
        const int year = base.year() + step;
        setDates(QDate(year, 1, 1), QDate(year, 12, 31));
    }
}

void FormDatePeriod::on_pushButtonPrev_clicked()
{
    emit pAct();
    navigate(-1);
}

void FormDatePeriod::on_pushButtonThis_clicked()
{
    emit pAct();
    navigate(0);
}

void FormDatePeriod::on_pushButtonNext_clicked()
{
    emit pAct();
    navigate(1);
}

void FormDatePeriod::on_radioButtonDay_toggled(bool checked)
{
    // toggled also fires for the button being switched off, so each switch emits pAct twice, but
    // only the checked button moves To.
    if (checked)
        ui->dateTimeEditTo->setDate(ui->dateTimeEditFrom->date());
    emit pAct();
}

void FormDatePeriod::on_radioButtonWeek_toggled(bool checked)
{
    if (checked)
        ui->dateTimeEditTo->setDate(ui->dateTimeEditFrom->date().addDays(6));
    emit pAct();
}

void FormDatePeriod::on_radioButtonMonth_toggled(bool checked)
{
    if (checked) {
        const QDate from = ui->dateTimeEditFrom->date();
        // To is From plus its month's length less one: From on the 10th of a 30-day month gives To
        // on the 9th of the next month.
        ui->dateTimeEditTo->setDate(from.addDays(from.daysInMonth() - 1));
    }
    emit pAct();
}

void FormDatePeriod::on_radioButtonYear_toggled(bool checked)
{
    // The year button changes no date; only navigate sets whole years.
    Q_UNUSED(checked);
    emit pAct();
}

void FormDatePeriod::on_checkBoxFrom_toggled(bool checked)
{
    emit pAct();
    ui->dateTimeEditFrom->setEnabled(checked);
    // The period buttons and the time band work only while both bounds are on.
    setPeriodEnabled(ui->checkBoxFrom->isChecked() && ui->checkBoxTo->isChecked());
}

void FormDatePeriod::on_checkBoxTo_toggled(bool checked)
{
    emit pAct();
    ui->dateTimeEditTo->setEnabled(checked);
    setPeriodEnabled(ui->checkBoxFrom->isChecked() && ui->checkBoxTo->isChecked());
}

void FormDatePeriod::on_pushButtonTimeReset_clicked()
{
    emit pAct();
    resetTimeFrom();
    resetTimeTo();
}

void FormDatePeriod::on_pushButtonTRF_clicked()
{
    emit pAct();
    resetTimeFrom();
}

void FormDatePeriod::on_pushButtonTRT_clicked()
{
    emit pAct();
    resetTimeTo();
}

void FormDatePeriod::on_groupBoxFilter_toggled(bool arg1)
{
    emit pAct();
    // Only an administrator may switch the date condition off.
    if (!arg1 && !adminUser())
        ui->groupBoxFilter->setChecked(true);
}

void FormDatePeriod::on_checkBoxPeriod_toggled(bool checked)
{
    emit pAct();
    // Without the band, the times go back to whole days.
    if (!checked) {
        resetTimeFrom();
        resetTimeTo();
    }
}

void FormDatePeriod::on_toolButtonDet_clicked()
{
    // isHidden is read after the toggle, so the height matches the new state.
    ui->groupBoxDet->setVisible(ui->groupBoxDet->isHidden());
    setMinimumHeight(ui->groupBoxDet->isHidden() ? 130 : 170);
}
