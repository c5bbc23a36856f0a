// Throughput of Json::Parser and QAny::toJson on a query result of the size
// that the field client receives for a vehicle list.
#include <benchmark/benchmark.h>

#include <QByteArray>

#include "center/jsonparser.h"
#include "center/qany.h"

namespace {

QByteArray queryResult(int rows)
{
    QAny data(QAny::List);
    for (int r = 0; r < rows; ++r) {
        data.append(QAny(QString::number(r)));
        data.append(QAny(QStringLiteral("LJ %1-ABC").arg(r)));
        data.append(QAny(QStringLiteral("2024-03-09 08:05:01")));
        data.append(QAny(QStringLiteral("\u0160koda Octavia \"1.6 TDI\"")));
    }
    QAny result(QAny::Hash);
    result.insert("nrows", QAny(rows));
    result.insert("ncols", QAny(4));
    result.insert("data", data);
    result.insert("schema", QAny(QStringList{"ID", "REGNO", "TDATE", "MODEL"}));
    return result.toJson().toUtf8();
}

void BM_ParseWhole(benchmark::State& state)
{
    const QByteArray text = queryResult(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Json::Parser parser;
        parser.parse(text);
        parser.finish();
        benchmark::DoNotOptimize(parser.result());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseWhole)->Arg(100)->Arg(5000);

// The centre client reads its socket one byte per call.
void BM_ParseBytePerCall(benchmark::State& state)
{
    const QByteArray text = queryResult(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Json::Parser parser;
        for (const char c : text)
            parser.parse(&c, 1);
        parser.finish();
        benchmark::DoNotOptimize(parser.result());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseBytePerCall)->Arg(100);

void BM_ToJson(benchmark::State& state)
{
    const QAny value = QAny::fromJson(queryResult(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(value.toJson());
}
BENCHMARK(BM_ToJson)->Arg(100)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
