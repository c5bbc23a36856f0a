// Process-wide statistics counters and interval monitors, under one lock.
// Lock order: the statistics lock before the log lock.
#pragma once

#include <cstdint>

namespace Ravo {

enum StatIndex {
    StatThreads = 0,      // T
    StatSockets = 1,      // S
    StatDatabases = 2,    // D
    StatJson = 3,         // J
    StatJsonIn = 4,       // JI
    StatJsonOut = 5,      // JO
    StatJsonInLimit = 6,  // JIL
    StatJsonOutLimit = 7, // JOL
    StatCount = 8,
};

enum StatMonitor { StatMonitorEV = 0, StatMonitorEK = 1, StatMonitorMO = 2, StatMonitorHB = 3, StatMonitorCount = 4 };

// Chosen at link time as the log functions are: the field client keeps none.
void StatAdd(unsigned index, uint32_t amount);
void StatSub(unsigned index, uint32_t amount);
void StatJsonGet();
void StatJsonPut();
void StatMark(unsigned monitor);
void StatMarkAt(unsigned monitor, uint32_t now);  // StatMark with a given Unix time
// Every monitor as if never marked: for tests, as the marks are process-wide.
void StatResetMarks();
void StatDump();
uint32_t StatGet(unsigned index);  // for tests and diagnostics; 0 for an unknown index

// Where StatDump takes the database engine's memory figures (bytes in use,
// highest so far) from; the service sets it at start. None: both 0.
typedef void (*StatMemorySource)(long long* used, long long* highwater);
void SetStatMemorySource(StatMemorySource source);


}  // namespace Ravo
