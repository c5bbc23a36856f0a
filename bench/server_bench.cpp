// A query through the real Korva3Server, beside what it cannot go below: the
// same query run in this process plus a bare loopback round trip carrying the
// same request and answer bytes. Then many clients at once.
#include <sqlite3.h>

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
#ifdef KORVA_BENCH_LIBPQ
#include <libpq-fe.h>
#endif

#include "bench/BenchServer.h"
#include "platform/Net.h"
#include "server/db/DBResult.h"
#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonRPC.h"
#include "server/client/RavosAdminClient.h"

namespace {

using korva_bench::RowsQuery;

constexpr int kMaxClients = 64;

struct Env {
    int port = 0;
    sqlite3* db = nullptr;  // client.db, read here for the floor
    std::vector<std::unique_ptr<Ravo::RavosAdminClient>> clients;
#ifdef KORVA_BENCH_LIBPQ
    PGconn* pg = nullptr;  // the same table in PostgreSQL, when run-bench.sh started one
#endif
};
Env env;

#ifdef KORVA_BENCH_LIBPQ
// Copies the bench table from client.db into the PostgreSQL database named by
// KORVA_BENCH_PG (a libpq connection string); false leaves env.pg null.
bool LoadPostgres()
{
    const char* where = std::getenv("KORVA_BENCH_PG");
    if (!where || !*where)
        return false;
    env.pg = PQconnectdb(where);
    auto fail = [](const char* what) {
        std::fprintf(stderr, "server_bench: PostgreSQL %s: %s", what, PQerrorMessage(env.pg));
        PQfinish(env.pg);
        env.pg = nullptr;
        return false;
    };
    if (PQstatus(env.pg) != CONNECTION_OK)
        return fail("connection");
    PGresult* r = PQexec(env.pg,
                         "DROP TABLE IF EXISTS vehicles; CREATE TABLE vehicles(id INTEGER PRIMARY KEY, regno TEXT, "
                         "vin TEXT, make TEXT, model TEXT, tdate TEXT, station TEXT, inspector TEXT, result TEXT, "
                         "note TEXT); COPY vehicles FROM STDIN");
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying)
        return fail("table");
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(env.db, "SELECT * FROM vehicles ORDER BY id", -1, &rows, nullptr);
    std::string line;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        line.clear();
        for (int c = 0; c < korva_bench::kTableColumns; ++c) {
            if (c)
                line += '\t';
            const unsigned char* text = sqlite3_column_text(rows, c);
            if (!text) {
                line += "\\N";
                continue;
            }
            for (const unsigned char* p = text; *p; ++p) {
                if (*p == '\\' || *p == '\t' || *p == '\n' || *p == '\r')
                    line += '\\';
                line += static_cast<char>(*p);
            }
        }
        line += '\n';
        PQputCopyData(env.pg, line.data(), static_cast<int>(line.size()));
    }
    sqlite3_finalize(rows);
    PQputCopyEnd(env.pg, nullptr);
    r = PQgetResult(env.pg);
    const bool copied = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(env.pg)))
        PQclear(r);
    if (!copied)
        return fail("copy");
    PQclear(PQexec(env.pg, "VACUUM ANALYZE vehicles"));
    return true;
}

