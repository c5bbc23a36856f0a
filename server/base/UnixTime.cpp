/*
 * Converts between 32-bit Unix seconds and the platform's SYSTEMTIME by way of its 64-bit FILETIME
 * tick count. It also converts between either form and a LocalDateTime record through the
 * platform's time-zone conversions. Conversions to Unix time reject dates before 1970 or past the
 * 32-bit range by returning false with 0 stored; ToUnix and GetUnixTime pass that 0 on.
 */
#include "server/base/UnixTime.h"

namespace Ravo {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC; this is its count at 1970-01-01 UTC.
constexpr uint64_t UnixEpochFileTime = 116444736000000000ULL;
constexpr uint64_t TicksPerSecond = 10000000ULL;

void CopyToRecord(const SYSTEMTIME& t, LocalDateTime& out)
{
    out.year = t.wYear;
    out.month = t.wMonth;
    out.day = t.wDay;
    out.weekday = t.wDayOfWeek;
    out.hour = t.wHour;
    out.minute = t.wMinute;
    out.second = t.wSecond;
}

}  // namespace

bool SystemTimeToUnix(const SYSTEMTIME& utc, UnixTime& unixTime)
{
    Platform::FILETIME fileTime;
    unixTime = 0;
    // Before 1970 the unsigned difference would wrap into a date far ahead.
    if (!Platform::SystemTimeToFileTime(&utc, &fileTime) || fileTime < UnixEpochFileTime)
        return false;
    // Example: a time 90 seconds after 1970-01-01 00:00 UTC is 900000000 ticks past the epoch,
    // which divides to 90.
    uint64_t seconds = (fileTime - UnixEpochFileTime) / TicksPerSecond;
    // Past 4294967295 seconds, early in the year 2106, the time no longer fits a UnixTime.
    if (seconds > 0xFFFFFFFFULL)
        return false;
    unixTime = static_cast<UnixTime>(seconds);
    return true;
}

bool UnixToSystemTime(UnixTime unixTime, SYSTEMTIME& utc)
{
    // A 32-bit value times 10^7 stays far inside 64 bits, so every UnixTime maps to a FILETIME
    // without overflow.
    Platform::FILETIME fileTime = static_cast<uint64_t>(unixTime) * TicksPerSecond + UnixEpochFileTime;
    return Platform::FileTimeToSystemTime(&fileTime, &utc);
}

UnixTime GetUnixTime()
{
    SYSTEMTIME now;
    Platform::GetSystemTime(&now);
    UnixTime result;
    // The outcome is not checked: a failed conversion has already stored 0, and that 0 is
    // returned.
    SystemTimeToUnix(now, result);
    return result;
}

LocalDateTime& UnixToLocalDateTime(LocalDateTime& out, UnixTime unixTime)
{
    SYSTEMTIME utc = {};
    SYSTEMTIME local = {};
    // Failures of either conversion are not checked; both records start zeroed.
    UnixToSystemTime(unixTime, utc);
    Platform::SystemTimeToTzSpecificLocalTime(&utc, &local);
    CopyToRecord(local, out);
    return out;
}

LocalDateTime& GetLocalDateTime(LocalDateTime& out)
{
    SYSTEMTIME local;
    Platform::GetLocalTime(&local);
    CopyToRecord(local, out);
    return out;
}

UnixTime LocalDateTime::ToUnix() const
{
    // A field outside 0..65535 must not wrap into a valid one.
    const int fields[] = {year, month, day, hour, minute, second};
    for (int f : fields) {
        if (f < 0 || f > 0xFFFF)
            return 0;
    }
    SYSTEMTIME local = {};
    local.wYear = static_cast<Platform::WORD>(year);
    local.wMonth = static_cast<Platform::WORD>(month);
    local.wDay = static_cast<Platform::WORD>(day);
    local.wHour = static_cast<Platform::WORD>(hour);
    local.wMinute = static_cast<Platform::WORD>(minute);
    local.wSecond = static_cast<Platform::WORD>(second);
    SYSTEMTIME utc;
    UnixTime result = 0;
    if (Platform::TzSpecificLocalTimeToSystemTime(&local, &utc))
        SystemTimeToUnix(utc, result);
    return result;
}

int DiffSeconds(const LocalDateTime& a, const LocalDateTime& b)
{
    // The unsigned difference is cast to int, so a b later than a still gives a negative count:
    // 100 - 130 wraps to 4294967266, which becomes -30.
    return static_cast<int>(a.ToUnix() - b.ToUnix());
}

}  // namespace Ravo
