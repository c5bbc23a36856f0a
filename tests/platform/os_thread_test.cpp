/*
 * Tests OsThread's create and join rules: one thread per object, a join that succeeds once and
 * only after the procedure ran, a destructor that joins, and a join from the thread on itself that
 * returns false instead of blocking. Each procedure gets a Shared through its void pointer and
 * reports back through its atomics.
 */
#include "platform/OsThread.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Platform;

namespace {

struct Shared {
    std::atomic<int> runs{0};
    std::atomic<OsThread*> self{nullptr};
    std::atomic<int> selfJoin{-1};
};

unsigned CountOnce(void* argument)
{
    static_cast<Shared*>(argument)->runs++;
    return 0;
}

unsigned JoinSelf(void* argument)
{
    Shared* shared = static_cast<Shared*>(argument);
    // Busy-waits because the OsThread pointer is only published after Create has returned; joining
    // before then would go through a null pointer.
    while (!shared->self) {
    }
    shared->selfJoin = shared->self.load()->Join() ? 1 : 0;
    return 0;
}

}  // namespace

TEST(OsThread, JoinWaitsForTheProcedureAndOnlyOnce)
{
    Shared shared;
    OsThread thread;
    EXPECT_FALSE(thread.Join()) << "nothing started";
    ASSERT_TRUE(thread.Create(&CountOnce, &shared));
    EXPECT_NE(0u, thread.Id());
    EXPECT_FALSE(thread.Create(&CountOnce, &shared)) << "one thread per object";
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(1, shared.runs);
    EXPECT_FALSE(thread.Join());
}

TEST(OsThread, DestructorJoinsAFinishedThread)
{
    Shared shared;
    {
        OsThread thread;
        ASSERT_TRUE(thread.Create(&CountOnce, &shared));
    }
    EXPECT_EQ(1, shared.runs);
}

TEST(OsThread, JoinOnItselfReturnsInsteadOfHanging)
{
    Shared shared;
    OsThread thread;
    ASSERT_TRUE(thread.Create(&JoinSelf, &shared));
    shared.self = &thread;  // the procedure spins until it sees this
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(0, shared.selfJoin);
}
