// The date period's SQL text and period text from plain values.
#include <gtest/gtest.h>

#include "client/dateperiodquery.h"
#include "tests/support/QStringPrint.h"

namespace {

// Fixed bounds, 2022-05-10 07:30:00 to 2022-05-12 16:00:05, let every expected string be written
// out in full, so only the three switches vary between cases.
DatePeriodQuery Period(bool from, bool to, bool band)
{
    DatePeriodQuery q;
    q.fromOn = from;
    q.from = QDateTime(QDate(2022, 5, 10), QTime(7, 30, 0));
    q.toOn = to;
    q.to = QDateTime(QDate(2022, 5, 12), QTime(16, 0, 5));
    q.timeBand = band;
    return q;
}

TEST(DatePeriodQuery, WhereByBoundsAndBand)
{
    // Each case gives the master switch, the two bound switches and the band switch with the exact
    // text where() must return; the doubled and trailing spaces are part of that text, so any
    // change in spacing fails here.
    struct Case {
        bool on, from, to, band;
        const char* expected;
    } cases[] = {
        {true, true, true, false, " where tdate>='2022-05-10 07:30:00'  and tdate<='2022-05-12 16:00:05' "},
        {true, true, false, false, " where tdate>='2022-05-10 07:30:00' "},
        {true, false, true, false, " where tdate<='2022-05-12 16:00:05' "},
        {true, false, false, false, ""},
        {true, true, true, true,
         " where tdate>='2022-05-10 07:30:00'  and tdate<='2022-05-12 16:00:05'  and STIME>='07:30:00' and "
         "ETIME<='16:00:05'"},
        {false, true, true, true, ""},
    };
    for (const Case& c : cases) {
        DatePeriodQuery q = Period(c.from, c.to, c.band);
        // The master switch is set after Period, so when it is false it wins over any bounds and
        // band; the last case expects empty text although all three are on.
        q.on = c.on;
        // The streamed flags identify the failing case, since the cases carry no names.
        EXPECT_EQ(q.where(), QString::fromLatin1(c.expected)) << c.on << c.from << c.to << c.band;
    }
}

TEST(DatePeriodQuery, OtherBuildersAndText)
{
    DatePeriodQuery q = Period(true, true, true);
    // The timestamp form compares milliseconds since the epoch, hence seconds times 1000; its band
    // bounds STIME on both sides, where where() bounds ETIME at the top.
    const qint64 from = q.from.toSecsSinceEpoch() * 1000;
    const qint64 to = q.to.toSecsSinceEpoch() * 1000;
    EXPECT_EQ(q.whereTimestamp(QStringLiteral("where")),
              QStringLiteral(" where ftimestamp >=  %1 and ftimestamp <  %2 and STIME>='07:30:00' and STIME<='16:00:05'")
                  .arg(from)
                  .arg(to));
    // An empty prefix gets a leading " where"; a non-empty one is kept and the bounds follow it
    // after " and".
    EXPECT_EQ(q.whereLogTime(QString()),
              QStringLiteral(" where ltime >=  '2022-05-10 07:30:00' and ltime <  '2022-05-12 16:00:05'"));
    EXPECT_EQ(q.whereLogTime(QStringLiteral("where a=1")),
              QStringLiteral("where a=1 and ltime >=  '2022-05-10 07:30:00' and ltime <  '2022-05-12 16:00:05'"));
    // With false the text has dates only; with true and only the upper bound on, just the " Do"
    // part appears, with the time to the second.
    EXPECT_EQ(q.periodText(false), QStringLiteral("Od 10.05.2022 Do 12.05.2022"));
    EXPECT_EQ(Period(false, true, false).periodText(true), QStringLiteral(" Do 12.05.2022 16:00:05"));
    q.on = false;
    // With the master switch off, whereLogTime returns its argument unchanged.
    EXPECT_EQ(q.whereLogTime(QStringLiteral("c")), QStringLiteral("c"));
}

}  // namespace
