/*
 * Tests Thread, whose object starts paused, runs Run over and over once started, sleeps while
 * paused and finishes on Terminate or Join, with StatThreads counting each object from
 * construction to destruction. A parameterized suite replays scripted step sequences against a
 * counting thread and checks whether any pass ran and whether the thread had finished before its
 * destructor. Further tests cover a pause that lands mid-pass, Start right after construction, a
 * thread that ends itself inside Run, and how Condition treats signals and broadcasts. Each
 * subclass joins in its own destructor, so the loop has stopped before the subclass's members are
 * destroyed.
 */
#include "server/net/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/OsThread.h"
#include "server/base/StatCounter.h"
#include "tests/support/Poll.h"

using namespace Ravo;

namespace {

using korva_test::WaitFor;

class CountingThread : public Thread {
public:
    // Joining here stops the loop while passes still exists; the base destructor runs only after
    // these members are gone.
    ~CountingThread() override { Join(); }
    void Run() override
    {
        ++passes;
        // The 1 ms sleep keeps each pass short but lets the counter climb steadily.
        Platform::Sleep(1);
    }
    std::atomic<int> passes{0};
};

enum class Step { Start, Pause, Terminate, Join, AwaitPasses, AwaitWaiting, AwaitFinished };

struct LifecycleCase {
    const char* name;
    std::vector<Step> steps;
    bool ran;  // any pass at all
    // Whether IsFinished was already true before the thread went out of scope.
    bool finishedBeforeDestroy;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const LifecycleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThreadLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

}  // namespace

TEST_P(ThreadLifecycle, EndsAndCountsBack)
{
    const LifecycleCase& c = GetParam();
    const uint32_t base = StatGet(StatThreads);
    {
        CountingThread thread;
        // The counter rises at construction, before any Start.
        EXPECT_EQ(base + 1, StatGet(StatThreads));
        EXPECT_TRUE(thread.IsPaused());
        EXPECT_FALSE(thread.IsTerminating());
        EXPECT_FALSE(thread.IsFinished());
        for (Step step : c.steps) {
            switch (step) {
            case Step::Start: thread.Start(); break;
            case Step::Pause: thread.Pause(); break;
            case Step::Terminate: thread.Terminate(); break;
            case Step::Join: thread.Join(); break;
            case Step::AwaitPasses: {
                // At least three more passes must follow, which shows the loop keeps running
                // rather than passing once.
                int seen = thread.passes;
                ASSERT_TRUE(WaitFor([&] { return thread.passes > seen + 2; }));
                break;
            }
            case Step::AwaitWaiting: {
                // Once the thread sleeps in its pause, 20 ms without a new pass shows pausing
                // really stops the loop.
                ASSERT_TRUE(WaitFor([&] { return thread.IsWaiting(); }));
                int frozen = thread.passes;
                Platform::Sleep(20);
                EXPECT_EQ(frozen, thread.passes) << "no pass while paused";
                break;
            }
            case Step::AwaitFinished: ASSERT_TRUE(WaitFor([&] { return thread.IsFinished(); })); break;
            }
        }
        EXPECT_EQ(c.finishedBeforeDestroy, thread.IsFinished());
        // A finished thread reports terminating and no longer paused, even when it ended from a
        // pause.
        if (c.finishedBeforeDestroy) {
            EXPECT_TRUE(thread.IsTerminating());
            EXPECT_FALSE(thread.IsPaused());
        }
        EXPECT_EQ(c.ran, thread.passes > 0);
    }
    // Destruction gives the thread's count back.
    EXPECT_EQ(base, StatGet(StatThreads));
}

// JoinWithoutStart and TerminateWhilePaused both finish with no pass, so ending a paused thread
// never runs Run.
INSTANTIATE_TEST_SUITE_P(
    Steps, ThreadLifecycle,
    ::testing::Values(
        LifecycleCase{"DestroyedWithoutStart", {}, false, false},
        LifecycleCase{"StaysPausedUntilStarted", {Step::AwaitWaiting}, false, false},
        LifecycleCase{"StartThenJoin", {Step::Start, Step::AwaitPasses, Step::Join}, true, true},
        LifecycleCase{"TerminateWhilePaused", {Step::AwaitWaiting, Step::Terminate, Step::AwaitFinished}, false,
                      true},
        LifecycleCase{"PauseThenStartAgain",
                      {Step::Start, Step::AwaitPasses, Step::Pause, Step::AwaitWaiting, Step::Start,
                       Step::AwaitPasses, Step::Join},
                      true, true},
        LifecycleCase{"TerminateAfterPause",
                      {Step::Start, Step::AwaitPasses, Step::Pause, Step::AwaitWaiting, Step::Terminate,
                       Step::AwaitFinished},
                      true, true},
        LifecycleCase{"TerminateWhileRunning", {Step::Start, Step::AwaitPasses, Step::Terminate, Step::AwaitFinished},
                      true, true},
        LifecycleCase{"JoinTwice", {Step::Start, Step::AwaitPasses, Step::Join, Step::Join}, true, true},
        LifecycleCase{"JoinWithoutStart", {Step::Join}, false, true}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

namespace {

// One pass that blocks until released, to pause a thread in the middle of it.
class GatedThread : public Thread {
public:
    ~GatedThread() override { Join(); }
    void Run() override
    {
        ++passes;
        entered = true;
        // The pass stays inside Run until the test sets released, holding the thread mid-pass.
        WaitFor([&] { return released.load(); });
    }
    std::atomic<int> passes{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

}  // namespace

TEST(Thread, PauseDuringAPassLetsItFinishThenSleeps)
{
    GatedThread thread;
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.entered.load(); }));
    // A pause during a pass marks the thread paused at once, but it only starts waiting after the
    // pass returns.
    thread.Pause();
    EXPECT_TRUE(thread.IsPaused());
    EXPECT_FALSE(thread.IsWaiting()) << "still inside the pass";
    thread.released = true;
    ASSERT_TRUE(WaitFor([&] { return thread.IsWaiting(); }));
    EXPECT_EQ(1, thread.passes);
    // Joining from the pause ends the thread without another pass, so passes stays 1.
    thread.Join();
    EXPECT_EQ(1, thread.passes) << "terminating from the pause takes no further pass";
}

TEST(Thread, StartRightAfterConstructionIsNeverLost)
{
    // Fifty rounds try to catch a Start that arrives before the new thread first waits; every
    // round must still see a pass.
    for (int i = 0; i < 50; ++i) {
        CountingThread thread;
        thread.Start();
        ASSERT_TRUE(WaitFor([&] { return thread.passes > 0; })) << "round " << i;
    }
}

namespace {

// Ends itself from inside its own pass, as a connection does on a read error.
class SelfEndingThread : public Thread {
public:
    ~SelfEndingThread() override { Join(); }
    void Run() override
    {
        ++passes;
        // Terminating from inside Run ends the loop after this pass, so the count stays 1.
        Terminate();
        Join();  // on its own thread: must not wait for itself
    }
    std::atomic<int> passes{0};
};

}  // namespace

TEST(Thread, ThreadThatTerminatesItselfFinishesAfterThatPass)
{
    SelfEndingThread thread;
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.IsFinished(); }));
    EXPECT_EQ(1, thread.passes);
}

