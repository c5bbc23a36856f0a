// The field client's query into row hashes beside the bare typed call of the
// same rows, on the same server in the same run: what the link, the QAny
// conversion and the row building add.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchServer.h"
#include "client/databaseser.h"
#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"

namespace {

struct Env {
    int port = 0;
    std::unique_ptr<Ravo::RavosAdminClient> client;
    std::unique_ptr<DataBaseSer> link;
};
Env env;

// Each iteration runs the bare call and then the link's query, so both see
// the same stretch of time; the reported time is the link's, the bare call
// and the ratio are counters.
void BM_ClientRowHashes(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int rows = static_cast<int>(state.range(0));
    const std::string sql = korva_bench::RowsQuery(rows);
    const QString qsql = QString::fromStdString(sql);
    double bareSeconds = 0, linkSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::unique_ptr<Ravo::DBResult> result;
        try {
            result.reset(env.client->QueryClientDB(sql));
        } catch (const Ravo::RavosAdminClientException&) {
        }
        const auto middle = Clock::now();
        const QAny hashes = env.link->query(qsql);
        const auto end = Clock::now();
        if (!result || result->GetRows() != rows || hashes.count() != rows) {
            state.SkipWithError("wrong answer");
            break;
        }
        const double real = std::chrono::duration<double>(end - middle).count();
        bareSeconds += std::chrono::duration<double>(middle - start).count();
        linkSeconds += real;
        state.SetIterationTime(real);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = n > 0 ? bareSeconds * 1e6 / n : 0;
    state.counters["ratio"] = bareSeconds > 0 ? linkSeconds / bareSeconds : 0;
}
BENCHMARK(BM_ClientRowHashes)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!korva_bench::StartBenchmarks(argc, argv))
        return 1;
    korva_bench::ServerChild server;
    if (!server.CreateClientDB() || !server.Start()) {
        std::fprintf(stderr, "clientrows_bench: %s\n", server.Error().c_str());
        return 1;
    }
    env.port = server.Port();
    env.client = korva_bench::LoggedInClient(env.port);
    env.link.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"),
                                   QString::fromStdString(korva_bench::AdminPassword())));
    env.link->setPort(env.port);
    // Both connected and logged in before any timing starts.
    if (!env.client || env.link->query(QStringLiteral("select 1 as A")).count() != 1) {
        std::fprintf(stderr, "clientrows_bench: cannot log in\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    env.link.reset();
    env.client.reset();
    return 0;
}
