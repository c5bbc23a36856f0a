// Bad input on one connection: the server stays up, the connection is answered,
// ignored or closed as designed, and a logged-in session on another connection
// goes on as if nothing had happened.
#include "tests/wire/WireFixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace wire {
namespace {

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

enum class Outcome {
    Answered,  // exactly these answers, and the connection still serves
    Ignored,   // no answer, the connection still serves
    Pending,   // no answer and still open: the framer waits for the rest
    Closed,    // closed without an answer
};

struct BadInput {
    const char* name;
    std::function<std::string()> bytes;
    Outcome outcome;
    std::vector<std::string> answers;
    bool login = false;  // the bad connection logs in as administrator first
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

std::string Repeat(const std::string& piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Every byte value, braces and quotes left out so nothing is framed.
std::string Garbage() {
    std::string out;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            if (b != '{' && b != '}' && b != '"' && b != '\\')
                out += static_cast<char>(b);
    return out;
}

const char kRows[] = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"kept\" ], \"schema\": [ \"v\" ] }";

const BadInput kBadInputs[] = {
    // Bytes outside any object are dropped.
    {"GarbageWithoutBraces", Garbage, Outcome::Ignored, {}},
    {"NonUtf8BetweenObjects", [] { return std::string("\xff\xfe\xc3\x28\x80 ]]] }}}"); }, Outcome::Ignored, {}},
    {"GarbageInsideBraces", [] { return std::string("{\x01\x02\xff garbage :: }"); }, Outcome::Closed, {}},
    {"NulInsideAnObject", [] { return std::string("{\"method\":\"GetProtocol\"\0,\"params\":[],\"id\":1}", 44); },
     Outcome::Closed, {}},
    // Half a request: the rest may still come.
    {"TruncatedObject", [] { return std::string("{\"method\":\"GetProtocol\",\"params\":["); }, Outcome::Pending, {}},
    {"TruncatedInsideAString", [] { return std::string("{\"method\":\"GetProto"); }, Outcome::Pending, {}},
    {"DeepNestingOfObjects", [] { return Repeat("{\"a\":", 20000) + "1" + Repeat("}", 20000); }, Outcome::Closed, {}},
    {"DeepNestingInParams",
     [] { return "{\"method\":\"GetProtocol\",\"params\":" + Repeat("[", 100000) + Repeat("]", 100000) + ",\"id\":1}"; },
     Outcome::Closed, {}},
    {"OpenBracesPastTheLimit", [] { return Repeat("{", 1100000); }, Outcome::Closed, {}},
    {"StringPastTheLimit", [] { return "{\"method\":\"" + std::string(1100000, 'x'); }, Outcome::Closed, {}},
    {"OversizeRequest",
     [] { return "{\"method\":\"GetProtocol\",\"params\":[\"" + std::string(1100000, 'x') + "\"],\"id\":1}"; },
     Outcome::Closed, {}},
    {"ParamsNotAnArray", [] { return Request("GetProtocol", "7", 1); }, Outcome::Closed, {}},
    {"MethodMissing", [] { return std::string("{\"params\":[],\"id\":1}"); }, Outcome::Closed, {}},
    // Answered with an error, or with what the values read as.
    {"WrongParamTypes",
     [] {
         return Request("AdminLogin", "[ [ \"plumb\" ] ]", 1) + Request("IsProtocolSupported", "[ { } ]", 2) +
                Request("ServiceLogin", "[ true ]", 3) + Request("IsProtocolSupported", "[ 2050, 2049 ]", 4) +
                Request("IsProtocolSupported", "[ 99999999999999999999 ]", 5);
     },
     Outcome::Answered,
     // Values past the format's are not read.
     {Error("unspecified error", 1), Error("unspecified error", 2), Error("unspecified error", 3),
      Result("true", 4), Result("false", 5)}},
    {"WrongParamTypesOfDatabaseMethods",
     [] {
         return Request("QueryClientDB", "[ 1 ]", 2) + Request("ExecLocalDB", "[ ]", 3) +
                Request("QueryGlobalDB", "[ null ]", 4) + Request("ExecResultDB", "[ \"SELECT 1\", \"x\" ]", 5);
     },
     Outcome::Answered,
     {Error("unspecified error", 2), Error("unspecified error", 3), Error("unspecified error", 4),
      Result("true", 5)},
     true},
    {"NonUtf8InStrings",
     [] {
         return Request("GetProtocol", "[ \"\xff\xfe\xc3\x28\" ]", 1) + Request("AdminLogin", "[ \"pl\xfc mb\" ]", 2) +
                Request("\xc8\xe8\xff", "[ ]", 3);
     },
     Outcome::Answered, {Result("2050", 1), Result("false", 2), Error("unknown method", 3)}},
    // Text with a NUL in it is not cut short at the NUL: a cut statement would
    // be another statement (here one that empties the table).
    {"NulEscapeInText",
     [] {
         return Request("ExecClientDB", Sql("ATTACH 'KorvanetLOC.s3db' AS korvaL"), 2) +
                Request("ExecClientDB", "[ \"DELETE FROM korvaL.t\\u0000 WHERE 0\" ]", 3) +
                Request("QueryClientDB", "[ \"SELECT 1\\u0000; DELETE FROM korvaL.t\" ]", 4) +
                Request("AdminLogin", "[ \"plumb\\u0000x\" ]", 5);
     },
     Outcome::Answered,
     {Result("true", 2), Error("unspecified error", 3), Error("unspecified error", 4), Error("unspecified error", 5)},
     true},
    {"UnknownMethods",
     [] { return Request("", "[ ]", 1) + Request("DropEverything", "[ ]", 2) + Request("GetProtocol ", "[ ]", 3); },
     Outcome::Answered, {Error("unknown method", 1), Error("unknown method", 2), Error("unknown method", 3)}},
    {"DatabaseMethodsBeforeLogin",
     [] {
         std::string out;
         int id = 0;
         for (const char* m : {"QueryClientDB", "ExecClientDB", "QueryResultDB", "ExecResultDB", "QueryLocalDB",
                               "ExecLocalDB", "QueryGlobalDB", "ExecGlobalDB", "ChangeAdminPassword"})
             out += Request(m, Sql("DELETE FROM korvaL.t"), ++id);
         return out;
     },
     Outcome::Answered,
     {Error("unknown method", 1), Error("unknown method", 2), Error("unknown method", 3), Error("unknown method", 4),
      Error("unknown method", 5), Error("unknown method", 6), Error("unknown method", 7), Error("unknown method", 8),
      Error("unknown method", 9)}},
    // A response sent to the server is taken and ignored.
    {"ResponseToTheServer", [] { return Result("true", 1) + Error("x", 2); }, Outcome::Ignored, {}},
    {"ManyRequestsInOneWrite",
     [] { return Repeat(Request("GetProtocol", "[ ]", 7), 2000); },
     Outcome::Answered, std::vector<std::string>(2000, Result("2050", 7))},
};

class BadInputWire : public WireTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputWire, ServerAndOtherSessionCarryOn) {
    const BadInput& bad = GetParam();

