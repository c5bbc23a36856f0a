// The database methods after an administrator login: query-result objects,
// statements, and what ATTACH may reach.
#include "tests/wire/WireFixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace wire {
namespace {

using DatabaseWire = WireTest;

// Wraps one SQL text as the single-element params array, with its quotes and backslashes escaped.
std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

// The query method, the statement method and the data-folder file they both act on.
struct DatabaseMethods {
    const char* query;
    const char* exec;
    const char* file;
};

// gtest calls PrintTo to show a parameter in failure messages; the file name identifies the case.
void PrintTo(const DatabaseMethods& m, std::ostream* os) { *os << m.file; }

class DatabaseFilesWire : public WireTest, public ::testing::WithParamInterface<DatabaseMethods> {};

// Runs once for each database file. The login used id 1, so the calls here count from 2, and each
// answer must echo its own id.
TEST_P(DatabaseFilesWire, QueryResultObjectsAndStatements) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    const char* exec = GetParam().exec;
    const char* query = GetParam().query;

    // The table is made fresh in each file: the fixture starts a new server in a fresh folder for
    // every test.
    EXPECT_EQ(client->Call(Request(exec, Sql("CREATE TABLE cars(id INTEGER, plate TEXT)"), 2)), Result("true", 2));
    EXPECT_EQ(client->Call(Request(exec, Sql("INSERT INTO cars VALUES(1, 'LJ \"A\"'); "
                                             "INSERT INTO cars VALUES(2, NULL)"), 3)),
              Result("true", 3));
    // The file has to exist in the data folder once statements have written to it through its
    // methods.
    EXPECT_TRUE(std::filesystem::exists(server->DataFile(GetParam().file)));

    // Rows with a NULL: every cell a string, NULL as "".
    EXPECT_EQ(client->Call(Request(query, Sql("SELECT id, plate FROM cars ORDER BY id"), 4)),
              Result("{ \"nrows\": 2, \"ncols\": 2, \"data\": [ \"1\", \"LJ \\\"A\\\"\", \"2\", \"\" ], "
                     "\"schema\": [ \"id\", \"plate\" ] }",
                     4));
    // No rows: SQLite names no columns then.
    EXPECT_EQ(client->Call(Request(query, Sql("SELECT id FROM cars WHERE 0"), 5)),
              Result("{ \"nrows\": 0, \"ncols\": 0, \"data\": [ ], \"schema\": [ ] }", 5));
    // A failed query is a result, not an error answer.
    EXPECT_EQ(client->Call(Request(query, Sql("SELEC nonsense"), 6)), Result("{ \"error\": 1 }", 6));
    // An unknown table answers the same object as a syntax error, so the answer does not tell
    // kinds of failure apart.
    EXPECT_EQ(client->Call(Request(query, Sql("SELECT * FROM missing"), 7)), Result("{ \"error\": 1 }", 7));
    // A failed statement answers false.
    EXPECT_EQ(client->Call(Request(exec, Sql("INSERT INTO missing VALUES(1)"), 8)), Result("false", 8));
    // Creating a table that already exists fails the same way as writing to one that does not.
    EXPECT_EQ(client->Call(Request(exec, Sql("CREATE TABLE cars(x)"), 9)), Result("false", 9));
    // Wrong shapes of the parameters.
    EXPECT_EQ(client->Call(Request(query, "[ ]", 10)), Error("unspecified error", 10));
    // Missing params, or a number where SQL text is expected, gives the protocol's error answer
    // instead of a result.
    EXPECT_EQ(client->Call(Request(exec, "[ 1 ]", 11)), Error("unspecified error", 11));
}

// Four method pairs, one per file; each is one case of the suite above.
const DatabaseMethods kDatabases[] = {
    {"QueryClientDB", "ExecClientDB", "client.db"},
    {"QueryResultDB", "ExecResultDB", "KorvanetRES.s3db"},
    {"QueryLocalDB", "ExecLocalDB", "KorvanetLOC.s3db"},
    {"QueryGlobalDB", "ExecGlobalDB", "Korvanet.s3db"},
};

// The exec method's name becomes the case name (for example ExecClientDB), since gtest needs a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(Files, DatabaseFilesWire, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<DatabaseMethods>& info) {
                             return std::string(info.param.exec);
                         });

