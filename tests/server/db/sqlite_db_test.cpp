/*
 * Tests SqliteDB against the real SQLite library, each inside a fresh working folder from
 * DbDirTest, which also installs a logger that keeps every line it is given. Query hands back a
 * heap-allocated DBResult, and the fixture wraps it so each test owns and frees its result. The
 * tests cover how rows and column names are read and bounded, and how a failure becomes error 1
 * plus exactly one log line at level 2, group 400. They also cover opening on first use and
 * retrying after a failed open, the StatDatabases counter, and bound-parameter calls that keep
 * values out of both the SQL text and the log.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/db/DBResult.h"
#include "server/db/SqliteDB.h"
#include "server/base/StatCounter.h"
#include "tests/server/db/db_test_util.h"

namespace {

using Ravo::DBResult;
using Ravo::SqliteDB;

class SqliteDBTest : public korva_test::DbDirTest {
protected:
    std::unique_ptr<DBResult> Query(SqliteDB& db, const std::string& sql)
    {
        // Query returns a raw pointer that the caller must delete (one test deletes it by hand);
        // wrapping it here frees each result even when an ASSERT leaves the test early.
        return std::unique_ptr<DBResult>(db.Query(sql));
    }
};

TEST_F(SqliteDBTest, LibraryFiguresForTheStartLineAndTheStatistics)
{
    EXPECT_STREQ(Ravo::SqliteVersion(), sqlite3_libversion());
    // The thread-safety figure must be at least 1, so the library in use is not a single-threaded
    // build.
    EXPECT_GE(Ravo::SqliteThreadSafe(), 1);
    SqliteDB db("m.db");
    // Creating a table forces the database open, so SQLite has memory in use when the figures are
    // read.
    ASSERT_TRUE(db.Exec("CREATE TABLE t(a)"));
    long long used = -1;
    long long highwater = -1;
    // Both outputs start at -1, so an output that SqliteMemory leaves unwritten fails the checks
    // below; the high-water mark can never be below current use.
    Ravo::SqliteMemory(&used, &highwater);
    EXPECT_GT(used, 0);
    EXPECT_GE(highwater, used);
}

TEST_F(SqliteDBTest, QueryGivesSchemaAndRowsWithNullAsEmptyText)
{
    SqliteDB db("w.db");
    // Exec takes several semicolon-separated statements in one string; the second row holds NULLs
    // to show how they come back.
    ASSERT_TRUE(db.Exec("CREATE TABLE t(id INTEGER, name TEXT, n REAL);"
                         "INSERT INTO t VALUES(1, 'a', 1.5);"
                         "INSERT INTO t VALUES(2, NULL, NULL)"));
    auto r = Query(db, "SELECT id, name, n FROM t ORDER BY id");
    ASSERT_EQ(0, r->GetError());
    ASSERT_EQ(2, r->GetRows());
    ASSERT_EQ(3, r->GetCols());
    EXPECT_STREQ("id", r->GetSchema(0));
    EXPECT_STREQ("n", r->GetSchema(2));

    // A row is an array of C strings, one per selected column in SELECT order; every cell is text,
    // so the real 1.5 reads as "1.5".
    const char** row0 = r->GetRow(0);
    ASSERT_NE(nullptr, row0);
    EXPECT_STREQ("1", row0[0]);
    EXPECT_STREQ("a", row0[1]);
    EXPECT_STREQ("1.5", row0[2]);
    const char** row1 = r->GetRow(1);
    ASSERT_NE(nullptr, row1);
    EXPECT_STREQ("2", row1[0]);
    // NULL cells read as empty strings rather than null pointers, so a caller cannot tell NULL
    // from '' here.
    EXPECT_STREQ("", row1[1]);
    EXPECT_STREQ("", row1[2]);

    // Valid row indexes run from 0 to GetRows()-1, here 0 and 1, so 2 is one past the end; column
    // names run from 0 to 2.
    for (int bad : {-1, 2, 1000})
        EXPECT_EQ(nullptr, r->GetRow(bad)) << bad;
    for (int bad : {-1, 3})
        EXPECT_EQ(nullptr, r->GetSchema(bad)) << bad;
}

TEST_F(SqliteDBTest, QueryWithoutRowsNamesNoColumns)
{
    SqliteDB db("w.db");
    // The statement has one column but yields no rows, and GetCols still reports 0, so column
    // names are only given when a row exists.
    auto r = Query(db, "SELECT 1 WHERE 0");
    EXPECT_EQ(0, r->GetError());
    EXPECT_EQ(0, r->GetRows());
    EXPECT_EQ(0, r->GetCols());
    EXPECT_EQ(nullptr, r->GetSchema(0));
    EXPECT_EQ(nullptr, r->GetRow(0));
}

TEST_F(SqliteDBTest, FailuresGiveErrorOneAndOneLogLineWithSqliteMessage)
{
    SqliteDB db("w.db");
    ASSERT_TRUE(db.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)"));
    // The table creation must log nothing, so the two lines counted below are exactly the two
    // failures.
    ASSERT_TRUE(log->Lines().empty());

    // A misspelled keyword fails, yet a result object still comes back, carrying error 1 and no
    // rows.
    auto r = Query(db, "SELEC 1");
    EXPECT_EQ(1, r->GetError());
    EXPECT_EQ(0, r->GetRows());
    EXPECT_EQ(nullptr, r->GetRow(0));

    // A constraint failure carries SQLite's code 19, yet reads as 1 too.
    EXPECT_TRUE(db.Exec("INSERT INTO t VALUES(1)"));
    EXPECT_FALSE(db.Exec("INSERT INTO t VALUES(1)"));
    // 19 is SQLITE_CONSTRAINT; Exec only returns false, and the code and message are read back
    // from the connection afterwards.
    EXPECT_EQ(19, db.GetResultCode());
    EXPECT_STREQ("UNIQUE constraint failed: t.id", db.GetErrorMessage());

    // Each failure adds one line, in call order, naming Query or Exec, the SQL as given and
    // SQLite's own message.
    const auto lines = log->Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ(400, lines[0].group);
    EXPECT_EQ("SQL Query 'SELEC 1' failed err_msg='near \"SELEC\": syntax error'", lines[0].text);
    EXPECT_EQ(2, lines[1].level);
    EXPECT_EQ(400, lines[1].group);
    EXPECT_EQ("SQL Exec 'INSERT INTO t VALUES(1)' failed err_msg='UNIQUE constraint failed: t.id'",
              lines[1].text);
}

TEST_F(SqliteDBTest, ExecRunsStatementsInOrderUpToTheFirstFailure)
{
    SqliteDB db("w.db");
    // The third statement names a missing table, so Exec stops there: the first two have already
    // taken effect and the fourth never runs, leaving only 7 in t.
    EXPECT_FALSE(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(7); INSERT INTO nope VALUES(1);"
                        "INSERT INTO t VALUES(8)"));
    auto r = Query(db, "SELECT x FROM t");
    ASSERT_EQ(1, r->GetRows());
    EXPECT_STREQ("7", r->GetRow(0)[0]);
}

TEST_F(SqliteDBTest, UnopenableFileFailsQuietlyAndIsRetried)
{
    // The folder does not exist, so every open attempt fails; each call then reports failure
    // without logging, the handle stays null and StatDatabases does not move.
    const uint32_t before = Ravo::StatGet(Ravo::StatDatabases);
    SqliteDB db("missing-folder/w.db");
    auto r = Query(db, "SELECT 1");
    EXPECT_EQ(1, r->GetError());
    EXPECT_FALSE(db.Exec("SELECT 1"));
    EXPECT_EQ(nullptr, db.GetHandle());
    EXPECT_FALSE(db.TableExists("t"));
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_EQ(before, Ravo::StatGet(Ravo::StatDatabases));

    // The next call tries again.
    std::filesystem::create_directory("missing-folder");
    // No explicit Open is needed: the next call tries to open again and succeeds now that the
    // folder exists.
    EXPECT_TRUE(db.Exec("CREATE TABLE t(x)"));
    EXPECT_TRUE(db.TableExists("t"));
}

TEST_F(SqliteDBTest, OpenDatabasesAreCountedUnlessSwitchedOff)
{
    const uint32_t before = Ravo::StatGet(Ravo::StatDatabases);
    {
        SqliteDB a("a.db");
        SqliteDB b("b.db");
        // With counting switched off, b stays out of StatDatabases even though its Exec opens it.
        b.SetCountOpen(false);
        EXPECT_TRUE(a.Open());
        EXPECT_TRUE(a.Open());  // already open: counted once
        EXPECT_TRUE(b.Exec("SELECT 1"));
        EXPECT_EQ(before + 1, Ravo::StatGet(Ravo::StatDatabases));
        // A second Close on an already closed database must not lower the counter twice.
        a.Close();
        a.Close();
        EXPECT_EQ(before, Ravo::StatGet(Ravo::StatDatabases));
        // Query reopens a closed database on demand; the returned result is deleted at once.
        delete a.Query("SELECT 1");  // opens again
        EXPECT_EQ(before + 1, Ravo::StatGet(Ravo::StatDatabases));
    }
    // Leaving the block closes a through its destructor, so the counter falls back to its starting
    // value.
    EXPECT_EQ(before, Ravo::StatGet(Ravo::StatDatabases));
}

TEST_F(SqliteDBTest, TableExistsAndLastInsertRowId)
{
    SqliteDB db("w.db");
    // Before any open there is no connection, and the call reports 0.
    EXPECT_EQ(0, db.LastInsertRowId());  // closed
    EXPECT_FALSE(db.TableExists("t"));
    ASSERT_TRUE(db.Exec("CREATE TABLE t(x); CREATE VIEW v AS SELECT 1;"
                         "INSERT INTO t VALUES('a'); INSERT INTO t VALUES('b')"));
    EXPECT_TRUE(db.TableExists("t"));
    // A view is not reported as a table.
    EXPECT_FALSE(db.TableExists("v"));
    // Rows 'a' and 'b' get rowids 1 and 2, so the last insert reads as 2.
    EXPECT_EQ(2, db.LastInsertRowId());
}

TEST_F(SqliteDBTest, BoundValuesCannotChangeTheStatement)
{
    SqliteDB db("w.db");
    ASSERT_TRUE(db.Exec("CREATE TABLE kv(k TEXT UNIQUE, v TEXT)"));
    // The value closes a quote and tries to drop the table, but bound to a ? placeholder it is
    // stored verbatim and kv survives.
    const std::string hostile = "x'); DROP TABLE kv; --";
    EXPECT_TRUE(db.ExecBound("INSERT INTO kv VALUES(?, ?)", {"k'1", hostile}));
    EXPECT_TRUE(db.ExecBound("INSERT INTO kv VALUES(?, ?)", {"k2", ""}));
    EXPECT_TRUE(db.TableExists("kv"));

    std::string cell = "unchanged";
    // QueryCellBound returns the row count (1, 0 and 2 below) and writes the first row's first
    // column into cell; with no rows, cell is left as it was.
    EXPECT_EQ(1, db.QueryCellBound("SELECT v FROM kv WHERE k=?", {"k'1"}, cell));
    EXPECT_EQ(hostile, cell);
    cell = "unchanged";
    EXPECT_EQ(0, db.QueryCellBound("SELECT v FROM kv WHERE k=?", {"' OR '1'='1"}, cell));
    EXPECT_EQ("unchanged", cell);
    // Ordered by k, "k'1" comes before "k2" because the quote sorts below the digit 2, so cell
    // gets the hostile value.
    EXPECT_EQ(2, db.QueryCellBound("SELECT v FROM kv ORDER BY k", {}, cell));
    EXPECT_EQ(hostile, cell);  // the first row's
    // A NULL cell arrives as an empty string, as it does with Query.
    EXPECT_EQ(1, db.QueryCellBound("SELECT NULL", {}, cell));
    EXPECT_EQ("", cell);
}

TEST_F(SqliteDBTest, BoundFailuresLogTheSqlButNeverTheValues)
{
    SqliteDB db("w.db");
    ASSERT_TRUE(db.Exec("CREATE TABLE kv(k TEXT UNIQUE, v TEXT)"));
    EXPECT_TRUE(db.ExecBound("INSERT INTO kv VALUES(?, ?)", {"k", "secret-1"}));
    // The repeated key breaks the UNIQUE constraint on k, so this insert fails and logs.
    EXPECT_FALSE(db.ExecBound("INSERT INTO kv VALUES(?, ?)", {"k", "secret-2"}));
    std::string cell;
    // A statement that cannot be prepared gives -1 rather than a row count.
    EXPECT_EQ(-1, db.QueryCellBound("SELECT v FROM nope WHERE k=?", {"secret-3"}, cell));

    // Both lines show the SQL with its ? placeholders; none of the bound values appears.
    const auto lines = log->Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("SQL Exec 'INSERT INTO kv VALUES(?, ?)' failed err_msg='UNIQUE constraint failed: kv.k'",
              lines[0].text);
    EXPECT_EQ("SQL Query 'SELECT v FROM nope WHERE k=?' failed err_msg='no such table: nope'",
              lines[1].text);
    for (const auto& line : lines)
        EXPECT_EQ(std::string::npos, line.text.find("secret")) << line.text;
}

}  // namespace
