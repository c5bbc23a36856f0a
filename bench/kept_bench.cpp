// A long-running client parses many answers and keeps one small value out of
// each. The memory it then holds should follow what it keeps, not how many
// answers the kept values came from. The process's resident set grows while
// 100,000 answers are parsed; the growth stands beside the kept values' own
// size (handle, node and string data).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include <QArrayData>
#include <QByteArray>

#include "center/jsonparser.h"
#include "center/qany.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kRows = 10;

double ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? static_cast<double>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// One query answer of the kind the field client receives: a few rows of a
// vehicle table, each answer different.
void Answer(int n, QByteArray& out)
{
    out.clear();
    out += "{\"id\":";
    out += QByteArray::number(n);
    out += ",\"result\":{\"nrows\":" + QByteArray::number(kRows) + ",\"ncols\":4,\"schema\":[\"ID\",\"REGNO\",\"TDATE\",\"KM\"],\"data\":[";
    for (int r = 0; r < kRows; ++r) {
        const QByteArray id = QByteArray::number(n * 3 + r);
        if (r)
            out += ',';
        out += "\"" + id + "\",\"LJ " + id + "-ABC\",\"2024-03-09 08:05:01\"," + QByteArray::number(r * 1000);
    }
    out += "]},\"error\":null}";
}

void BM_KeptValues(benchmark::State& state)
{
    std::vector<QAny> kept;
    QByteArray text;
    text.reserve(1024);
    for (auto _ : state) {
        kept.clear();
        kept.shrink_to_fit();
        // Warm up the heap and the parser's own blocks before the first reading.
        for (int n = 0; n < 1000; ++n) {
            Answer(n, text);
            benchmark::DoNotOptimize(QAny::fromJson(QString::fromUtf8(text)));
        }
        const double before = ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        kept.reserve(kMessages);
        bool ok = true;
        for (int n = 0; n < kMessages && ok; ++n) {
            Answer(n, text);
            Json::Parser parser;
            ok = parser.parse(text) && parser.finish();
            // The registration number of the answer's first row.
            kept.push_back(parser.result()["result"]["data"][1]);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double after = ResidentBytes();
        if (!ok || before < 0 || after < 0) {
            state.SkipWithError("an answer was refused or the resident set could not be read");
            break;
        }
        double own = 0;
        for (const QAny& value : kept) {
            if (value.type() != QAny::String) {
                state.SkipWithError("kept a value of the wrong kind");
                return;
            }
            own += sizeof(QAny) + sizeof(QAny::Node) + sizeof(QArrayData) + (value.count() + 1) * sizeof(QChar);
        }
        state.SetIterationTime(seconds);
        state.counters["kept"] = static_cast<double>(kept.size());
        state.counters["rss_mb"] = (after - before) / 1e6;
        state.counters["own_mb"] = own / 1e6;
        state.counters["ratio"] = own > 0 ? (after - before) / own : 0;
        state.counters["us_per_message"] = seconds * 1e6 / kMessages;
    }
}
BENCHMARK(BM_KeptValues)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