// Two administrator connections at once, to show that an attachment belongs to the connection that
// made it.
TEST_F(DatabaseWire, AttachLastsForItsOwnConnectionOnly) {
    auto first = LoggedIn("AdminLogin", kAdminPassword);
    auto second = LoggedIn("AdminLogin", kAdminPassword);

    EXPECT_EQ(first->Call(Request("ExecClientDB", Sql("attach database 'KorvanetLOC.s3db' as 'korvaL'"), 2)),
              Result("true", 2));
    EXPECT_EQ(first->Call(Request("ExecClientDB", Sql("CREATE TABLE korvaL.config(k TEXT, v TEXT);"
                                                      "INSERT INTO korvaL.config VALUES('a', 'b')"), 3)),
              Result("true", 3));
    // The expected answer is shared by every connection below that reaches the row written through
    // the first one.
    const std::string rows = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"b\" ], \"schema\": [ \"v\" ] }";
    EXPECT_EQ(first->Call(Request("QueryClientDB", Sql("SELECT v FROM korvaL.config"), 4)), Result(rows, 4));

    // The second connection has not attached the file, so korvaL is unknown to it and the query
    // fails.
    EXPECT_EQ(second->Call(Request("QueryClientDB", Sql("SELECT v FROM korvaL.config"), 2)),
              Result("{ \"error\": 1 }", 2));
    // The same file, attached with the other spelling of ATTACH and an unquoted alias, is accepted
    // too.
    EXPECT_EQ(second->Call(Request("ExecClientDB", Sql("ATTACH 'KorvanetLOC.s3db' AS korvaL"), 3)),
              Result("true", 3));
    EXPECT_EQ(second->Call(Request("QueryClientDB", Sql("SELECT v FROM korvaL.config"), 4)), Result(rows, 4));

    // The same file through its own methods.
    EXPECT_EQ(second->Call(Request("QueryLocalDB", Sql("SELECT v FROM config"), 5)), Result(rows, 5));

    // A new connection of the first client starts without the attachment.
    first.reset();
    // Resetting the pointer closes the first connection. The new login must start without any
    // attachment even though the file still holds the table.
    auto again = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(again->Call(Request("QueryClientDB", Sql("SELECT v FROM korvaL.config"), 2)),
              Result("{ \"error\": 1 }", 2));
}

