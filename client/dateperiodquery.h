// The date period filter's window as plain values, and the SQL conditions
// and text it makes. The date period form fills one from its controls.
#pragma once

#include <QDateTime>
#include <QString>

class DatePeriodQuery {
public:
    bool on = true;  // the date condition as a whole
    bool fromOn = false;
    QDateTime from;
    bool toOn = false;
    QDateTime to;
    bool timeBand = false;  // the daily band between the two times of day

    // " where tdate>='...'  and tdate<='...' ..." or "" when off.
    QString where() const;
    // Condition on ftimestamp (milliseconds since 1970 UTC), joined by join.
    QString whereTimestamp(QString join) const;
    // clause extended by the window on ltime.
    QString whereLogTime(QString clause) const;
    QString periodText(bool withTime) const;
};
