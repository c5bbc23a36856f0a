// A logger that keeps every line it is given, for tests that look at log lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/Logger.h"

namespace korva_test {

struct LogLine {
    int level;
    int group;
    std::string text;
};

class CaptureLogger : public Ravo::Logger {
public:
    void Log(int level, int group, const char* format, va_list args) override
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back({level, group, buffer});
    }

    std::vector<LogLine> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const LogLine& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

    // How many lines of this group carry exactly this text.
    int Count(int group, const std::string& text)
    {
        int n = 0;
        for (const LogLine& line : Lines())
            n += line.group == group && line.text == text;
        return n;
    }

private:
    std::mutex mutex;
    std::vector<LogLine> lines;
};

}  // namespace korva_test
