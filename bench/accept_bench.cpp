// Connections accepted and closed per second: clients that each connect, ask
// GetVersion, read the answer and hang up, against the real server; beside
// the floor of the same clients against a bare accept loop in this process
// that answers with fixed bytes. Every connection's two log rows must be in
// log.db afterwards.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchServer.h"
#include "platform/Net.h"
#include "platform/ProcessInfo.h"

namespace {

using Clock = std::chrono::steady_clock;

// The eight threads take connections from one shared counter, about 1000 each.
constexpr int kClients = 8;
constexpr int kConnections = 8000;

const char kRequest[] = "{ \"method\": \"GetVersion\", \"params\": [ ], \"id\": 1 }";
// Clients read until they have at least this many bytes, so the real server's answer must be no
// shorter than this.
const char kAnswer[] = "{ \"result\": [ \"Korva\", 1, 0, 0 ], \"error\": null, \"id\": 1 }";

uint32_t Loopback()
{
    uint32_t address = 0;
    Platform::ParseIPv4("127.0.0.1", &address);
    return address;
}

// One connection: connect, ask, read the whole answer, close.
bool OneConnection(uint16_t port)
{
    Platform::SOCKET s = Platform::CreateTcpSocket();
    // The && chain runs Connect and Send only on a valid socket; a short send counts as failure.
    bool ok = s != Platform::INVALID_SOCKET && Platform::Connect(s, Loopback(), port) == 0 &&
              Platform::Send(s, kRequest, static_cast<int>(sizeof kRequest - 1)) == static_cast<int>(sizeof kRequest - 1);
    size_t got = 0;
    char buffer[256];
    // A closed connection or a receive error (n <= 0) ends the read with false.
    while (ok && got < sizeof kAnswer - 1) {
        const int n = Platform::Recv(s, buffer, sizeof buffer);
        ok = n > 0;
        got += ok ? static_cast<size_t>(n) : 0;
    }
    if (s != Platform::INVALID_SOCKET)
        Platform::CloseSocket(s);
    return ok;
}

// kConnections connections from kClients threads; connections per second, or
// 0 when one failed.
double Crowd(uint16_t port)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto begin = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            // fetch_add gives out distinct numbers, and only those below kConnections start a
            // connection. One failure makes every thread stop after its current connection.
            while (!failed && next.fetch_add(1) < kConnections) {
                if (!OneConnection(port))
                    failed = true;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // For example, 8000 connections in 2 s gives 4000 per second.
    return failed ? 0.0 : kConnections / seconds;
}

// The floor: one thread that accepts, reads the request, answers and closes.
double BareCrowd()
{
    Platform::SOCKET listener = Platform::CreateTcpSocket();
    // Port 0 lets the system choose; LocalPort then reports the port that was given.
    if (Platform::BindListener(listener, Loopback(), 0) != 0 || Platform::Listen(listener, 128) != 0) {
        Platform::CloseSocket(listener);
        return 0.0;
    }
    const uint16_t port = Platform::LocalPort(listener);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        char buffer[256];
        while (!stop) {
            // The 50 ms wait bounds how long the thread takes to see stop.
            if (Platform::WaitReadable(listener, 50) <= 0)
                continue;
            uint32_t peer = 0;
            Platform::SOCKET s = Platform::Accept(listener, &peer);
            if (s == Platform::INVALID_SOCKET)
                continue;
            size_t got = 0;
            // The whole request is read before answering, so the client has finished sending
            // before the close.
            while (got < sizeof kRequest - 1) {
                const int n = Platform::Recv(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            Platform::Send(s, kAnswer, static_cast<int>(sizeof kAnswer - 1));
            Platform::CloseSocket(s);
        }
    });
    const double rate = Crowd(port);
    stop = true;
    server.join();
    Platform::CloseSocket(listener);
    return rate;
}

// Returns -1 when the database cannot be opened or queried.
long long CountRows(const std::string& logDb, const char* message)
{
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(logDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM logs WHERE message = ?", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, message, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                n = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return n;
}

void BM_AcceptAndClose(benchmark::State& state)
{
    // The client and server sockets open and close quickly in bulk, so the file limit is raised
    // first.
    Platform::RaiseOpenFileLimit(4096);
    for (auto _ : state) {
        // The floor runs first, with no server child alive, in every iteration.
        const double floor = BareCrowd();
        korva_bench::ServerChild server;
        if (floor <= 0 || !server.Start()) {
            state.SkipWithError(floor <= 0 ? "floor failed" : server.Error().c_str());
            break;
        }
        const auto begin = Clock::now();
        const double rate = Crowd(static_cast<uint16_t>(server.Port()));
        // Only the real server's crowd is timed; the floor becomes a counter.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        // log.db is read only after the server has ended.
        server.Stop();
        if (rate <= 0) {
            state.SkipWithError("a connection failed");
            break;
        }
        // The start-up probe's connection is there too.
        const std::string logDb = server.DataDir() + "/log.db";
        const long long opened = CountRows(logDb, "New client connection from '127.0.0.1'");
        const long long closed = CountRows(logDb, "Closing client connection");
        state.counters["connections"] = kConnections;
        state.counters["per_second"] = rate;
        state.counters["floor_per_second"] = floor;
        // For example, opened 8001 and closed 7990 gives 0 + 10 = 10 missing. A failed count of -1
        // adds 8001.
        state.counters["rows_missing"] =
            static_cast<double>((opened >= kConnections ? 0 : kConnections - opened) +
                                (closed >= kConnections ? 0 : kConnections - closed));
    }
}

// One iteration, timed by hand and reported in seconds.
BENCHMARK(BM_AcceptAndClose)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return korva_bench::StartBenchmarks(argc, argv) ? korva_bench::RunBenchmarks() : 1;
}
