// The framer must cost the same per byte however long the stream runs and
// however it is cut: a server connection hands it 128-byte pieces, so 10 MB
// of requests must cost ten times 1 MB. Also one large object, as a big query
// result reaches the field client.
#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "server/rpc/JsonRPC.h"

namespace {

struct Echo : Ravo::JsonRPCFunctor {
    int Call(Ravo::JsonRPCArgs& args) override
    {
        *args.result = *args.params;
        return 1;
    }
};

std::string Requests(size_t bytes)
{
    std::string s;
    for (int id = 1; s.size() < bytes; ++id)
        s += "{\"method\":\"Echo\",\"params\":[\"select * from t where a = '}{'\",\"x\\\"y\"],\"id\":" +
             std::to_string(id) + "}\r\n";
    return s;
}

std::string LargeObject(size_t bytes)
{
    std::string s = "{\"result\":{\"nrows\":1,\"data\":[";
    while (s.size() < bytes)
        s += "\"cell {with} \\\"braces\\\"\",";
    s += "\"end\"]},\"error\":null,\"id\":1}";
    return s;
}

// Feeds the stream in pieces of chunk bytes to a fresh endpoint; false when
// the endpoint refused it.
bool Feed(const std::string& stream, size_t chunk, int limit)
{
    Ravo::JsonRPC rpc(limit, -1);
    rpc.RegisterMethod("Echo", new Echo);
    for (size_t at = 0; at < stream.size(); at += chunk) {
        const size_t n = std::min(chunk, stream.size() - at);
        if (rpc.ProcessInput(stream.data() + at, n) < 0)
            return false;
        // The transport sends and clears the answers after every piece.
        rpc.TakeAnswer();
    }
    benchmark::DoNotOptimize(rpc.OutputBuffer().data());
    return true;
}

// 1 MB and 10 MB of requests in 128-byte pieces, one after the other in each
// iteration, so both are measured over the same stretch of time. The reported
// time is the 10 MB stream's; ratio is its time over the 1 MB stream's.
void BM_FramerLinear(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string small = Requests(1 << 20);
    const std::string large = Requests(10 << 20);
    double smallSeconds = 0, largeSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!Feed(small, 128, Ravo::JsonRPC::ServerInputLimit)) {
            state.SkipWithError("stream refused");
            break;
        }
        auto middle = Clock::now();
        if (!Feed(large, 128, Ravo::JsonRPC::ServerInputLimit)) {
            state.SkipWithError("stream refused");
            break;
        }
        auto end = Clock::now();
        smallSeconds += std::chrono::duration<double>(middle - start).count();
        const double seconds = std::chrono::duration<double>(end - middle).count();
        largeSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(n * static_cast<double>(large.size())));
    state.counters["small_bytes_per_second"] = smallSeconds > 0 ? n * static_cast<double>(small.size()) / smallSeconds : 0;
    state.counters["small_ms"] = n > 0 ? smallSeconds * 1e3 / n : 0;
    state.counters["ratio"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK(BM_FramerLinear)->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Arg: piece size; 1 MB of requests.
void BM_FramerRequests(benchmark::State& state)
{
    const std::string stream = Requests(1 << 20);
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        if (!Feed(stream, chunk, Ravo::JsonRPC::ServerInputLimit)) {
            state.SkipWithError("stream refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_FramerRequests)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);

// Arg: piece size.
void BM_FramerLargeObject(benchmark::State& state)
{
    static const std::string stream = LargeObject(16 << 20);
    for (auto _ : state) {
        if (!Feed(stream, static_cast<size_t>(state.range(0)), Ravo::JsonRPC::ClientInputLimit)) {
            state.SkipWithError("stream refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_FramerLargeObject)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
