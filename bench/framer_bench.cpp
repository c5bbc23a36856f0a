// The framer must cost the same per byte however the stream is cut: compare
// bytes per second across chunk sizes, for many small requests and for one
// large object (a big query result arriving at the field client).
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

void Feed(benchmark::State& state, const std::string& stream, int limit)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        Ravo::JsonRPC rpc(limit, -1);
        rpc.RegisterMethod("Echo", new Echo);
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            if (rpc.ProcessInput(stream.data() + at, n) < 0)
                state.SkipWithError("stream refused");
            if (rpc.OutputBuffer().size() > 65536)
                rpc.ClearOutput();
        }
        benchmark::DoNotOptimize(rpc.OutputBuffer().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

void BM_FramerRequests(benchmark::State& state)
{
    static const std::string stream = Requests(1 << 20);
    Feed(state, stream, Ravo::JsonRPC::ServerInputLimit);
}
BENCHMARK(BM_FramerRequests)->Arg(1)->Arg(128)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_FramerLargeObject(benchmark::State& state)
{
    static const std::string stream = LargeObject(16 << 20);
    Feed(state, stream, Ravo::JsonRPC::ClientInputLimit);
}
BENCHMARK(BM_FramerLargeObject)->Arg(1)->Arg(128)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
