// Json::Parser on a 1 MB query result of the kind the field client receives,
// fed one byte per call (as the centre client reads its socket) and in 4 KB
// slices, beside QJsonDocument reading the same text. QAny::toJson writing it
// back is measured too.
#include <algorithm>
#include <chrono>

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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Arg: slice size; 1 is one byte per call. Each iteration reads the document
// with QJsonDocument and then with Json::Parser, so both are measured over the
// same stretch of time. The reported time is Json::Parser's.
void BM_ParserBesideQt(benchmark::State& state)
{
    const QByteArray& text = Document();
    const int slice = static_cast<int>(state.range(0));
    double qtSeconds = 0, parserSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            benchmark::DoNotOptimize(doc);
            if (error.error != QJsonParseError::NoError) {
                state.SkipWithError("QJsonDocument refused the text");
                break;
            }
        }
        qtSeconds += SecondsSince(start);

        start = Clock::now();
        bool ok = true;
        {
            Json::Parser parser;
            if (slice == 1) {
                for (const char c : text)
                    parser.parse(&c, 1);
            } else {
                for (int at = 0; at < text.size(); at += slice)
                    parser.parse(text.constData() + at, std::min(slice, text.size() - at));
            }
            ok = parser.finish() && parser.isComplete();
            benchmark::DoNotOptimize(parser.result());
        }
        const double seconds = SecondsSince(start);
        if (!ok) {
            state.SkipWithError("Json::Parser refused the text");
            break;
        }
        parserSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double bytes = static_cast<double>(state.iterations()) * text.size();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["qt_bytes_per_second"] = qtSeconds > 0 ? bytes / qtSeconds : 0;
    state.counters["ratio"] = parserSeconds > 0 ? qtSeconds / parserSeconds : 0;
}
BENCHMARK(BM_ParserBesideQt)
    ->Arg(1)
    ->Arg(4096)
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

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
