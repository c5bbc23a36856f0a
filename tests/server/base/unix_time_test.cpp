/*
 * Checks conversions between UTC SYSTEMTIME values, the unsigned 32-bit UnixTime and
 * LocalDateTime, plus DiffSeconds and the current-time readers. SetUp points TZ at
 * Europe/Ljubljana before every test, so every expected local time follows that zone's rules. Most
 * tests run a table of cases through one converter. The round-trip test pairs UnixToLocalDateTime
 * with LocalDateTime::ToUnix over a whole year, and the leap-year test checks both directions
 * around 29 February.
 */
#include "server/base/UnixTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Ravo;

namespace {

// Builds a UTC SYSTEMTIME from the given fields; every field not passed, wDayOfWeek included,
// stays 0.
SYSTEMTIME Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<Platform::WORD>(y);
    t.wMonth = static_cast<Platform::WORD>(mo);
    t.wDay = static_cast<Platform::WORD>(d);
    t.wHour = static_cast<Platform::WORD>(h);
    t.wMinute = static_cast<Platform::WORD>(mi);
    t.wSecond = static_cast<Platform::WORD>(s);
    t.wMilliseconds = static_cast<Platform::WORD>(ms);
    return t;
}

LocalDateTime Local(int y, int mo, int d, int h, int mi = 0, int s = 0)
{
    // The fourth aggregate field is the weekday, left 0 here; hour, minute and second follow it.
    return LocalDateTime{y, mo, d, 0, h, mi, s};
}

class UnixTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "Europe/Ljubljana", 1);
        // tzset makes the C library reread TZ, so the new zone applies to this process's
        // local-time conversions.
        tzset();
    }
};

}  // namespace

TEST_F(UnixTimeTest, SystemTimeToUnix)
{
    struct Case {
        SYSTEMTIME utc;
        bool ok;
        UnixTime expected;
    };
    // The accepted range runs from 1970-01-01 00:00:00 to 2106-02-07 06:28:15, which is
    // 4294967295; outside it, and for days or months that do not exist, the call returns false.
    // For 2021-02-04: the 51 years from 1970 hold 13 leap days, giving 18628 days; 34 more days
    // into 2021 make 18662, and 18662 times 86400 is 1612396800.
    const Case cases[] = {
        {Utc(1970, 1, 1), true, 0},
        {Utc(2021, 2, 4), true, 1612396800},
        {Utc(2021, 2, 4, 0, 0, 0, 999), true, 1612396800},  // milliseconds dropped
        {Utc(2106, 2, 7, 6, 28, 15), true, 4294967295u},    // last 32-bit second
        {Utc(2106, 2, 7, 6, 28, 16), false, 0},
        {Utc(1969, 12, 31, 23, 59, 59), false, 0},
        {Utc(2021, 2, 30), false, 0},
        {Utc(2021, 13, 1), false, 0},
    };
    for (const Case& c : cases) {
        // Starting from 12345 shows that a failing call also writes its output, since the failed
        // cases expect 0.
        UnixTime t = 12345;
        EXPECT_EQ(c.ok, SystemTimeToUnix(c.utc, t)) << c.utc.wYear << "-" << c.utc.wMonth << "-" << c.utc.wDay;
        EXPECT_EQ(c.expected, t) << c.utc.wYear << "-" << c.utc.wMonth << "-" << c.utc.wDay;
    }
}

