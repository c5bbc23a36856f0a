// What an administrator's SQL may not do: call through pointers of its own
// choosing, change what the rest of the process sees, or put files elsewhere.
#include "tests/wire/WireFixture.h"

#include <filesystem>

#include "tests/support/TempDir.h"

namespace wire {
namespace {

using GuardWire = WireTest;

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

const char kFailedQuery[] = "{ \"error\": 1 }";

std::string OneCell(const std::string& value, const std::string& column) {
    return "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ " + Quote(value) + " ], \"schema\": [ " + Quote(column) +
           " ] }";
}

TEST_F(GuardWire, Fts3TokenizerPointersAreOutOfReach) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    // Reading a tokenizer gives an address inside the library; setting one
    // stores an address that a later table calls through.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT hex(fts3_tokenizer('simple'))"), 2)),
              Result(kFailedQuery, 2));
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT fts3_tokenizer('evil', x'4141414141414141')"), 3)),
              Result(kFailedQuery, 3));
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("SELECT FTS3_Tokenizer('evil', x'4141414141414141')"), 4)),
              Result("false", 4));
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)"), 5)),
              Result("false", 5));
    ASSERT_TRUE(server->IsRunning()) << server->Stderr();

    // Full-text tables with the built-in tokenizers still work.
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("CREATE VIRTUAL TABLE t USING fts3(x, tokenize=simple);"
                                                       "INSERT INTO t VALUES('modri avto')"), 6)),
              Result("true", 6));
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT x FROM t WHERE t MATCH 'avto'"), 7)),
              Result(OneCell("modri avto", "x"), 7));
}

TEST_F(GuardWire, SchemaTablesCannotBeWrittenDirectly) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(client->Call(Request("ExecLocalDB", Sql("CREATE TABLE cars(id INTEGER)"), 2)), Result("true", 2));
    // Without defensive mode this rewrites the schema and corrupts the file.
    EXPECT_EQ(client->Call(Request("ExecLocalDB", Sql("PRAGMA writable_schema=ON"), 3)), Result("true", 3));
    EXPECT_EQ(client->Call(Request("ExecLocalDB", Sql("UPDATE sqlite_master SET sql='CREATE TABLE cars(' "
                                                      "WHERE name='cars'"), 4)),
              Result("false", 4));
    EXPECT_EQ(client->Call(Request("QueryLocalDB", Sql("SELECT count(*) FROM cars"), 5)),
              Result(OneCell("0", "count(*)"), 5));
}

struct PragmaCase {
    const char* name;
    std::string sql;
};

void PrintTo(const PragmaCase& c, std::ostream* os) { *os << c.name; }

class ProcessPragmaWire : public WireTest, public ::testing::WithParamInterface<PragmaCase> {};

// Each of these reaches every connection of the process: heap limits make
// all later queries and logins fail, folders put files outside the data folder.
TEST_P(ProcessPragmaWire, IsRefusedAndChangesNothingForOthers) {
    korva_test::TempDir elsewhere;
    std::string sql = GetParam().sql;
    const std::string folderMark = "FOLDER";
    const size_t at = sql.find(folderMark);
    if (at != std::string::npos)
        sql.replace(at, folderMark.size(), elsewhere.Path());

    auto client = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql(sql), 2)), Result("false", 2));
    EXPECT_EQ(client->Call(Request("QueryResultDB", Sql(sql), 3)), Result(kFailedQuery, 3));

    // Large work on another connection, a temporary table spilled to a file
    // included, goes on as before.
    auto other = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(other->Call(Request("ExecClientDB", Sql("PRAGMA temp_store=FILE; PRAGMA cache_size=2;"
                                                      "CREATE TEMP TABLE big AS "
                                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
                                                      "FROM n WHERE i<2000) SELECT i, zeroblob(1000) AS b FROM n"),
                                  2)),
              Result("true", 2));
    EXPECT_EQ(other->Call(Request("QueryClientDB", Sql("SELECT length(hex(zeroblob(200000)))"), 3)),
              Result(OneCell("400000", "length(hex(zeroblob(200000)))"), 3));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
    EXPECT_EQ(Connect()->Call(Request("AdminLogin", "[ " + Quote(kAdminPassword) + " ]", 1)), Result("true", 1));
}

const PragmaCase kPragmaCases[] = {
    {"HardHeapLimit", "PRAGMA hard_heap_limit=50000"},
    {"SoftHeapLimit", "PRAGMA soft_heap_limit=50000"},
    {"TempStoreDirectory", "PRAGMA temp_store_directory='FOLDER'"},
    {"DataStoreDirectory", "PRAGMA data_store_directory='FOLDER'"},
    {"Threads", "PRAGMA threads=8"},
    {"ThreadsInOtherCase", "pragma main.THREADS = 8"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessPragmaWire, ::testing::ValuesIn(kPragmaCases),
                         [](const ::testing::TestParamInfo<PragmaCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wire