// The query through libpq, each cell's text looked at as a client would.
bool PostgresQuery(const std::string& sql, int rows)
{
    PGresult* r = PQexec(env.pg, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == rows &&
              PQnfields(r) == korva_bench::kTableColumns;
    size_t bytes = 0;
    for (int row = 0; ok && row < rows; ++row)
        for (int c = 0; c < korva_bench::kTableColumns; ++c)
            bytes += static_cast<size_t>(PQgetlength(r, row, c)) + (PQgetvalue(r, row, c)[0] != '\0');
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    return ok;
}
#endif

// The logged-in client of one benchmark thread, opened again after a failure.
Ravo::RavosAdminClient* Client(int slot)
{
    auto& client = env.clients[static_cast<size_t>(slot)];
    if (!client || !client->IsOpen())
        client = korva_bench::LoggedInClient(env.port);
    return client.get();
}

// The query as the server runs it: sqlite3_get_table, wrapped into the
// query-result object.
Ravo::JsonValue LocalQuery(const std::string& sql)
{
    char** table = nullptr;
    int rows = 0, columns = 0;
    char* message = nullptr;
    if (sqlite3_get_table(env.db, sql.c_str(), &table, &rows, &columns, &message) != SQLITE_OK) {
        sqlite3_free(message);
        return Ravo::JsonValue();
    }
    Ravo::SqliteDBResult result(table, rows, columns);
    return Ravo::JsonDBResult(&result).json;
}

// The bytes of the exchange: the client's request and the server's answer.
struct Exchange {
    std::string request;
    std::string answer;
};

Exchange ExchangeFor(const std::string& sql)
{
    Ravo::JsonRPC rpc(0, -1);
    const Ravo::JsonValue id(1);
    rpc.CallRequest("QueryClientDB", 1, Ravo::JsonValue::Pack("[s]", sql.c_str()));
    Exchange e;
    e.request = rpc.OutputBuffer();
    e.answer = rpc.MakeResult(LocalQuery(sql), id).ToString();
    return e;
}

// A bare TCP peer on loopback: for every request it reads, it writes the
// answer bytes back, with no framing, parsing or 128-byte pieces.
class LoopbackPeer {
public:
    explicit LoopbackPeer(const Exchange& e) : exchange(e)
    {
        Platform::SOCKET listener = Platform::CreateTcpSocket();
        uint32_t loopback = 0;
        Platform::ParseIPv4("127.0.0.1", &loopback);
        if (Platform::BindListener(listener, loopback, 0) != 0 || Platform::Listen(listener, 1) != 0) {
            Platform::CloseSocket(listener);
            return;
        }
        client = Platform::CreateTcpSocket();
        if (Platform::Connect(client, loopback, Platform::LocalPort(listener)) == 0) {
            uint32_t peer = 0;
            served = Platform::Accept(listener, &peer);
        }
        Platform::CloseSocket(listener);
        if (served != Platform::INVALID_SOCKET)
            thread = std::thread([this] { Serve(); });
    }

    ~LoopbackPeer()
    {
        if (client != Platform::INVALID_SOCKET)
            Platform::CloseSocket(client);  // the peer reads the end and returns
        if (thread.joinable())
            thread.join();
        if (served != Platform::INVALID_SOCKET)
            Platform::CloseSocket(served);
    }

    bool Ok() const { return thread.joinable(); }

    bool RoundTrip()
    {
        return SendAll(client, exchange.request) && ReceiveCount(client, exchange.answer.size());
    }

    // The same, with the answer read as a client reads it: a wait for the
    // socket and at most 128 bytes per pass.
    bool RoundTripInPieces()
    {
        if (!SendAll(client, exchange.request))
            return false;
        char piece[128];
        size_t got = 0;
        while (got < exchange.answer.size()) {
            if (Platform::WaitReadable(client, 100) < 0)
                return false;
            const int n = Platform::RecvAvailable(client, piece, sizeof piece);
            if (n < 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    static bool SendAll(Platform::SOCKET s, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = Platform::Send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    static bool ReceiveCount(Platform::SOCKET s, size_t count)
    {
        static thread_local char buffer[65536];
        size_t got = 0;
        while (got < count) {
            int n = Platform::Recv(s, buffer, static_cast<int>(std::min(sizeof buffer, count - got)));
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    void Serve()
    {
        while (ReceiveCount(served, exchange.request.size()) && SendAll(served, exchange.answer)) {
        }
    }

    const Exchange& exchange;
    Platform::SOCKET client = Platform::INVALID_SOCKET;
    Platform::SOCKET served = Platform::INVALID_SOCKET;
    std::thread thread;
};

// Each iteration runs the floor and then the real query, so both are measured
// over the same stretch of time and a busy machine weighs on both alike. The
// reported time is the real query's; the floor and the ratio are counters.
// For the record, the bare exchange is also timed with the answer read in
// 128-byte passes, the way every client reads (pieces_us).
void BM_QueryRoundTrip(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int rows = static_cast<int>(state.range(0));
    const std::string sql = RowsQuery(rows);
    const Exchange exchange = ExchangeFor(sql);
    LoopbackPeer peer(exchange);
    Ravo::RavosAdminClient* client = Client(0);
    if (!peer.Ok() || !client) {
        state.SkipWithError(client ? "no loopback peer" : "cannot log in");
        return;
    }
    double floorSeconds = 0, realSeconds = 0, piecesSeconds = 0, pgSeconds = 0;
    for (auto _ : state) {
        const auto before = Clock::now();
        const bool piecesOk = peer.RoundTripInPieces();
        const auto start = Clock::now();
        // The query and its object, made and let go as the server does.
        const bool floorOk = piecesOk && LocalQuery(sql).IsValid() && peer.RoundTrip();
        const auto middle = Clock::now();
        std::unique_ptr<Ravo::DBResult> result;
        try {
            result.reset(client->QueryClientDB(sql));
        } catch (const Ravo::RavosAdminClientException&) {
        }
        const auto end = Clock::now();
        if (!floorOk || !result || result->GetRows() != rows || result->GetCols() != korva_bench::kTableColumns) {
            state.SkipWithError(floorOk ? "wrong answer" : "floor failed");
            break;
        }
#ifdef KORVA_BENCH_LIBPQ
        if (env.pg) {
            const auto pgStart = Clock::now();
            if (!PostgresQuery(sql, rows)) {
                state.SkipWithError("PostgreSQL query failed");
                break;
            }
            pgSeconds += std::chrono::duration<double>(Clock::now() - pgStart).count();
        }
#endif
        const double real = std::chrono::duration<double>(end - middle).count();
        piecesSeconds += std::chrono::duration<double>(start - before).count();
        floorSeconds += std::chrono::duration<double>(middle - start).count();
        realSeconds += real;
        state.SetIterationTime(real);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_us"] = n > 0 ? floorSeconds * 1e6 / n : 0;
    state.counters["ratio"] = floorSeconds > 0 ? realSeconds / floorSeconds : 0;
    state.counters["pieces_us"] = n > 0 ? piecesSeconds * 1e6 / n : 0;
    state.counters["answer_bytes"] = static_cast<double>(exchange.answer.size());
    if (pgSeconds > 0) {
        state.counters["pg_us"] = pgSeconds * 1e6 / n;
        state.counters["pg_ratio"] = realSeconds / pgSeconds;
    }
}
BENCHMARK(BM_QueryRoundTrip)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Clients at once, each on its own connection and thread, running the one-row
// query; reads of client.db share its lock. The counts are measured in rounds
// of 1, 8 and 64 clients taking turns, so each count sees the machine in the
// same state: queries per second and errors per count. A mixed run follows in
// each round: 7 readers beside 1 writer that adds a row per statement; a
// refused statement or a query that fails on the file (busy) is a busy
// failure, a lost connection or a wrong answer an error.
void BM_ConcurrentClients(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int counts[] = {1, 8, kMaxClients, 8};
    const int kMixed = 3;  // the run with a writer
    const int rounds = 3;
    const auto slice = std::chrono::milliseconds(1000);
    const std::string sql = RowsQuery(1);
    double queries[4] = {}, seconds[4] = {}, errors[4] = {}, busy[4] = {}, writes = 0;
    Ravo::RavosAdminClient* setup = Client(0);
    if (!setup || !setup->ExecClientDB("CREATE TABLE IF NOT EXISTS bench_writes(id INTEGER PRIMARY KEY, at TEXT)")) {
        state.SkipWithError("cannot create the written table");
        return;
    }
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int round = 0; round < rounds; ++round) {
            for (int c = 0; c < 4; ++c) {
                std::atomic<bool> go{false}, stop{false};
                std::atomic<int64_t> done{0}, failed{0}, refused{0}, written{0};
                std::vector<std::thread> threads;
                for (int slot = 0; slot < counts[c]; ++slot) {
                    const bool writer = c == kMixed && slot == 0;
                    threads.emplace_back([&, slot, writer] {
                        while (!go.load())
                            std::this_thread::yield();
                        int64_t ok = 0, bad = 0, busyNow = 0;
                        while (!stop.load(std::memory_order_relaxed)) {
                            Ravo::RavosAdminClient* client = Client(slot);
                            try {
                                if (!client) {
                                    ++bad;
                                } else if (writer) {
                                    if (client->ExecClientDB("INSERT INTO bench_writes(at) VALUES(datetime('now'))"))
                                        ++written;
                                    else
                                        ++busyNow;
                                } else {
                                    std::unique_ptr<Ravo::DBResult> result(client->QueryClientDB(sql));
                                    if (result && result->GetError() != 0)
                                        ++busyNow;
                                    else if (result && result->GetRows() == 1)
                                        ++ok;
                                    else
                                        ++bad;
                                }
                            } catch (const Ravo::RavosAdminClientException&) {
                                ++bad;
                            }
                        }
                        done += ok;
                        failed += bad;
                        refused += busyNow;
                    });
                }
                const auto start = Clock::now();
                go = true;
                std::this_thread::sleep_for(slice);
                stop = true;
                for (std::thread& t : threads)
                    t.join();
                seconds[c] += std::chrono::duration<double>(Clock::now() - start).count();
                queries[c] += static_cast<double>(done.load());
                errors[c] += static_cast<double>(failed.load());
                busy[c] += static_cast<double>(refused.load());
                if (c == kMixed)
                    writes += static_cast<double>(written.load());
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    for (int c = 0; c < 3; ++c) {
        const std::string n = std::to_string(counts[c]);
        state.counters["qps_" + n] = seconds[c] > 0 ? queries[c] / seconds[c] : 0;
        state.counters["errors_" + n] = errors[c];
        state.counters["busy_" + n] = busy[c];
    }
    state.counters["mixed_read_qps"] = seconds[kMixed] > 0 ? queries[kMixed] / seconds[kMixed] : 0;
    state.counters["mixed_write_qps"] = seconds[kMixed] > 0 ? writes / seconds[kMixed] : 0;
    state.counters["mixed_errors"] = errors[kMixed];
    state.counters["mixed_busy"] = busy[kMixed];
}
BENCHMARK(BM_ConcurrentClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!korva_bench::StartBenchmarks(argc, argv))
        return 1;

    korva_bench::ServerChild server;
    if (!server.CreateClientDB() || !server.Start()) {
        std::fprintf(stderr, "server_bench: %s\n", server.Error().c_str());
        return 1;
    }
    if (sqlite3_open_v2(server.ClientDBPath().c_str(), &env.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "server_bench: cannot read client.db\n");
        return 1;
    }
    env.port = server.Port();
#ifdef KORVA_BENCH_LIBPQ
    if (!LoadPostgres())
        std::fprintf(stderr, "server_bench: no PostgreSQL column (KORVA_BENCH_PG unset or unusable)\n");
#endif
    env.clients.resize(kMaxClients);
    // All connections are made before any timing starts.
    for (int slot = 0; slot < kMaxClients; ++slot) {
        if (!Client(slot)) {
            std::fprintf(stderr, "server_bench: cannot log in\n");
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();

    env.clients.clear();
#ifdef KORVA_BENCH_LIBPQ
    if (env.pg)
        PQfinish(env.pg);
#endif
    sqlite3_close(env.db);
    server.Stop();
    benchmark::Shutdown();
    return 0;
}
