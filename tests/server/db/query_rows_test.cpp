// The direct writer of query results against the reference: the result set of
// sqlite3_get_table written through a json-c tree. Both must give the same
// bytes, result codes and messages for every query.
#include "server/db/QueryRows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/db/JsonDBResult.h"
#include "server/db/SqliteDB.h"

namespace {

using Ravo::DBResult;
using Ravo::JsonDBResult;
using Ravo::QueryRows;
using Ravo::SqliteDB;

// One side's answer to a query: whether it succeeded, the JSON text it wrote and the database's
// last error message, compared field by field between the two writers.
struct Outcome {
    bool ok;
    std::string text;
    std::string message;
};

// A fresh database per path, as statements may change it.
Outcome Reference(const std::string& setup, const std::string& sql)
{
    SqliteDB db(":memory:");
    db.SetLogErrors(false);
    EXPECT_TRUE(db.Open());
    EXPECT_TRUE(setup.empty() || db.Exec(setup)) << setup;
    DBResult* result = db.Query(sql);
    // Success means an error code of zero; the JSON is built from the result whatever its code,
    // and a null message becomes an empty string so both sides compare as plain strings.
    Outcome out{result->GetError() == 0, JsonDBResult(result).json.ToString(),
                db.GetErrorMessage() ? db.GetErrorMessage() : ""};
    // The result from Query is deleted only after both its text and the message have been taken.
    delete result;
    return out;
}

Outcome Direct(const std::string& setup, const std::string& sql)
{
    SqliteDB db(":memory:");
    db.SetLogErrors(false);
    EXPECT_TRUE(db.Open());
    EXPECT_TRUE(setup.empty() || db.Exec(setup)) << setup;
    QueryRows rows;
    Outcome out{db.QueryInto(sql, rows), "", ""};
    // On failure the text is the fixed error form with code 1, which must equal what the reference
    // writes for a failed result.
    if (out.ok)
        rows.WriteJson(out.text);
    else
        QueryRows::WriteFailure(out.text, 1);
    // The message is read after writing, so it is the last error the database recorded for this
    // query.
    out.message = db.GetErrorMessage() ? db.GetErrorMessage() : "";
    return out;
}

// Two uppercase hex digits for a byte, which must lie in 0..255 so both indexes stay within the
// sixteen digits; for example, 200 gives 200 >> 4 = 12 and 200 & 15 = 8, so "C8".
std::string Hex(int byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 15]};
}

// Every byte value 1..255 alone, inside text, and a NUL that cuts a cell.
std::string EveryByteSetup()
{
    // Each row holds its byte n and a blob 'A', byte, 'B'; byte 10 adds "(10, x'410A42')", and the
    // first row has no leading comma.
    std::string sql = "CREATE TABLE b(n, v); INSERT INTO b VALUES ";
    for (int byte = 1; byte < 256; ++byte)
        sql += (byte > 1 ? "," : "") + std::string("(") + std::to_string(byte) + ", x'41" + Hex(byte) + "42')";
    return sql + ", (0, x'41004200'), (256, x'');";
}

// Columns named with a slash to exercise name escaping; Wide(2) gives SELECT 0 AS "c/0", 1 AS
// "c/1".
std::string Wide(int columns)
{
    std::string sql = "SELECT ";
    for (int c = 0; c < columns; ++c)
        sql += (c ? ", " : "") + std::to_string(c) + " AS \"c/" + std::to_string(c) + "\"";
    return sql;
}

// Setup runs on a fresh database before the SQL, and the name labels failures through
// SCOPED_TRACE.
struct Case {
    const char* name;
    std::string setup;
    std::string sql;
};

