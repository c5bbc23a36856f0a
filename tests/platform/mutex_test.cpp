#include "platform/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// A gate time no test run reaches: readers never pass a waiting writer.
constexpr unsigned kNeverMs = 3600000;

// Runs a holder of one side on its own thread until told to let go.
class Holder {
public:
    Holder(SharedLock& lock, bool exclusive, WaitStop* stop = nullptr)
        : thread([this, &lock, exclusive, stop] {
              SharedLock::Ticket ticket = 0;
              const SharedLock::Entry entry = exclusive ? lock.Enter(stop) : lock.EnterShared(ticket, stop);
              if (entry == SharedLock::Stopped) {
                  stopped = true;
                  return;
              }
              enteredAt = std::chrono::steady_clock::now();
              inside = true;
              while (!release)
                  std::this_thread::yield();
              inside = false;
              exclusive ? lock.Leave() : lock.LeaveShared(ticket);
              left = true;
          })
    {
    }
    ~Holder()
    {
        release = true;
        thread.join();
    }
    void Release() { release = true; }

    std::atomic<bool> inside{false}, left{false}, stopped{false};
    // When it got in; read once inside is seen.
    std::chrono::steady_clock::time_point enteredAt;

private:
    std::atomic<bool> release{false};
    std::thread thread;
};

// A stop the test pulls.
class Switch : public WaitStop {
public:
    bool StopWaiting() override
    {
        ++asked;
        return pulled.load();
    }
    std::atomic<bool> pulled{false};
    std::atomic<int> asked{0};
};

// A stop that, once told to park, keeps its waiter inside the ask, with the
// lock's mutex let go, until told otherwise: the lock can be free while the
// waiter cannot take it yet.
class Parking : public WaitStop {
public:
    bool StopWaiting() override
    {
        if (park) {
            parked = true;
            WaitUntil([&] { return !park.load(); });
            parked = false;
        }
        return false;
    }
    std::atomic<bool> park{false}, parked{false};
};

}  // namespace

TEST(SharedLock, SharedHoldersGoTogether)
{
    SharedLock lock;
    SharedLock::Ticket ticket = 0;
    EXPECT_EQ(SharedLock::EnteredAtOnce, lock.EnterShared(ticket));
    Holder other(lock, false);
    // Both hold the shared side at once.
    EXPECT_TRUE(WaitUntil([&] { return other.inside.load(); }));
    other.Release();
    EXPECT_TRUE(WaitUntil([&] { return other.left.load(); }));
    lock.LeaveShared(ticket);
    EXPECT_EQ(0, lock.Waiting());
}

// A writer waits for the readers inside, and keeps new readers out meanwhile:
// it goes first when they are done.
TEST(SharedLock, WriterWaitsForReadersAndGoesBeforeNewOnes)
{
    SharedLock lock(kNeverMs);
    SharedLock::Ticket ticket = 0;
    lock.EnterShared(ticket);
    std::mutex orderLock;
    std::vector<char> order;
    auto note = [&](char who) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(who);
    };
    std::thread writer([&] {
        EXPECT_EQ(SharedLock::EnteredAfterWait, lock.Enter());
        note('w');
        lock.Leave();
    });
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    std::thread reader([&] {
        SharedLock::Ticket mine = 0;
        lock.EnterShared(mine);
        note('r');
        lock.LeaveShared(mine);
    });
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 2; }));
    {
        std::lock_guard<std::mutex> g(orderLock);
        EXPECT_TRUE(order.empty());
    }
    lock.LeaveShared(ticket);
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
                SharedLock::Ticket ticket = 0;
                lock.EnterShared(ticket);
                ++inside;
                lock.LeaveShared(ticket);
            }
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 4; }));
    EXPECT_EQ(0, inside.load());
    lock.Leave();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(4, inside.load());
}

// A long reader holds up the writer but not the readers after it: once the
// gate time has passed they go in beside it. The writer then waits for those
// too, and goes when they have left.
TEST(SharedLock, LongReaderHoldsUpTheWriterOnly)
{
    SharedLock lock(1);
    Holder longRead(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return longRead.inside.load(); }));
    Holder writer(lock, true);
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    Holder later(lock, false);
    EXPECT_TRUE(WaitUntil([&] { return later.inside.load(); }));
    EXPECT_FALSE(writer.inside);

    longRead.Release();
    ASSERT_TRUE(WaitUntil([&] { return longRead.left.load(); }));
    EXPECT_FALSE(writer.inside);
    later.Release();
    EXPECT_TRUE(WaitUntil([&] { return writer.inside.load(); }));
}

