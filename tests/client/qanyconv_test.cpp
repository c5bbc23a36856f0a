// Conversions into QAny: json-c values, query-result objects, SQL queries,
// and removal from containers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "client/qanyconv.h"
#include "client/serversession.h"
#include "server/client/QueryAnswerReader.h"
#include "server/db/JsonDBResult.h"
#include "server/db/TextDBResult.h"
#include "server/rpc/JsonValue.h"

namespace {

// A json null inside "data" reads back as type Invalid, not as a string. An object holding only
// "error", passed through dbResultToQAny, still keeps that member as an integer.
TEST(JsonToQAny, QueryResultObject)
{
    const QAny v = jsonObjectToQAny(Ravo::JsonValue::Parse(R"({ "nrows": 1, "ncols": 2, "data": [ "1", null ], "schema": [ "ID", "NAME" ] })"));
    ASSERT_EQ(v.type(), QAny::Hash);
    EXPECT_EQ(v.value(QStringLiteral("nrows")).type(), QAny::Integer);
    EXPECT_EQ(v.value(QStringLiteral("ncols")).toInt(), 2);
    EXPECT_EQ(v.value(QStringLiteral("data")).value(0).toString(), QStringLiteral("1"));
    EXPECT_EQ(v.value(QStringLiteral("data")).value(1).type(), QAny::Invalid);
    EXPECT_EQ(v.value(QStringLiteral("schema")).value(1).toString(), QStringLiteral("NAME"));
    Ravo::JsonDBResult result(Ravo::JsonValue::Parse(R"({"error":1})"));
    EXPECT_EQ(dbResultToQAny(result).value(QStringLiteral("error")).toInt(), 1);
}

// A query answer the typed client read from its text converts exactly as the
// same answer read through a json-c value.
TEST(JsonToQAny, TextResultsConvertAsJsonResults)
{
    // Five shapes are tested: escaped characters and an embedded NUL, an empty result with null
    // column names, too few data cells for nrows times ncols, a schema shorter than ncols, and
    // non-ASCII text in both cells and names. The third and fourth don't fit their counts, so both
    // row builders must agree on failing, not only on the rows they make.
    const char* const results[] = {
        R"({ "nrows": 2, "ncols": 2, "data": [ "1", null, "\u00e8\/x", "a\u0000b" ], "schema": [ "id", "Name" ] })",
        R"({ "nrows": 0, "ncols": 2, "data": [ ], "schema": [ null, null ] })",
        R"({ "nrows": 3, "ncols": 2, "data": [ "1" ], "schema": [ "a", "b" ] })",
        R"({ "nrows": 1, "ncols": 3, "data": [ "1", "2", "3" ], "schema": [ "a" ] })",
        R"({ "nrows": 1, "ncols": 2, "data": [ "\u010d", "\t" ], "schema": [ null, "\u010d" ] })",
    };
    for (const char* text : results) {
        // Each result is wrapped in a whole answer with id 1, so the reader parses exactly what a
        // peer sends, and the id passed to Read matches.
        const std::string answer = std::string("{ \"result\": ") + text + ", \"error\": null, \"id\": 1 }";
        Ravo::QueryAnswerReader reader;
        ASSERT_TRUE(reader.Read(answer, 1)) << text;
        // The unique_ptr holds the result that Take hands over and deletes it at the end of each
        // pass.
        std::unique_ptr<Ravo::DBResult> direct(reader.Take());
        const Ravo::JsonValue value = Ravo::JsonValue::Parse(answer).Get("result");
        Ravo::JsonDBResult general(value);
        EXPECT_TRUE(dbResultToQAny(*direct) == dbResultToQAny(general)) << text;
        bool failedText = false, failedJson = false;
        // The static_cast presumes that QueryAnswerReader yields a TextDBResult.
        // rowsFromTextResult works from that text form while rowsFromJsonResult walks the json-c
        // value, and both report failure through their flag.
        const QAny rowsText = rowsFromTextResult(static_cast<Ravo::TextDBResult&>(*direct), &failedText);
        const QAny rowsJson = rowsFromJsonResult(value, &failedJson);
        EXPECT_EQ(failedText, failedJson) << text;
        // On a mismatch both row sets are printed as JSON, so the differing member shows in the
        // failure message.
        EXPECT_TRUE(rowsText == rowsJson) << text << "\n" << rowsText.toJson().toStdString() << "\n"
                                          << rowsJson.toJson().toStdString();
    }
}

// Many rows whose columns repeat a few texts, never repeat, or mix both read
// into the same rows, member order included, as the rows built cell by cell
// from the converted answer.
TEST(JsonToQAny, TextResultRowsAsBuiltCellByCell)
{
    // The 300 rows have five columns. Column 0 is unique, column 1 cycles through three texts (one
    // escaped), and column 2 cycles through null, an empty string and "OK". Column 3 repeats 37
    // values and adds a NUL on odd rows, and column 4 is "a" for rows below 150 and unique after
    // that.
    const int rows = 300;
    std::string data;
    for (int r = 0; r < rows; ++r) {
        const std::string cells[] = {
            "\"" + std::to_string(r) + "\"",
            r % 3 == 0 ? "\"Kranj\"" : r % 3 == 1 ? "\"\\u00e8rnomelj\"" : "\"Ljubljana\"",
            r % 4 == 0 ? "null" : r % 4 == 1 ? "\"\"" : "\"OK\"",
            "\"" + std::to_string(r % 37) + (r % 2 ? "\\u0000x\"" : "\""),
            r < 150 ? "\"a\"" : "\"v" + std::to_string(r) + "\"",
        };
        // All cells are joined with commas into one flat array of 300 × 5 = 1500 cells.
        for (const std::string& cell : cells)
            data += (data.empty() ? "" : ",") + cell;
    }
    const std::string answer = "{ \"result\": { \"nrows\": " + std::to_string(rows) +
                               ", \"ncols\": 5, \"data\": [" + data +
                               "], \"schema\": [ \"id\", \"Station\", \"note\", \"ID\", \"x\" ] }, "
                               "\"error\": null, \"id\": 1 }";
    Ravo::QueryAnswerReader reader;
    ASSERT_TRUE(reader.Read(answer, 1));
    std::unique_ptr<Ravo::DBResult> direct(reader.Take());
    // The reference rows take the long way: the whole result is converted to a QAny, then split
    // into rows by ServerSession::rowsFromResult.
    const QAny expected = ServerSession::rowsFromResult(dbResultToQAny(*direct));
    ASSERT_EQ(expected.count(), rows);
    // The flag starts true, so the check below proves that rowsFromTextResult clears it.
    bool failed = true;
    const QAny made = rowsFromTextResult(static_cast<Ravo::TextDBResult&>(*direct), &failed);
    EXPECT_FALSE(failed);
    // Comparing JSON text rather than QAny values puts the order of members under test as well.
    EXPECT_EQ(made.toJson(), expected.toJson());
    // The schema holds both "id" and "ID", so upper-cased keys collide and the later column wins.
    // Row 1 is odd and 1 % 37 = 1, so "ID" holds "1", a NUL and "x" from column 3, not "1" from
    // column 0.
    EXPECT_EQ(made.value(1).value(QStringLiteral("ID")).toString(), QStringLiteral("1") + QChar(0) + 'x');
    // Row 0 has 0 % 4 == 0, so its note is json null and reads back as a null QString, unlike the
    // empty but non-null string in row 1.
    EXPECT_TRUE(made.value(0).value(QStringLiteral("NOTE")).toString().isNull());
}

TEST(JsonToQAny, StringsAreWindows1250AndMemberNamesUtf8)
{
    // "\xE8" in a value is č; the name "\xC4\x8D" is UTF-8 č.
    const QAny v = jsonObjectToQAny(Ravo::JsonValue::Parse("{\"\xC4\x8D\": \"\xE8\x9A\x9E\", \"b\": true, \"d\": 1.5}"));
    // Member names are matched as UTF-8 while string values are decoded as Windows-1250.
    // encodeLocal8Bit turns the same text back into the original three bytes.
    EXPECT_EQ(v.value(QStringLiteral("č")).toString(), QStringLiteral("čšž"));
    EXPECT_EQ(v.value(QStringLiteral("b")).type(), QAny::Bool);
    EXPECT_EQ(v.value(QStringLiteral("d")).type(), QAny::Double);
    EXPECT_EQ(encodeLocal8Bit(QStringLiteral("čšž")), QByteArray("\xE8\x9A\x9E"));
}

TEST(QAnyToJson, Kinds)
{
    // 4294967297 is 2^32 + 1, and GetInt reads 1 from it. Both Null and a default, Invalid QAny
    // give an invalid JsonValue.
    EXPECT_EQ(qanyToJsonObject(QAny(qint64(4294967297LL))).GetInt(), 1);
    EXPECT_FALSE(qanyToJsonObject(QAny(QAny::Null)).IsValid());
    EXPECT_FALSE(qanyToJsonObject(QAny()).IsValid());
    QAny hash(QAny::Hash);
    hash.insert(QStringLiteral("č"), QAny(QStringLiteral("ž")));
    QAny list(QAny::List);
    list.append(QAny(true));
    list.append(hash);
    list.append(QAny(2.5));
    const Ravo::JsonValue json = qanyToJsonObject(list);
    EXPECT_TRUE(json.At(0).GetBool());
    // Key and value inserted as QStrings are read back as UTF-8 bytes.
    EXPECT_EQ(json.At(1).Get("\xC4\x8D").GetString(), "\xC5\xBE");
    EXPECT_EQ(json.At(2).GetDouble(), 2.5);
}

TEST(RowsFromResult, WrongShapesGiveNullNeverACrash)
{
    // Each input breaks a rule of rowsFromResult: no counts at all, data not equal to nrows times
    // ncols, a schema shorter than ncols, counts whose product exceeds int, a negative count, data
    // that is not a list, zero columns, and a list instead of an object.
    const char* bad[] = {
        R"({"error":1})",
        R"({"nrows":2,"ncols":2,"data":["1","2","3"],"schema":["A","B"]})",
        R"({"nrows":1,"ncols":3,"data":["1","2","3"],"schema":["A"]})",
        R"({"nrows":2147483647,"ncols":2147483647,"data":["1"],"schema":["A"]})",
        R"({"nrows":-1,"ncols":1,"data":[],"schema":["A"]})",
        R"({"nrows":1,"ncols":1,"data":"x","schema":["A"]})",
        R"({"nrows":0,"ncols":0,"data":[],"schema":[]})",
        R"([1,2])",
    };
    for (const char* text : bad)
        EXPECT_EQ(ServerSession::rowsFromResult(jsonObjectToQAny(Ravo::JsonValue::Parse(text))).type(), QAny::Null) << text;
    // Names are upper-cased into keys, so "a" and "A" collide. The later "x" replaces 5, which
    // leaves two keys, and the null cell under "b" still yields a String-typed member.
    const QAny rows = ServerSession::rowsFromResult(
        jsonObjectToQAny(Ravo::JsonValue::Parse(R"({"nrows":1,"ncols":3,"data":[5,null,"x"],"schema":["a","b","A"]})")));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.value(0).keys().size(), 2);
    EXPECT_EQ(rows.value(0).value(QStringLiteral("A")).toString(), QStringLiteral("x"));
    EXPECT_EQ(rows.value(0).value(QStringLiteral("B")).type(), QAny::String);
}

