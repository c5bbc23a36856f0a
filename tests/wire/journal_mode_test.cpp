// The database files stay in the rollback journal, on whose file locks the
// locks between clients are built: a client may not switch a file to WAL, and
// a file that arrives in WAL is turned back at start with what its WAL holds.
// A busy wait whose client has gone writes nothing there either.
#include <sqlite3.h>

#include <fstream>

#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

std::string Count(const std::string& n) {
    return "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + n + "\" ], \"schema\": [ \"n\" ] }";
}

const char kWalRefused[] =
    "journal_mode WAL is refused: the server keeps its database files in the rollback journal";

// The journal a file is in by its header: 1 for the rollback journal, 2 for
// WAL; -1 for no database.
int HeaderJournal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[20];
    if (!in.read(header, sizeof header))
        return -1;
    return header[18] == header[19] ? header[18] : -1;
}

// A database file made in WAL by another program, with rows left in its WAL.
bool MakeInWal(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    const std::string sql = "pragma journal_mode=wal; create table " + table + "(x); insert into " + table +
                            " values(1)";
    int persist = 1;
    const bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK &&
                      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                      sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist) == SQLITE_OK;
    sqlite3_close(db);
    return made && std::filesystem::file_size(path + "-wal") > 0;
}

// A connection of another program that holds the file: in a transaction of
// the given kind, or only open (after a read) when begin is empty.
struct OtherProgram {
    OtherProgram(const std::string& path, const std::string& begin) {
        held = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db, (begin + (begin.empty() ? "" : "; ") + "select count(*) from sqlite_master").c_str(),
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~OtherProgram() {
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    sqlite3* db = nullptr;
    bool held = false;
};

class JournalModeWire : public ServerWire {};

// Every way to ask for WAL is refused, whatever beginning of its name SQLite
// would take it by, and the log line says why; the other modes of the
// rollback journal run, and every file stays in it.
TEST_F(JournalModeWire, WalIsRefusedWithItsReason) {
    Start();
    auto client = Admin();
    ASSERT_EQ(client->Call(Request("ExecClientDB", Sql("create table t(x); attach 'KorvanetRES.s3db' as korvaR; "
                                                       "create table korvaR.r(x)"),
                                   2)),
              Result("true", 2));
    ASSERT_EQ(client->Call(Request("ExecGlobalDB", Sql("create table g(x)"), 3)), Result("true", 3));
    ASSERT_EQ(client->Call(Request("ExecLocalDB", Sql("create table l(x)"), 4)), Result("true", 4));
    const char* const error = "{ \"error\": 1 }";
    const struct {
        const char* method;
        const char* sql;
        const char* answer;
    } asks[] = {
        {"ExecClientDB", "pragma journal_mode=wal", "false"},
        {"ExecClientDB", "PRAGMA korvaR.journal_mode = 'WAL'", "false"},
        {"ExecClientDB", "pragma main.journal_mode(\"Wal\")", "false"},
        {"QueryClientDB", "pragma journal_mode=WAL", error},
        {"ExecResultDB", "pragma journal_mode = wal", "false"},
        {"QueryLocalDB", "pragma journal_mode=wal", error},
        // Shortened: SQLite takes any beginning of a mode's name.
        {"ExecClientDB", "pragma journal_mode=w", "false"},
        {"ExecClientDB", "pragma korvaR.journal_mode=w", "false"},
        {"ExecClientDB", "pragma main.journal_mode=\"w\"", "false"},
        {"QueryClientDB", "pragma journal_mode='Wa'", error},
        {"ExecResultDB", "pragma journal_mode = wA", "false"},
        {"QueryLocalDB", "pragma journal_mode(W)", error},
        {"ExecGlobalDB", "pragma journal_mode='wa'", "false"},
        {"ExecGlobalDB", "pragma main.journal_mode = [w]", "false"},
    };
    int id = 10;
    for (const auto& ask : asks) {
        ++id;
        EXPECT_EQ(client->Call(Request(ask.method, Sql(ask.sql), id)), Result(ask.answer, id)) << ask.sql;
        const std::string kind = std::string(ask.method).find("Query") == 0 ? "Query" : "Exec";
        EXPECT_TRUE(WaitFor([&] {
            return LogRows("SQL " + kind + " '" + ask.sql + "' failed err_msg='" + kWalRefused + "'") == 1;
        })) << ask.sql;
    }
    // "walx" is no mode's beginning (SQLite leaves the mode as it is).
    for (const char* mode : {"truncate", "persist", "memory", "walx", "delete"}) {
        ++id;
        EXPECT_EQ(client->Call(Request("ExecClientDB", Sql(std::string("pragma journal_mode=") + mode), id)),
                  Result("true", id));
    }
    ASSERT_EQ(client->Call(Request("ExecClientDB", Sql("insert into t values(1); insert into korvaR.r values(1)"), 40)),
              Result("true", 40));
    ASSERT_EQ(client->Call(Request("ExecGlobalDB", Sql("insert into g values(1)"), 41)), Result("true", 41));
    ASSERT_EQ(client->Call(Request("ExecLocalDB", Sql("insert into l values(1)"), 42)), Result("true", 42));
    for (const char* file : {"client.db", "Korvanet.s3db", "KorvanetLOC.s3db", "KorvanetRES.s3db"})
        EXPECT_EQ(1, HeaderJournal(server->DataFile(file))) << file;
}

// client.db and a station file arrive in WAL: the server turns them back
// before any client comes, keeping the rows their WAL held. Then T keeps a
// write open; X waits for it in a busy wait and hangs up; T commits: X's row
// is never written.
TEST_F(JournalModeWire, FileThatArrivesInWalIsTurnedBackAndNoGoneWriterWrites) {
    server.reset(new korva_test::ServerProcess(KORVA3SERVER_BIN));
    ASSERT_TRUE(MakeInWal(server->DataFile("client.db"), "t"));
    ASSERT_TRUE(MakeInWal(server->DataFile("KorvanetRES.s3db"), "marker"));
    ASSERT_EQ(2, HeaderJournal(server->DataFile("client.db")));
    ASSERT_TRUE(server->Start({"--statement-timeout", "600"})) << server->Error();
    ASSERT_TRUE(WaitFor([&] { return NoConnection(server->Pid()); }));
    for (const char* file : {"client.db", "KorvanetRES.s3db"}) {
        EXPECT_EQ(1, HeaderJournal(server->DataFile(file))) << file;
        EXPECT_FALSE(std::filesystem::exists(server->DataFile(std::string(file) + "-wal"))) << file;
        EXPECT_TRUE(WaitFor([&] {
            return LogRows("Database " + std::string(file) + " was in WAL mode: now in the rollback journal") == 1;
        })) << file;
    }
    auto admin = Admin();
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) as n from t"), 2)), Result(Count("1"), 2));
    EXPECT_EQ(admin->Call(Request("QueryResultDB", Sql("select count(*) as n from marker"), 3)),
              Result(Count("1"), 3));

    auto t = Admin();
    auto x = Admin();
    ASSERT_EQ(t->Call(Request("ExecClientDB", Sql("begin; insert into t values(2)"), 2)), Result("true", 2));
    ASSERT_EQ(x->Call(Request("ExecClientDB", Sql("pragma busy_timeout=5000; attach 'KorvanetRES.s3db' as korvaR"), 2)),
              Result("true", 2));
    const std::string write = "insert into korvaR.marker values(2); insert into t values(3)";
    ASSERT_TRUE(x->Send(Request("ExecClientDB", Sql(write), 3)));
    ASSERT_TRUE(WaitFor([&] {
        return admin->Call(Request("QueryResultDB", Sql("select count(*) as n from marker"), 4)) ==
               Result(Count("2"), 4);
    }));
    x->Close();
    ASSERT_EQ(t->Call(Request("ExecClientDB", Sql("commit"), 3)), Result("true", 3));
    // Ended in its busy wait, or before it began.
    EXPECT_TRUE(WaitFor([&] {
        return LogRows("SQL Exec '" + write + "' failed err_msg='database is locked'") +
                   LogRows("SQL Exec '" + write + "' failed err_msg='interrupted'") ==
               1;
    }));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select group_concat(x) as n from t"), 5)),
              Result(Count("1,2"), 5));
}

