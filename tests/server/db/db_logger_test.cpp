/*
 * Tests a logger that stores formatted lines as rows of a SQLite table named logs in log.db. The
 * rows form a ring of positions 0 through 50000 under a sequence number that keeps rising. Each
 * test seeds log.db through raw SQLite calls when needed, writes through the logger inside a scope
 * so that every queued row is written once the logger is gone, and then reads the rows back in
 * sequence order. The cases cover the table's exact statement, message text and cutting, the wrap,
 * resuming from an existing table, an unopenable file, many threads, and a write lock held by
 * another connection.
 */
#include "server/db/DBLogger.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdarg>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "server/base/UnixTime.h"
#include "tests/server/db/db_test_util.h"

namespace {

using Ravo::DBLogger;

// One stored row, with its fields in the column order of the SELECT in Rows.
struct Row {
    long long idx, seq, timestamp, level, group;
    std::string message;
};

// Runs the test in a fresh folder: log.db is named relative to the working directory.
class DBLoggerTest : public korva_test::WorkDirTest {
protected:
    // Uses a connection of its own on every call, so seeded rows are committed and on disk before
    // a logger opens the file. A failing statement is reported with SQLite's message, but the test
    // goes on.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open("log.db", &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Opens the file read-only, so it never creates log.db, and gives an empty vector when the
    // file cannot be opened. The handle is closed even after a failed open, because SQLite may
    // still allocate one. Rows come in seq order rather than idx order, so after a wrap the oldest
    // row is still first. A NULL message reads as "".
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2("log.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT idx, seq, timestamp, log_level, log_group, message FROM logs "
                               "ORDER BY seq",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 5);
                rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 3),
                                sqlite3_column_int64(stmt, 4),
                                text ? reinterpret_cast<const char*>(text) : ""});
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }

    // Turns the variadic arguments into the va_list that Log takes, and ends the list once Log has
    // returned.
    static void Write(DBLogger& logger, int level, int group, const char* format, ...) {
        va_list args;
        va_start(args, format);
        logger.Log(level, group, format, args);
        va_end(args);
    }
};

TEST_F(DBLoggerTest, FreshFileGetsTableAndFirstRowAtZero) {
    // The clock is read before and after the logger's scope, so each stored timestamp must fall
    // between the two readings.
    Ravo::UnixTime before = Ravo::GetUnixTime();
    {
        DBLogger logger;
        Write(logger, 1, 200, "Starting %s", "service");
        Write(logger, 4, 100, "%d", 42);
    }
    Ravo::UnixTime after = Ravo::GetUnixTime();

    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].idx, 0);
    EXPECT_EQ(rows[0].seq, 0);
    EXPECT_EQ(rows[0].level, 1);
    EXPECT_EQ(rows[0].group, 200);
    EXPECT_EQ(rows[0].message, "Starting service");
    EXPECT_GE(rows[0].timestamp, before);
    EXPECT_LE(rows[0].timestamp, after);
    EXPECT_EQ(rows[1].idx, 1);
    EXPECT_EQ(rows[1].seq, 1);
    EXPECT_EQ(rows[1].message, "42");

    // The table is made by the exact statement other tools may rely on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("log.db", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='logs'", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The table's statement is compared character for character, including the padding between
    // column names and types.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                 "CREATE TABLE logs (idx         INTEGER UNIQUE, seq         INTEGER, timestamp   "
                 "INTEGER, log_level   INTEGER, log_group   INTEGER, message     TEXT)");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(DBLoggerTest, MessagesAreStoredVerbatimAndLongOnesCut) {
    // Quotes and SQL inside the text must come back unchanged, which shows the text is bound as a
    // value and not spliced into the statement.
    const std::string quoted = "SQL Exec 'UPDATE t SET a=\"x\"' failed\"); DROP TABLE logs; --";
    const std::string longText(600, 'm');
    {
        DBLogger logger;
        Write(logger, 2, 400, "%s", quoted.c_str());
        Write(logger, 2, 400, "%s", longText.c_str());
        Write(logger, 1, 300, "after");
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].message, quoted);
    // The 600-character message is kept as its first 511 characters. The next row still takes
    // index 2, so cutting a message never skips a position.
    EXPECT_EQ(rows[1].message, std::string(511, 'm'));
    EXPECT_EQ(rows[1].idx, 1);
    EXPECT_EQ(rows[2].idx, 2);
    EXPECT_EQ(rows[2].message, "after");
}

