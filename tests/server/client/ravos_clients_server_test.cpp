// The typed clients against the real Korva3Server on 127.0.0.1: logins, an
// attached station file with statements and queries, the password changes,
// methods the server does not serve, and a cancel.
#include <gtest/gtest.h>

#ifdef KORVA3SERVER_BIN

#include <sqlite3.h>

#include <memory>
#include <string>

#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"
#include "server/client/RavosServiceClient.h"
#include "server/client/RavosUserClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"

using namespace Ravo;
using korva_test::ServerProcess;
using korva_test::TempDir;
using korva_test::Watchdog;

namespace {

// The server's built-in passwords, as a fresh config.db holds them.
const char* kAdminPassword = "plumb";
const char* kServicePassword = "TQ4WXM";
// 20 seconds. Each Watchdog cancels its client after this long, so a call that hangs ends in an
// exception instead of blocking the test run.
const int kHangMs = 20000;

// Each test gets a fresh temporary directory, a new station file and its own server process. A
// password changed in one test therefore never reaches another.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a usable temporary directory neither the station file nor the server can be set
        // up.
        ASSERT_TRUE(dir.IsValid());
        // A station file of its own, for the attach.
        sqlite3* db = nullptr;
        // Creates the station file inside dir, the same directory later handed to ServerProcess.
        // The attach statement in the tests names only the file, so it must sit in that directory.
        ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.File("KorvanetLOC.s3db").c_str(), &db));
        // Row 2 gets a NULL note, which a later test reads back as empty text.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                          "CREATE TABLE vehicles(id INTEGER PRIMARY KEY, regno TEXT, note TEXT);"
                                          "INSERT INTO vehicles VALUES (1, 'LJ AB-123', 'first');"
                                          "INSERT INTO vehicles VALUES (2, 'KR 77-ZZ', NULL);",
                                          nullptr, nullptr, nullptr));
        // Closed before the server starts, so the server's attach opens a file that no other
        // handle holds.
        sqlite3_close(db);
        server.reset(new ServerProcess(KORVA3SERVER_BIN, dir.Path()));
        // On failure, the message carries both the process error and the server's stderr.
        ASSERT_TRUE(server->Start()) << server->Error() << server->Stderr();
    }

    int Port() const { return server->Port(); }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

}  // namespace

