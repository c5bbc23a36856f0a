// The XNet layer: call round trips between two controllers over loopback, and
// the message reader beside the bare Json::Parser on the same bytes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

#include "center/jsonparser.h"
#include "center/xnetrpc.h"

namespace {

// Service object whose echo slot returns its params unchanged, so a good round trip gives back the
// Hash that was sent.
class Echo : public QObject
{
    Q_OBJECT
public slots:
    QAny echo(QString, QAny params) { return params; }
};

void ensureApp()
{
    // argc and argv are static because QCoreApplication keeps using them for its whole life. The
    // application is made once and shared by every benchmark in the process.
    static int argc = 1;
    static char name[] = "xnet_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Measures one call from client to server and back over loopback per iteration. It uses real time,
// since much of the call is spent waiting on the socket rather than on this thread's CPU.
void BM_XNetRoundTrip(benchmark::State& state)
{
    ensureApp();
    Echo echo;
    XNet::RpcController server;
    XNet::RpcController client;
    server.addService(QStringLiteral("svc"), &echo);
    // Port 0 lets the system choose a free port; serverPort gives the one chosen, which the client
    // connects to.
    if (!server.startServer(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    QString id;
    // id is the connection that each call below addresses.
    if (!client.openConnection(QHostAddress::LocalHost, server.serverPort(), id, 3000)) {
        state.SkipWithError("cannot connect");
        return;
    }
    QAny params(QAny::Hash);
    params[QStringLiteral("id")] = QAny(1);
    params[QStringLiteral("text")] = QAny(QStringLiteral("a short parameter text"));
    XNet::RpcCall call(&client);
    // The same params and RpcCall serve every iteration, so only the call itself is timed.
    for (auto _ : state) {
        const QAny result = call.call(id, QStringLiteral("svc.echo"), params, 5000);
        // Echo returns the Hash it got, so any other type means the call did not come back as
        // sent.
        if (result.type() != QAny::Hash) {
            state.SkipWithError("call failed");
            return;
        }
    }
    // Reports calls per second beside the time per call.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XNetRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// About 1 MB of back-to-back call messages of a few hundred bytes each.
QByteArray makeStream(QList<int>* ends)
{
    QByteArray stream;
    // Stops after the first message that brings the size to 1 << 20 bytes or beyond, so the stream
    // always ends on a whole message.
    for (int i = 0; stream.size() < (1 << 20); ++i) {
        stream += "{\"xnetrpc\":\"1.0\",\"method\":\"logger.getLogs\",\"id\":\"" + QByteArray::number(i) +
                  "\",\"params\":{\"from\":1700000000,\"count\":50,\"text\":\"vozilo \\\"A\\\" pregledano\","
                  "\"list\":[1,2.5,true,null,\"x\",{\"k\":\"v\"}],\"unit\":\"LJ-01\"}}";
        // Each entry is the offset just past its message, so the first entry equals the first
        // message's length; parserPass and the count check use these.
        ends->append(stream.size());
    }
    return stream;
}

double readerPass(const QByteArray& stream, int* messages)
{
    // A fresh reader is made each pass and fed in 4 KB slices, so messages cross slice edges as
    // they would from a socket.
    XNet::MessageReader reader;
    QElapsedTimer clock;
    clock.start();
    int count = 0;
    for (int pos = 0; pos < stream.size(); pos += 4096) {
        const char* data = stream.constData() + pos;
        int length = qMin(4096, stream.size() - pos);
        // The loop ends only once next has used up the slice through data and length.
        while (length > 0) {
            QAny message;
            if (reader.next(data, length, message) == XNet::MessageReader::Message)
                ++count;
        }
    }
    *messages = count;
    return clock.nsecsElapsed() * 1e-9;
}

// The bare parser, told where each message ends: one parse per message piece
// within 4 KB slices, and no framing of its own.
double parserPass(const QByteArray& stream, const QList<int>& ends, int* messages)
{
    Json::Parser parser;
    QElapsedTimer clock;
    clock.start();
    int count = 0;
    int start = 0;
    for (int end : ends) {
        int pos = start;
        while (pos < end) {
            // Slice edges fall on fixed multiples of 4096 in the stream, as in readerPass: a
            // message from 4000 to 4400 is parsed as 4000..4096 and then 4096..4400.
            const int sliceEnd = qMin(end, (pos / 4096 + 1) * 4096);
            parser.parse(stream.constData() + pos, sliceEnd - pos);
            pos = sliceEnd;
        }
        // finish ends each message and drops the push state, so the next parse starts a new
        // document. A failed message is reset and not counted.
        if (parser.finish()) {
            const QAny value = parser.result();
            count += value.type() == QAny::Hash ? 1 : 0;
        }
        start = end;
    }
    *messages = count;
    return clock.nsecsElapsed() * 1e-9;
}

void BM_XNetReaderBesideParser(benchmark::State& state)
{
    QList<int> ends;
    const QByteArray stream = makeStream(&ends);
    // Totals over all iterations, used by the counters after the loop.
    double readerSeconds = 0;
    double parserSeconds = 0;
    for (auto _ : state) {
        int readerCount = 0;
        int parserCount = 0;
        const double r = readerPass(stream, &readerCount);
        const double p = parserPass(stream, ends, &parserCount);
        // Both passes must find every message that makeStream wrote, or the timings would compare
        // unlike work.
        if (readerCount != ends.size() || parserCount != ends.size()) {
            state.SkipWithError("message count differs");
            return;
        }
        readerSeconds += r;
        parserSeconds += p;
        // Manual time is the reader's alone; the parser shows only in the counters.
        state.SetIterationTime(r);
    }
    const double bytes = static_cast<double>(stream.size()) * state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["parser_bytes_per_second"] = bytes / parserSeconds;
    // A ratio above 1 means the reader is slower than the bare parser on the same bytes.
    state.counters["ratio"] = readerSeconds / parserSeconds;
}
BENCHMARK(BM_XNetReaderBesideParser)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();

#include "xnet_bench.moc"
