// A query through the real Korva3Server, beside what it cannot go below: the
// same query run in this process plus a bare loopback round trip carrying the
// same request and answer bytes. Then many clients at once.
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchServer.h"
#include "platform/Net.h"
#include "server/DBResult.h"
#include "server/JsonDBResult.h"
#include "server/JsonRPC.h"
#include "server/RavosAdminClient.h"

namespace {

using korva_bench::RowsQuery;

constexpr int kMaxClients = 64;

struct Env {
    int port = 0;
    sqlite3* db = nullptr;  // client.db, read here for the floor
    std::vector<std::unique_ptr<Ravo::RavosAdminClient>> clients;
};
Env env;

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

void BM_QueryRoundTrip(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const std::string sql = RowsQuery(rows);
    const Exchange exchange = ExchangeFor(sql);
    Ravo::RavosAdminClient* client = Client(0);
    if (!client) {
        state.SkipWithError("cannot log in");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<Ravo::DBResult> result;
        try {
            result.reset(client->QueryClientDB(sql));
        } catch (const Ravo::RavosAdminClientException&) {
        }
        if (!result || result->GetRows() != rows || result->GetCols() != korva_bench::kTableColumns) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(exchange.request.size() + exchange.answer.size()));
    state.counters["answer_bytes"] = static_cast<double>(exchange.answer.size());
}

void BM_QueryFloor(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const std::string sql = RowsQuery(rows);
    const Exchange exchange = ExchangeFor(sql);
    LoopbackPeer peer(exchange);
    if (!peer.Ok()) {
        state.SkipWithError("no loopback peer");
        return;
    }
    for (auto _ : state) {
        const Ravo::JsonValue result = LocalQuery(sql);
        if (!result.IsValid() || !peer.RoundTrip()) {
            state.SkipWithError("floor failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(exchange.request.size() + exchange.answer.size()));
    state.counters["answer_bytes"] = static_cast<double>(exchange.answer.size());
}

BENCHMARK(BM_QueryFloor)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryRoundTrip)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Every thread has its own connection and runs the one-row query; all of
// them share the server's client-database lock.
void BM_ConcurrentQueries(benchmark::State& state)
{
    const std::string sql = RowsQuery(1);
    Ravo::RavosAdminClient* client = Client(state.thread_index());
    int64_t errors = 0;
    for (auto _ : state) {
        if (!client) {
            ++errors;
            client = Client(state.thread_index());
            continue;
        }
        try {
            std::unique_ptr<Ravo::DBResult> result(client->QueryClientDB(sql));
            if (!result || result->GetRows() != 1)
                ++errors;
        } catch (const Ravo::RavosAdminClientException&) {
            ++errors;
            client = Client(state.thread_index());
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["errors"] = static_cast<double>(errors);
}

BENCHMARK(BM_ConcurrentQueries)
    ->Threads(1)
    ->Threads(8)
    ->Threads(kMaxClients)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    korva_bench::EnsureQtApplication(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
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
    sqlite3_close(env.db);
    server.Stop();
    benchmark::Shutdown();
    return 0;
}
