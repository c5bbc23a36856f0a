// Many administrator clients at once against the server in this process: every
// call answered as it should be, every acknowledged insert on disk afterwards,
// and the statistics counters back at their base once all have gone. The
// station files are written and read both through client.db's ATTACH and
// through their own methods, and through each other's connections.
//
// The size comes from KORVA_LOAD_CLIENTS and KORVA_LOAD_OPS: by default 200
// clients of 100 calls each; `make load` runs 200 x 1,000 on the release build.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/db/ClientDB.h"
#include "server/db/ConfigDB.h"
#include "server/db/DBLogger.h"
#include "server/base/Logger.h"
#include "server/client/RavosAdminClient.h"
#include "server/service/RavosServer.h"
#include "server/base/StatCounter.h"
#include "tests/support/Faults.h"
#include "tests/support/SqlFile.h"
#include "tests/support/TempDir.h"

namespace {

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

const int kVehicles = 50;

using testsupport::RunSql;

// The three station files as a field client finds them.
void MakeStationFiles() {
    std::string vehicles = "CREATE TABLE vehicles(id INTEGER PRIMARY KEY, plate TEXT);";
    for (int i = 1; i <= kVehicles; ++i)
        vehicles += "INSERT INTO vehicles VALUES(" + std::to_string(i) + ", 'LJ " + std::to_string(100 + i) + "');";
    ASSERT_TRUE(RunSql(Ravo::GetGlobalDBPath(), vehicles));
    ASSERT_TRUE(RunSql(Ravo::GetLocalDBPath(), "CREATE TABLE config(key TEXT PRIMARY KEY, value TEXT)"));
    ASSERT_TRUE(RunSql(Ravo::GetResultDBPath(),
                       "CREATE TABLE testres(client INTEGER, seq INTEGER, note TEXT, PRIMARY KEY(client, seq))"));
}

// One cell of a result set, or "<none>".
std::string Cell(Ravo::DBResult* r, int row, int col) {
    if (!r || r->GetError() != 0 || row >= r->GetRows() || col >= r->GetCols())
        return "<none>";
    const char** cells = r->GetRow(row);
    return cells && cells[col] ? cells[col] : "<null>";
}

// One field client: logs in, attaches the station files as the field client
// does, then runs a fixed mix of statements and queries and checks each answer.
// The sequence numbers of its acknowledged inserts go to `acked`.
void RunClient(int port, int client, int ops, korva_test::Faults& faults, std::vector<int>& acked) {
    const std::string me = std::to_string(client);
    int at = -2;  // the step under way: -2 opening, -1 logging in and attaching
    auto expect = [&](bool ok, int step, const std::string& what) {
        if (!ok)
            faults.Add("client " + me + " step " + std::to_string(step) + ": " + what);
        return ok;
    };
    try {
        Ravo::RavosAdminClient rpc;
        rpc.Open("127.0.0.1", port);
        at = -1;
        if (!expect(rpc.AdminLogin("plumb"), -1, "login"))
            return;
        expect(rpc.ExecClientDB("attach database 'KorvanetLOC.s3db' as 'korvaL'"), -1, "attach L");
        expect(rpc.ExecClientDB("attach database 'Korvanet.s3db' as 'korvaG'"), -1, "attach G");
        expect(rpc.ExecClientDB("attach database 'KorvanetRES.s3db' as 'korvaR'"), -1, "attach R");
        // The station files' own connections reach each other too.
        expect(rpc.ExecResultDB("attach database 'KorvanetLOC.s3db' as 'korvaL'"), -1, "attach L to R");
        expect(rpc.ExecLocalDB("attach database 'KorvanetRES.s3db' as 'korvaR'"), -1, "attach R to L");
        // The disk's flush rate is not what is measured here; a killed server
        // loses nothing that reached the file either way (see the crash test).
        expect(rpc.ExecClientDB("PRAGMA korvaR.synchronous=OFF; PRAGMA korvaL.synchronous=OFF"), -1, "pragma");

        int lastConfig = -1;
        for (int k = 0; k < ops; ++k) {
            at = k;
            const std::string seq = std::to_string(k);
            std::unique_ptr<Ravo::DBResult> r;
            const bool odd = client % 2 == 1;
            const std::string row = "VALUES(" + me + ", " + seq + ", 'n''" + seq + "\"')";
            switch (k % 10) {
            case 0:
            case 6:
                // Through client.db's ATTACH, as the field client's import writes.
                if (expect(rpc.ExecClientDB("INSERT INTO korvaR.testres " + row), k, "insert"))
                    acked.push_back(k);
                break;
            case 3:
                // Through the file's own method, beside the writes above.
                if (expect(rpc.ExecResultDB("INSERT INTO testres " + row), k, "own insert"))
                    acked.push_back(k);
                break;
            case 1:
                r.reset(rpc.QueryClientDB("SELECT count(*) FROM korvaR.testres WHERE client=" + me));
                expect(Cell(r.get(), 0, 0) == std::to_string(acked.size()), k, "own count " + Cell(r.get(), 0, 0));
                break;
            case 2:
                r.reset(rpc.QueryClientDB("SELECT id, plate FROM korvaG.vehicles ORDER BY id"));
                expect(r && r->GetRows() == kVehicles && Cell(r.get(), kVehicles - 1, 1) == "LJ 150", k, "vehicles");
                break;
            case 4: {
                // Odd clients write the local file through the results file's connection.
                const std::string sql = "INSERT OR REPLACE INTO korvaL.config VALUES('c" + me + "', '" + seq + "')";
                if (expect(odd ? rpc.ExecResultDB(sql) : rpc.ExecClientDB(sql), k, "config"))
                    lastConfig = k;
                break;
            }
            case 5:
                r.reset(rpc.QueryClientDB("SELECT value FROM korvaL.config WHERE key='c" + me + "'"));
                expect(Cell(r.get(), 0, 0) == std::to_string(lastConfig), k, "own config " + Cell(r.get(), 0, 0));
                break;
            case 7:
                if (k % 20 == 7) {
                    r.reset(rpc.QueryGlobalDB("SELECT count(*) FROM vehicles"));
                    expect(Cell(r.get(), 0, 0) == std::to_string(kVehicles), k, "vehicle count");
                } else {
                    // A reader of the results file on its own road.
                    r.reset(rpc.QueryResultDB("SELECT count(*) FROM testres WHERE client=" + me));
                    expect(Cell(r.get(), 0, 0) == std::to_string(acked.size()), k,
                           "own count on its road " + Cell(r.get(), 0, 0));
                }
                break;
            case 8:
                r.reset(rpc.QueryClientDB("SELECT note FROM korvaR.testres WHERE client=" + me + " AND seq=" +
                                          std::to_string(k - 2)));
                expect(Cell(r.get(), 0, 0) == "n'" + std::to_string(k - 2) + "\"", k, "note " + Cell(r.get(), 0, 0));
                break;
            case 9: {
                // Odd clients update the results file through the local file's connection.
                const std::string sql = "UPDATE korvaR.testres SET note=note||'+' WHERE client=" + me +
                                        " AND seq=" + std::to_string(k - 9);
                expect(odd ? rpc.ExecLocalDB(sql) : rpc.ExecClientDB(sql), k, "update");
                break;
            }
            }
        }
    } catch (const std::exception& e) {
        faults.Add("client " + me + " step " + std::to_string(at) + ": " + e.what());
    }
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.IsValid());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
        Ravo::SetDBDirectory("");
        Ravo::SetLogger(new Ravo::DBLogger);
        ASSERT_TRUE(Ravo::InitConfigDB());
        ASSERT_TRUE(Ravo::InitClientDB());
        MakeStationFiles();
    }
    void TearDown() override {
        Ravo::SetLogger(nullptr);
        std::filesystem::current_path(previous);
    }

    korva_test::TempDir dir;
    std::filesystem::path previous;
};