// SQL that SQLite prepares by itself inside a statement (table-valued pragmas,
// dbstat) answers with a station file attached as it does without one, and
// again from the kept statement.
TEST_F(DatabaseWire, SqlThatSqlitePreparesInsideAStatementAnswersWithStationFilesAttached) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(client->Call(Request("ExecResultDB", Sql("create table tr(n)"), 2)), Result("true", 2));
    ASSERT_EQ(client->Call(Request("ExecClientDB", Sql("create table ta(a, b); create index tai on ta(a)"), 3)),
              Result("true", 3));
    // Builds a one-column answer. The row count is one more than the commas in data, so "\"n\",
    // \"n\"" gives 2 and an empty data gives 0, which holds only while no value contains a comma.
    auto rows = [](const std::string& data, const std::string& column) {
        const int n = data.empty() ? 0 : 1 + static_cast<int>(std::count(data.begin(), data.end(), ','));
        return "{ \"nrows\": " + std::to_string(n) + ", \"ncols\": 1, \"data\": [ " + data +
               " ], \"schema\": [ \"" + column + "\" ] }";
    };
    // Answered alike before the attachment and after it.
    const char* const alike[] = {
        "select name from pragma_table_info('ta')",
        "select name from pragma_index_list('ta')",
        "select name, hidden from pragma_table_xinfo('ta')",
        "select count(*) > 10 from pragma_function_list",
        "select name from pragma_collation_list order by name",
        "select count(*) > 0 from dbstat",
    };
    // Answered only with it.
    const struct {
        const char* sql;
        std::string answer;
    } attached[] = {
        {"select name from pragma_database_list", rows("\"main\", \"korvaR\"", "name")},
        {"select name from pragma_table_info('tr','korvaR')", rows("\"n\"", "name")},
        {"select count(*) > 0 from dbstat('korvaR')", rows("\"1\"", "count(*) > 0")},
        {"select 'x' union all select name from pragma_table_info('tr','korvaR')", rows("\"x\", \"n\"", "'x'")},
    };
    // Ids count up from 11 for every call; the attach uses 9 between the two loops.
    int id = 10;
    std::vector<std::string> before;
    for (const char* sql : alike) {
        before.push_back(client->Call(Request("QueryClientDB", Sql(sql), ++id)));
        EXPECT_EQ(std::string::npos, before.back().find("\"error\": 1")) << sql << ": " << before.back();
        // Cut just before the last "id", so the answers can be compared whatever id they echo.
        before.back().resize(before.back().rfind("\"id\""));
    }
    // Attaches the results file as korvaR. The second table of queries names it.
    ASSERT_EQ(client->Call(Request("ExecClientDB", Sql("attach 'KorvanetRES.s3db' as korvaR"), 9)),
              Result("true", 9));
    // The second round sends the same SQL texts again, so they run from the statement the server
    // kept after the first round.
    for (int run = 0; run < 2; ++run) {  // then kept
        for (size_t i = 0; i < std::size(alike); ++i) {
            std::string answer = client->Call(Request("QueryClientDB", Sql(alike[i]), ++id));
            answer.resize(answer.rfind("\"id\""));
            // An attached file must not change the answer of any query about main, including the
            // function and collation lists.
            EXPECT_EQ(before[i], answer) << alike[i];
        }
        // These queries name korvaR or list the databases, so they succeed only with the
        // attachment; the list shows main and korvaR.
        for (const auto& query : attached) {
            ++id;
            EXPECT_EQ(client->Call(Request("QueryClientDB", Sql(query.sql), id)), Result(query.answer, id))
                << query.sql;
        }
        ++id;
        EXPECT_EQ(client->Call(Request("ExecClientDB",
                                       Sql("insert into ta select name, 1 from pragma_table_info('tr','korvaR')"), id)),
                  Result("true", id));
    }
    ++id;
    // Two rounds each inserted one row, so ta holds "n" twice.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("select a from ta"), id)),
              Result(rows("\"n\", \"n\"", "a"), id));
}

// SQL of SQLite's own that starts after the statement's first row (the
// subquery runs only at the second) on a connection with a station file
// attached, beside two clients that write that file through its own method
// with no busy wait: no read fails, and no write.
TEST_F(DatabaseWire, SqlOfSqlitesOwnAfterTheFirstRowFailsNoReadAndNoWrite) {
    auto setup = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(setup->Call(Request("ExecResultDB", Sql("create table tr(n)"), 2)), Result("true", 2));
    const std::string query =
        "select x, case when x=2 then (select count(*) from pragma_table_info('tr','korvaR')) end"
        " from (select 1 x union all select 2)";
    // The first row's second cell is NULL, shown as "". The second row counts tr's single column,
    // giving "1".
    const std::string answer = "{ \"nrows\": 2, \"ncols\": 2, \"data\": [ \"1\", \"\", \"2\", \"1\" ], "
                               "\"schema\": [ \"x\", \"case when x=2 then (select count(*) from "
                               "pragma_table_info('tr','korvaR')) end\" ] }";
    // Each writer inserts 300 distinct values: writer 0 gives 0 to 299 and writer 1 gives 300 to
    // 599.
    constexpr int kRounds = 300;
    // Counts the writers still running; the reader keeps reading until it reaches zero.
    std::atomic<int> writesLeft{2};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            // Each writer logs in on its own thread with a connection of its own.
            auto writer = LoggedIn("AdminLogin", kAdminPassword);
            for (int i = 0; i < kRounds; ++i) {
                const std::string sql = "insert into tr values(" + std::to_string(w * kRounds + i) + ")";
                // Any answer but true, including one that does not arrive within the call's 30000
                // time-out, counts as a failed write.
                if (writer->Call(Request("ExecResultDB", Sql(sql), 2), 30000) != Result("true", 2))
                    ++failedWrites;
            }
            --writesLeft;
        });
    }
    // The reader attaches the results file to its client.db connection, so its query reads the
    // file the writers are changing.
    auto reader = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_EQ(reader->Call(Request("ExecClientDB", Sql("attach 'KorvanetRES.s3db' as korvaR"), 2)),
              Result("true", 2));
    int reads = 0, failedReads = 0;
    // Reads while the writers write, and at least a few.
    while (writesLeft > 0 || reads < 20) {
        // Reads go on until both writers have finished and at least 20 reads are done.
        ++reads;
        // Any answer that differs from the expected one counts as a failed read.
        failedReads += reader->Call(Request("QueryClientDB", Sql(query), 3), 30000) != Result(answer, 3);
    }
    // The threads are joined before failedWrites is read, so every write has been counted.
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(0, failedReads) << "of " << reads;
    EXPECT_EQ(0, failedWrites.load()) << "of " << 2 * kRounds;
}

