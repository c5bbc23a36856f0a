// Helpers of the database tests: a fresh working folder for the bare-named
// database files, and a logger that keeps what it is given.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/ConfigDB.h"
#include "server/Logger.h"
#include "tests/support/TempDir.h"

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
        char text[2048];
        vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back({level, group, text});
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

private:
    std::mutex mutex;
    std::vector<LogLine> lines;
};

// The server names its files bare, against the working directory, so each
// test works inside a folder of its own and gets a capturing logger.
class DbDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        Ravo::SetDBDirectory(dir.Path());
        log = new CaptureLogger;
        Ravo::SetLogger(log);
    }

    void TearDown() override
    {
        Ravo::SetLogger(nullptr);
        log = nullptr;
        std::filesystem::current_path(previous);
    }

    bool FileExists(const std::string& name) const
    {
        return std::filesystem::exists(dir.File(name));
    }

    TempDir dir;
    std::filesystem::path previous;
    CaptureLogger* log = nullptr;
};

}  // namespace korva_test