// Readers that keep coming, each inside for a while and several inside at any
// time, never keep a writer out for good, however short the gate time.
TEST(SharedLock, StreamOfReadersDoesNotStarveAWriter)
{
    SharedLock lock(1);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                SharedLock::Ticket ticket = 0;
                lock.EnterShared(ticket);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.LeaveShared(ticket);
                ++reads;
            }
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return reads > 100; }));
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int round = 0; round < 20; ++round) {
            lock.Enter();
            lock.Leave();
            ++writes;
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return writes == 20; }));
    stop = true;
    for (std::thread& t : readers)
        t.join();
    writer.join();
}

// The readers waiting when a writer leaves go before the next writer.
TEST(SharedLock, ReadersWaitingForAWriterGoBeforeTheNextOne)
{
    SharedLock lock(kNeverMs);
    lock.Enter();
    std::mutex orderLock;
    std::vector<char> order;
    auto note = [&](char who) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(who);
    };
    std::thread reader([&] {
        SharedLock::Ticket ticket = 0;
        lock.EnterShared(ticket);
        note('r');
        lock.LeaveShared(ticket);
    });
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    std::thread writer([&] {
        lock.Enter();
        note('w');
        lock.Leave();
    });
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 2; }));
    lock.Leave();
    reader.join();
    writer.join();
    EXPECT_EQ((std::vector<char>{'r', 'w'}), order);
}

// A wait that its stop ends leaves the lock as it was: a stopped writer's
// gate no longer holds up the readers behind it, a stopped reader takes no
// place.
TEST(SharedLock, StoppedWaitsLeaveNoTrace)
{
    SharedLock lock(kNeverMs);
    Holder reader(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return reader.inside.load(); }));
    Switch writerStop;
    Holder writer(lock, true, &writerStop);
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1 && writerStop.asked > 0; }));
    Holder held(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 2; }));
    writerStop.pulled = true;
    EXPECT_TRUE(WaitUntil([&] { return writer.stopped.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return held.inside.load(); }));
    EXPECT_EQ(0, lock.Waiting());

    Holder exclusive(lock, true);
    reader.Release();
    held.Release();
    ASSERT_TRUE(WaitUntil([&] { return exclusive.inside.load(); }));
    Switch readerStop;
    Holder stoppedReader(lock, false, &readerStop);
    ASSERT_TRUE(WaitUntil([&] { return readerStop.asked > 0; }));
    readerStop.pulled = true;
    EXPECT_TRUE(WaitUntil([&] { return stoppedReader.stopped.load(); }));
    exclusive.Release();
    ASSERT_TRUE(WaitUntil([&] { return exclusive.left.load(); }));
    EXPECT_EQ(SharedLock::EnteredAtOnce, lock.Enter());
    lock.Leave();
    EXPECT_EQ(0, lock.Waiting());
}

// A try takes a side only where an entry would not wait, and never jumps a
// waiting writer; a failed try leaves nothing behind.
TEST(SharedLock, TriesTakeOnlyWhatIsFree)
{
    SharedLock lock(kNeverMs);
    SharedLock::Ticket ticket = 0;
    ASSERT_TRUE(lock.TryEnterShared(ticket));
    EXPECT_FALSE(lock.TryEnter()) << "a reader is inside";
    SharedLock::Ticket second = 0;
    EXPECT_TRUE(lock.TryEnterShared(second)) << "readers go together";
    lock.LeaveShared(second);

    Holder writer(lock, true);
    EXPECT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    EXPECT_FALSE(lock.TryEnterShared(second)) << "the waiting writer's gate is shut";
    EXPECT_FALSE(lock.TryEnter()) << "the writer waits first";
    lock.LeaveShared(ticket);
    ASSERT_TRUE(WaitUntil([&] { return writer.inside.load(); }));
    EXPECT_FALSE(lock.TryEnterShared(second));
    EXPECT_FALSE(lock.TryEnter());
    writer.Release();
    ASSERT_TRUE(WaitUntil([&] { return writer.left.load(); }));

    ASSERT_TRUE(lock.TryEnter());
    EXPECT_FALSE(lock.TryEnterShared(second));
    lock.Leave();
    EXPECT_EQ(SharedLock::EnteredAtOnce, lock.EnterShared(ticket));
    lock.LeaveShared(ticket);
    EXPECT_EQ(0, lock.Waiting());
}

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

