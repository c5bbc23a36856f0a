// The typed client's direct reader of query answers against the general one
// (json-c value and JsonDBResult): where it takes an answer, every call of the
// result set reads the same; what it cannot be sure of, it leaves alone.
#include "server/client/QueryAnswerReader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "server/db/JsonDBResult.h"
#include "server/db/QueryRows.h"
#include "server/rpc/JsonValue.h"
#include "tests/support/SameResult.h"

namespace {

using Ravo::DBResult;
using Ravo::JsonDBResult;
using Ravo::JsonValue;
using Ravo::QueryAnswerReader;

// Wraps a result text in a JSON-RPC answer with a null error and the given id.
std::string Answer(const std::string& result, int id = 1)
{
    return "{ \"result\": " + result + ", \"error\": null, \"id\": " + std::to_string(id) + " }";
}

// True when the direct reader took the answer; then it must read as the
// general reader does.
bool TakenAndSame(const std::string& answer)
{
    QueryAnswerReader reader;
    // Read takes the id of the request the answer must belong to; false means the reader leaves
    // the answer to the general path.
    if (!reader.Read(answer, 1))
        return false;
    // Take hands over the built result, which the unique_ptr then owns.
    std::unique_ptr<DBResult> direct(reader.Take());
    const JsonValue parsed = JsonValue::Parse(answer);
    EXPECT_TRUE(parsed.IsValid()) << answer;
    JsonDBResult general(parsed.Get("result"));
    // SameResult returns an empty string when both results read alike, and otherwise text
    // describing how they differ.
    EXPECT_EQ(korva_test::SameResult(*direct, general), "") << answer;
    return true;
}

// What the server writes for a query, from the direct writer.
std::string ServerText(const std::string& sql)
{
    sqlite3* db = nullptr;
    // An empty in-memory database is enough, since every query builds its own values.
    sqlite3_open(":memory:", &db);
    Ravo::QueryRows rows;
    char* message = nullptr;
    std::string text;
    // A failing statement still yields server text, in the failure form with code 1.
    if (rows.Run(db, sql.c_str(), &message) == SQLITE_OK)
        rows.WriteJson(text);
    else
        Ravo::QueryRows::WriteFailure(text, 1);
    // sqlite3_free does nothing for a null pointer, which is the case when Run sets no message.
    sqlite3_free(message);
    sqlite3_close(db);
    return text;
}

TEST(QueryAnswerReader, TakesWhatTheServerWritesAndReadsItTheSame)
{
    std::string everyByte = "SELECT ";
    // Builds 255 TEXT columns, one for each byte value from 1 to 255, each from a two-digit hex
    // blob: b = 0x41 gives CAST(x'41' AS TEXT).
    for (int b = 1; b < 256; ++b)
        everyByte += (b > 1 ? ", " : "") + std::string("CAST(x'") + "0123456789ABCDEF"[b >> 4] +
                     "0123456789ABCDEF"[b & 15] + "' AS TEXT)";
    const std::string queries[] = {
        everyByte,
        "SELECT 1 WHERE 0",
        "SELECT NULL, '', 'a/b\"c\\\\d', 'čšž €', 2.5, -7 AS \"n/\"",
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 3000) SELECT x, NULL, 'r' || x FROM n",
        "PRAGMA empty_result_callbacks = 1; SELECT 1, 2 WHERE 0",
    };
    for (const std::string& sql : queries)
        EXPECT_TRUE(TakenAndSame(Answer(ServerText(sql)))) << sql;
}

TEST(QueryAnswerReader, BoundsAsTheGeneralReaderWhereTheCountsLie)
{
    // In each result the counts disagree with the data or the schema, or the text uses escapes;
    // the direct reader must still agree with the general one on every call.
    const char* const lies[] = {
        "{ \"nrows\": 5, \"ncols\": 3, \"data\": [ \"a\", null ], \"schema\": [ \"x\" ] }",
        "{ \"nrows\": 2147483647, \"ncols\": 2147483647, \"data\": [ ], \"schema\": [ ] }",
        "{ \"nrows\": -2147483648, \"ncols\": -1, \"data\": [ \"a\" ], \"schema\": [ null ] }",
        "{ \"nrows\": 1, \"ncols\": 2000, \"data\": [ \"a\" ], \"schema\": [ ] }",
        "{\"schema\":[\"s\\u0000t\",\"\\ud7ff\"],\"data\":[\"\\u00e9\\/\\u0001\"],\"ncols\":1,\"nrows\":1}",
    };
    for (const char* result : lies)
        EXPECT_TRUE(TakenAndSame(Answer(result))) << result;
}

TEST(QueryAnswerReader, LeavesEveryOtherShapeToTheGeneralReader)
{
    const std::string good = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ] }";
    // Each answer differs from the accepted shape in one way. The ways are a wrong id, non-string
    // data, a count that is not an in-range integer, a duplicate or extra key, a surrogate pair, a
    // raw tab, or a missing schema. The rest are an error that is set or missing, and text after
    // the answer.
    const std::string declined[] = {
        Answer(good, 2),  // another request's answer
        Answer("{ \"error\": 1 }"),
        Answer("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ 5 ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 1.0, \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": \"1\", \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 2147483648, \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 1, \"nrows\": 1, \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"a\" ], \"schema\": [ \"x\" ], \"more\": 1 }"),
        Answer("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"\\ud83d\\ude97\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"a\tb\" ], \"schema\": [ \"x\" ] }"),
        Answer("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"a\" ] }"),
        "{ \"result\": " + good + ", \"error\": \"bad\", \"id\": 1 }",
        "{ \"result\": " + good + ", \"id\": 1 }",
        "{ \"result\": " + good + ", \"error\": null, \"id\": 1 } x",
        "{ \"result\": " + good + ", \"error\": null, \"id\": 1, }",
    };
    for (const std::string& answer : declined) {
        QueryAnswerReader reader;
        EXPECT_FALSE(reader.Read(answer, 1)) << answer;
        // After a refused Read there is nothing to take.
        EXPECT_EQ(reader.Take(), nullptr);
    }
}

}  // namespace
