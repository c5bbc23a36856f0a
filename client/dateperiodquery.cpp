/*
 * Builds SQL condition fragments and readable period text from the window's fields, putting dates
 * into the SQL as quoted yyyy-MM-dd hh:mm:ss literals. Each builder appends one condition per
 * enabled bound, opens with its join word and switches to "and" after the first condition.
 */
#include "client/dateperiodquery.h"

namespace {

const char kDateTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

}  // namespace

QString DatePeriodQuery::where() const
{
    QString result;
    // When the whole date condition is off, no condition is made, not even the time band.
    if (!on)
        return result;
    QString join = QStringLiteral("where");
    if (fromOn) {
        result += QStringLiteral(" %1 tdate>='%2' ").arg(join, from.toString(QLatin1String(kDateTimeFormat)));
        join = QStringLiteral("and");
    }
    if (toOn) {
        result += QStringLiteral(" %1 tdate<='%2' ").arg(join, to.toString(QLatin1String(kDateTimeFormat)));
        join = QStringLiteral("and");
    }
    if (timeBand) {
        result += QStringLiteral(" %1 STIME>='%2' and ETIME<='%3'")
                      .arg(join, from.time().toString(QStringLiteral("hh:mm:ss")),
                           to.time().toString(QStringLiteral("hh:mm:ss")));
    }
    return result;
}

// Ignores on and builds its conditions whenever the bounds are set.
QString DatePeriodQuery::whereTimestamp(QString join) const
{
    QString result;
    if (fromOn) {
        // Seconds times 1000 drops from's milliseconds, so 12:00:00.750 gives a bound ending in
        // 000.
        const qint64 ms = from.toSecsSinceEpoch() * 1000;
        result += QStringLiteral(" %1 ftimestamp >=  %2").arg(join).arg(ms);
        join = QStringLiteral("and");
    }
    if (toOn) {
        const qint64 ms = to.toSecsSinceEpoch() * 1000;
        // The upper bound is exclusive here, while where() includes it.
        result += QStringLiteral(" %1 ftimestamp <  %2").arg(join).arg(ms);
        join = QStringLiteral("and");
    }
    if (timeBand) {
        // The band's condition opens with "and" whatever join held.
        result += QStringLiteral(" and STIME>='%1' and STIME<='%2'")
                      .arg(from.time().toString(QStringLiteral("hh:mm:ss")),
                           to.time().toString(QStringLiteral("hh:mm:ss")));
    }
    return result;
}

QString DatePeriodQuery::whereLogTime(QString clause) const
{
    if (!on)
        return clause;
    // An empty clause is opened with "where", and a clause that already has conditions is extended
    // with "and".
    QString join = clause.isEmpty() ? QStringLiteral("where") : QStringLiteral("and");
    if (fromOn) {
        clause += QStringLiteral(" %1 ltime >=  '%2'").arg(join, from.toString(QLatin1String(kDateTimeFormat)));
        join = QStringLiteral("and");
    }
    if (toOn)
        clause += QStringLiteral(" %1 ltime <  '%2'").arg(join, to.toString(QLatin1String(kDateTimeFormat)));
    return clause;
}

// With only toOn set, the text starts with a space before "Do".
QString DatePeriodQuery::periodText(bool withTime) const
{
    const QString format = withTime ? QStringLiteral("dd.MM.yyyy hh:mm:ss") : QStringLiteral("dd.MM.yyyy");
    QString text;
    if (fromOn)
        text += QStringLiteral("Od ") + from.toString(format);
    if (toOn)
        text += QStringLiteral(" Do ") + to.toString(format);
    return text;
}
