// Calendar time in the Win32 shape (SYSTEMTIME, 100-ns file times) on the C
// library. Local time follows the TZ environment variable.
#pragma once

#include <cstdint>

namespace Platform {

typedef uint16_t WORD;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 Sunday .. 6 Saturday
    WORD wDay;        // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-nanosecond units since 1601-01-01 00:00 UTC.
typedef uint64_t FILETIME;

void GetSystemTime(SYSTEMTIME* utc);
void GetLocalTime(SYSTEMTIME* local);

// Fails on a field out of range (month 13, 30 February, ...); the day of the
// week is not read.
bool SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
// Fails for file times at or beyond 2^63.
bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time);

// UTC to local time of the current time zone.
bool SystemTimeToTzSpecificLocalTime(const SYSTEMTIME* utc, SYSTEMTIME* local);
// Local time to UTC. A local time that occurs twice (the autumn change) or not
// at all (the spring gap) is read as daylight-saving time, as Windows does.
bool TzSpecificLocalTimeToSystemTime(const SYSTEMTIME* local, SYSTEMTIME* utc);

}  // namespace Platform
