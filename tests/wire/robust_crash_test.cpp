// The server killed outright while clients write: after each restart every
// file is sound, every statement it answered true is there, and log.db goes on
// with its ring.
#include "tests/wire/WireFixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "server/db/JsonDBResult.h"
#include "server/client/RavosAdminClient.h"
#include "tests/support/SqlFile.h"
#include "tests/support/TempDir.h"

namespace wire {
namespace {

using Row = std::pair<int, int>;  // client, sequence number

using testsupport::RunSql;

std::string IntegrityOf(const std::string& file) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// What the writers were told was done.
struct Acks {
    std::mutex lock;
    std::set<Row> single;  // one row each, through the client database
    std::set<Row> pairs;   // two rows in one transaction, through the local database
    std::atomic<int> count{0};
};

// Writes until the connection goes; keeps what was answered true.
void Writer(int port, int client, int firstSeq, Acks& acks) {
    const bool viaClientDB = client % 2 == 0;
    try {
        Ravo::RavosAdminClient rpc;
        rpc.Open("127.0.0.1", port);
        if (!rpc.AdminLogin(kAdminPassword))
            return;
        if (viaClientDB && !rpc.ExecClientDB("ATTACH 'KorvanetRES.s3db' AS korvaR"))
            return;
        for (int seq = firstSeq;; ++seq) {
            const std::string values = std::to_string(client) + ", " + std::to_string(seq);
            bool ok = viaClientDB
                          ? rpc.ExecClientDB("INSERT INTO korvaR.testres VALUES(" + values + ", 'written')")
                          : rpc.ExecLocalDB("BEGIN; INSERT INTO pairs VALUES(" + values + ", 0); "
                                            "INSERT INTO pairs VALUES(" + values + ", 1); COMMIT");
            if (!ok)
                continue;  // not answered true: may be there or not
            std::lock_guard<std::mutex> guard(acks.lock);
            (viaClientDB ? acks.single : acks.pairs).insert({client, seq});
            ++acks.count;
        }
    } catch (const Ravo::RavosAdminClientException&) {
        // The server has gone.
    }
}

// (client, seq) of every row of a table, read through the server.
std::multiset<Row> RowsThroughServer(Ravo::RavosAdminClient& rpc, bool local) {
    std::multiset<Row> rows;
    std::unique_ptr<Ravo::DBResult> r(local ? rpc.QueryLocalDB("SELECT client, seq FROM pairs")
                                            : rpc.QueryResultDB("SELECT client, seq FROM testres"));
    for (int i = 0; r && i < r->GetRows(); ++i) {
        const char** cells = r->GetRow(i);
        rows.insert({std::atoi(cells[0]), std::atoi(cells[1])});
    }
    return rows;
}

TEST(CrashWire, KilledDuringWritesLosesNothingAnsweredAndRestartsSound) {
    korva_test::TempDir dir;
    ASSERT_TRUE(RunSql(dir.File("KorvanetRES.s3db"),
                       "CREATE TABLE testres(client INTEGER, seq INTEGER, note TEXT, PRIMARY KEY(client, seq))"));
    ASSERT_TRUE(RunSql(dir.File("KorvanetLOC.s3db"),
                       "CREATE TABLE pairs(client INTEGER, seq INTEGER, half INTEGER, PRIMARY KEY(client, seq, half))"));
    korva_test::ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    Acks acks;
    const int kWriters = 6;
    const int kRounds = 3;

    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(server.Start()) << server.Error();
        const int target = acks.count + 150 + 100 * round;
        std::vector<std::thread> writers;
        for (int c = 0; c < kWriters; ++c)
            writers.emplace_back(Writer, server.Port(), c, 100000 * (round + 1), std::ref(acks));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (acks.count < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(acks.count, target) << "round " << round;
        ASSERT_TRUE(server.Kill());
        for (std::thread& t : writers)
            t.join();

        // Restarted on the same files: everything answered true is there.
        ASSERT_TRUE(server.Start()) << server.Error();
        Ravo::RavosAdminClient rpc;
        rpc.Open("127.0.0.1", server.Port());
        ASSERT_TRUE(rpc.AdminLogin(kAdminPassword));
        for (const char* check : {"QueryClientDB", "QueryResultDB", "QueryLocalDB", "QueryGlobalDB"}) {
            ASSERT_TRUE(rpc.JsonTCPClient::Call(check, Ravo::JsonValue::Pack("[s]", "PRAGMA integrity_check")));
            ASSERT_TRUE(rpc.WaitResponse());
            Ravo::JsonDBResult r(rpc.Result());
            ASSERT_EQ(r.GetRows(), 1) << check;
            EXPECT_STREQ(r.GetRow(0)[0], "ok") << check;
        }
        std::multiset<Row> single = RowsThroughServer(rpc, false);
        std::multiset<Row> pairs = RowsThroughServer(rpc, true);
        std::lock_guard<std::mutex> guard(acks.lock);
        int missing = 0;
        for (const Row& row : acks.single)
            missing += single.count(row) != 1;
        for (const Row& row : acks.pairs)
            missing += pairs.count(row) != 2;
        EXPECT_EQ(missing, 0) << "round " << round;
        // Transactions are whole or absent, acknowledged or not.
        int halves = 0;
        for (const Row& row : pairs)
            halves += pairs.count(row) != 2;
        EXPECT_EQ(halves, 0) << "round " << round;
        ASSERT_EQ(server.Stop(), 0) << server.Stderr();
    }

    for (const char* file : {"log.db", "config.db", "client.db", "KorvanetRES.s3db", "KorvanetLOC.s3db"})
        EXPECT_EQ(IntegrityOf(dir.File(file)), "ok") << file;

    // The ring: one entry per sequence number with no gap and no overwritten
    // entry, each run going on one past where the one before it ended.
    std::vector<LogRow> rows = ReadLog(dir.File("log.db"));
    ASSERT_FALSE(rows.empty());
    int starts = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].seq, static_cast<long long>(i)) << rows[i].message;
        EXPECT_EQ(rows[i].idx, static_cast<long long>(i)) << rows[i].message;
        starts += rows[i].group == 200 && rows[i].message == "Starting service";
    }
    EXPECT_EQ(starts, 2 * kRounds);
}

}  // namespace
}  // namespace wire
