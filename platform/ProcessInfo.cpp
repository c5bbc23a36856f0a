#include "platform/ProcessInfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace Platform {

namespace {

bool ReadFile(const std::string& path, std::string* text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// The number after "Name:" on its line of /proc/<pid>/status.
bool StatusField(const std::string& status, const char* name, int64_t* value)
{
    const std::string key = std::string("\n") + name + ":";
    size_t at = status.find(key);
    if (at == std::string::npos)
        return false;
    *value = std::strtoll(status.c_str() + at + key.size(), nullptr, 10);
    return true;
}

}  // namespace

bool ReadProcessUsage(int64_t pid, ProcessUsage* usage)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::string status, stat;
    if (!ReadFile(base + "/status", &status) || !ReadFile(base + "/stat", &stat))
        return false;
    status.insert(0, "\n");  // every field then starts after a line end
    int64_t threads = 0;
    if (!StatusField(status, "Threads", &threads))
        return false;
    // A process that has exited but is not yet reaped has no VmRSS line.
    if (!StatusField(status, "VmRSS", &usage->residentKb))
        return false;
    usage->threads = static_cast<int>(threads);

    // The command name may hold spaces and parentheses: fields are counted
    // from the last ')'. utime and stime are fields 14 and 15 of the line,
    // the 12th and 13th after the state (field 3).
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (n == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!fields)
        return false;
    const long ticks = sysconf(_SC_CLK_TCK);
    usage->cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
    return true;
}

int64_t CurrentProcessId()
{
    return static_cast<int64_t>(getpid());
}

int64_t RaiseOpenFileLimit(int64_t wanted)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t want = static_cast<rlim_t>(wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= want ? want : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return -1;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

int64_t RaiseOpenFileLimitToHard()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    rlim_t top = limit.rlim_max;
    if (top == RLIM_INFINITY) {
        // setrlimit refuses more than the kernel's per-process ceiling.
        std::ifstream ceiling("/proc/sys/fs/nr_open");
        unsigned long long n = 0;
        top = ceiling >> n && n > 0 ? static_cast<rlim_t>(n) : limit.rlim_cur;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < top) {
        rlimit raised = limit;
        raised.rlim_cur = top;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace Platform
