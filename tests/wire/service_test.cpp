// The process: command line, start and stop with their log.db rows, the ring
// across restarts, a busy port, and stops that must not hang.
#include "tests/wire/WireFixture.h"

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <utility>

#include "tests/support/TempDir.h"

namespace wire {
namespace {

using korva_test::RawClient;
using korva_test::ServerProcess;

// Where `wanted` occurs in `rows` as an ordered subsequence of (group, message);
// the failing entry's index, or -1 when all were found in order.
int FirstMissing(const std::vector<LogRow>& rows, const std::vector<std::pair<int, std::string>>& wanted) {
    // `at` only moves forward and skips past each match, so the wanted entries must appear in this
    // order, and two equal entries need two separate rows. Example: for rows A,B,A and wanted A,A,
    // the first A matches row 0 and the second matches row 2, so the result is -1; for wanted
    // A,A,A the third scan runs off the end and 2 is returned.
    size_t at = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        while (at < rows.size() && !(rows[at].group == wanted[i].first && rows[at].message == wanted[i].second))
            ++at;
        // The scan reached the end without finding entry i after the previous match.
        if (at == rows.size())
            return static_cast<int>(i);
        ++at;
    }
    return -1;
}

// One line per row in the form "seq level:group message", used only as the failure text for the
// log assertions.
std::string Dump(const std::vector<LogRow>& rows) {
    std::string out;
    for (const LogRow& r : rows)
        out += std::to_string(r.seq) + " " + std::to_string(r.level) + ":" + std::to_string(r.group) + " " +
               r.message + "\n";
    return out;
}

TEST(ServiceWire, SigtermEndsWithCodeZeroAndLogsStartAndStopInOrder) {
    ServerProcess server(KORVA3SERVER_BIN);
    ASSERT_TRUE(server.Start()) << server.Error();
    RawClient client;  // still connected when the stop comes
    ASSERT_TRUE(client.Connect(server.Port()));
    // A completed call shows the server has taken on the connection before the stop, so the "New
    // client connection" row must be in the log.
    ASSERT_EQ(client.Call(Request("GetProtocol", "[ ]", 1)), Result("2050", 1));

    // Stop is expected to return exit code 0; the connected client is then expected to see its
    // socket closed within 1000 ms.
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    EXPECT_TRUE(client.WaitClosed(1000));

    std::vector<LogRow> rows = ReadLog(server.DataFile("log.db"));
    // The two {503, "Terminated"} entries each consume their own row, because FirstMissing moves
    // past every match.
    const std::vector<std::pair<int, std::string>> wanted = {
        {200, "Starting service"},
        {501, std::string("Using Sqlite3 '") + sqlite3_libversion() + "' TS=" + std::to_string(sqlite3_threadsafe())},
        {400, "Creating config table"},
        {501, "Starting Event manager"},
        {300, "Starting TCP server"},
        {300, "New client connection from '127.0.0.1'"},
        {200, "Stopping service"},
        {503, "Terminated"},
        {503, "Terminated"},
        {300, "Terminating TCP server"},
        {300, "Terminated"},
        {300, "Terminating clients"},
        {300, "Closing client connection"},
        {300, "Terminated"},
        {600, "Terminated"},
        {200, "Service started"},
    };
    // Rows the list leaves out may fall anywhere in between.
    EXPECT_EQ(FirstMissing(rows, wanted), -1) << Dump(rows);
    // This guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().message, "Service started");
    // No statistics dump within the first hour.
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const LogRow& r) { return r.group == 201; }));
}

// Both runs share one data directory, so the second start finds the first run's log.db and
// config.db.
TEST(ServiceWire, RestartContinuesTheRing) {
    korva_test::TempDir dir;
    ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_EQ(server.Stop(), 0);
    std::vector<LogRow> first = ReadLog(dir.File("log.db"));
    ASSERT_FALSE(first.empty());
    // A fresh directory puts the first run's first row at index 0 and sequence 0.
    EXPECT_EQ(first.front().idx, 0);
    EXPECT_EQ(first.front().seq, 0);

    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_EQ(server.Stop(), 0);
    std::vector<LogRow> both = ReadLog(dir.File("log.db"));
    ASSERT_GT(both.size(), first.size());
    // The ASSERT_GT above makes this index valid; it is the first row written by the second run.
    const LogRow& next = both[first.size()];
    // Both the sequence number and the ring index carry on one past the first run's last row.
    EXPECT_EQ(next.seq, first.back().seq + 1);
    EXPECT_EQ(next.idx, first.back().idx + 1);
    EXPECT_EQ(next.message, "Starting service");
    // The second start finds config.db and does not create it again.
    EXPECT_EQ(std::count_if(both.begin(), both.end(), [](const LogRow& r) { return r.message == "Creating config table"; }),
              1);
}

