#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Mutex.h"

namespace {

// What a run of a text hands out: every callback call, the code and message.
struct Outcome {
    int rc = 0;
    std::string message;
    std::vector<std::string> calls;

    bool operator==(const Outcome& o) const { return rc == o.rc && message == o.message && calls == o.calls; }
    bool operator!=(const Outcome& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Outcome& r)
{
    out << "rc=" << r.rc << " message='" << r.message << "'";
    for (const std::string& c : r.calls)
        out << " [" << c << "]";
    return out;
}

struct Record {
    Outcome* run;
    int stopAfter;
};

int Take(void* self, int count, char** values, char** names)
{
    Record& r = *static_cast<Record*>(self);
    std::string call;
    for (int i = 0; i < count; ++i)
        call += std::string(names[i]) + "=" + (values ? (values[i] ? values[i] : "NULL") : "-") + ";";
    r.run->calls.push_back(call);
    return static_cast<int>(r.run->calls.size()) == r.stopAfter;
}

class LockedStatementsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 'x'), (2, NULL);"
                                          "CREATE TABLE u(x UNIQUE); INSERT INTO u VALUES(1)",
                                          nullptr, nullptr, nullptr));
    }
    void TearDown() override
    {
        gate.Forget();
        EXPECT_EQ(SQLITE_OK, sqlite3_close(db));
    }

    Outcome Exec(const char* sql, Ravo::StatementGate* with, bool callback = true, int stopAfter = 0)
    {
        Outcome run;
        Record record{&run, stopAfter};
        char* message = nullptr;
        run.rc = Ravo::LockedExec(db, sql, callback ? &Take : nullptr, &record, &message, with);
        run.message = message ? message : "(none)";
        sqlite3_free(message);
        return run;
    }

    Outcome Table(const char* sql, Ravo::StatementGate* with)
    {
        Outcome run;
        char** table = nullptr;
        int rows = -1, columns = -1;
        char* message = nullptr;
        run.rc = Ravo::LockedGetTable(db, sql, &table, &rows, &columns, &message, with);
        run.message = message ? message : "(none)";
        sqlite3_free(message);
        std::string cells = std::to_string(rows) + "x" + std::to_string(columns) + ":";
        for (int i = 0; table && i < (rows + 1) * columns; ++i)
            cells += std::string(table[i] ? table[i] : "NULL") + ";";
        run.calls.push_back(cells);
        sqlite3_free_table(table);
        return run;
    }

    sqlite3* db = nullptr;
    Platform::SharedLock lock;
    Ravo::StatementGate gate{lock};
};

// Outcome statement by statement under the lock, a text gives what SQLite's own
// calls give: rows, column names, NULLs, failures part-way, refused rows.
TEST_F(LockedStatementsTest, SameAsSqliteExecAndGetTable)
{
    const char* const texts[] = {
        "SELECT * FROM t ORDER BY a",
        "SELECT a FROM t WHERE a > 5",
        "  -- only a comment\n /* and another */ ",
        "",
        "SELECT 1 AS one; SELECT 2 AS two, 3 AS three",
        "SELECT 1; SELEC 2; SELECT 3",
        "INSERT INTO t VALUES(3, 'y'); SELECT count(*) FROM t",
        "SELECT * FROM missing",
        "SELECT 1;;  SELECT 2 ; ",
        "PRAGMA empty_result_callbacks = 1; SELECT a FROM t WHERE a > 5; SELECT a, b FROM t WHERE 0",
        "PRAGMA empty_result_callbacks = 0; SELECT a FROM t WHERE a > 5",
        "INSERT INTO u VALUES(1)",
        "SELECT a FROM t WHERE a > 5",
    };
    for (const char* sql : texts) {
        SCOPED_TRACE(sql);
        sqlite3_exec(db, "SAVEPOINT s", nullptr, nullptr, nullptr);
        const Outcome own = Exec(sql, nullptr);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        const Outcome locked = Exec(sql, &gate);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        EXPECT_EQ(own, locked);
        EXPECT_EQ(Exec(sql, nullptr, false), Exec(sql, &gate, false));
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        const Outcome ownTable = Table(sql, nullptr);
        sqlite3_exec(db, "ROLLBACK TO s", nullptr, nullptr, nullptr);
        EXPECT_EQ(ownTable, Table(sql, &gate));
        sqlite3_exec(db, "ROLLBACK TO s; RELEASE s; PRAGMA empty_result_callbacks = 0", nullptr, nullptr, nullptr);
        EXPECT_EQ(0, lock.Waiting());
    }
    // A callback that refuses a row ends the text; a table of two widths fails.
    EXPECT_EQ(Exec("SELECT a FROM t; SELECT 9", nullptr, true, 1), Exec("SELECT a FROM t; SELECT 9", &gate, true, 1));
    EXPECT_EQ(Table("SELECT 1; SELECT 1, 2", nullptr), Table("SELECT 1; SELECT 1, 2", &gate));
}

// A text run again takes its kept statement, which follows the schema and
// the settings that shape its answer.
TEST_F(LockedStatementsTest, KeptStatementsFollowTheSchemaAndSettings)
{
    const char* sql = "SELECT * FROM t ORDER BY a";
    const Outcome before = Exec(sql, &gate);
    EXPECT_EQ(before, Exec(sql, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE t ADD COLUMN c DEFAULT 7", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(sql, nullptr), Exec(sql, &gate));
    EXPECT_NE(before, Exec(sql, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA case_sensitive_like = 1", nullptr, nullptr, nullptr));
    const char* like = "SELECT count(*) FROM t WHERE b LIKE 'X'";
    EXPECT_EQ(Exec(like, nullptr), Exec(like, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA case_sensitive_like = 0", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(like, nullptr), Exec(like, &gate));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE t", nullptr, nullptr, nullptr));
    EXPECT_EQ(Exec(sql, nullptr), Exec(sql, &gate));
}

TEST(NeedsExclusiveLock, WritesAndTransactionControlRunAlone)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(x); CREATE TABLE endings(x)", nullptr, nullptr, nullptr));
    const struct {
        const char* sql;
        bool exclusive;
    } cases[] = {
        {"SELECT * FROM t", false},
        {"select * from endings", false},
        {"WITH c AS (SELECT 1) SELECT * FROM c", false},
        {"PRAGMA user_version", false},
        {"EXPLAIN INSERT INTO t VALUES(1)", false},
        {"INSERT INTO t VALUES(1)", true},
        {"WITH c AS (SELECT 1) INSERT INTO t SELECT * FROM c", true},
        {"DELETE FROM t", true},
        {"CREATE TABLE u(x)", true},
        {"PRAGMA user_version = 3", true},
        {"BEGIN", true},
        {"begin immediate", true},
        {"  /* why */ -- note\n COMMIT", true},
        {"END", true},
        {"ROLLBACK", true},
        {"SAVEPOINT a", true},
        {"RELEASE a", true},
    };
    for (const auto& c : cases) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, c.sql, -1, &statement, nullptr)) << c.sql;
        EXPECT_EQ(c.exclusive, Ravo::NeedsExclusiveLock(statement)) << c.sql;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

}  // namespace
