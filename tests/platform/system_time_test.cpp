/*
 * Checks the Win32-style time conversions against the tz database, where FILETIME counts
 * 100-nanosecond units from 1 January 1601 and SYSTEMTIME holds calendar fields. The tests cover a
 * round trip that keeps milliseconds and weekday, refusal of out-of-range fields, leap years by
 * the Gregorian rule, local time in a zone with summer time, and agreement between the current UTC
 * and local clocks. The fixture pins TZ so local results do not depend on the machine.
 */
#include "platform/SystemTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Platform;

namespace {

// Builds a SYSTEMTIME with the weekday left 0, so conversions are not given a weekday.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

class SystemTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "Europe/Ljubljana", 1);
        // tzset makes the C library read the new TZ before any local conversion in the test.
        tzset();
    }
};

}  // namespace

TEST_F(SystemTimeTest, FileTimeRoundTripKeepsMillisecondsAndWeekday)
{
    // Starts non-zero so the check below shows the call wrote 0.
    FILETIME ft = 1;
    SYSTEMTIME first = Make(1601, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&first, &ft));
    EXPECT_EQ(0u, ft);

    // 29 February of a leap year, one millisecond short of a full second, so any lost field shows
    // on the way back.
    SYSTEMTIME in = Make(2024, 2, 29, 23, 59, 58, 999);
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    SYSTEMTIME out;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    EXPECT_EQ(2024, out.wYear);
    EXPECT_EQ(2, out.wMonth);
    EXPECT_EQ(29, out.wDay);
    EXPECT_EQ(4, out.wDayOfWeek);  // Thursday
    EXPECT_EQ(23, out.wHour);
    EXPECT_EQ(59, out.wMinute);
    EXPECT_EQ(58, out.wSecond);
    EXPECT_EQ(999, out.wMilliseconds);
}

TEST_F(SystemTimeTest, OutOfRangeFieldsAreRefused)
{
    // Each entry breaks one rule: month, day for its month, hour, minute, second, millisecond, or
    // a date before 1601.
    const SYSTEMTIME bad[] = {
        Make(2021, 0, 1),  Make(2021, 13, 1),         Make(2021, 2, 29),  Make(2021, 4, 31),
        Make(2021, 1, 0),  Make(2021, 1, 1, 24),      Make(2021, 1, 1, 0, 60), Make(2021, 1, 1, 0, 0, 60),
        Make(1600, 12, 31), Make(2021, 1, 1, 0, 0, 0, 1000),
    };
    for (const SYSTEMTIME& t : bad) {
        FILETIME ft = 0;
        SYSTEMTIME other;
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&t, &other));
        EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(&t, &other));
    }
    // A value with only the top bit set is refused instead of being turned into a date.
    FILETIME tooLarge = 0x8000000000000000ULL;
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &out));
}

// Every fourth year, but not a hundredth unless it is also a four-hundredth.
TEST_F(SystemTimeTest, LeapYearsBothWays)
{
    const struct {
        int year;
        bool leap;
    } years[] = {{1900, false}, {2000, true}, {2100, false}, {2024, true}};
    // One day in 100-nanosecond units: 86,400 seconds times 10,000,000, or 864,000,000,000.
    const FILETIME day = 86400ULL * 10000000ULL;
    for (const auto& y : years) {
        SYSTEMTIME feb29 = Make(y.year, 2, 29);
        FILETIME ft = 0;
        EXPECT_EQ(y.leap, SystemTimeToFileTime(&feb29, &ft)) << y.year;

        // The day after 28 February, back from a file time.
        SYSTEMTIME feb28 = Make(y.year, 2, 28);
        ASSERT_TRUE(SystemTimeToFileTime(&feb28, &ft));
        ft += day;
        SYSTEMTIME next;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &next));
        EXPECT_EQ(y.leap ? 2 : 3, next.wMonth) << y.year;
        EXPECT_EQ(y.leap ? 29 : 1, next.wDay) << y.year;
    }
}

TEST_F(SystemTimeTest, LocalTimeFollowsTheZoneBothWays)
{
    struct Case {
        SYSTEMTIME utc;
        SYSTEMTIME local;
    };
    // In February the zone is one hour ahead of UTC, on 1 July two hours, so 22:30 UTC is 00:30
    // local on the next day.
    const Case cases[] = {
        {Make(2021, 2, 4, 0, 0, 0, 250), Make(2021, 2, 4, 1, 0, 0, 250)},  // CET
        {Make(2021, 7, 1, 22, 30), Make(2021, 7, 2, 0, 30)},               // CEST, across midnight
    };
    for (const Case& c : cases) {
        SYSTEMTIME out;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&c.utc, &out));
        EXPECT_EQ(c.local.wDay, out.wDay);
        EXPECT_EQ(c.local.wHour, out.wHour);
        EXPECT_EQ(c.local.wMinute, out.wMinute);
        EXPECT_EQ(c.local.wMilliseconds, out.wMilliseconds);
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&c.local, &out));
        EXPECT_EQ(c.utc.wDay, out.wDay);
        EXPECT_EQ(c.utc.wHour, out.wHour);
        EXPECT_EQ(c.utc.wMinute, out.wMinute);
        EXPECT_EQ(c.utc.wMilliseconds, out.wMilliseconds);
    }
}

TEST_F(SystemTimeTest, CurrentUtcAndLocalTimeAreTheSameInstant)
{
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_GE(utc.wYear, 2024);
    EXPECT_LT(utc.wMilliseconds, 1000);
    SYSTEMTIME back;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&local, &back));
    FILETIME f1, f2;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &f1));
    ASSERT_TRUE(SystemTimeToFileTime(&back, &f2));
    // Both readings are turned into file time so their difference is in 100-nanosecond units.
    EXPECT_LT(f2 > f1 ? f2 - f1 : f1 - f2, 20000000ULL);  // within 2 s
}