TEST_F(RealServer, AdministratorAttachesAStationFileAndRunsStatementsAndQueries)
{
    RavosAdminClient client;
    // If the server stalls, the watchdog's Cancel ends the pending call, and the check on Fired at
    // the end reports it.
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    client.Open("127.0.0.1", Port());
    std::string name;
    int major = -1, minor = -1, patch = -1;
    client.GetVersion(name, major, minor, patch);
    EXPECT_EQ("Korva", name);
    EXPECT_EQ(1, major);

    ASSERT_TRUE(client.AdminLogin(kAdminPassword));
    // The alias korvaL is what the statements and queries below use to reach the vehicles table.
    ASSERT_TRUE(client.ExecClientDB("attach database 'KorvanetLOC.s3db' as 'korvaL'"));
    ASSERT_TRUE(client.ExecClientDB("INSERT INTO korvaL.vehicles VALUES (3, 'CE Š-1', 'tretji')"));
    // A statement on a missing table makes ExecClientDB return false instead of throwing.
    EXPECT_FALSE(client.ExecClientDB("INSERT INTO korvaL.nosuch VALUES (1)"));

    // ORDER BY id makes row indexes 0, 1 and 2 line up with ids 1, 2 and 3, the third being the
    // row just inserted.
    std::unique_ptr<DBResult> rows(client.QueryClientDB("SELECT id, regno, note FROM korvaL.vehicles ORDER BY id"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(0, rows->GetError());
    ASSERT_EQ(3, rows->GetRows());
    ASSERT_EQ(3, rows->GetCols());
    EXPECT_STREQ("regno", rows->GetSchema(1));
    const char** second = rows->GetRow(1);
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("2", second[0]);
    EXPECT_STREQ("KR 77-ZZ", second[1]);
    EXPECT_STREQ("", second[2]);  // NULL arrives as empty text
    const char** third = rows->GetRow(2);
    ASSERT_NE(nullptr, third);
    EXPECT_STREQ("CE Š-1", third[1]);
    // Asking for a row one past the last gives null.
    EXPECT_EQ(nullptr, rows->GetRow(3));

    // A query that fails still returns a DBResult. It carries error 1 and no rows, not null.
    std::unique_ptr<DBResult> failed(client.QueryClientDB("SELECT * FROM korvaL.nosuch"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(1, failed->GetError());
    EXPECT_EQ(0, failed->GetRows());
    // The watchdog did not have to cancel anything, so every call returned in time.
    EXPECT_FALSE(dog.Fired());
}

TEST_F(RealServer, DatabaseMethodsAreUnknownUntilTheAdministratorLoginSucceeds)
{
    RavosAdminClient client;
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    client.Open("127.0.0.1", Port());
    // Before a successful login the server answers database methods with an error, which the
    // client raises as a connection exception. A wrong login, by contrast, only returns false.
    EXPECT_THROW(client.ExecClientDB("SELECT 1"), RavosAdminClientConnectionException);
    EXPECT_FALSE(client.AdminLogin("wrong"));
    EXPECT_THROW(delete client.QueryClientDB("SELECT 1"), RavosAdminClientConnectionException);
    // The error answers leave the connection usable.
    EXPECT_TRUE(client.IsOpen());
    EXPECT_TRUE(client.AdminLogin(kAdminPassword));
    EXPECT_TRUE(client.ExecClientDB("SELECT 1"));
    // Methods this server does not serve.
    EXPECT_THROW(client.SetKeyReaderCSVFilePath("keys.csv"), RavosAdminClientConnectionException);
    EXPECT_THROW(client.GetTerminalStatus(), RavosAdminClientConnectionException);
    EXPECT_FALSE(dog.Fired());
}

TEST_F(RealServer, ServiceClientChangesBothPasswords)
{
    {
        RavosServiceClient service;
        Watchdog dog(kHangMs, [&] { service.Cancel(); });
        service.Open("127.0.0.1", Port());
        // Before a service login, this call throws instead of returning false.
        EXPECT_THROW(service.ChangeAdminPassword("admin2"), RavosServiceClientConnectionException);
        ASSERT_TRUE(service.ServiceLogin(kServicePassword));
        // A wrong old password returns false and leaves the service password as it was, so the
        // next change can succeed.
        EXPECT_FALSE(service.ChangeServicePassword("wrong", "service2"));
        EXPECT_TRUE(service.ChangeServicePassword(kServicePassword, "service2"));
        EXPECT_TRUE(service.ChangeAdminPassword("admin2"));
        // ImportEvent throws even after a successful service login.
        EXPECT_THROW(service.ImportEvent("u", "card", 1, "T1", 0, "d", "ac"), RavosServiceClientConnectionException);
    }
    RavosAdminClient admin;
    admin.Open("127.0.0.1", Port());
    // The old administrator password is refused after the change, from a new connection.
    EXPECT_FALSE(admin.AdminLogin(kAdminPassword));
    EXPECT_TRUE(admin.AdminLogin("admin2"));

    RavosServiceClient service;
    service.Open("127.0.0.1", Port());
    // The service password change also holds for a new connection.
    EXPECT_FALSE(service.ServiceLogin(kServicePassword));
    EXPECT_TRUE(service.ServiceLogin("service2"));
}

TEST_F(RealServer, UserClientPassesTheProtocolCheckButFindsNoUserMethods)
{
    RavosUserClient user;
    Watchdog dog(kHangMs, [&] { user.Cancel(); });
    // The protocol check inside Open succeeds for this client.
    user.Open("127.0.0.1", Port());
    std::string name;
    int major = 0, minor = 0, patch = 0;
    user.GetVersion(name, major, minor, patch);
    EXPECT_EQ("Korva", name);
    // The methods named here get error answers, raised as connection exceptions.
    EXPECT_THROW(user.UserLogin("a", "b"), RavosUserClientConnectionException);
    EXPECT_THROW(user.ExecClientDB("SELECT 1"), RavosUserClientConnectionException);
}

TEST_F(RealServer, CancelClosesTheConnectionForGood)
{
    RavosAdminClient client;
    client.Open("127.0.0.1", Port());
    ASSERT_TRUE(client.AdminLogin(kAdminPassword));
    // Cancel is called with no call pending, and the next call still fails with the cancel
    // exception.
    client.Cancel();
    try {
        client.ExecClientDB("SELECT 1");
        ADD_FAILURE() << "no exception";
    } catch (const RavosAdminClientCancelException& e) {
        EXPECT_STREQ("Connection canceled", e.what());
    }
    EXPECT_FALSE(client.IsOpen());
    // A cancelled client cannot be opened again. Open throws the cancel exception.
    EXPECT_THROW(client.Open("127.0.0.1", Port()), RavosAdminClientCancelException);
    // The server itself is unharmed.
    RavosAdminClient other;
    // A separate client still connects and logs in after the cancel.
    other.Open("127.0.0.1", Port());
    EXPECT_TRUE(other.AdminLogin(kAdminPassword));
}

TEST_F(RealServer, StoppedServerGivesTheConnectionException)
{
    RavosAdminClient client;
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    client.Open("127.0.0.1", Port());
    ASSERT_TRUE(client.AdminLogin(kAdminPassword));
    // Stop returns 0 here. The client's open connection is then lost, and its next call fails with
    // a connection exception.
    ASSERT_EQ(0, server->Stop());
    try {
        client.ExecClientDB("SELECT 1");
        ADD_FAILURE() << "no exception";
    } catch (const RavosAdminClientConnectionException& e) {
        EXPECT_STREQ("Connection error", e.what());
    }
    EXPECT_FALSE(client.IsOpen());
    // Reopening with no server listening throws the connection exception, not the cancel one.
    EXPECT_THROW(client.Open("127.0.0.1", Port()), RavosAdminClientConnectionException);
    EXPECT_FALSE(dog.Fired());
}

#endif  // KORVA3SERVER_BIN