const std::vector<Case>& Corpus()
{
    // Built once and kept. Order matters because a later test reads index 13 as the Tall case, so
    // inserting a case earlier breaks it.
    static const std::vector<Case> cases = {
        {"EveryByteAsText", EveryByteSetup(), "SELECT n, CAST(v AS TEXT) FROM b ORDER BY n"},
        {"EveryByteAsBlob", EveryByteSetup(), "SELECT v, length(v) FROM b ORDER BY n"},
        {"EveryByteAsOneCell", EveryByteSetup(), "SELECT group_concat(CAST(v AS TEXT), '') FROM b"},
        {"EscapesInNames", "", "SELECT 1 AS \"a/b\\\"c\", 2 AS \"\t\n\r\b\f\x01\x7f\", 3 AS 'č ž'"},
        {"EmptyResult", "", "SELECT 1 WHERE 0"},
        {"EmptyTable", "CREATE TABLE e(a, b);", "SELECT * FROM e"},
        {"NoStatement", "", ""},
        {"OnlyAComment", "", "-- nothing"},
        {"StatementWithoutRows", "CREATE TABLE e(a);", "INSERT INTO e VALUES (1)"},
        {"Nulls", "", "SELECT NULL, 1, NULL AS n UNION ALL SELECT 'x', NULL, ''"},
        {"Numbers", "",
         "SELECT 0, -2, 3.5, 1e300, -1e-300, 0.1, 9223372036854775807, -9223372036854775808, 1.0/3, 2.0, 1e15, 1e16"},
        {"Unicode", "", "SELECT 'čšž ČŠŽ €', '\xf0\x9f\x9a\x97'"},
        {"Wide", "", Wide(700)},
        {"Tall", "",
         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 20000) "
         "SELECT x, printf('%08d/\"%s\"', x, x), x * 0.5, NULL FROM n"},
        {"ManyStatementsOneWidth", "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y');",
         "SELECT * FROM t; INSERT INTO t VALUES (3, 'z'); SELECT a + 10, b FROM t; SELECT 1, 2 WHERE 0"},
        {"LaterStatementOfOtherWidth", "", "SELECT 1, 2; SELECT 3"},
        {"OtherWidthAfterAnEmptyOne", "", "SELECT 1 WHERE 0; SELECT 2, 3"},
        {"EmptyResultCallbacks", "PRAGMA empty_result_callbacks = 1;", "SELECT 1, 2 WHERE 0"},
        {"EmptyResultCallbacksThenRows", "PRAGMA empty_result_callbacks = 1; CREATE TABLE z(a, b, c);",
         "SELECT * FROM z; SELECT 1 AS p, 2 AS q UNION ALL SELECT 3, 4 UNION ALL SELECT 5, 6"},
        {"EmptyResultCallbacksOnWrites", "PRAGMA empty_result_callbacks = 1; CREATE TABLE z(a);",
         "INSERT INTO z VALUES (1); SELECT a, a FROM z; SELECT 7, 8"},
        {"NoSuchTable", "", "SELECT * FROM nosuch"},
        {"SyntaxError", "", "SELEKT 1"},
        {"FailureAfterRows", "", "SELECT 1; SELECT * FROM nosuch"},
        {"FailureInAStep", "", "SELECT abs(-9223372036854775808)"},
        {"TrailingGarbage", "", "SELECT 1; garbage"},
        // Around the length whose worst-case escaping passes 16 KiB, escaped
        // and plain, between short cells.
        {"LongCells", "",
         "WITH n(x) AS (VALUES (2728), (2729), (2730), (2731), (5000), (70000)) "
         "SELECT x, replace(printf('%.*c', x, 'a'), 'aa', 'a\"'), printf('%.*c', x, '/'), printf('%.*c', x, 'b') "
         "FROM n"},
    };
    return cases;
}

TEST(QueryRows, WritesTheReferenceBytesForEveryCase)
{
    // Each side opens its own database, so statements that change tables in one run cannot reach
    // the other.
    for (const Case& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const Outcome reference = Reference(c.setup, c.sql);
        const Outcome direct = Direct(c.setup, c.sql);
        EXPECT_EQ(reference.ok, direct.ok);
        EXPECT_EQ(reference.text, direct.text);
        EXPECT_EQ(reference.message, direct.message);
    }
}