    // A session with state of its own: an attachment and a row.
    auto keeper = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(keeper->Call(Request("ExecClientDB", Sql("ATTACH 'KorvanetLOC.s3db' AS korvaL"), 2)), Result("true", 2));
    ASSERT_EQ(keeper->Call(Request("ExecClientDB",
                                   Sql("CREATE TABLE korvaL.t(v TEXT); INSERT INTO korvaL.t VALUES('kept')"), 3)),
              Result("true", 3));

    std::unique_ptr<korva_test::RawClient> client =
        bad.login ? LoggedIn("AdminLogin", kAdminPassword) : Connect();
    // The server may close before everything is written.
    client->Send(bad.bytes());

    switch (bad.outcome) {
    case Outcome::Answered:
        EXPECT_EQ(client->ReadObjects(bad.answers.size(), 20000), bad.answers);
        EXPECT_EQ(client->Call(Request("GetProtocol", "[ ]", 50)), Result("2050", 50));
        break;
    case Outcome::Ignored:
        EXPECT_EQ(client->Call(Request("GetProtocol", "[ ]", 50)), Result("2050", 50));
        break;
    case Outcome::Pending:
        EXPECT_FALSE(client->WaitClosed(300));
        EXPECT_TRUE(client->ReadObjects(1, 0).empty());
        break;
    case Outcome::Closed:
        EXPECT_TRUE(client->WaitClosed(20000));
        EXPECT_TRUE(client->ReadObjects(1, 0).empty());
        break;
    }

