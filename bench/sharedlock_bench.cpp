// How fast the shared lock hands over to waiting writers, beside the same
// threads handing a baton on through condition variables: from the last reader
// leaving to the first of the waiting writers inside, and from each writer
// leaving to the next one inside. A waiting writer not woken when its turn
// comes goes only at its next look at the lock, tens of milliseconds later.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 16;
constexpr int kRounds = 40;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// The hand-overs of one round: the first writer's from the release that let it
// go, and each other writer's from the one before it leaving.
struct Times {
    std::vector<double> first, next;
    void Add(Clock::time_point letGo, const std::vector<Clock::time_point>& in,
             const std::vector<Clock::time_point>& out)
    {
        first.push_back(Us(in[0] - letGo));
        for (size_t w = 1; w < in.size(); ++w)
            next.push_back(Us(in[w] - out[w - 1]));
    }
};

// The writers wait, in turn, behind a reader (this thread), which then leaves.
void LockRound(Times& times)
{
    Platform::SharedLock lock;
    Platform::SharedLock::Ticket ticket = 0;
    lock.EnterShared(ticket);
    std::vector<Clock::time_point> in(kWriters), out(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            lock.Enter();
            in[static_cast<size_t>(w)] = Clock::now();
            out[static_cast<size_t>(w)] = Clock::now();
            lock.Leave();
        });
        while (lock.Waiting() != w + 1)
            std::this_thread::yield();
    }
    const Clock::time_point letGo = Clock::now();
    lock.LeaveShared(ticket);
    for (std::thread& t : writers)
        t.join();
    times.Add(letGo, in, out);
}

// The floor: the same threads, each woken through its own condition variable
// when the one before it is done.
void BatonRound(Times& times)
{
    std::mutex mutex;
    std::vector<std::condition_variable> wake(kWriters);
    int turn = -1;
    int waiting = 0;
    std::vector<Clock::time_point> in(kWriters), out(kWriters);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const size_t me = static_cast<size_t>(w);
            std::unique_lock<std::mutex> guard(mutex);
            ++waiting;
            wake[me].wait(guard, [&] { return turn == w; });
            in[me] = Clock::now();
            out[me] = Clock::now();
            turn = w + 1;
            if (w + 1 < kWriters)
                wake[me + 1].notify_one();
        });
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (waiting == kWriters)
                break;
        }
        std::this_thread::yield();
    }
    const Clock::time_point letGo = Clock::now();
    {
        std::lock_guard<std::mutex> guard(mutex);
        turn = 0;
        wake[0].notify_one();
    }
    for (std::thread& t : threads)
        t.join();
    times.Add(letGo, in, out);
}

void BM_SharedLockHandOver(benchmark::State& state)
{
    for (auto _ : state) {
        const auto begin = Clock::now();
        Times lock, floor;
        // Taken by turns, so that the machine's moods fall on both alike.
        for (int r = 0; r < kRounds; ++r) {
            LockRound(lock);
            BatonRound(floor);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        state.counters["first_us"] = Median(lock.first);
        state.counters["floor_first_us"] = Median(floor.first);
        state.counters["next_us"] = Median(lock.next);
        state.counters["floor_next_us"] = Median(floor.next);
        state.counters["next_p90_us"] = Percentile(lock.next, 0.9);
        state.counters["floor_next_p90_us"] = Percentile(floor.next, 0.9);
        state.counters["writers"] = kWriters;
    }
}
BENCHMARK(BM_SharedLockHandOver)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
