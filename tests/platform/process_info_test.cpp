#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Burns CPU until the process has used `seconds` more of it (bounded by a
// wall-clock deadline, so a starved machine fails instead of hanging).
bool BurnCpu(double seconds)
{
    ProcessUsage start;
    if (!ReadProcessUsage(CurrentProcessId(), &start))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    volatile unsigned sink = 0;
    ProcessUsage now = start;
    while (now.cpuSeconds - start.cpuSeconds < seconds && std::chrono::steady_clock::now() < deadline) {
        for (unsigned i = 0; i < 1000000; ++i)
            sink = sink + i;
        if (!ReadProcessUsage(CurrentProcessId(), &now))
            return false;
    }
    return now.cpuSeconds - start.cpuSeconds >= seconds;
}

}  // namespace

TEST(ProcessInfo, ReadsOwnMemoryCpuAndThreads)
{
    ProcessUsage before;
    ASSERT_TRUE(ReadProcessUsage(CurrentProcessId(), &before));
    EXPECT_GT(before.residentKb, 0);
    EXPECT_GE(before.threads, 1);

    // Touched memory shows in the resident size.
    std::vector<char> block(64 << 20, 1);
    for (size_t i = 0; i < block.size(); i += 4096)
        block[i] = static_cast<char>(i);
    ProcessUsage grown;
    ASSERT_TRUE(ReadProcessUsage(CurrentProcessId(), &grown));
    EXPECT_GE(grown.residentKb, before.residentKb + 60 * 1024);

    // Another thread is counted while it lives. A first thread is made and
    // joined before counting: ThreadSanitizer starts a helper thread of its
    // own with the first one a program creates. A thread joined just before
    // (here or by an earlier test) is counted until the kernel has reaped it,
    // a moment after the join: the two counts are taken again until no
    // thread has gone between them.
    std::thread([] {}).join();
    ProcessUsage withThread;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_TRUE(ReadProcessUsage(CurrentProcessId(), &grown));
        std::atomic<bool> stop{false};
        std::thread extra([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const bool read = ReadProcessUsage(CurrentProcessId(), &withThread);
        stop = true;
        extra.join();
        ASSERT_TRUE(read);
    } while (withThread.threads < grown.threads + 1 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(grown.threads + 1, withThread.threads);

    EXPECT_TRUE(BurnCpu(0.05));
}

TEST(ProcessInfo, UnknownProcessIsRefused)
{
    ProcessUsage usage;
    EXPECT_FALSE(ReadProcessUsage(-1, &usage));
    EXPECT_FALSE(ReadProcessUsage(INT32_MAX, &usage));  // above any pid_max
}

TEST(ProcessInfo, OpenFileLimitIsRaisedOnlyUpwards)
{
    const int64_t current = RaiseOpenFileLimit(0);
    ASSERT_GT(current, 0);
    // Asking for less never lowers it; asking for more gives at least the
    // old limit (the hard limit may stop it short of the wish).
    EXPECT_EQ(current, RaiseOpenFileLimit(current / 2));
    EXPECT_GE(RaiseOpenFileLimit(current + 16), current);
}