TEST(QueryRows, CorpusCoversWhatItClaims)
{
    // Guards the corpus itself: the cases reach the shapes they are named after.
    EXPECT_EQ(Direct("", "SELECT 1, 2; SELECT 3").text, "{ \"error\": 1 }");
    // With empty result callbacks on, an empty select still reports its width, with a null name
    // for each column.
    EXPECT_EQ(Direct("PRAGMA empty_result_callbacks = 1;", "SELECT 1, 2 WHERE 0").text,
              "{ \"nrows\": 0, \"ncols\": 2, \"data\": [ ], \"schema\": [ null, null ] }");
    EXPECT_EQ(Direct("", "SELECT NULL AS \"a/b\", '\x01\"'").text,
              "{ \"nrows\": 1, \"ncols\": 2, \"data\": [ \"\", \"\\u0001\\\"\" ], "
              "\"schema\": [ \"a\\/b\", \"'\\u0001\\\"'\" ] }");
    // Index 13 is Tall; its 20000 rows of 4 columns show the recursion limit is reached.
    const Outcome tall = Direct("", Corpus()[13].sql);
    EXPECT_NE(tall.text.find("\"nrows\": 20000, \"ncols\": 4"), std::string::npos);
}

// Every answer fits a limit of exactly its own size and not one byte less;
// a refused answer leaves what the text held before.
TEST(QueryRows, AnswerLimitIsExact)
{
    for (const Case& c : Corpus()) {
        SCOPED_TRACE(c.name);
        const Outcome direct = Direct(c.setup, c.sql);
        // Failed queries have no rows to write, so they are skipped.
        if (!direct.ok)
            continue;
        SqliteDB db(":memory:");
        db.SetLogErrors(false);
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(c.setup.empty() || db.Exec(c.setup));
        QueryRows rows;
        ASSERT_TRUE(db.QueryInto(c.sql, rows));
        std::string fits = "{ \"result\": ";
        // WriteJson appends after the existing prefix, and the limit counts only the appended
        // bytes, so the answer's own size is exactly enough.
        EXPECT_TRUE(rows.WriteJson(fits, direct.text.size()));
        EXPECT_EQ(fits, "{ \"result\": " + direct.text);
        std::string over = "{ \"result\": ";
        // One byte short is refused, and the prefix is left exactly as it was.
        EXPECT_FALSE(rows.WriteJson(over, direct.text.size() - 1));
        EXPECT_EQ(over, "{ \"result\": ");
    }
}

// Cells whose bytes alone pass the limit end the query before they are kept.
TEST(QueryRows, CellsPastTheLimitEndTheQuery)
{
    // The limit is shared by every QueryRows. The destructor restores the default even when an
    // ASSERT returns early, so later tests see the usual limit.
    struct Restore {
        ~Restore() { QueryRows::SetAnswerLimit(QueryRows::DefaultAnswerLimit); }
    } restore;
    QueryRows::SetAnswerLimit(1000);
    SqliteDB db(":memory:");
    db.SetLogErrors(false);
    ASSERT_TRUE(db.Open());
    QueryRows rows;
    // A single 1001-byte cell passes 1000 alone; the query fails with SQLITE_TOOBIG and keeps no
    // rows.
    EXPECT_FALSE(db.QueryInto("SELECT printf('%.*c', 1001, 'x')", rows));
    EXPECT_EQ(db.GetResultCode(), SQLITE_TOOBIG);
    EXPECT_STREQ(db.GetErrorMessage(), "answer larger than the limit of 1000 bytes");
    EXPECT_EQ(rows.Rows(), 0);
    // Three hundred short rows are also refused, so the limit is not only per cell.
    EXPECT_FALSE(db.QueryInto("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 300) "
                              "SELECT x FROM n", rows));
    EXPECT_EQ(db.GetResultCode(), SQLITE_TOOBIG);
    // Within the limit all is as before.
    EXPECT_TRUE(db.QueryInto("SELECT printf('%.*c', 900, 'x')", rows));
    std::string text;
    // The 900-byte cell fits within 1000, but not within 900 once quotes and the JSON frame are
    // added.
    EXPECT_TRUE(rows.WriteJson(text, 1000));
    EXPECT_FALSE(rows.WriteJson(text, 900));
}

}  // namespace
