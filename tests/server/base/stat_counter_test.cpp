/*
 * Checks the process-wide statistics counters, the monitor marks and the three lines StatDump logs
 * at level 1 in group 201. Counter values carry over from test to test, so each test reads a
 * starting value first and undoes its own changes before it ends. Only the marks are reset, by
 * StatResetMarks in SetUp. Log output is caught by CaptureLogger as "level:group text" strings,
 * which the tests compare as exact text or against a pattern.
 */
#include "server/base/StatCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/base/Logger.h"

using namespace Ravo;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

class CaptureLogger : public Logger {
public:
    explicit CaptureLogger(std::vector<std::string>* lines) : lines(lines) {}
    // Writes the "level:group " prefix first and formats the message after it; the 512-byte buffer
    // cuts the whole line to 511 characters.
    void Log(int level, int group, const char* format, va_list args) override
    {
        char text[512];
        int n = snprintf(text, sizeof text, "%d:%d ", level, group);
        vsnprintf(text + n, sizeof text - n, format, args);
        lines->push_back(text);
    }

private:
    std::vector<std::string>* lines;
};

class StatCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StatResetMarks();
        SetLogger(new CaptureLogger(&lines));
    }
    // Removes the capturing logger so that nothing is written through its pointer into this
    // fixture's vector once the fixture is gone.
    void TearDown() override { SetLogger(nullptr); }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(StatCounterTest, AddAndSubMoveOneCounterAndIgnoreUnknownIndexes)
{
    uint32_t base[StatCount];
    for (unsigned i = 0; i < StatCount; ++i)
        base[i] = StatGet(i);

    StatAdd(StatJsonIn, 300);
    StatSub(StatJsonIn, 100);
    // Two gets and one put leave StatJson one above its start, which the loop below expects.
    StatJsonGet();
    StatJsonGet();
    StatJsonPut();
    // Indexes 8 and 1000 lie outside the counters: adding or subtracting there changes nothing,
    // and StatGet reports 0 for them.
    StatAdd(8, 5);
    StatSub(8, 5);
    StatAdd(1000, 1);
    EXPECT_EQ(0u, StatGet(8));

    for (unsigned i = 0; i < StatCount; ++i) {
        uint32_t expected = base[i] + (i == StatJsonIn ? 200 : i == StatJson ? 1 : 0);
        EXPECT_EQ(expected, StatGet(i)) << "counter " << i;
    }
    // Takes back the remaining 200 and the remaining get, so later tests start from the values
    // this one found.
    StatSub(StatJsonIn, 200);
    StatJsonPut();
}

TEST_F(StatCounterTest, CountersWrapAsUnsigned32Bit)
{
    uint32_t base = StatGet(StatJsonOutLimit);
    // Subtracting one more than the value wraps below zero to 0xFFFFFFFF; adding the same amount
    // wraps back to the start value.
    StatSub(StatJsonOutLimit, base + 1);
    EXPECT_EQ(0xFFFFFFFFu, StatGet(StatJsonOutLimit));
    StatAdd(StatJsonOutLimit, base + 1);
    EXPECT_EQ(base, StatGet(StatJsonOutLimit));
}

TEST_F(StatCounterTest, DumpWritesThreeLinesInGroup201)
{
    const uint32_t threads = StatGet(StatThreads);
    StatAdd(StatJsonInLimit, 3);
    StatAdd(StatThreads, 0xFFFFFFFFu - threads);  // the largest value still prints unsigned
    char first[256];
    // The expected first line is built from the live counters before the dump, with T fixed at the
    // largest 32-bit value by the add above.
    snprintf(first, sizeof first, "1:201 T=4294967295 S=%lu D=%lu J=%lu JI=%lu JO=%lu JIL=%lu JOL=%lu",
             static_cast<unsigned long>(StatGet(1)), static_cast<unsigned long>(StatGet(2)),
             static_cast<unsigned long>(StatGet(3)), static_cast<unsigned long>(StatGet(4)),
             static_cast<unsigned long>(StatGet(5)), static_cast<unsigned long>(StatGet(6)),
             static_cast<unsigned long>(StatGet(7)));
    StatDump();
    StatSub(StatThreads, 0xFFFFFFFFu - threads);
    StatSub(StatJsonInLimit, 3);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(first, lines[0]);
    // SetUp reset the marks, so every monitor shows 0 (0).
    EXPECT_EQ("1:201 EV=0 (0) EK=0 (0) MO=0 (0) HB=0 (0)", lines[1]);
    // The memory figures come from whatever source is set, so only their form is checked.
    EXPECT_THAT(lines[2], MatchesRegex("1:201 SQLMem=[0-9]+ SQLMemMax=[0-9]+"));
}

TEST_F(StatCounterTest, DumpShowsTheMemoryFiguresOfItsSource)
{
    SetStatMemorySource([](long long* used, long long* highwater) {
        *used = 1234;
        *highwater = 56789;
    });
    StatDump();
    SetStatMemorySource(nullptr);
    StatDump();
    // Each dump logs three lines, so the second dump's memory line is at index 5; with no source
    // set it prints zeros.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("1:201 SQLMem=1234 SQLMemMax=56789", lines[2]);
    EXPECT_EQ("1:201 SQLMem=0 SQLMemMax=0", lines[5]);
}

TEST_F(StatCounterTest, DumpIsDroppedBelowTheMinimumLevel)
{
    SetLogLevel(2);
    StatDump();
    // Level 1 is put back for later tests; the dump's level-1 lines were dropped because 1 is
    // below the minimum of 2.
    SetLogLevel(1);
    EXPECT_TRUE(lines.empty());
}

TEST_F(StatCounterTest, MarkKeepsTheLongestIntervalBetweenMarks)
{
    // The intervals are 5 and then 3: the longest, 5, is kept beside the last mark, 1008, which
    // gives MO=1008 (5).
    StatMarkAt(StatMonitorMO, 1000);
    StatMarkAt(StatMonitorMO, 1005);
    StatMarkAt(StatMonitorMO, 1008);
    StatMarkAt(StatMonitorHB, 2000);
    StatMarkAt(StatMonitorHB, 1990);  // clock went back: no interval
    StatMarkAt(4, 1234);              // no such monitor
    StatDump();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("1:201 EV=0 (0) EK=0 (0) MO=1008 (5) HB=1990 (0)", lines[1]);
}
