#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Platform;

TEST(CriticalSection, OwnerMayEnterAgain)
{
    CriticalSection cs;
    cs.Enter();
    cs.Enter();
    std::atomic<bool> otherGotIn{false};
    std::thread other([&] {
        cs.Enter();
        otherGotIn = true;
        cs.Leave();
    });
    cs.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIn) << "still held once";
    cs.Leave();
    other.join();
    EXPECT_TRUE(otherGotIn);
}

TEST(Event, AutoResetIsConsumedByOneWaitManualResetStaysSet)
{
    Event autoReset(false, true);
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(0));

    Event manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WaitForEventsGivesLowestSetIndexOrTimeout)
{
    Event a(false, false), b(true, false);
    Event* both[2] = {&a, &b};
    EXPECT_EQ(WaitTimeout, WaitForEvents(both, 2, 10));

    b.Set();
    a.Set();
    EXPECT_EQ(0, WaitForEvents(both, 2, 0));  // a consumed
    EXPECT_EQ(1, WaitForEvents(both, 2, 0));  // b stays set
    EXPECT_EQ(1, WaitForEvents(both, 2, 0));
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait)
{
    Event a(false, false), b(false, false);
    Event* both[2] = {&a, &b};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        b.Set();
    });
    EXPECT_EQ(1, WaitForEvents(both, 2, Infinite));
    setter.join();
}

namespace {

// Waits for a state; the time-out only guards against a hang.
bool WaitUntil(const std::function<bool()>& state)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!state()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(SharedLock, SharedHoldersGoTogether)
{
    SharedLock lock;
    lock.EnterShared();
    std::atomic<bool> otherIn{false}, release{false};
    std::thread other([&] {
        lock.EnterShared();
        otherIn = true;
        while (!release)
            std::this_thread::yield();
        lock.LeaveShared();
    });
    // Both hold the shared side at once.
    EXPECT_TRUE(WaitUntil([&] { return otherIn.load(); }));
    release = true;
    other.join();
    lock.LeaveShared();
    EXPECT_EQ(0, lock.Waiting());
}

// A writer waits for the readers inside, and keeps new readers out meanwhile:
// it goes first when they are done.
TEST(SharedLock, WriterWaitsForReadersAndGoesBeforeNewOnes)
{
    SharedLock lock;
    lock.EnterShared();
    std::mutex orderLock;
    std::vector<char> order;
    auto note = [&](char who) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(who);
    };
    std::thread writer([&] {
        lock.Enter();
        note('w');
        lock.Leave();
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    std::thread reader([&] {
        lock.EnterShared();
        note('r');
        lock.LeaveShared();
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 2; }));
    {
        std::lock_guard<std::mutex> g(orderLock);
        EXPECT_TRUE(order.empty());
    }
    lock.LeaveShared();
    writer.join();
    reader.join();
    EXPECT_EQ((std::vector<char>{'w', 'r'}), order);
}

TEST(SharedLock, WriterKeepsEveryoneOut)
{
    SharedLock lock;
    lock.Enter();
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            if (i == 0) {
                lock.Enter();
                ++inside;
                lock.Leave();
            } else {
                lock.EnterShared();
                ++inside;
                lock.LeaveShared();
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 4; }));
    EXPECT_EQ(0, inside.load());
    lock.Leave();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(4, inside.load());
}