    EXPECT_TRUE(server->IsRunning());
    EXPECT_EQ(keeper->Call(Request("QueryClientDB", Sql("SELECT v FROM korvaL.t"), 4)), Result(kRows, 4));
    auto fresh = Connect();
    EXPECT_EQ(fresh->Call(Request("GetVersion", "[ ]", 1)), Result("[ \"Korva\", 1, 0, 0 ]", 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputWire, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

using RequestLimitWire = WireTest;

// The largest request after a login is answered however the bytes arrive;
// one byte more closes the connection unanswered.
TEST_F(RequestLimitWire, ExactlyTheLimitIsAnsweredOneByteMoreCloses) {
    const auto padded = [](size_t length) {
        const std::string head = "{\"method\":\"GetProtocol\",\"params\":[\"";
        const std::string tail = "\"],\"id\":1}";
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    const std::string exact = padded(1024000);
    ASSERT_EQ(exact.size(), 1024000u);
    for (size_t piece : {exact.size(), size_t(100000), size_t(777)}) {
        auto client = LoggedIn("AdminLogin", kAdminPassword);
        for (size_t at = 0; at < exact.size(); at += piece)
            ASSERT_TRUE(client->Send(exact.substr(at, piece)));
        EXPECT_EQ(client->ReadObject(20000), Result("2050", 1)) << "pieces of " << piece;
    }
    auto over = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_TRUE(over->Send(padded(1024001)));
    EXPECT_TRUE(over->WaitClosed(20000));
    EXPECT_EQ(over->ReadObject(100), "");
}

using StalledReaderWire = WireTest;

// A client that asks for large results and never reads them blocks only its own
// connection; when it goes, its connection ends with a write error.
TEST_F(StalledReaderWire, OtherSessionsGoOnAndTheStalledOneIsCleanedUp) {
    auto keeper = LoggedIn("AdminLogin", kAdminPassword);
    auto stalled = LoggedIn("AdminLogin", kAdminPassword);
    const std::string big = Sql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 20000) "
                                "SELECT x, printf('%050d', x) FROM n");
    std::string requests;
    for (int id = 2; id < 60; ++id)
        requests += Request("QueryClientDB", big, id);
    ASSERT_TRUE(stalled->Send(requests));

    // Meanwhile the same database serves the other session, many times over.
    for (int id = 2; id < 40; ++id)
        ASSERT_EQ(keeper->Call(Request("QueryClientDB", Sql("SELECT 7"), id), 10000),
                  Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"7\" ], \"schema\": [ \"7\" ] }", id));

    // Its answers have begun to come: the rest of them stay unread.
    ASSERT_NE(stalled->ReadObject(30000), "");
    stalled->Close();  // with unread data: a reset
    // The stalled connection may still be running its queued queries on a loaded
    // machine; the write error comes once it next sends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int errors = 0;
    while (errors == 0 && std::chrono::steady_clock::now() < deadline) {
        for (const LogRow& r : ReadLog(server->DataFile("log.db")))
            errors += r.group == 300 && r.message == "Client connection write error";
        if (errors == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(keeper->Call(Request("GetProtocol", "[ ]", 99)), Result("2050", 99));
}

using UnreadAnswersWire = WireTest;

// A client that sends many requests with large answers and reads none: the
// server holds a bounded amount for it, and once it reads it gets every answer
// in order. One answer larger than the bound still goes out whole.
TEST_F(UnreadAnswersWire, MemoryStaysBoundedAndNothingIsDropped) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    const int count = 250;
    const std::string oneMegabyte = Sql("SELECT hex(zeroblob(500000))");
    std::string requests;
    for (int id = 2; id < 2 + count; ++id)
        requests += Request("QueryClientDB", oneMegabyte, id);
    requests += Request("QueryClientDB", Sql("SELECT length(hex(zeroblob(6000000)))"), 200);
    requests += Request("QueryClientDB", Sql("SELECT hex(zeroblob(6000000))"), 201);

    ASSERT_EQ(client->Call(Request("QueryClientDB", oneMegabyte, 1), 20000).size(), 1000000u + 119u);
    const long long before = server->RssKb();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(client->Send(requests));
    long long highest = before;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        highest = std::max(highest, server->RssKb());
    }
    // 250 MB of answers wait; the server holds a few of them (the rest of the
    // growth is what the sanitizer keeps of freed memory).
    EXPECT_LT(highest - before, 128 * 1024) << "KiB before " << before << ", highest " << highest;

    const std::vector<std::string> answers = client->ReadObjects(count + 2, 120000);
    ASSERT_EQ(answers.size(), static_cast<size_t>(count + 2));
    const std::string cell = std::string(1000000, '0');
    for (int i = 0; i < count; ++i) {
        const std::string expected = Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + cell +
                                                "\" ], \"schema\": [ \"hex(zeroblob(500000))\" ] }",
                                            2 + i);
        ASSERT_EQ(answers[i], expected) << "answer " << i;
    }
    EXPECT_NE(answers[count].find("\"12000000\""), std::string::npos);
    EXPECT_EQ(answers[count + 1].size(), 12000000u + 122u);
    EXPECT_EQ(client->Call(Request("GetProtocol", "[ ]", 300)), Result("2050", 300));
}

}  // namespace
}  // namespace wire
