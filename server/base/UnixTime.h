// Unix time (32-bit unsigned seconds since 1970-01-01 UTC) and conversions to and
// from system times and a broken-down local date and time.
#pragma once

#include <cstdint>

#include "platform/SystemTime.h"

namespace Ravo {

using SYSTEMTIME = Platform::SYSTEMTIME;
typedef uint32_t UnixTime;

// Local date and time; milliseconds are not kept.
struct LocalDateTime {
    int year;     // four digits
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 Sunday .. 6 Saturday
    int hour;
    int minute;
    int second;

    // Local time to Unix time; the weekday is not read. 0 for a record that is
    // not a valid date and time.
    UnixTime ToUnix() const;
};

// false (and 0 stored) when the time is not a valid date or lies outside what
// 32 bits of Unix time can hold.
bool SystemTimeToUnix(const SYSTEMTIME& utc, UnixTime& unixTime);
bool UnixToSystemTime(UnixTime unixTime, SYSTEMTIME& utc);
UnixTime GetUnixTime();
LocalDateTime& UnixToLocalDateTime(LocalDateTime& out, UnixTime unixTime);
LocalDateTime& GetLocalDateTime(LocalDateTime& out);
// a.ToUnix() - b.ToUnix(): the real number of seconds between them.
int DiffSeconds(const LocalDateTime& a, const LocalDateTime& b);

}  // namespace Ravo