TEST_F(LoadTest, ManyClientsMixedWorkNothingLostCountersBack) {
    const int clients = EnvInt("KORVA_LOAD_CLIENTS", 200);
    const int ops = EnvInt("KORVA_LOAD_OPS", 100);
    const auto started = std::chrono::steady_clock::now();

    auto* server = new Ravo::RavosServer(0, "127.0.0.1");
    ASSERT_TRUE(server->IsListening());
    server->Start();
    const int port = server->GetListeningPort();

    const unsigned counters[] = {Ravo::StatThreads, Ravo::StatSockets, Ravo::StatDatabases,
                                 Ravo::StatJson,    Ravo::StatJsonIn,  Ravo::StatJsonOut};
    uint32_t base[6];
    for (int i = 0; i < 6; ++i)
        base[i] = Ravo::StatGet(counters[i]);

    korva_test::Faults faults;
    std::vector<std::vector<int>> acked(clients);
    {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back(RunClient, port, c, ops, std::ref(faults), std::ref(acked[c]));
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(faults.Count(), 0) << faults.Text();

    // Every connection has gone: the server removes them within a pass or two.
    bool back = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!back && std::chrono::steady_clock::now() < deadline) {
        back = true;
        for (int i = 0; i < 6; ++i)
            back = back && Ravo::StatGet(counters[i]) == base[i];
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Ravo::StatGet(counters[i]), base[i]) << "counter " << counters[i];

    server->Terminate();
    while (!server->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete server;

    // On disk: exactly the acknowledged rows, and sound files.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Ravo::GetResultDBPath(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT client, seq FROM testres ORDER BY client, seq", -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::vector<int>> stored(clients);
    int strays = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        int c = sqlite3_column_int(stmt, 0);
        if (c >= 0 && c < clients)
            stored[c].push_back(sqlite3_column_int(stmt, 1));
        else
            ++strays;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(strays, 0);
    int missing = 0;
    for (int c = 0; c < clients; ++c)
        missing += stored[c] != acked[c];
    EXPECT_EQ(missing, 0);

    for (const char* file : {Ravo::GetResultDBPath(), Ravo::GetLocalDBPath(), Ravo::GetGlobalDBPath(),
                             Ravo::GetClientDBPath(), Ravo::GetLogDBPath()}) {
        ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok") << file;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d clients x %d calls in %.1f s\n", clients, ops, seconds);
}

// A burst of connections while the server thread has not yet taken any: the
// kernel holds every one of them, and each is served once the server runs. A
// connection beyond the listen queue would hang, then be reset.
TEST_F(LoadTest, BurstOfConnectionsIsHeldUntilTheServerTakesThem) {
    const int kBurst = 100;
    auto* server = new Ravo::RavosServer(0, "127.0.0.1");  // its thread not started yet
    ASSERT_TRUE(server->IsListening());
    const int port = server->GetListeningPort();

    std::atomic<int> connected{0};
    std::atomic<bool> go{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kBurst; ++i)
        threads.emplace_back([&] {
            Ravo::RavosAdminClient rpc;
            if (!rpc.JsonTCPClient::Open("127.0.0.1", port))
                return;
            ++connected;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            try {
                int protocol = 0;
                rpc.RavosAdminClient::Call("GetProtocol", Ravo::JsonValue::Pack("[]"));
                if (rpc.Result().Unpack("i", &protocol) == 1 && protocol == 2050)
                    ++answered;
            } catch (const Ravo::RavosAdminClientException&) {
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(connected, kBurst);

    server->Start();
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(answered, connected);

    server->Terminate();
    while (!server->IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete server;
}

}  // namespace
