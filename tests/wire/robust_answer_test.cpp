// Query answers too large to make: over the answer limit, or over the memory
// the process may have. Either fails like any query, and the server goes on.
#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

const char kFailedQuery[] = "{ \"error\": 1 }";
const char kOne[] = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"1\" ], \"schema\": [ \"1\" ] }";
const char kLimit[] = "4000000";
const char kOverLimitLine[] = "failed err_msg='answer larger than the limit of 4000000 bytes'";

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

// rows rows of one cell each, every cell `bytes` bytes of the character
// SQLite's char() gives for code.
std::string Cells(int rows, int bytes, int code) {
    return "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " + std::to_string(rows) +
           ") SELECT replace(printf('%.*c', " + std::to_string(bytes) + ", 'x'), 'x', char(" +
           std::to_string(code) + ")) AS c FROM r";
}

class AnswerWire : public ServerWire {
protected:
    size_t LogRowsEndingWith(const std::string& tail) {
        size_t n = 0;
        for (const LogRow& r : ReadLog(server->DataFile("log.db")))
            n += r.message.size() >= tail.size() && r.message.compare(r.message.size() - tail.size(), tail.size(), tail) == 0;
        return n;
    }
};

struct OverLimitCase {
    const char* name;
    const char* method;
    std::string sql;
};

void PrintTo(const OverLimitCase& c, std::ostream* os) { *os << c.name; }

class AnswerLimitWire : public AnswerWire, public ::testing::WithParamInterface<OverLimitCase> {};

TEST_P(AnswerLimitWire, AnswerOverTheLimitFailsAndTheServerGoesOn) {
    Start({"--answer-limit", kLimit});
    auto client = Admin();
    EXPECT_EQ(client->Call(Request(GetParam().method, Sql(GetParam().sql), 2), 60000), Result(kFailedQuery, 2));
    ASSERT_TRUE(server->IsRunning()) << server->Stderr();
    // One log line, and the same connection and a new one are served.
    EXPECT_TRUE(WaitFor([&] { return LogRowsEndingWith(kOverLimitLine) == 1; }));
    EXPECT_EQ(client->Call(Request(GetParam().method, Sql("SELECT 1"), 3)), Result(kOne, 3));
    EXPECT_EQ(Admin()->Call(Request("QueryClientDB", Sql("SELECT 1"), 2)), Result(kOne, 2));
    EXPECT_EQ(LogRowsEndingWith(kOverLimitLine), 1u);
}

const OverLimitCase kOverLimit[] = {
    // 1 MB that its escapes (\u0001) make 6 MB.
    {"EscapesOfOneCell", "QueryClientDB", Cells(1, 1000000, 1)},
    // One cell longer than the limit by itself, far longer than its answer may be.
    {"OneLongCell", "QueryGlobalDB", Cells(1, 50000000, 120)},
    // Many rows, each small.
    {"ManyRows", "QueryLocalDB", Cells(100000, 100, 120)},
    {"EscapesOfManyRows", "QueryResultDB", Cells(20000, 100, 10)},
};

INSTANTIATE_TEST_SUITE_P(Cases, AnswerLimitWire, ::testing::ValuesIn(kOverLimit),
                         [](const ::testing::TestParamInfo<OverLimitCase>& info) { return info.param.name; });

// The limit counts the answer's text: an answer just within it is whole.
TEST_F(AnswerWire, AnswerWithinTheLimitIsWhole) {
    Start({"--answer-limit", kLimit});
    auto client = Admin();
    // The cell's text with its quotes, and the frame of the result object.
    const std::string cell(3999900, 'x');
    const std::string answer = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + cell + "\" ], \"schema\": [ \"c\" ] }";
    ASSERT_LE(answer.size(), 4000000u);
    // Compared whole, but not printed: 4 MB of text helps nobody.
    const std::string whole = client->Call(Request("QueryClientDB", Sql(Cells(1, 3999900, 120)), 2), 60000);
    EXPECT_EQ(whole.size(), Result(answer, 2).size());
    EXPECT_TRUE(whole == Result(answer, 2)) << whole.substr(0, 200);
    // Fifty bytes more do not fit.
    const std::string over = client->Call(Request("QueryClientDB", Sql(Cells(1, 3999900 + 50, 120)), 3), 60000);
    EXPECT_TRUE(over == Result(kFailedQuery, 3)) << over.substr(0, 200);
}

// An answer within the limit that needs more memory than the process may have
// fails like any query; nothing of it stays behind.
TEST_F(AnswerWire, AnswerPastTheMemoryCapFailsAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any cap allows";
#endif
    // The server takes under 400 MB of address space with a few connections;
    // the answer's 400 rows of 1 MB would take more than the 300 MB left.
    Start({}, {"prlimit", "--as=734003200"});
    auto client = Admin();
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql(Cells(400, 1000000, 120)), 2), 60000),
              Result(kFailedQuery, 2));
    ASSERT_TRUE(server->IsRunning()) << server->Stderr();
    EXPECT_TRUE(WaitFor([&] { return LogRowsEndingWith("failed err_msg='out of memory for the answer'") == 1; }));
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT 1"), 3)), Result(kOne, 3));
    // The memory went back: the same query fails the same way again.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql(Cells(400, 1000000, 120)), 4), 60000),
              Result(kFailedQuery, 4));
    EXPECT_EQ(Admin()->Call(Request("QueryClientDB", Sql("SELECT 1"), 2)), Result(kOne, 2));
}

}  // namespace
}  // namespace wire
