// log.db is written beside the clients, never in their way: a reader that
// holds the file keeps no client waiting, and the rows are written once it
// lets go.
#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

using LoggerWire = WireTest;

TEST_F(LoggerWire, ReaderHoldingLogDbStallsNoClientAndLosesNoRow) {
    // An inspector's read transaction: no commit can land while it lasts.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(server->DataFile("log.db").c_str(), &reader), SQLITE_OK);
    sqlite3_busy_timeout(reader, 30000);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM logs;", nullptr, nullptr, nullptr), SQLITE_OK);

    const int kClients = 30;
    for (int i = 0; i < kClients; ++i) {
        korva_test::RawClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_EQ(client.Call(Request("GetVersion", "[ ]", i), 30000), Result("[ \"Korva\", 1, 0, 0 ]", i)) << i;
    }
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);

    ASSERT_EQ(server->Stop(), 0) << server->Stderr();
    const std::vector<LogRow> rows = ReadLog(server->DataFile("log.db"));
    size_t opened = 0, closed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].seq, static_cast<long long>(i));
        opened += rows[i].message == "New client connection from '127.0.0.1'";
        closed += rows[i].message == "Closing client connection";
    }
    // Every client's two rows, and the start probe's.
    EXPECT_GE(opened, static_cast<size_t>(kClients));
    EXPECT_EQ(opened, closed);
    EXPECT_EQ(CountLogRows(server->DataFile("log.db"), "Service started"), 1u);
}

}  // namespace
}  // namespace wire
