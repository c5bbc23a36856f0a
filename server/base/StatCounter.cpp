/*
 * Keeps eight process-wide counters and four interval monitors in one static record, guarded by a
 * lock that is never destroyed. StatAdd and StatSub change a counter and ignore unknown indices.
 * StatMark records the time of an event and keeps the longest gap between two marks of the same
 * monitor. StatDump writes three statistics lines through Log1 while it holds the statistics lock;
 * the last line carries memory figures from the source set by SetStatMemorySource.
 */
#include "server/base/StatCounter.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/Mutex.h"
#include "server/base/Logger.h"
#include "server/base/UnixTime.h"

namespace Ravo {

namespace {

// Atomic, so SetStatMemorySource and StatDump need no lock between them.
std::atomic<StatMemorySource> memorySource{nullptr};

// lastMark holds the Unix time of a monitor's last mark, with 0 for never marked; longest holds
// the widest gap seen between two of its marks.
struct StatRecord {
    uint32_t counters[StatCount] = {};
    uint32_t lastMark[StatMonitorCount] = {};
    uint32_t longest[StatMonitorCount] = {};
};

StatRecord stats;

// Never destroyed: threads may still count while static objects go at exit.
Platform::CriticalSection& StatLock()
{
    static Platform::CriticalSection* lock = new Platform::CriticalSection;
    return *lock;
}

}  // namespace

void StatAdd(unsigned index, uint32_t amount)
{
    // Unknown indices are ignored instead of being written past the array.
    if (index >= StatCount)
        return;
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    stats.counters[index] += amount;
}

void StatSub(unsigned index, uint32_t amount)
{
    if (index >= StatCount)
        return;
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    // The counter is unsigned, so taking more than it holds wraps it: 0 - 1 gives 4294967295.
    stats.counters[index] -= amount;
}

void StatJsonGet()
{
    StatAdd(StatJson, 1);
}

void StatJsonPut()
{
    StatSub(StatJson, 1);
}

uint32_t StatGet(unsigned index)
{
    if (index >= StatCount)
        return 0;
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    return stats.counters[index];
}

void StatMark(unsigned monitor)
{
    StatMarkAt(monitor, GetUnixTime());
}

void StatMarkAt(unsigned monitor, uint32_t now)
{
    if (monitor >= StatMonitorCount)
        return;
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    uint32_t last = stats.lastMark[monitor];
    // Example: marks at 1000 and then at 1030 raise longest to 30 if it was lower. The first mark
    // (last is 0) and a clock that went back (now not above last) record no gap, but the mark
    // still moves to now.
    if (last != 0 && now > last && now - last > stats.longest[monitor])
        stats.longest[monitor] = now - last;
    stats.lastMark[monitor] = now;
}

void StatResetMarks()
{
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    for (unsigned m = 0; m < StatMonitorCount; ++m)
        stats.lastMark[m] = stats.longest[m] = 0;
}

void StatDump()
{
    // Statistics lock first, then (inside Log1) the log lock.
    std::lock_guard<Platform::CriticalSection> guard(StatLock());
    char line[256];
    const uint32_t* c = stats.counters;
    // The counters are printed in StatIndex order, from c[0] as T through c[7] as JOL.
    snprintf(line, sizeof line, "T=%lu S=%lu D=%lu J=%lu JI=%lu JO=%lu JIL=%lu JOL=%lu",
             static_cast<unsigned long>(c[0]), static_cast<unsigned long>(c[1]),
             static_cast<unsigned long>(c[2]), static_cast<unsigned long>(c[3]),
             static_cast<unsigned long>(c[4]), static_cast<unsigned long>(c[5]),
             static_cast<unsigned long>(c[6]), static_cast<unsigned long>(c[7]));
    Log1(LogGroupStatistics, "%s", line);

    const uint32_t* m = stats.lastMark;
    const uint32_t* l = stats.longest;
    snprintf(line, sizeof line, "EV=%ld (%ld) EK=%ld (%ld) MO=%ld (%ld) HB=%ld (%ld)", static_cast<long>(m[0]),
             static_cast<long>(l[0]), static_cast<long>(m[1]), static_cast<long>(l[1]), static_cast<long>(m[2]),
             static_cast<long>(l[2]), static_cast<long>(m[3]), static_cast<long>(l[3]));
    Log1(LogGroupStatistics, "%s", line);

    long long used = 0;
    long long highwater = 0;
    // Loaded once, so the same function is tested and called; without a source both figures stay
    // 0.
    if (StatMemorySource source = memorySource.load())
        source(&used, &highwater);
    snprintf(line, sizeof line, "SQLMem=%lld SQLMemMax=%lld", used, highwater);
    Log1(LogGroupStatistics, "%s", line);
}

void SetStatMemorySource(StatMemorySource source)
{
    memorySource.store(source);
}

}  // namespace Ravo