TEST_F(UnixTimeTest, LeapYearsBothWays)
{
    UnixTime t = 0;
    EXPECT_TRUE(SystemTimeToUnix(Utc(2000, 2, 29), t));
    EXPECT_EQ(951782400u, t);
    // 2100 is divisible by 100 but not by 400, so it has no 29 February, while 2000 does.
    EXPECT_FALSE(SystemTimeToUnix(Utc(2100, 2, 29), t));
    EXPECT_TRUE(SystemTimeToUnix(Utc(2100, 3, 1), t));
    EXPECT_EQ(4107542400u, t);
    EXPECT_FALSE(SystemTimeToUnix(Utc(1900, 2, 29), t));  // also before 1970
    // ToUnix marks an impossible local date with 0.
    EXPECT_EQ(0u, LocalDateTime(Local(2100, 2, 29, 12)).ToUnix());
    EXPECT_NE(0u, LocalDateTime(Local(2000, 2, 29, 12)).ToUnix());

    const struct {
        UnixTime t;
        int mo, d;
    } days[] = {{951782400u, 2, 29}, {951868800u, 3, 1}, {4107456000u, 2, 28}, {4107542400u, 3, 1}};
    for (const auto& c : days) {
        SYSTEMTIME st;
        ASSERT_TRUE(UnixToSystemTime(c.t, st));
        EXPECT_EQ(c.mo, st.wMonth) << c.t;
        EXPECT_EQ(c.d, st.wDay) << c.t;
        LocalDateTime local;
        // Adding 12 hours reads local noon, which in a UTC+1 or UTC+2 zone falls on the same date
        // as the UTC midnight.
        UnixToLocalDateTime(local, c.t + 12 * 3600);
        EXPECT_EQ(c.mo, local.month) << c.t;
        EXPECT_EQ(c.d, local.day) << c.t;
    }
}

TEST_F(UnixTimeTest, UnixToSystemTime)
{
    struct Case {
        UnixTime t;
        int y, mo, d, weekday, h, mi, s;
    };
    // wDayOfWeek counts from Sunday as 0; 1970-01-01 was a Thursday, so it shows 4.
    const Case cases[] = {
        {0, 1970, 1, 1, 4, 0, 0, 0},
        {1612396800, 2021, 2, 4, 4, 0, 0, 0},
        {1616893199, 2021, 3, 28, 0, 0, 59, 59},
        {4294967295u, 2106, 2, 7, 0, 6, 28, 15},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st;
        ASSERT_TRUE(UnixToSystemTime(c.t, st));
        EXPECT_EQ(c.y, st.wYear) << c.t;
        EXPECT_EQ(c.mo, st.wMonth) << c.t;
        EXPECT_EQ(c.d, st.wDay) << c.t;
        EXPECT_EQ(c.weekday, st.wDayOfWeek) << c.t;
        EXPECT_EQ(c.h, st.wHour) << c.t;
        EXPECT_EQ(c.mi, st.wMinute) << c.t;
        EXPECT_EQ(c.s, st.wSecond) << c.t;
        EXPECT_EQ(0, st.wMilliseconds) << c.t;
    }
}