TEST(ServiceWire, BusyPortEndsTheProcessWithAnError) {
    korva_test::EnsureQtApplication();
    QTcpServer holder;
    // Port 0 lets the system pick a free port; the holder keeps it bound, so the server's own
    // listen on it must fail.
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    ServerProcess server(KORVA3SERVER_BIN);
    // StartRaw passes the arguments exactly as given, so the server is sent to the holder's port
    // instead of one it picks itself.
    ASSERT_TRUE(server.StartRaw({"--bind", "127.0.0.1", "--port", std::to_string(holder.serverPort()),
                                 "--data-dir", server.DataDir()}));
    int code = server.WaitExit(20000);
    EXPECT_NE(code, 0);
    // WaitExit yields -1 when the process crashed or did not exit within 20000 ms.
    EXPECT_NE(code, -1) << "crashed or hung";
    EXPECT_NE(server.Stderr().find("cannot listen"), std::string::npos) << server.Stderr();

    // log.db is still written, so the failed listen shows up in it as a logged, orderly end.
    std::vector<LogRow> rows = ReadLog(server.DataFile("log.db"));
    EXPECT_EQ(FirstMissing(rows, {{300, "Starting TCP server"},
                                  {300, "Can't open server socket on port " + std::to_string(holder.serverPort())},
                                  {600, "Terminated"},
                                  {200, "Service started"}}),
              -1)
        << Dump(rows);
}

// A database file of the server's own that cannot be made or opened: one
// line on standard error names it with SQLite's reason. Without config.db no
// one could log in, so the server ends with an error; without log.db it
// serves on, unlogged.
struct UnusableFile {
    // Used as the test's name suffix and by PrintTo.
    const char* name;
    // File name inside the data directory.
    const char* file;
    bool folder;  // a folder stands in its place, else bytes that are no database
    // Whether the server should keep listening and accept logins despite the bad file.
    bool serves;
    // SQLite's error text that the standard-error line must end with.
    const char* reason;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const UnusableFile& u, std::ostream* os) { *os << u.name; }

class UnusableFileWire : public ::testing::TestWithParam<UnusableFile> {};

TEST_P(UnusableFileWire, SaysWhyOnStandardError) {
    const UnusableFile& u = GetParam();
    korva_test::TempDir dir;
    if (u.folder) {
        // A directory with the database's name, which SQLite cannot open as a file.
        std::filesystem::create_directory(dir.File(u.file));
    } else {
        // 4096 bytes of 'k', with no SQLite header, so opening it gives "file is not a database".
        std::ofstream(dir.File(u.file)) << std::string(4096, 'k');
    }
    ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    const int port = korva_test::PickFreePort();
    ASSERT_TRUE(server.StartRaw({"--bind", "127.0.0.1", "--port", std::to_string(port), "--data-dir", dir.Path()}));

    // std::filesystem::canonical resolves symlinks in the temporary path, so the expected line
    // matches the server's resolved path.
    const std::string line = "Korva3Server: cannot use " +
                             (std::filesystem::canonical(dir.Path()) / u.file).string() + ": " + u.reason + "\n";
    if (u.serves) {
        const std::string listening = "Korva3Server: listening on 127.0.0.1 port " + std::to_string(port);
        // The wait also ends when the process exits; a process that died early then fails at
        // Connect below rather than waiting out the limit.
        ASSERT_TRUE(WaitFor([&] { return server.Stderr().find(listening) != std::string::npos || !server.IsRunning(); }))
            << server.Stderr();
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        // config.db is intact here, so the admin password "plumb" still logs in.
        EXPECT_EQ(client.Call(Request("AdminLogin", "[ \"plumb\" ]", 1)), Result("true", 1));
        EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    } else {
        // Exit code 1 marks an unusable config.db, apart from the code 2 used for a bad command
        // line.
        EXPECT_EQ(server.WaitExit(20000), 1) << server.Stderr();
        EXPECT_EQ(server.Stderr().find("listening on"), std::string::npos) << server.Stderr();
        // An orderly end, in the log too.
        const std::vector<LogRow> rows = ReadLog(dir.File("log.db"));
        EXPECT_EQ(FirstMissing(rows, {{100, "Can't create config table"}, {600, "Terminated"}, {200, "Service started"}}),
                  -1)
            << Dump(rows);
    }
    const std::string err = server.Stderr();
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    // find and rfind agree only when the line occurs exactly once.
    EXPECT_EQ(at, err.rfind(line)) << "said once: " << err;
    // Only one "cannot use" line at all, so the other database file was not reported.
    EXPECT_EQ(err.find("cannot use"), err.rfind("cannot use")) << "the other file is fine: " << err;
}

// The name generator gives each case its own name, such as
// Cases/UnusableFileWire.SaysWhyOnStandardError/LogDbIsAFolder.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFileWire,
    ::testing::Values(UnusableFile{"ConfigDbIsAFolder", "config.db", true, false, "unable to open database file"},
                      UnusableFile{"ConfigDbIsNoDatabase", "config.db", false, false, "file is not a database"},
                      UnusableFile{"LogDbIsAFolder", "log.db", true, true, "unable to open database file"},
                      UnusableFile{"LogDbIsNoDatabase", "log.db", false, true, "file is not a database"}),
    [](const ::testing::TestParamInfo<UnusableFile>& info) { return std::string(info.param.name); });