// Other programs hold each of the four files in the rollback journal in an
// exclusive transaction: the server knows them to be in that journal by their
// headers, without waiting for those programs, and answers while they still
// hold the files; once they let go, the files are served.
TEST_F(JournalModeWire, StartBesideFilesThatOtherProgramsHoldWaitsForNone) {
    server.reset(new korva_test::ServerProcess(KORVA3SERVER_BIN));
    const char* const files[] = {"client.db", "Korvanet.s3db", "KorvanetLOC.s3db", "KorvanetRES.s3db"};
    std::vector<std::unique_ptr<OtherProgram>> holders;
    for (const char* file : files) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(server->DataFile(file).c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "create table h(x); insert into h values(1)", nullptr, nullptr, nullptr));
        sqlite3_close(db);
        holders.emplace_back(new OtherProgram(server->DataFile(file), "begin exclusive"));
        ASSERT_TRUE(holders.back()->held) << file;
    }
    ASSERT_TRUE(server->Start({"--statement-timeout", "600"})) << server->Error();
    auto admin = Admin();
    EXPECT_EQ(admin->Call(Request("GetProtocol", "[ ]", 2)), Result("2050", 2));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) as n from h"), 3)),
              Result("{ \"error\": 1 }", 3))
        << "the file is held";
    holders.clear();
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) as n from h"), 4)), Result(Count("1"), 4));
    EXPECT_EQ(admin->Call(Request("QueryResultDB", Sql("select count(*) as n from h"), 5)), Result(Count("1"), 5));
    EXPECT_EQ(server->Stderr().find("WAL"), std::string::npos) << server->Stderr();
}

// A file in WAL that another program has open cannot be turned back at start:
// it is served in WAL, and standard error and log.db give SQLite's reason.
TEST_F(JournalModeWire, FileInWalThatAnotherProgramHasOpenStaysSoWithItsReason) {
    server.reset(new korva_test::ServerProcess(KORVA3SERVER_BIN));
    ASSERT_TRUE(MakeInWal(server->DataFile("client.db"), "t"));
    OtherProgram holder(server->DataFile("client.db"), "");
    ASSERT_TRUE(holder.held);
    ASSERT_TRUE(server->Start({"--statement-timeout", "600"})) << server->Error();
    EXPECT_NE(server->Stderr().find("Korva3Server: client.db stays in WAL mode: database is locked\n"),
              std::string::npos)
        << server->Stderr();
    EXPECT_TRUE(WaitFor([&] { return LogRows("Database client.db stays in WAL mode: database is locked") == 1; }));
    EXPECT_EQ(2, HeaderJournal(server->DataFile("client.db")));
    auto admin = Admin();
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) as n from t"), 2)), Result(Count("1"), 2));
}

}  // namespace
}  // namespace wire