TEST_F(DBLoggerTest, RingWrapsAfterIndex50000AndReplacesOldestRow) {
    // With the highest seq at 49999, the logger goes on at 50000, the last position. Right after
    // that row the next index is 0. Writing at 0 replaces "first", because idx is UNIQUE, which
    // leaves three rows: 49999, 50000 and the wrapped row with seq 50001.
    Sql("CREATE TABLE logs (idx INTEGER UNIQUE, seq INTEGER, timestamp INTEGER, log_level INTEGER, "
        "log_group INTEGER, message TEXT);"
        "INSERT INTO logs VALUES(0, 0, 100, 1, 1, 'first');"
        "INSERT INTO logs VALUES(49999, 49999, 100, 1, 1, 'before last');");
    {
        DBLogger logger;
        EXPECT_EQ(logger.GetNextIndex(), 50000u);
        Write(logger, 1, 1, "at 50000");
        EXPECT_EQ(logger.GetNextIndex(), 0u);
        Write(logger, 1, 1, "wrapped");
        EXPECT_EQ(logger.GetNextIndex(), 1u);
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);  // "first" was replaced
    EXPECT_EQ(rows[1].idx, 50000);
    EXPECT_EQ(rows[1].seq, 50000);
    EXPECT_EQ(rows[2].idx, 0);
    EXPECT_EQ(rows[2].seq, 50001);
    EXPECT_EQ(rows[2].message, "wrapped");
}

TEST_F(DBLoggerTest, WritesIndex49999Then50000ThenWrapsToZero) {
    // Starting after seq 49998, the logger writes 49999, then 50000, then 0. Position 0 replaces
    // "first", so the rows are "old" plus the three new ones.
    Sql("CREATE TABLE logs (idx INTEGER UNIQUE, seq INTEGER, timestamp INTEGER, log_level INTEGER, "
        "log_group INTEGER, message TEXT);"
        "INSERT INTO logs VALUES(0, 0, 100, 1, 1, 'first');"
        "INSERT INTO logs VALUES(49998, 49998, 100, 1, 1, 'old');");
    {
        DBLogger logger;
        Write(logger, 1, 1, "at 49999");
        Write(logger, 1, 1, "at 50000");
        Write(logger, 1, 1, "at 0");
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].idx, 49999);
    EXPECT_EQ(rows[2].idx, 50000);
    EXPECT_EQ(rows[2].message, "at 50000");
    EXPECT_EQ(rows[3].idx, 0);
    EXPECT_EQ(rows[3].message, "at 0");
}