// Waiting writers go in the order they came; one that shows the turn it drew
// earlier (a statement that waits for several locks one after another) goes
// before those that came after it drew.
TEST(SharedLock, WaitingWritersGoInTheOrderOfTheirTurns)
{
    SharedLock lock(kNeverMs);
    SharedLock::Ticket ticket = 0;
    lock.EnterShared(ticket);
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> writers;
    const SharedLock::Turn early = SharedLock::NewTurn();
    for (int w = 1; w <= 4; ++w) {
        writers.emplace_back([&, w] {
            lock.Enter(nullptr, w == 4 ? early : 0);
            {
                std::lock_guard<std::mutex> g(orderLock);
                order.push_back(w);
            }
            lock.Leave();
        });
        if (!WaitUntil([&] { return lock.Waiting() == w; })) {
            ADD_FAILURE() << "writer " << w << " does not wait";
            break;
        }
    }
    lock.LeaveShared(ticket);
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ((std::vector<int>{4, 1, 2, 3}), order);
}

// Readers that each stay in about three gate times, one coming in every
// while, so that the lock is never free of them: a waiting writer still gets
// in, as the gate stays shut longer each time those let in meanwhile run past
// it.
TEST(SharedLock, WriterGetsInAmongReadersThatEachStayThreeGateTimes)
{
    constexpr unsigned kGateMs = 100;
    SharedLock lock(kGateMs);
    std::atomic<bool> stop{false};
    std::atomic<int> inside{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&, r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r * kGateMs / 2));
            while (!stop) {
                SharedLock::Ticket ticket = 0;
                lock.EnterShared(ticket);
                ++inside;
                std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGateMs));
                --inside;
                lock.LeaveShared(ticket);
            }
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return inside >= 3; }));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.Enter();
        written = true;
        lock.Leave();
    });
    EXPECT_TRUE(WaitUntil([&] { return written.load(); }));
    stop = true;
    writer.join();
    for (std::thread& t : readers)
        t.join();
}

// A reader that comes while a writer waits behind a long read gets in beside
// that read after the gate time (and well within four of them), while the
// long read still runs.
TEST(SharedLock, ReaderBehindAWriterThatWaitsForALongReadGetsInAfterTheGateTime)
{
    constexpr unsigned kGateMs = 100;
    SharedLock lock(kGateMs);
    Holder longRead(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return longRead.inside.load(); }));
    // The gate closes when the writer begins to wait, after this.
    const Clock::time_point beforeWriter = Clock::now();
    Holder writer(lock, true);
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    const Clock::time_point came = Clock::now();
    Holder reader(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return reader.inside.load(); }));
    EXPECT_GE(MsBetween(beforeWriter, reader.enteredAt), 1.0 * kGateMs) << "in before the gate time";
    EXPECT_LE(MsBetween(came, reader.enteredAt), 4.0 * kGateMs);
    EXPECT_FALSE(longRead.left);
    EXPECT_FALSE(writer.inside);
    longRead.Release();  // before the writer's end waits for it
    reader.Release();
}

// The gate time grows within one writer's wait only: the next writer's wait
// keeps new readers out for the first gate time again, whether the writer
// whose wait grew it entered or was stopped.
TEST(SharedLock, GateTimeStartsAfreshAfterAWriterHasEnteredOrStopped)
{
    constexpr unsigned kGateMs = 200;
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "stopped" : "entered");
        SharedLock lock(kGateMs);
        Switch stop;
        std::unique_ptr<Holder> writer;
        // Grown: two generations of readers let in past a waiting writer,
        // each running past the gate time.
        std::unique_ptr<Holder> reads[3];
        reads[0].reset(new Holder(lock, false));
        ASSERT_TRUE(WaitUntil([&] { return reads[0]->inside.load(); }));
        writer.reset(new Holder(lock, true, &stop));
        ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
        for (int g = 1; g < 3; ++g) {
            reads[g].reset(new Holder(lock, false));
            ASSERT_TRUE(WaitUntil([&] { return reads[g]->inside.load(); }));
            reads[g - 1]->Release();
            ASSERT_TRUE(WaitUntil([&] { return reads[g - 1]->left.load(); }));
        }
        if (stops) {
            stop.pulled = true;
            ASSERT_TRUE(WaitUntil([&] { return writer->stopped.load(); }));
            reads[2]->Release();
            ASSERT_TRUE(WaitUntil([&] { return reads[2]->left.load(); }));
        } else {
            reads[2]->Release();
            ASSERT_TRUE(WaitUntil([&] { return writer->inside.load(); }));
            writer->Release();
            ASSERT_TRUE(WaitUntil([&] { return writer->left.load(); }));
        }

        Holder longRead(lock, false);
        ASSERT_TRUE(WaitUntil([&] { return longRead.inside.load(); }));
        Holder next(lock, true);
        ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
        const Clock::time_point came = Clock::now();
        Holder reader(lock, false);
        ASSERT_TRUE(WaitUntil([&] { return reader.inside.load(); }));
        EXPECT_LT(MsBetween(came, reader.enteredAt), 2.0 * kGateMs) << "the grown gate time, four times the first";
        longRead.Release();
        reader.Release();
    }
}

