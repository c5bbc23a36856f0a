// How the database locks share a file among clients, against the real server:
// short reads beside a long read of the same file and a write waiting for it,
// beside the same reads alone; the write once the long read has ended; a write
// among clients that read all the time, beside the same write alone; and the
// readers of a station file while writers reach it through client.db's ATTACH.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchServer.h"
#include "platform/Net.h"
#include "server/client/RavosAdminClient.h"
#include "server/db/DBResult.h"

namespace {

using Clock = std::chrono::steady_clock;
using korva_bench::RowsQuery;

constexpr int kShortReaders = 8;
constexpr int kBusyReaders = 64;
constexpr auto kSlice = std::chrono::milliseconds(2000);

// The client slots: the busy readers and one writer.
constexpr size_t kSlots = kBusyReaders + 1;

struct Env {
    int port = 0;
    std::string clientDb;
    // Sized once, before any thread runs: threads of a benchmark open their
    // own slots, and a vector that grew under them would move the others'.
    std::vector<std::unique_ptr<Ravo::RavosAdminClient>> clients{kSlots};
};
Env env;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The logged-in client in a slot, opened again after a failure.
Ravo::RavosAdminClient* Client(size_t slot)
{
    if (slot >= env.clients.size())
        return nullptr;
    auto& client = env.clients[slot];
    if (!client || !client->IsOpen())
        client = korva_bench::LoggedInClient(env.port);
    return client.get();
}

// Whether a statement holds client.db: a read lock on SQLite's shared bytes.
bool FileInUse(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;
    probe.l_len = 510;
    const bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A read of client.db that runs until its connection is closed: a raw
// connection, so that closing it is all it takes.
class LongRead {
public:
    explicit LongRead(int port)
    {
        uint32_t loopback = 0;
        Platform::ParseIPv4("127.0.0.1", &loopback);
        socket = Platform::CreateTcpSocket();
        const std::string login = "{\"method\": \"AdminLogin\", \"params\": [\"" + korva_bench::AdminPassword() +
                                  "\"], \"id\": 1}";
        const std::string read =
            "{\"method\": \"QueryClientDB\", \"params\": [\"with recursive c(x) as (select (select count(*) from "
            "vehicles) union all select x + 1 from c) select count(*) from c\"], \"id\": 2}";
        char answer[256];
        ok = socket != Platform::INVALID_SOCKET &&
             Platform::Connect(socket, loopback, static_cast<uint16_t>(port)) == 0 && Send(login) &&
             Platform::Recv(socket, answer, sizeof answer) > 0 && Send(read);
    }
    ~LongRead() { Close(); }
    void Close()
    {
        if (socket != Platform::INVALID_SOCKET)
            Platform::CloseSocket(socket);
        socket = Platform::INVALID_SOCKET;
    }
    bool ok = false;

private:
    bool Send(const std::string& text)
    {
        return Platform::Send(socket, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
    }
    Platform::SOCKET socket = Platform::INVALID_SOCKET;
};

// kShortReaders clients making the one-row query for a slice: every read's
// time, and the failures.
void ShortReads(std::vector<double>& times, int& errors)
{
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> each(kShortReaders);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kShortReaders; ++r) {
        threads.emplace_back([&, r] {
            while (!stop.load()) {
                Ravo::RavosAdminClient* client = Client(static_cast<size_t>(r));
                const auto start = Clock::now();
                bool good = false;
                try {
                    std::unique_ptr<Ravo::DBResult> result(client ? client->QueryClientDB(RowsQuery(1)) : nullptr);
                    good = result && result->GetError() == 0 && result->GetRows() == 1;
                } catch (const Ravo::RavosAdminClientException&) {
                }
                each[static_cast<size_t>(r)].push_back(Ms(Clock::now() - start));
                failed += good ? 0 : 1;
            }
        });
    }
    std::this_thread::sleep_for(kSlice);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    for (auto& e : each)
        times.insert(times.end(), e.begin(), e.end());
    errors = failed;
}

// The value below which that fraction of the values lies (1: the largest).
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[at];
}

// A write of client.db on its own client; false when it was refused.
bool Write(size_t slot)
{
    Ravo::RavosAdminClient* client = Client(slot);
    try {
        return client && client->ExecClientDB("INSERT INTO bench_writes(at) VALUES(datetime('now'))");
    } catch (const Ravo::RavosAdminClientException&) {
        return false;
    }
}

// The reads of 8 clients beside a long read of client.db and a write waiting
// for it, beside the same reads alone; then the write's time from the long
// read's end; then a write among 64 clients reading all the time, beside the
// same write alone.
void BM_ReadsBesideLongRead(benchmark::State& state)
{
    const size_t writerSlot = kBusyReaders;
    if (!Client(writerSlot) || !Client(writerSlot)->ExecClientDB(
                                   "CREATE TABLE IF NOT EXISTS bench_writes(id INTEGER PRIMARY KEY, at TEXT)")) {
        state.SkipWithError("cannot create the written table");
        return;
    }
    for (int r = 0; r < kBusyReaders; ++r) {
        if (!Client(static_cast<size_t>(r))) {
            state.SkipWithError("cannot log in");
            return;
        }
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        std::vector<double> alone, beside;
        int aloneErrors = 0, besideErrors = 0;
        ShortReads(alone, aloneErrors);

        LongRead longRead(env.port);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (longRead.ok && !FileInUse(env.clientDb) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!longRead.ok || !FileInUse(env.clientDb)) {
            state.SkipWithError("no long read");
            return;
        }
        std::atomic<bool> written{false}, done{false};
        Clock::time_point writtenAt;
        std::thread writer([&] {
            written = Write(writerSlot);
            writtenAt = Clock::now();
            done = true;
        });
        // The write is waiting by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ShortReads(beside, besideErrors);
        const bool waited = !done;
        const auto ended = Clock::now();
        longRead.Close();
        writer.join();
        const double afterEnd = Ms(writtenAt - ended);

        // A write among readers that never stop, and the same alone.
        const auto aloneStart = Clock::now();
        const bool aloneOk = Write(writerSlot);
        const double writeAlone = Ms(Clock::now() - aloneStart);
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0};
        std::atomic<int> readErrors{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kBusyReaders; ++r) {
            readers.emplace_back([&, r] {
                while (!stop.load()) {
                    try {
                        Ravo::RavosAdminClient* client = Client(static_cast<size_t>(r));
                        std::unique_ptr<Ravo::DBResult> result(client->QueryClientDB(RowsQuery(1)));
                        if (result && result->GetError() == 0)
                            ++reads;
                        else
                            ++readErrors;
                    } catch (const Ravo::RavosAdminClientException&) {
                        ++readErrors;
                    }
                }
            });
        }
        while (reads < 10 * kBusyReaders)
            std::this_thread::yield();
        const auto amongStart = Clock::now();
        const bool amongOk = Write(writerSlot);
        const double writeAmong = Ms(Clock::now() - amongStart);
        stop = true;
        for (std::thread& t : readers)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());

