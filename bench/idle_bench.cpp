// What a crowd of idle connections costs the server: its resident memory and
// its CPU time while 1,000 clients are connected and silent, beside the same
// server with no client at all, and beside the floor of a thread per
// connection: as many bare threads, each waiting in 100 ms passes for an
// idle loopback socket, as a server connection does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchServer.h"
#include "platform/Net.h"
#include "platform/ProcessInfo.h"
#include "server/net/Socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMeasureSeconds = 10;
constexpr int kBaselineSeconds = 3;
constexpr int kFloorSeconds = 5;
// Connections not yet accepted: the server listens with a backlog of 10, and
// a connect beyond it would wait for the client's SYN retry.
constexpr int kUnaccepted = 8;

struct Window {
    double residentMb = 0;  // highest sample
    double cpuPercent = 0;  // of one core, over the window
    int threads = 0;
    bool ok = false;
};

// Samples the process every 250 ms for `seconds`.
Window Measure(int64_t pid, int seconds)
{
    Window w;
    Platform::ProcessUsage start, now;
    if (!Platform::ReadProcessUsage(pid, &start))
        return w;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    int64_t highest = start.residentKb;
    now = start;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!Platform::ReadProcessUsage(pid, &now))
            return w;
        if (now.residentKb > highest)
            highest = now.residentKb;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    w.residentMb = static_cast<double>(highest) / 1024.0;
    w.cpuPercent = 100.0 * (now.cpuSeconds - start.cpuSeconds) / wall;
    w.threads = now.threads;
    w.ok = true;
    return w;
}

// Opens `count` connections, no faster than the server accepts them: each
// accepted connection shows as one more thread of the server.
bool Connect(int port, int64_t pid, int baseThreads, int count, std::vector<std::unique_ptr<Ravo::Socket>>& open)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    Platform::ProcessUsage usage;
    while (static_cast<int>(open.size()) < count) {
        if (Clock::now() > deadline || !Platform::ReadProcessUsage(pid, &usage))
            return false;
        const int accepted = usage.threads - baseThreads;
        if (static_cast<int>(open.size()) - accepted >= kUnaccepted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::unique_ptr<Ravo::Socket> socket(new Ravo::Socket);
        if (!socket->Connect("127.0.0.1", static_cast<uint16_t>(port)))
            return false;
        open.push_back(std::move(socket));
    }
    // Wait until the last ones have their threads too.
    while (Clock::now() < deadline && Platform::ReadProcessUsage(pid, &usage)) {
        if (usage.threads - baseThreads >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// `count` threads in this process, each waiting for its own idle loopback
// connection in 100 ms passes; the CPU share they cost is measured.
Window BareThreads(int count)
{
    Window w;
    uint32_t loopback = 0;
    Platform::ParseIPv4("127.0.0.1", &loopback);
    Platform::SOCKET listener = Platform::CreateTcpSocket();
    if (Platform::BindListener(listener, loopback, 0) != 0 || Platform::Listen(listener, 16) != 0) {
        Platform::CloseSocket(listener);
        return w;
    }
    const uint16_t port = Platform::LocalPort(listener);
    std::vector<Platform::SOCKET> sockets;
    std::vector<Platform::SOCKET> waited;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        Platform::SOCKET client = Platform::CreateTcpSocket();
        uint32_t peer = 0;
        ok = Platform::Connect(client, loopback, port) == 0;
        Platform::SOCKET accepted = ok ? Platform::Accept(listener, &peer) : Platform::INVALID_SOCKET;
        ok = ok && accepted != Platform::INVALID_SOCKET;
        sockets.push_back(client);
        if (ok)
            waited.push_back(accepted);
    }
    Platform::CloseSocket(listener);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; ok && i < waited.size(); ++i) {
        const Platform::SOCKET s = waited[i];
        threads.emplace_back([s, &stop] {
            while (!stop.load(std::memory_order_relaxed))
                Platform::WaitReadable(s, 100);
        });
    }
    if (ok) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        w = Measure(Platform::CurrentProcessId(), kFloorSeconds);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    for (Platform::SOCKET s : sockets)
        Platform::CloseSocket(s);
    for (Platform::SOCKET s : waited)
        Platform::CloseSocket(s);
    return w;
}

void BM_IdleConnections(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // This process holds two descriptors per bare thread's connection, and
    // the server (which inherits the limit) one per connection.
    if (Platform::RaiseOpenFileLimit(2 * count + 256) < 2 * count + 256) {
        state.SkipWithError("cannot raise the open-file limit");
        return;
    }
    korva_bench::ServerChild server;
    // The crowd never logs in: no login time limit for this measure.
    if (!server.Start(20000, {"--login-timeout", "0"})) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        // Let the start-up settle before the server is measured alone.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Window alone = Measure(server.Pid(), kBaselineSeconds);
        const Window bare = BareThreads(count);
        if (!bare.ok) {
            state.SkipWithError("no bare threads");
            break;
        }

        std::vector<std::unique_ptr<Ravo::Socket>> open;
        if (!alone.ok || !Connect(server.Port(), server.Pid(), alone.threads, count, open)) {
            state.SkipWithError("connections were not accepted");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Window crowd = Measure(server.Pid(), kMeasureSeconds);
        if (!crowd.ok) {
            state.SkipWithError("server ended");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        state.counters["connections"] = static_cast<double>(crowd.threads - alone.threads);
        state.counters["rss_mb"] = crowd.residentMb;
        state.counters["cpu_pct"] = crowd.cpuPercent;
        state.counters["alone_rss_mb"] = alone.residentMb;
        state.counters["alone_cpu_pct"] = alone.cpuPercent;
        state.counters["bare_threads_cpu_pct"] = bare.cpuPercent;
        open.clear();
    }
    server.Stop();
}

BENCHMARK(BM_IdleConnections)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return korva_bench::StartBenchmarks(argc, argv) ? korva_bench::RunBenchmarks() : 1;
}
