// Json::Parser on a 1 MB query result of the kind the field client receives,
// fed one byte per call (as the centre client reads its socket) and in 4 KB
// slices, beside QJsonDocument reading the same text. QAny::toJson writing it
// back is measured too.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QJsonDocument>

#include "center/jsonparser.h"
#include "center/qany.h"

namespace {

QByteArray QueryResult(int rows)
{
    QAny data(QAny::List);
    for (int r = 0; r < rows; ++r) {
        data.append(QAny(QString::number(r)));
        data.append(QAny(QStringLiteral("LJ %1-ABC").arg(r)));
        data.append(QAny(QStringLiteral("2024-03-09 08:05:01")));
        data.append(QAny(QStringLiteral("\u0160koda Octavia \"1.6 TDI\"")));
        data.append(QAny(static_cast<qint64>(r) * 1000));
        data.append(QAny(r % 2 == 0));
    }
    QAny result(QAny::Hash);
    result.insert("nrows", QAny(rows));
    result.insert("ncols", QAny(6));
    result.insert("data", data);
    result.insert("schema", QAny(QStringList{"ID", "REGNO", "TDATE", "MODEL", "KM", "OK"}));
    return result.toJson().toUtf8();
}

// A query result of at least 1 MB.
const QByteArray& Document()
{
    static const QByteArray text = [] {
        const int sample = 1000;
        const int perRow = QueryResult(sample).size() / sample;
        return QueryResult((1 << 20) / perRow + sample / 10);
    }();
    return text;
}

void Finish(benchmark::State& state, Json::Parser& parser)
{
    if (!parser.finish() || !parser.isComplete())
        state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parser.result());
}

void BM_ParserBytePerCall(benchmark::State& state)
{
    const QByteArray& text = Document();
    for (auto _ : state) {
        Json::Parser parser;
        for (const char c : text)
            parser.parse(&c, 1);
        Finish(state, parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParserBytePerCall)->Unit(benchmark::kMillisecond);

// Arg: slice size.
void BM_ParserSlices(benchmark::State& state)
{
    const QByteArray& text = Document();
    const int slice = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Json::Parser parser;
        for (int at = 0; at < text.size(); at += slice)
            parser.parse(text.constData() + at, std::min(slice, text.size() - at));
        Finish(state, parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParserSlices)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_QJsonDocument(benchmark::State& state)
{
    const QByteArray& text = Document();
    for (auto _ : state) {
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            state.SkipWithError("QJsonDocument refused the text");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond);

void BM_ToJson(benchmark::State& state)
{
    const QAny value = QAny::fromJson(QString::fromUtf8(Document()));
    const int64_t size = Document().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(value.toJson());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