// One ATTACH case: its name is used as the test name, the SQL sent, and whether the server must
// accept it.
struct AttachCase {
    const char* name;
    std::string sql;
    bool allowed;
};

void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.name; }

class AttachWire : public WireTest, public ::testing::WithParamInterface<AttachCase> {};

// The SQL goes first through client.db's statement method, then through a query method, and the
// connection must stay usable after either outcome.
TEST_P(AttachWire, OnlyTheStationFilesMayBeAttached) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql(GetParam().sql), 2)),
              Result(GetParam().allowed ? "true" : "false", 2));
    // The same through a query, on a connection of another file (a file is
    // attached to its own connection under no second name).
    const char* query = std::string(GetParam().name) == "Global" ? "QueryLocalDB" : "QueryGlobalDB";
    // An accepted ATTACH sent as a query answers an empty result object, and a refused one answers
    // the error object. The Global case uses the local file's connection because Korvanet.s3db
    // cannot be attached to its own.
    EXPECT_EQ(client->Call(Request(query, Sql(GetParam().sql), 3)),
              Result(GetParam().allowed ? "{ \"nrows\": 0, \"ncols\": 0, \"data\": [ ], \"schema\": [ ] }"
                                        : "{ \"error\": 1 }",
                     3));
    // The connection goes on either way.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT 7"), 4)),
              Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"7\" ], \"schema\": [ \"7\" ] }", 4));
}

// Only the three station files are accepted, by exact name, in either quoting and with or without
// DATABASE. Other data files, paths, URIs, :memory:, expressions, changed case, VACUUM INTO, an
// empty name and names that extend an allowed one are refused.
const AttachCase kAttachCases[] = {
    {"Local", "ATTACH DATABASE 'KorvanetLOC.s3db' AS korvaL", true},
    {"Global", "ATTACH 'Korvanet.s3db' AS korvaG", true},
    {"Results", "attach database \"KorvanetRES.s3db\" as 'korvaR'", true},
    {"ConfigDb", "ATTACH DATABASE 'config.db' AS c", false},
    {"LogDb", "ATTACH DATABASE 'log.db' AS l", false},
    {"ClientDb", "ATTACH DATABASE 'client.db' AS c", false},
    {"AbsolutePath", "ATTACH DATABASE '/tmp/korva-attach-test.db' AS x", false},
    {"RelativePath", "ATTACH DATABASE './KorvanetLOC.s3db' AS x", false},
    {"ParentFolder", "ATTACH DATABASE '../KorvanetLOC.s3db' AS x", false},
    {"Uri", "ATTACH DATABASE 'file:KorvanetLOC.s3db' AS x", false},
    {"Memory", "ATTACH DATABASE ':memory:' AS x", false},
    {"Expression", "ATTACH DATABASE 'Korvanet' || '.s3db' AS x", false},
    {"OtherCase", "ATTACH DATABASE 'korvanetloc.s3db' AS x", false},
    {"VacuumInto", "VACUUM INTO '/tmp/korva-vacuum-test.db'", false},
    {"EmptyName", "ATTACH DATABASE '' AS x", false},
    // Names that begin with an allowed one.
    {"JournalOfAStationFile", "ATTACH DATABASE 'KorvanetLOC.s3db-journal' AS x", false},
    {"WalOfAStationFile", "ATTACH DATABASE 'KorvanetLOC.s3db-wal' AS x", false},
    {"LongerSuffix", "ATTACH DATABASE 'Korvanet.s3dbx' AS x", false},
    {"TrailingBlank", "ATTACH DATABASE 'Korvanet.s3db ' AS x", false},
};