class CommandLineWire : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineWire, BadArgumentsExitWithCodeTwo) {
    korva_test::TempDir dir;
    ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    std::vector<std::string> args = GetParam();
    // The parameter list goes to the process unchanged, with no defaults added.
    ASSERT_TRUE(server.StartRaw(args));
    EXPECT_EQ(server.WaitExit(10000), 2);
    EXPECT_NE(server.Stderr().find("usage: Korva3Server"), std::string::npos) << server.Stderr();
    // Nothing was started: not even log.db.
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.db")));
}

// The cases are: an unknown option, a stray word, a missing value, a value that is not a number,
// 0, 65536 and -1 for the port (each outside a TCP port's range), and --data-dir with no value.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineWire,
                         ::testing::Values(std::vector<std::string>{"--verbose"},
                                           std::vector<std::string>{"extra"},
                                           std::vector<std::string>{"--port"},
                                           std::vector<std::string>{"--port", "abc"},
                                           std::vector<std::string>{"--port", "0"},
                                           std::vector<std::string>{"--port", "65536"},
                                           std::vector<std::string>{"--port", "-1"},
                                           std::vector<std::string>{"--bind", "127.0.0.1", "--data-dir"}));

TEST(ServiceWire, StopDoesNotHangOnManyConnectionsOrOnAPeerThatStoppedReading) {
    ServerProcess server(KORVA3SERVER_BIN);
    ASSERT_TRUE(server.Start()) << server.Error();

    // Each client sits behind a unique_ptr, so the vector's growth moves pointers and never the
    // RawClient objects.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.emplace_back(new RawClient);
        ASSERT_TRUE(idle.back()->Connect(server.Port()));
    }
    // Asks for a result far larger than the socket buffers and never reads it.
    RawClient stalled;
    ASSERT_TRUE(stalled.Connect(server.Port()));
    ASSERT_EQ(stalled.Call(Request("AdminLogin", "[ \"plumb\" ]", 1)), Result("true", 1));
    // Send rather than Call: the answer is never read. 150000 rows, each with a 100-character
    // zero-padded number, come to well over 15 MB and fill the socket buffers, leaving the
    // server's write blocked.
    ASSERT_TRUE(stalled.Send(Request("QueryClientDB",
                                     "[ \"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                                     "LIMIT 150000) SELECT x, printf('%0100d', x) FROM n\" ]",
                                     2)));
    // Every idle connection has been taken on before the stop.
    for (auto& c : idle)
        ASSERT_EQ(c->Call(Request("GetProtocol", "[ ]", 1)), Result("2050", 1));

    // The longer 20000 ms limit allows for 41 connections to close, one of them blocked on a full
    // send buffer.
    EXPECT_EQ(server.Stop(20000), 0) << server.Stderr();
}

TEST(ServiceWire, NoPasswordReachesTheLog) {
    ServerProcess server(KORVA3SERVER_BIN);
    ASSERT_TRUE(server.Start()) << server.Error();
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        // A wrong admin password is refused, but its text still reaches the server and must not be
        // logged.
        EXPECT_EQ(client.Call(Request("AdminLogin", "[ \"Secret-Wrong-1\" ]", 1)), Result("false", 1));
        EXPECT_EQ(client.Call(Request("ServiceLogin", "[ \"TQ4WXM\" ]", 2)), Result("true", 2));
        EXPECT_EQ(client.Call(Request("ChangeAdminPassword", "[ \"Secret-New-2\" ]", 3)), Result("true", 3));
        EXPECT_EQ(client.Call(Request("ChangeServicePassword", "[ \"TQ4WXM\", \"Secret-New-3\" ]", 4)),
                  Result("true", 4));
        // Broken and oddly shaped ones too.
        EXPECT_EQ(client.Call(Request("AdminLogin", "[ \"Secret-Wrong-4\", 1 ]", 5)), Result("true", 5));
        // params is given as an object rather than an array; the server is expected to close the
        // connection.
        ASSERT_TRUE(client.Send("{\"method\":\"AdminLogin\",\"params\":{\"p\":\"Secret-Wrong-5\"},\"id\":6}"));
        EXPECT_TRUE(client.WaitClosed(5000));
    }
    ASSERT_EQ(server.Stop(), 0);
    std::vector<LogRow> rows = ReadLog(server.DataFile("log.db"));
    ASSERT_FALSE(rows.empty());
    for (const LogRow& r : rows) {
        // "Secret" covers every Secret-* value sent above; "plumb" is the admin password used by
        // the other tests.
        for (const char* secret : {"Secret", "TQ4WXM", "plumb"})
            EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
}

}  // namespace
}  // namespace wire