// Ljubljana: CET (UTC+1) in winter, CEST (UTC+2) from the last Sunday of March
// 01:00 UTC to the last Sunday of October 01:00 UTC.
TEST_F(UnixTimeTest, UnixToLocalDateTimeAcrossBothChanges)
{
    struct Case {
        UnixTime t;
        LocalDateTime local;  // weekday included
    };
    // 1616893199 is 00:59:59 UTC, shown as 01:59:59 winter time; one second later is 01:00 UTC,
    // shown as 03:00 summer time. In October, 00:30 UTC and 01:30 UTC both show as 02:30.
    const Case cases[] = {
        {1612396800, {2021, 2, 4, 4, 1, 0, 0}},
        {1625097600, {2021, 7, 1, 4, 2, 0, 0}},
        {1616893199, {2021, 3, 28, 0, 1, 59, 59}},  // last second of winter time
        {1616893200, {2021, 3, 28, 0, 3, 0, 0}},    // 02:00 is skipped
        {1635640200, {2021, 10, 31, 0, 2, 30, 0}},  // 02:30 summer time ...
        {1635643800, {2021, 10, 31, 0, 2, 30, 0}},  // ... and again in winter time
        {1635645600, {2021, 10, 31, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        LocalDateTime out;
        LocalDateTime& ref = UnixToLocalDateTime(out, c.t);
        // UnixToLocalDateTime returns a reference to the object it filled.
        EXPECT_EQ(&out, &ref);
        EXPECT_EQ(c.local.year, out.year) << c.t;
        EXPECT_EQ(c.local.month, out.month) << c.t;
        EXPECT_EQ(c.local.day, out.day) << c.t;
        EXPECT_EQ(c.local.weekday, out.weekday) << c.t;
        EXPECT_EQ(c.local.hour, out.hour) << c.t;
        EXPECT_EQ(c.local.minute, out.minute) << c.t;
        EXPECT_EQ(c.local.second, out.second) << c.t;
    }
}

TEST_F(UnixTimeTest, ToUnixAcrossBothChanges)
{
    struct Case {
        LocalDateTime local;
        UnixTime expected;
    };
    // For the skipped 02:30, summer time (UTC+2) gives 00:30 UTC, which is 1800 seconds before the
    // change at 1616893200.
    const Case cases[] = {
        {Local(2021, 2, 4, 1), 1612396800},
        {Local(2021, 3, 28, 1, 59, 59), 1616893199},
        {Local(2021, 3, 28, 3), 1616893200},
        {Local(2021, 3, 28, 2, 30), 1616891400},  // does not exist: read as summer time
        {Local(2021, 10, 31, 0, 59, 59), 1635634799},
        {Local(2021, 10, 31, 2, 30), 1635640200},  // happens twice: the summer-time one
        {Local(2021, 10, 31, 3), 1635645600},
        {LocalDateTime{2021, 2, 4, 6, 1, 0, 0}, 1612396800},  // the weekday is not read
        {Local(2021, 2, 29, 12), 0},                          // not a date
        {Local(-1, 1, 1, 0), 0},
        {Local(2021, 1, 1, 25), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.local.ToUnix())
            << c.local.year << "-" << c.local.month << "-" << c.local.day << " " << c.local.hour << ":"
            << c.local.minute;
    }
}

TEST_F(UnixTimeTest, LocalRoundTripOverAYear)
{
    const UnixTime start = 1609459200;  // 2021-01-01 00:00 UTC
    // The 1799-second step is not a whole number of minutes, so over the year the samples land on
    // varying minutes and seconds and cross both changes.
    for (UnixTime t = start; t < start + 366u * 86400u; t += 1799) {
        LocalDateTime local;
        UnixToLocalDateTime(local, t);
        UnixTime back = local.ToUnix();
        // Only the second pass through the autumn hour maps back to the first.
        bool secondPass = t >= 1635643200 && t < 1635645600;
        // Those samples come back 3600 seconds early because ToUnix reads the repeated hour as
        // summer time.
        ASSERT_EQ(secondPass ? t - 3600 : t, back) << t;
    }
}

TEST_F(UnixTimeTest, DiffSecondsIsRealElapsedTime)
{
    struct Case {
        LocalDateTime a, b;
        int expected;
    };
    // DiffSeconds(a, b) is a minus b in real seconds. From 01:00 to 04:00 on 31 October takes four
    // hours because 02:00 to 03:00 happens twice. On 28 March the same span takes two hours
    // because that hour is skipped. 2021 has 365 days.
    const Case cases[] = {
        {Local(2021, 6, 10, 15), Local(2021, 6, 10, 14), 3600},
        {Local(2021, 6, 10, 14), Local(2021, 6, 10, 15), -3600},
        {Local(2021, 10, 31, 4), Local(2021, 10, 31, 1), 4 * 3600},  // the clock went back
        {Local(2021, 3, 28, 4), Local(2021, 3, 28, 1), 2 * 3600},    // the clock went forward
        {Local(2022, 1, 1, 0), Local(2021, 1, 1, 0), 365 * 86400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DiffSeconds(c.a, c.b)) << c.a.month << "/" << c.a.day << " " << c.a.hour;
}

TEST_F(UnixTimeTest, CurrentTimeAgreesWithTheClock)
{
    const time_t before = std::time(nullptr);
    const UnixTime now = GetUnixTime();
    const time_t after = std::time(nullptr);
    // time() may read a coarser clock that lags by a tick.
    EXPECT_GE(now, static_cast<UnixTime>(before));
    EXPECT_LE(now, static_cast<UnixTime>(after) + 1);

    LocalDateTime local, fromUnix;
    GetLocalDateTime(local);
    UnixToLocalDateTime(fromUnix, GetUnixTime());
    // The two local readings come from separate clock reads, so they may differ by up to 2
    // seconds.
    EXPECT_LE(std::abs(DiffSeconds(fromUnix, local)), 2);
}