// A seeded table together with the index and sequence that a new logger is expected to take from
// it.
struct RestartCase {
    const char* name;
    const char* rows;  // INSERT statements, or "" for an empty table
    uint32_t nextIndex;
    uint32_t nextSequence;
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class DBLoggerRestart : public DBLoggerTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(DBLoggerRestart, GoesOnAfterTheRowWithTheHighestSequence) {
    Sql(std::string("CREATE TABLE logs (idx INTEGER UNIQUE, seq INTEGER, timestamp INTEGER, "
                    "log_level INTEGER, log_group INTEGER, message TEXT);") +
        GetParam().rows);
    DBLogger logger;
    EXPECT_EQ(logger.GetNextIndex(), GetParam().nextIndex);
    EXPECT_EQ(logger.GetNextSequence(), GetParam().nextSequence);
}

// Each case expects the position after the row with the highest seq, and that seq plus 1. Plain:
// seq 90017 at idx 17 gives 18 and 90018, so seq is not bound to the ring. AfterLastPosition: idx
// 50000 wraps to 0. WrappedWithinOneSecond: seq 50001 at idx 0 beats idx 50000, giving 1 and
// 50002. ClockWentBack: seq 4 wins despite its older timestamp, giving 5 and 5.
const RestartCase kRestartCases[] = {
    {"EmptyTable", "", 0, 0},
    {"Plain", "INSERT INTO logs VALUES(16, 90016, 500, 1, 1, 'a');"
              "INSERT INTO logs VALUES(17, 90017, 500, 1, 1, 'b');",
     18, 90018},
    {"AfterLastPosition", "INSERT INTO logs VALUES(50000, 50000, 500, 1, 1, 'a');", 0, 50001},
    // After a wrap both rows share one second; the newer one is at index 0.
    {"WrappedWithinOneSecond", "INSERT INTO logs VALUES(0, 50001, 700, 1, 1, 'new');"
                               "INSERT INTO logs VALUES(50000, 50000, 700, 1, 1, 'old');",
     1, 50002},
    // The clock went back: the newest row has the older timestamp.
    {"ClockWentBack", "INSERT INTO logs VALUES(3, 3, 2000, 1, 1, 'older');"
                      "INSERT INTO logs VALUES(4, 4, 1000, 1, 1, 'newer');",
     5, 5},
};

// Uses each case's name as its test name.
INSTANTIATE_TEST_SUITE_P(Cases, DBLoggerRestart, ::testing::ValuesIn(kRestartCases),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

TEST_F(DBLoggerTest, RestartKeepsTheRingGoing) {
    {
        DBLogger logger;
        Write(logger, 1, 200, "one");
        Write(logger, 1, 200, "two");
    }
    {
        // The second logger reads the table the first one left and continues at index and seq 2.
        DBLogger logger;
        Write(logger, 1, 200, "three");
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].idx, 2);
    EXPECT_EQ(rows[2].seq, 2);
    EXPECT_EQ(rows[2].message, "three");
}

TEST_F(DBLoggerTest, UnopenableFileDropsLinesWithoutFailing) {
    // A folder named log.db makes the open fail. The write is dropped, and neither counter moves
    // off 0.
    std::filesystem::create_directory("log.db");  // a folder where the file should be
    DBLogger logger;
    Write(logger, 1, 200, "lost");
    EXPECT_EQ(logger.GetNextIndex(), 0u);
    EXPECT_EQ(logger.GetNextSequence(), 0u);
}

// Rows queued from many threads at once are all written by the time the
// logger goes, each with its own place in the ring, in the order queued.
TEST_F(DBLoggerTest, RowsFromManyThreadsAreAllWrittenBeforeTheLoggerGoes) {
    // 8 threads of 600 rows give 4800 rows, well under the 50001 positions, so no wrap happens and
    // idx equals seq for every row.
    const int kThreads = 8, kRows = 600;
    {
        DBLogger logger;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kRows; ++i)
                    Write(logger, 1, 300, "%d %d", t, i);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kRows));
    // Holds the next row number expected from each thread, so each thread's rows must appear in
    // the order that thread queued them.
    std::vector<int> next(kThreads, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].seq, static_cast<long long>(i));
        EXPECT_EQ(rows[i].idx, static_cast<long long>(i));
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(rows[i].message.c_str(), "%d %d", &t, &n), 2);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(n, next[t]++);
    }
}

// Another program writing to log.db holds the rows back, never the callers,
// and none is lost once it lets go.
TEST_F(DBLoggerTest, AWriterElsewhereHoldsRowsBackWithoutLosingThem) {
    {
        DBLogger logger;
        Write(logger, 1, 200, "before");
        // Flush makes "before" reach the file before the other connection takes its lock.
        logger.Flush();
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open("log.db", &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock on log.db, so the logger cannot write. Each Write
        // must still return, or the loop would never reach the COMMIT below.
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 100; ++i)
            Write(logger, 1, 200, "held %d", i);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // The sequence counts rows queued rather than rows written: 1 + 100 rows queued makes the
        // next one 101.
        EXPECT_EQ(logger.GetNextSequence(), 101u);
    }
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows[100].message, "held 99");
}

}  // namespace
