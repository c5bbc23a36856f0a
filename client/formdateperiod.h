// The date period filter: a From/To window with an optional daily time band
// and buttons that move the window by day, week, month or year; builds the
// SQL conditions on the inspection date from it. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include "client/dateperiodquery.h"

namespace Ui {
class FormDatePeriod;
}

class FormDatePeriod : public QWidget {
    Q_OBJECT
public:
    // parent must be a widget: its font goes to the filter group.
    explicit FormDatePeriod(QWidget* parent);
    ~FormDatePeriod() override;

    // The window as the controls hold it.
    DatePeriodQuery query() const;
    // " where tdate>='...'  and tdate<='...' ..." or "" when the filter is off.
    QString where();
    // Condition on ftimestamp (milliseconds since 1970 UTC), joined by join.
    QString whereTimestamp(QString join);
    // clause extended by the window on ltime.
    QString whereLogTime(QString clause);
    QString periodText(bool withTime);

    void resetTimeFrom();
    void resetTimeTo();
    void resetTimes();
    void setPeriodEnabled(bool on);
    bool isFilterChecked();
    bool hasDateBound();
    void hideTimeBand();

signals:
    void pAct();

private slots:
    void on_pushButtonPrev_clicked();
    void on_pushButtonThis_clicked();
    void on_pushButtonNext_clicked();
    void on_radioButtonDay_toggled(bool checked);
    void on_radioButtonWeek_toggled(bool checked);
    void on_radioButtonMonth_toggled(bool checked);
    void on_radioButtonYear_toggled(bool checked);
    void on_checkBoxFrom_toggled(bool checked);
    void on_checkBoxTo_toggled(bool checked);
    void on_pushButtonTimeReset_clicked();
    void on_pushButtonTRF_clicked();
    void on_pushButtonTRT_clicked();
    void on_groupBoxFilter_toggled(bool arg1);
    void on_checkBoxPeriod_toggled(bool checked);
    void on_toolButtonDet_clicked();

private:
    void setDates(const QDate& from, const QDate& to);
    void navigate(int step);

    Ui::FormDatePeriod* ui;
};
