// A logger that keeps every line it is given, for tests that look at log lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "server/Logger.h"

namespace server_test {

// One captured call: its level, its group and the message after formatting.
struct LogLine {
    int level;
    int group;
    std::string message;
};

class CaptureLogger : public Ravo::Logger {
public:
    void Log(int level, int group, const char* format, va_list args) override {
        char buffer[4096];
        // Formatting happens before locking; a message longer than 4095 characters is cut short.
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({level, group, buffer});
    }

    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // logging.
    std::vector<LogLine> Lines() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

    int Count(int group, const std::string& message) {
        int n = 0;
        for (const LogLine& line : Lines())
            n += line.group == group && line.message == message;
        return n;
    }

private:
    std::mutex lock;
    std::vector<LogLine> lines;
};

}  // namespace server_test