// Rounds of readers let in past a waiting writer, each staying until the next
// round is in, so that every round runs past the gate time: the gate time
// doubles at each round up to four times the first and no further, and a
// reader behind the writer never waits much longer than that.
TEST(SharedLock, GateTimeGrowsToFourGateTimesAtMost)
{
    constexpr unsigned kGateMs = 50;
    // Without the cap the last rounds would wait 8, 16 and 32 gate times.
    constexpr int kRounds = 6;
    // Four gate times and room for a loaded machine, short of 16 of them.
    constexpr double kBoundMs = 4.0 * kGateMs + 300;
    SharedLock lock(kGateMs);
    std::unique_ptr<Holder> writer;  // goes after the readers, whatever happens
    std::vector<std::unique_ptr<Holder>> reads;
    reads.emplace_back(new Holder(lock, false));
    ASSERT_TRUE(WaitUntil([&] { return reads[0]->inside.load(); }));
    writer.reset(new Holder(lock, true));
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    for (int r = 1; r <= kRounds; ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const Clock::time_point came = Clock::now();
        reads.emplace_back(new Holder(lock, false));
        ASSERT_TRUE(WaitUntil([&] { return reads[r]->inside.load(); }));
        EXPECT_LE(MsBetween(came, reads[r]->enteredAt), kBoundMs);
        reads[r - 1]->Release();
        ASSERT_TRUE(WaitUntil([&] { return reads[r - 1]->left.load(); }));
    }
    EXPECT_FALSE(writer->inside);
    reads.back()->Release();
    EXPECT_TRUE(WaitUntil([&] { return writer->inside.load(); }));
}

// A writer that comes while the lock is free for a moment (the last reader
// has left, the waiting writer has yet to take it) waits behind the waiting
// one, and so does a reader; a try takes nothing.
TEST(SharedLock, NewcomersWaitBehindAWaitingWriterWhileTheLockIsBrieflyFree)
{
    SharedLock lock(kNeverMs);
    Parking parking;
    std::unique_ptr<Holder> first, second;  // go after the reader
    Holder reader(lock, false);
    ASSERT_TRUE(WaitUntil([&] { return reader.inside.load(); }));
    first.reset(new Holder(lock, true, &parking));
    ASSERT_TRUE(WaitUntil([&] { return lock.Waiting() == 1; }));
    parking.park = true;
    ASSERT_TRUE(WaitUntil([&] { return parking.parked.load(); }));
    reader.Release();
    ASSERT_TRUE(WaitUntil([&] { return reader.left.load(); }));

    // Free now, and the waiting writer held up in its stop.
    if (lock.TryEnter()) {
        ADD_FAILURE() << "a try went past the waiting writer";
        lock.Leave();
    }
    SharedLock::Ticket ticket = 0;
    if (lock.TryEnterShared(ticket)) {
        ADD_FAILURE() << "a reader's try went past the waiting writer";
        lock.LeaveShared(ticket);
    }
    second.reset(new Holder(lock, true));
    EXPECT_TRUE(WaitUntil([&] { return second->inside || lock.Waiting() == 2; }));
    EXPECT_FALSE(second->inside) << "a new writer went past the waiting one";
    second->Release();  // leaves at once should it get in
    parking.park = false;
    EXPECT_TRUE(WaitUntil([&] { return first->inside.load(); }));
    first->Release();
    EXPECT_TRUE(WaitUntil([&] { return second->left.load(); }));
    EXPECT_TRUE(second->enteredAt >= first->enteredAt);
}

// A wait whose stop comes after it began, once it has slept, ends then, on
// either side, while the lock is still held: the stop is asked again every
// few milliseconds, not only before the wait first sleeps.
TEST(SharedLock, WaitEndsWhenItsStopComesAfterItBegan)
{
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "writer" : "reader");
        SharedLock lock(kNeverMs);
        Holder holder(lock, true);
        ASSERT_TRUE(WaitUntil([&] { return holder.inside.load(); }));
        Switch stop;
        Holder waiting(lock, exclusive, &stop);
        ASSERT_TRUE(WaitUntil([&] { return stop.asked > 1; })) << "asked only before it first slept";
        stop.pulled = true;
        EXPECT_TRUE(WaitUntil([&] { return waiting.stopped.load(); }));
        EXPECT_TRUE(holder.inside);
    }
}
