/*
 * Drives the service loop one tick at a time, with the tick's sleep replaced by a no-op so
 * thousands of ticks run at once, and counts group 201 log lines to find where the statistics dump
 * lands. It also checks that a start which fails, because a directory sits where config.db should
 * be, still lets the stop run and log its steps.
 */
#include "server/service/ServiceHost.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/server/db/db_test_util.h"

namespace {

void NoSleep(uint32_t) {}

class ServiceHostTest : public korva_test::DbDirTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DbDirTest::SetUp());
        // Without this, each ServiceTick would sleep; TearDown passes nullptr to restore the
        // default.
        Ravo::SetServiceTickSleep(NoSleep);
    }
    void TearDown() override {
        Ravo::SetServiceTickSleep(nullptr);
        DbDirTest::TearDown();
    }

    int Dumps() {
        int n = 0;
        for (const korva_test::LogLine& line : log->Lines())
            n += line.group == 201;
        return n;
    }
};

TEST_F(ServiceHostTest, StatisticsDumpComesOnThe3601stTickAndEvery3601After) {
    for (int i = 0; i < 3600; ++i)
        Ravo::ServiceTick();
    EXPECT_EQ(Dumps(), 0);
    EXPECT_EQ(Ravo::GetServiceTickCount(), 3600);

    Ravo::ServiceTick();
    EXPECT_EQ(Dumps(), 3);  // three lines per dump
    // The tick counter resets to 0 at the dump, so the next dump also takes 3601 ticks.
    EXPECT_EQ(Ravo::GetServiceTickCount(), 0);
    EXPECT_EQ(log->Count(201, "EV=0 (0) EK=0 (0) MO=0 (0) HB=0 (0)"), 1);

    for (int i = 0; i < 3600; ++i)
        Ravo::ServiceTick();
    EXPECT_EQ(Dumps(), 3);
    Ravo::ServiceTick();
    EXPECT_EQ(Dumps(), 6);
}

TEST_F(ServiceHostTest, UnreadableConfigStopsTheStartAndTheStopStillRuns) {
    // A directory named config.db cannot be opened as a database, which makes creating the config
    // table fail.
    std::filesystem::create_directory("config.db");
    EXPECT_FALSE(Ravo::ServerStart());
    EXPECT_EQ(log->Count(100, "Can't create config table"), 1);
    EXPECT_EQ(log->Count(300, "Starting TCP server"), 0);

    Ravo::ServerStop();
    EXPECT_EQ(log->Count(503, "Terminated"), 2);
    EXPECT_EQ(log->Count(300, "Terminating TCP server"), 0);
    EXPECT_EQ(log->Count(600, "Terminated"), 1);
    EXPECT_EQ(Ravo::ServiceExitCode(), 0);
}

}  // namespace