        const double floorMedian = Percentile(alone, 0.5), median = Percentile(beside, 0.5);
        state.counters["floor_median_ms"] = floorMedian;
        state.counters["median_ms"] = median;
        state.counters["ratio"] = floorMedian > 0 ? median / floorMedian : 0;
        state.counters["max_ms"] = beside.empty() ? 0 : *std::max_element(beside.begin(), beside.end());
        state.counters["reads"] = static_cast<double>(beside.size());
        state.counters["errors"] = besideErrors + aloneErrors;
        state.counters["write_waited"] = waited ? 1 : 0;
        state.counters["write_after_end_ms"] = written ? afterEnd : -1;
        state.counters["write_alone_ms"] = aloneOk ? writeAlone : -1;
        state.counters["write_among_ms"] = amongOk ? writeAmong : -1;
        state.counters["among_read_errors"] = readErrors.load();
    }
}
BENCHMARK(BM_ReadsBesideLongRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Readers of the results file on its own method while writers reach it
// through client.db's ATTACH, beside the same readers alone: reads per second
// and failed reads.
void BM_AttachedWritesBesideReaders(benchmark::State& state)
{
    constexpr int kReaders = 6;
    constexpr int kWriters = 2;
    Ravo::RavosAdminClient* setup = Client(0);
    if (!setup || !setup->ExecResultDB("CREATE TABLE IF NOT EXISTS testres(w INTEGER, k INTEGER, note TEXT)")) {
        state.SkipWithError("cannot create the results table");
        return;
    }
    // Writers on connections of their own, each with the file attached.
    std::vector<std::unique_ptr<Ravo::RavosAdminClient>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(korva_bench::LoggedInClient(env.port));
        if (!writers.back() || !writers.back()->ExecClientDB("attach database 'KorvanetRES.s3db' as korvaR")) {
            state.SkipWithError("cannot attach");
            return;
        }
    }
    auto run = [&](bool writing, double& readsPerSecond, long& failedReads, double& writesPerSecond,
                   long& failedWrites) {
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0}, badReads{0}, writes{0}, badWrites{0};
        std::vector<std::thread> threads;
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&, r] {
                while (!stop.load()) {
                    try {
                        std::unique_ptr<Ravo::DBResult> result(
                            Client(static_cast<size_t>(r))->QueryResultDB("SELECT count(*) FROM testres"));
                        (result && result->GetError() == 0 && result->GetRows() == 1 ? reads : badReads)++;
                    } catch (const Ravo::RavosAdminClientException&) {
                        ++badReads;
                    }
                }
            });
        }
        for (int w = 0; writing && w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                for (long k = 0; !stop.load(); ++k) {
                    try {
                        const bool ok = writers[static_cast<size_t>(w)]->ExecClientDB(
                            "INSERT INTO korvaR.testres VALUES(" + std::to_string(w) + ", " + std::to_string(k) +
                            ", 'bench'), (" + std::to_string(w) + ", " + std::to_string(k) + ", 'bench')");
                        (ok ? writes : badWrites)++;
                    } catch (const Ravo::RavosAdminClientException&) {
                        ++badWrites;
                    }
                }
            });
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(kSlice);
        stop = true;
        for (std::thread& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        readsPerSecond = static_cast<double>(reads.load()) / seconds;
        writesPerSecond = static_cast<double>(writes.load()) / seconds;
        failedReads = badReads;
        failedWrites = badWrites;
    };
    for (auto _ : state) {
        const auto begin = Clock::now();
        double aloneRps = 0, rps = 0, wps = 0, unused = 0;
        long aloneFailed = 0, failed = 0, failedWrites = 0, unusedFailed = 0;
        run(false, aloneRps, aloneFailed, unused, unusedFailed);
        run(true, rps, failed, wps, failedWrites);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        state.counters["floor_reads_per_s"] = aloneRps;
        state.counters["reads_per_s"] = rps;
        state.counters["writes_per_s"] = wps;
        state.counters["failed_reads"] = static_cast<double>(failed + aloneFailed);
        state.counters["failed_writes"] = static_cast<double>(failedWrites);
    }
}
BENCHMARK(BM_AttachedWritesBesideReaders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// 100 clients on client.db with the results file attached, as the field
// client's import has it: three reads of the attached table for each insert
// into it, beside the same clients sending only their inserts. The times of
// writes and reads, requests per second, errors, and whether every answered
// insert is in the file.
void BM_AttachedInsertsAmongReads(benchmark::State& state)
{
    constexpr int kClients = 100;
    constexpr int kRequests = 100;  // per client: a quarter of them inserts
    Ravo::RavosAdminClient* setup = Client(0);
    if (!setup || !setup->ExecResultDB("CREATE TABLE IF NOT EXISTS importres(c INTEGER, k INTEGER, note TEXT)")) {
        state.SkipWithError("cannot create the results table");
        return;
    }
    std::vector<std::unique_ptr<Ravo::RavosAdminClient>> clients(kClients);
    {
        std::vector<std::thread> logins;
        for (int c = 0; c < kClients; ++c) {
            logins.emplace_back([&, c] {
                auto client = korva_bench::LoggedInClient(env.port);
                try {
                    if (client && client->ExecClientDB("attach database 'KorvanetRES.s3db' as korvaR"))
                        clients[static_cast<size_t>(c)] = std::move(client);
                } catch (const Ravo::RavosAdminClientException&) {
                }
            });
        }
        for (std::thread& t : logins)
            t.join();
    }
    for (auto& c : clients) {
        if (!c) {
            state.SkipWithError("cannot log in and attach");
            return;
        }
    }
    struct Run {
        std::vector<double> writes, reads;
        long errors = 0;
        long answered = 0;  // inserts answered true
        double seconds = 0;
    };
    long round = 0;
    // Each client's requests in turn; with reads, three before each insert.
    auto run = [&](bool withReads) {
        ++round;
        Run r;
        std::vector<std::vector<double>> writes(kClients), reads(kClients);
        std::atomic<long> errors{0}, answered{0};
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                Ravo::RavosAdminClient& client = *clients[static_cast<size_t>(c)];
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < kRequests; ++i) {
                    const bool insert = i % 4 == 3;
                    if (!insert && !withReads)
                        continue;
                    const auto start = Clock::now();
                    bool good = false;
                    try {
                        if (insert) {
                            good = client.ExecClientDB("insert into korvaR.importres values(" + std::to_string(c) +
                                                       ", " + std::to_string(round * 1000 + i) + ", 'bench')");
                        } else {
                            std::unique_ptr<Ravo::DBResult> result(
                                client.QueryClientDB("select count(*) from korvaR.importres"));
                            good = result && result->GetError() == 0 && result->GetRows() == 1;
                        }
                    } catch (const Ravo::RavosAdminClientException&) {
                    }
                    (insert ? writes : reads)[static_cast<size_t>(c)].push_back(Ms(Clock::now() - start));
                    if (!good)
                        ++errors;
                    else if (insert)
                        ++answered;
                }
            });
        }
        while (ready < kClients)
            std::this_thread::yield();
        const auto start = Clock::now();
        go = true;
        for (std::thread& t : threads)
            t.join();
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (int c = 0; c < kClients; ++c) {
            r.writes.insert(r.writes.end(), writes[static_cast<size_t>(c)].begin(),
                            writes[static_cast<size_t>(c)].end());
            r.reads.insert(r.reads.end(), reads[static_cast<size_t>(c)].begin(), reads[static_cast<size_t>(c)].end());
        }
        r.errors = errors;
        r.answered = answered;
        return r;
    };
    // The rows the file holds of one round.
    auto present = [&](long which) -> long {
        try {
            std::unique_ptr<Ravo::DBResult> result(setup->QueryResultDB(
                "select count(*) from importres where k / 1000 = " + std::to_string(which)));
            if (result && result->GetError() == 0 && result->GetRows() == 1)
                return std::atol(result->GetRow(0)[0]);
        } catch (const Ravo::RavosAdminClientException&) {
        }
        return -1;
    };
    for (auto _ : state) {
        const auto begin = Clock::now();
        const Run alone = run(false);
        const long aloneRound = round;
        const Run mixed = run(true);
        const bool allPresent = present(aloneRound) == alone.answered && present(round) == mixed.answered;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        state.counters["floor_write_median_ms"] = Percentile(alone.writes, 0.5);
        state.counters["floor_write_p99_ms"] = Percentile(alone.writes, 0.99);
        state.counters["floor_write_max_ms"] = Percentile(alone.writes, 1.0);
        state.counters["write_median_ms"] = Percentile(mixed.writes, 0.5);
        state.counters["write_p99_ms"] = Percentile(mixed.writes, 0.99);
        state.counters["write_max_ms"] = Percentile(mixed.writes, 1.0);
        state.counters["read_p99_ms"] = Percentile(mixed.reads, 0.99);
        state.counters["read_max_ms"] = Percentile(mixed.reads, 1.0);
        state.counters["requests_per_s"] =
            static_cast<double>(mixed.writes.size() + mixed.reads.size()) / mixed.seconds;
        state.counters["floor_requests_per_s"] = static_cast<double>(alone.writes.size()) / alone.seconds;
        state.counters["errors"] = static_cast<double>(alone.errors + mixed.errors);
        state.counters["all_present"] = allPresent ? 1 : 0;
    }
}
BENCHMARK(BM_AttachedInsertsAmongReads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!korva_bench::StartBenchmarks(argc, argv))
        return 1;
    korva_bench::ServerChild server;
    if (!server.CreateClientDB() || !server.Start()) {
        std::fprintf(stderr, "lock_bench: %s\n", server.Error().c_str());
        return 1;
    }
    env.port = server.Port();
    env.clientDb = server.ClientDBPath();
    const int status = korva_bench::RunBenchmarks();
    env.clients.clear();
    server.Stop();
    return status;
}
