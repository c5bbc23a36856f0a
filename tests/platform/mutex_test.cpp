#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
