// Fixtures of the tests that touch the server's database files: a fresh working
// folder for the bare-named files, with or without a capturing logger.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/db/ConfigDB.h"
#include "server/base/Logger.h"
#include "tests/server/base/CaptureLogger.h"
#include "tests/support/TempDir.h"

namespace korva_test {

// The server names its files bare, against the working directory, so each
// test works inside a folder of its own.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        Ravo::SetDBDirectory(dir.Path());
    }

    void TearDown() override
    {
        if (!previous.empty())
            std::filesystem::current_path(previous);
    }

    bool FileExists(const std::string& name) const
    {
        return std::filesystem::exists(dir.File(name));
    }

    TempDir dir;
    std::filesystem::path previous;
};

// The same, with a logger that keeps every line for the test to look at.
class DbDirTest : public WorkDirTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkDirTest::SetUp());
        log = new CaptureLogger;
        Ravo::SetLogger(log);
    }

    void TearDown() override
    {
        Ravo::SetLogger(nullptr);
        log = nullptr;
        WorkDirTest::TearDown();
    }

    CaptureLogger* log = nullptr;
};

}  // namespace korva_test
