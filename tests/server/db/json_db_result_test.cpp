/*
 * Tests JsonDBResult in both directions. Built from another DBResult, it writes a JSON object with
 * nrows, ncols, a flat row-major data array and schema, or an object holding only an error. Built
 * from a parsed JsonValue, it reads such an object back as a DBResult. OverTheWire chains the two
 * ends, so a test can compare the text as well as the cells on each side. FixedResult supplies
 * hand-made cells with nulls and short arrays, and the reader cases feed malformed and oversized
 * counts.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"
#include "server/db/SqliteDB.h"
#include "server/base/StatCounter.h"
#include "tests/server/db/db_test_util.h"

namespace {

using Ravo::DBResult;
using Ravo::JsonDBResult;
using Ravo::JsonValue;

// A result set of fixed cells: the cells null where the pointer is null.
class FixedResult : public DBResult {
public:
    FixedResult(int rows, int cols, std::vector<const char*> cells, std::vector<const char*> names)
        : rows(rows), cols(cols), cells(std::move(cells)), names(std::move(names))
    {
    }
    int GetRows() override { return rows; }
    int GetCols() override { return cols; }
    const char** GetRow(int row) override
    {
        // Gives null for a row outside the counts, or when the vector is too short for the row.
        // With 3 rows, 2 columns and 4 cells, row 2 needs 6 cells and so has none.
        if (row < 0 || row >= rows || static_cast<size_t>((row + 1) * cols) > cells.size())
            return nullptr;
        return cells.data() + row * cols;
    }
    const char* GetSchema(int col) override { return col < static_cast<int>(names.size()) ? names[col] : nullptr; }
    int GetError() override { return 0; }

private:
    int rows, cols;
    std::vector<const char*> cells, names;
};

// Flattens one row into strings, writing "<no row>" for a missing row and "<null>" for a null
// cell, so that a missing row, a null cell and an empty string all compare as different values.
std::vector<std::string> RowOf(DBResult& r, int row)
{
    std::vector<std::string> out;
    const char** cells = r.GetRow(row);
    if (!cells)
        return {"<no row>"};
    for (int c = 0; c < r.GetCols(); ++c)
        out.push_back(cells[c] ? cells[c] : "<null>");
    return out;
}

// Writes a result set out as text and reads it back, as the two ends of a
// connection do.
std::unique_ptr<JsonDBResult> OverTheWire(DBResult& source, std::string* text)
{
    // The writer builds its JSON when constructed and keeps it in its json member.
    JsonDBResult writer(&source);
    *text = writer.json.ToString();
    const JsonValue parsed = JsonValue::Parse(*text);
    EXPECT_TRUE(parsed.IsValid()) << *text;
    return std::make_unique<JsonDBResult>(parsed);
}

class JsonDBResultTest : public korva_test::DbDirTest {
protected:
    std::unique_ptr<DBResult> Query(const std::string& sql) { return std::unique_ptr<DBResult>(db.Query(sql)); }
    Ravo::SqliteDB db{"w.db"};
};

TEST_F(JsonDBResultTest, QueryResultTravelsAsTheFlatObjectAndReadsBackTheSame)
{
    ASSERT_TRUE(db.Exec("CREATE TABLE t(ID INTEGER, NAME TEXT, NOTE TEXT);"
                         "INSERT INTO t VALUES(1, 'a/b \"q\"', NULL);"
                         "INSERT INTO t VALUES(2, NULL, '\xc4\x8d')"));
    auto source = Query("SELECT ID, NAME, NOTE FROM t ORDER BY ID");
    std::string text;
    auto reader = OverTheWire(*source, &text);
    // The written text escapes '/' as "\/" and escapes the quotes. NULL cells are written as "",
    // and the two-byte UTF-8 character stays raw.
    EXPECT_EQ("{ \"nrows\": 2, \"ncols\": 3, "
              "\"data\": [ \"1\", \"a\\/b \\\"q\\\"\", \"\", \"2\", \"\", \"\xc4\x8d\" ], "
              "\"schema\": [ \"ID\", \"NAME\", \"NOTE\" ] }",
              text);

    EXPECT_EQ(0, reader->GetError());
    ASSERT_EQ(2, reader->GetRows());
    ASSERT_EQ(3, reader->GetCols());
    for (int c = 0; c < 3; ++c)
        EXPECT_STREQ(source->GetSchema(c), reader->GetSchema(c));
    // The source's cells equal the reader's, so both sides give "" for the NULLs in this table.
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(RowOf(*source, r), RowOf(*reader, r));
    EXPECT_EQ((std::vector<std::string>{"2", "", "\xc4\x8d"}), RowOf(*reader, 1));  // NULL as ""
    EXPECT_EQ(nullptr, reader->GetRow(2));
    EXPECT_EQ(nullptr, reader->GetRow(-1));
    EXPECT_EQ(nullptr, reader->GetSchema(3));

    // Writing the reader out again gives the same bytes.
    JsonDBResult again(reader.get());
    // Writing the reader out again yields the same bytes, so the format survives a second round
    // trip.
    EXPECT_EQ(text, again.json.ToString());
}

// An empty result writes zero counts and empty arrays, while a failed query writes only its error
// code, 1 here. Either way the reader reports no rows, no columns, no row and no names.
TEST_F(JsonDBResultTest, EmptyAndFailedResultsRoundTrip)
{
    struct Case {
        const char* sql;
        const char* text;
        int error;
    } cases[] = {
        {"SELECT 1 WHERE 0", "{ \"nrows\": 0, \"ncols\": 0, \"data\": [ ], \"schema\": [ ] }", 0},
        {"SELECT * FROM nowhere", "{ \"error\": 1 }", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto source = Query(c.sql);
        std::string text;
        auto reader = OverTheWire(*source, &text);
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(c.error, reader->GetError());
        EXPECT_EQ(0, reader->GetRows());
        EXPECT_EQ(0, reader->GetCols());
        EXPECT_EQ(nullptr, reader->GetRow(0));
        EXPECT_EQ(nullptr, reader->GetSchema(0));
        JsonDBResult again(reader.get());
        EXPECT_EQ(text, again.json.ToString());
    }
    // The integer constructor writes the bare error object for the code it is given.
    EXPECT_EQ("{ \"error\": 3 }", JsonDBResult(3).json.ToString());
}

TEST(JsonDBResultWriter, MissingRowsAndCellsAndNamesBecomeNull)
{
    // Rows past the source's cells are written as nulls: row 2 needs cells 4 and 5 of only 4. A
    // null column name is written as null too. The writer can itself be read back as a DBResult.
    FixedResult source(3, 2, {"a", nullptr, "c", "d"}, {"X", nullptr});
    JsonDBResult writer(&source);
    EXPECT_EQ("{ \"nrows\": 3, \"ncols\": 2, \"data\": [ \"a\", null, \"c\", \"d\", null, null ], "
              "\"schema\": [ \"X\", null ] }",
              writer.json.ToString());
    EXPECT_EQ((std::vector<std::string>{"a", "<null>"}), RowOf(writer, 0));
    EXPECT_EQ(nullptr, writer.GetSchema(1));
}

// Under a text limit the writer's object is whole and within it, or the
// failed object; a limit well above the text changes nothing.
TEST(JsonDBResultWriter, TextLimitGivesTheFailedObject)
{
    // A control character, a quote, a slash, a backslash, an empty cell and a name holding a
    // newline all make escaping change the text's length.
    FixedResult source(2, 2, {"a\x01b", nullptr, "\"/\\", ""}, {"X", "Y\n"});
    const std::string whole = JsonDBResult(&source).json.ToString();
    bool refused = false;
    bool kept = false;
    // Every limit from 0 up to 199 past the whole text is tried. Each one must give either the
    // whole text within the limit or the failed object, and the loop must see both outcomes.
    for (size_t limit = 0; limit < whole.size() + 200; ++limit) {
        JsonDBResult writer(&source, limit);
        const std::string text = writer.json.ToString();
        if (writer.TooLarge()) {
            refused = true;
            EXPECT_EQ(text, "{ \"error\": 1 }") << limit;
            EXPECT_EQ(writer.GetError(), 1);
            EXPECT_EQ(writer.GetRows(), 0);
            EXPECT_EQ(writer.GetRow(0), nullptr);
        } else {
            kept = true;
            EXPECT_EQ(text, whole) << limit;
            EXPECT_LE(text.size(), limit);
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(kept);
}

TEST(JsonDBResultReader, TakesTheCountsOnlyAsFarAsTheDataGoes)
{
    struct Case {
        const char* text;
        int row;
        std::vector<std::string> cells;
    } cases[] = {
        // Short data: the missing cells are null.
        {R"({"nrows": 3, "ncols": 2, "data": ["a", "b", "c"]})", 1, {"c", "<null>"}},
        {R"({"nrows": 3, "ncols": 2, "data": ["a", "b", "c"]})", 2, {"<null>", "<null>"}},
        // Other JSON types read as their JSON text.
        {R"({"nrows": 1, "ncols": 3, "data": [7, true, {"k": 1}]})", 0, {"7", "true", "{ \"k\": 1 }"}},
        // Huge counts from a small message: no row, and nothing huge allocated.
        {R"({"nrows": 2147483647, "ncols": 2147483647, "data": ["a"]})", 0, {"<no row>"}},
        {R"({"nrows": 2147483647, "ncols": 2147483647, "data": ["a"]})", 2147483646, {"<no row>"}},
        {R"({"nrows": 1, "ncols": 100000000, "data": [], "schema": []})", 0, {"<no row>"}},
        // Rows far past the data, with indexes beyond 32 bits: null cells.
        {R"({"nrows": 2147483647, "ncols": 3, "data": ["a", "b", "c"]})", 2147483646, {"<null>", "<null>", "<null>"}},
        // Counts that are no counts.
        {R"({"nrows": -5, "ncols": 2, "data": ["a", "b"]})", 0, {"<no row>"}},
        {R"({"nrows": 1, "ncols": -2, "data": ["a", "b"]})", 0, {"<no row>"}},
        {R"({"nrows": 1, "ncols": 0, "data": ["a"]})", 0, {"<no row>"}},
        {R"({"nrows": 1, "ncols": 1, "data": "a"})", 0, {"<no row>"}},
        {R"({"nrows": 1, "ncols": 1})", 0, {"<no row>"}},
        {R"({"ncols": 1, "data": ["a"]})", 0, {"<no row>"}},
        {R"({"nrows": "1", "ncols": 1.9, "data": ["a"]})", 0, {"a"}},
        {R"([1, 2, 3])", 0, {"<no row>"}},
    };
    // A snapshot of the live JSON references. An equal count after the loop shows that each reader
    // let go of its references.
    const uint32_t references = Ravo::StatGet(Ravo::StatJson);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonValue value = JsonValue::Parse(c.text);
        ASSERT_TRUE(value.IsValid());
        JsonDBResult reader(value);
        EXPECT_EQ(c.cells, RowOf(reader, c.row));
        EXPECT_EQ(0, reader.GetError());
    }
    EXPECT_EQ(references, Ravo::StatGet(Ravo::StatJson));  // nothing kept or leaked
}

TEST(JsonDBResultReader, SchemaAndErrorReadSafely)
{
    JsonDBResult reader(JsonValue::Parse(
        R"({"nrows": 0, "ncols": 4, "data": [], "schema": ["A", null, 5], "error": 0})"));
    EXPECT_STREQ("A", reader.GetSchema(0));
    // A null name reads as no name, and the number 5 reads as its text "5". Names past the array,
    // past ncols or at a negative column are null.
    EXPECT_EQ(nullptr, reader.GetSchema(1));
    EXPECT_STREQ("5", reader.GetSchema(2));
    EXPECT_EQ(nullptr, reader.GetSchema(3));  // past the array
    EXPECT_EQ(nullptr, reader.GetSchema(4));  // past ncols
    EXPECT_EQ(nullptr, reader.GetSchema(-1));
    EXPECT_EQ(0, reader.GetError());

    // A non-zero error wins even when the object also carries data.
    JsonDBResult failed(JsonValue::Parse(R"({"error": 1, "nrows": 1, "ncols": 1, "data": ["x"]})"));
    EXPECT_EQ(1, failed.GetError());

    // A default JsonValue reads as an empty result without an error.
    JsonDBResult empty{JsonValue()};
    EXPECT_EQ(0, empty.GetError());
    EXPECT_EQ(0, empty.GetRows());
    EXPECT_EQ(nullptr, empty.GetRow(0));
    EXPECT_EQ(nullptr, empty.GetSchema(0));
}

}  // namespace