TEST(Condition, BroadcastWakesEveryWaiterSignalWithoutWaitersIsLost)
{
    Condition condition;
    Platform::CriticalSection lock;

    condition.Signal();  // nobody waits: not kept
    lock.Enter();
    auto before = std::chrono::steady_clock::now();
    // The earlier Signal had no waiter, so this wait runs to its 20 ms timeout; 15 ms allows for
    // timer slack.
    condition.Wait(lock, 20);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(15));
    lock.Leave();

    std::atomic<int> woken{0};
    std::atomic<int> waiting{0};
    std::vector<std::unique_ptr<Platform::OsThread>> threads;
    // The thread function is a captureless lambda taking a void pointer, so the shared objects
    // travel through this struct.
    struct Args {
        Condition* condition;
        Platform::CriticalSection* lock;
        std::atomic<int>* woken;
        std::atomic<int>* waiting;
    } args{&condition, &lock, &woken, &waiting};
    for (int i = 0; i < 3; ++i) {
        threads.push_back(std::make_unique<Platform::OsThread>());
        threads.back()->Create(
            [](void* p) -> unsigned {
                Args* a = static_cast<Args*>(p);
                a->lock->Enter();
                ++*a->waiting;
                // An infinite wait, so only the broadcast below can wake these threads.
                a->condition->Wait(*a->lock, Platform::Infinite);
                ++*a->woken;
                a->lock->Leave();
                return 0;
            },
            &args);
    }
    ASSERT_TRUE(WaitFor([&] { return waiting == 3; }));
    // Waiting is counted before the lock is let go, so once the lock is free
    // all three are inside Wait.
    lock.Enter();
    lock.Leave();
    // One broadcast must wake all three waiters.
    condition.Broadcast();
    ASSERT_TRUE(WaitFor([&] { return woken == 3; }));
    for (auto& t : threads)
        t->Join();

    // The last waiter out reset the broadcast: a fresh wait times out.
    lock.Enter();
    auto start = std::chrono::steady_clock::now();
    // The 30 ms wait must time out; 25 ms allows for timer slack.
    condition.Wait(lock, 30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    lock.Leave();
}
