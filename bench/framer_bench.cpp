// The framer must cost the same per byte however long the stream runs and
// however it is cut: a server connection hands it 128-byte pieces, so 10 MB
// of requests must cost ten times 1 MB. Also one large object, as a big query
// result reaches the field client.
#include <string>

#include <benchmark/benchmark.h>

#include "server/JsonRPC.h"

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

void Feed(benchmark::State& state, const std::string& stream, size_t chunk, int limit)
{
    for (auto _ : state) {
        Ravo::JsonRPC rpc(limit, -1);
        rpc.RegisterMethod("Echo", new Echo);
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            if (rpc.ProcessInput(stream.data() + at, n) < 0) {
                state.SkipWithError("stream refused");
                return;
            }
            // The transport sends and clears the answers after every piece.
            rpc.ClearOutput();
        }
        benchmark::DoNotOptimize(rpc.OutputBuffer().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// Args: megabytes of requests, piece size.
void BM_FramerRequests(benchmark::State& state)
{
    const std::string stream = Requests(static_cast<size_t>(state.range(0)) << 20);
    Feed(state, stream, static_cast<size_t>(state.range(1)), Ravo::JsonRPC::ServerInputLimit);
}
BENCHMARK(BM_FramerRequests)
    ->Args({1, 128})
    ->Args({10, 128})
    ->Args({1, 1})
    ->Args({1, 65536})
    ->Unit(benchmark::kMillisecond);

// Arg: piece size.
void BM_FramerLargeObject(benchmark::State& state)
{
    static const std::string stream = LargeObject(16 << 20);
    Feed(state, stream, static_cast<size_t>(state.range(0)), Ravo::JsonRPC::ClientInputLimit);
}
BENCHMARK(BM_FramerLargeObject)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