// The case's name field becomes the test name.
INSTANTIATE_TEST_SUITE_P(Cases, AttachWire, ::testing::ValuesIn(kAttachCases),
                         [](const ::testing::TestParamInfo<AttachCase>& info) { return info.param.name; });

// VACUUM rebuilds a file through SQLite's own temporary database; writing the
// rebuilt copy to a file of the client's choice stays refused.
TEST_F(DatabaseWire, VacuumWorksAndVacuumIntoIsRefused) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    // Free pages that only a rebuild gives back.
    const auto space = [](const std::string& table) {
        // Makes a table, fills it with five 100000-byte zero blobs and deletes them. This leaves
        // about 500000 bytes of free pages in the file.
        return "CREATE TABLE " + table + "(b); INSERT INTO " + table +
               " SELECT zeroblob(100000) FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
               "SELECT 4 UNION ALL SELECT 5); DELETE FROM " + table;
    };
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql(space("s")), 2)), Result("true", 2));
    // The size is measured while client.db still holds the free pages.
    const auto before = std::filesystem::file_size(server->DataFile("client.db"));
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("VACUUM"), 3)), Result("true", 3));
    // After VACUUM the file must shrink below a quarter of that size.
    EXPECT_LT(std::filesystem::file_size(server->DataFile("client.db")), before / 4);

    // An attached station file, by its schema name.
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("ATTACH 'KorvanetLOC.s3db' AS korvaL"), 4)), Result("true", 4));
    // The same free pages are made in the attached file by naming the table with the schema
    // korvaL.
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql(space("korvaL.s")), 5)),
              Result("true", 5));
    // VACUUM of a schema through a query method answers an empty result object, the same as any
    // statement that returns no rows.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("VACUUM korvaL"), 6)),
              Result("{ \"nrows\": 0, \"ncols\": 0, \"data\": [ ], \"schema\": [ ] }", 6));
    // Compared with client.db's earlier size, because both files held the same free pages.
    EXPECT_LT(std::filesystem::file_size(server->DataFile("KorvanetLOC.s3db")), before / 4);

    const struct {
        const char* method;
        const char* sql;
    } refused[] = {
        {"ExecClientDB", "VACUUM INTO 'copy.db'"},
        {"ExecClientDB", "VACUUM main INTO 'copy.db'"},
        {"ExecClientDB", "VACUUM korvaL INTO 'copy.db'"},
        {"ExecClientDB", "VACUUM INTO 'KorvanetRES.s3db'"},
        {"ExecGlobalDB", "VACUUM INTO 'copy.db'"},
    };
    // The six calls before this used ids 1 to 6.
    int id = 7;
    for (const auto& r : refused) {
        EXPECT_EQ(client->Call(Request(r.method, Sql(r.sql), id)), Result("false", id)) << r.sql;
        ++id;
    }
    // No refused VACUUM INTO may leave a copy behind.
    EXPECT_FALSE(std::filesystem::exists(server->DataFile("copy.db")));
    // Nothing in this test writes the results file, so it exists only if the refused VACUUM INTO
    // that names it created it.
    EXPECT_FALSE(std::filesystem::exists(server->DataFile("KorvanetRES.s3db")));
    // The connection goes on, its attachment with it.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT count(*) FROM korvaL.s"), id)),
              Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"0\" ], \"schema\": [ \"count(*)\" ] }", id));
}

TEST_F(DatabaseWire, RefusedAttachLeavesNoFileAndLoadsNoExtension) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    EXPECT_EQ(client->Call(Request("ExecClientDB", Sql("ATTACH DATABASE 'stolen.db' AS s"), 2)),
              Result("false", 2));
    // A refused attachment must not leave the empty file that attaching a new name would create.
    EXPECT_FALSE(std::filesystem::exists(server->DataFile("stolen.db")));
    // load_extension called as an SQL function must fail, so the query answers the error object.
    EXPECT_EQ(client->Call(Request("QueryClientDB", Sql("SELECT load_extension('libm.so.6')"), 3)),
              Result("{ \"error\": 1 }", 3));
}

}  // namespace
}  // namespace wire
