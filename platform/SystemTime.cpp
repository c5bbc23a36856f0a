/*
 * Converts between SYSTEMTIME fields, FILETIME tick counts and the C library's time_t and struct
 * tm. Every conversion passes through seconds since 1970: fields become seconds by timegm, a
 * FILETIME is shifted by the seconds from 1601 to 1970 and split into 100-ns ticks, and seconds
 * become fields again by gmtime_r or localtime_r. Milliseconds travel beside the seconds and never
 * through the C library.
 */
#include "platform/SystemTime.h"

#include <ctime>

namespace Platform {

namespace {

constexpr int64_t SecondsFrom1601To1970 = 11644473600LL;
constexpr uint64_t TicksPerSecond = 10000000ULL;
constexpr uint64_t TicksPerMilli = 10000ULL;

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

bool IsValid(const SYSTEMTIME& t)
{
    // && short-circuits, so DaysInMonth only sees a month already checked to be 1..12; seconds
    // stop at 59, so no leap second passes.
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

void FromTm(const struct tm& tm, int milliseconds, SYSTEMTIME* out)
{
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(milliseconds);
}

// Field-by-field seconds since 1970 as if the time were UTC.
time_t AsUtcSeconds(const SYSTEMTIME& t)
{
    // timegm reads the fields as UTC and ignores tm_isdst and the day fields left zero.
    struct tm tm = {};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    return timegm(&tm);
}

bool UtcFromSeconds(time_t seconds, int milliseconds, SYSTEMTIME* out)
{
    struct tm tm;
    if (!gmtime_r(&seconds, &tm))
        return false;
    FromTm(tm, milliseconds, out);
    return true;
}

// Seconds east of UTC in force at the instant.
long OffsetAt(time_t instant)
{
    struct tm tm;
    // A failed conversion gives 0, as if the zone were UTC.
    if (!localtime_r(&instant, &tm))
        return 0;
    return tm.tm_gmtoff;
}

void Now(time_t* seconds, int* milliseconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = ts.tv_sec;
    *milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

}  // namespace

void GetSystemTime(SYSTEMTIME* utc)
{
    time_t seconds;
    int milliseconds;
    Now(&seconds, &milliseconds);
    UtcFromSeconds(seconds, milliseconds, utc);
}

void GetLocalTime(SYSTEMTIME* local)
{
    time_t seconds;
    int milliseconds;
    Now(&seconds, &milliseconds);
    struct tm tm;
    localtime_r(&seconds, &tm);
    FromTm(tm, milliseconds, local);
}

bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime)
{
    if (!IsValid(*time))
        return false;
    int64_t seconds = static_cast<int64_t>(AsUtcSeconds(*time)) + SecondsFrom1601To1970;
    *fileTime = static_cast<uint64_t>(seconds) * TicksPerSecond + time->wMilliseconds * TicksPerMilli;
    return true;
}

bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time)
{
    // Values with the top bit set are refused so the division below fits int64; seconds turn
    // negative for times before 1970.
    if (*fileTime >= 0x8000000000000000ULL)
        return false;
    int64_t seconds = static_cast<int64_t>(*fileTime / TicksPerSecond) - SecondsFrom1601To1970;
    // The part below one second is truncated to milliseconds: 9999 ticks give 0.
    int milliseconds = static_cast<int>((*fileTime % TicksPerSecond) / TicksPerMilli);
    return UtcFromSeconds(static_cast<time_t>(seconds), milliseconds, time);
}

bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME* utc, SYSTEMTIME* local)
{
    if (!IsValid(*utc))
        return false;
    // The fields read as UTC give the instant; localtime_r yields the wall clock and day of week
    // there.
    time_t instant = AsUtcSeconds(*utc);
    struct tm tm;
    if (!localtime_r(&instant, &tm))
        return false;
    FromTm(tm, utc->wMilliseconds, local);
    return true;
}

bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME* local, SYSTEMTIME* utc)
{
    if (!IsValid(*local))
        return false;
    const time_t wall = AsUtcSeconds(*local);
    // The offsets in force a day either side cover every real zone change; an
    // instant u matches when u + offset(u) gives back the wall-clock time.
    const long before = OffsetAt(wall - 86400);
    const long after = OffsetAt(wall + 86400);
    const long larger = before > after ? before : after;
    const long smaller = before > after ? after : before;
    time_t chosen;
    // Example with offsets +3600 and +7200, changing at 01:00 UTC: wall 02:30 on that day tries
    // 00:30 UTC, offset 3600, then 01:30 UTC, offset 7200, neither matching, so the gap case picks
    // 00:30 UTC.
    if (OffsetAt(wall - larger) == larger)
        chosen = wall - larger;  // the daylight reading, also the first of two
    else if (OffsetAt(wall - smaller) == smaller)
        chosen = wall - smaller;
    else
        chosen = wall - larger;  // in the gap: read as daylight time
    return UtcFromSeconds(chosen, local->wMilliseconds, utc);
}

}  // namespace Platform
