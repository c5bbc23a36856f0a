// What the system knows about a running process: resident memory, CPU time
// and threads; and the per-process limit on open descriptors.
#pragma once

#include <cstdint>

namespace Platform {

struct ProcessUsage {
    int64_t residentKb = 0;   // resident set size
    double cpuSeconds = 0.0;  // user plus system time so far
    int threads = 0;
};

// False when the process does not exist (or has ended).
bool ReadProcessUsage(int64_t pid, ProcessUsage* usage);
int64_t CurrentProcessId();

// Raises the soft limit on open descriptors to at least `wanted`, as far as
// the hard limit allows. Child processes started afterwards inherit it.
// Returns the soft limit now in force, or -1 when it cannot be read.
int64_t RaiseOpenFileLimit(int64_t wanted);
// Raises the soft limit on open descriptors to the hard limit (or, where
// that is unlimited, to the most the kernel gives one process). Returns the
// soft limit now in force, or -1 when it cannot be read.
int64_t RaiseOpenFileLimitToHard();

}  // namespace Platform