TEST(QAnyRemove, ListsHashesAndScalars)
{
    QAny list(QAny::List);
    for (const char* s : {"a", "b", "c"})
        list.append(QAny(QString::fromLatin1(s)));
    // The copy is taken before the removals yet sees them, so QAny copies share one container.
    QAny shared = list;
    // Index 3 is past the end, -1 is negative and "x" is not a number, so all three fail. The
    // string "1" is read as index 1.
    EXPECT_FALSE(list.remove(3));
    EXPECT_FALSE(list.remove(-1));
    EXPECT_FALSE(list.remove(QStringLiteral("x")));
    EXPECT_TRUE(list.remove(QStringLiteral("1")));
    EXPECT_EQ(shared.count(), 2);
    EXPECT_EQ(shared.value(1).toString(), QStringLiteral("c"));
    QAny hash(QAny::Hash);
    hash.insert(QStringLiteral("ID"), QAny(1));
    hash.insert(QStringLiteral("5"), QAny(2));
    EXPECT_TRUE(hash.remove(QStringLiteral("ID")));
    // The integer 5 finds the key "5", so hash keys match on their text.
    EXPECT_TRUE(hash.remove(5));
    EXPECT_EQ(hash.count(), 0);
    // Scalars, Null and Invalid values hold nothing to remove, so remove(0) fails on each.
    for (QAny v : {QAny(QStringLiteral("s")), QAny(1), QAny(QAny::Null), QAny()})
        EXPECT_FALSE(v.remove(0));
}

TEST(FromSqlQuery, RowsKeyedByUpperCaseNames)
{
    // A named connection on an in-memory SQLite database leaves the default connection untouched.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("conv"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("create table t (id integer, Name text)")));
        QSqlQuery empty(QStringLiteral("select * from t"), db);
        // Even with no rows, the result is an empty List rather than Null.
        EXPECT_EQ(QAny::fromSqlQuery(empty).type(), QAny::List);
        ASSERT_TRUE(q.exec(QStringLiteral("insert into t values (1, 'a')")));
        QSqlQuery rows(QStringLiteral("select id, Name from t"), db);
        const QAny v = QAny::fromSqlQuery(rows);
        ASSERT_EQ(v.count(), 1);
        // Column names "id" and "Name" come back upper-cased as keys.
        EXPECT_EQ(v.value(0).value(QStringLiteral("ID")).toInt(), 1);
        EXPECT_EQ(v.value(0).value(QStringLiteral("NAME")).toString(), QStringLiteral("a"));
    }
    // The queries end with the inner scope, and db is reset before removeDatabase, because Qt
    // warns when a connection is removed while still in use.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("conv"));
}

}  // namespace
