#include "client/serverprobe.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/ChildKeeper.h"
#include "tests/support/ChildTest.h"
#include "tests/support/KeptProcess.h"
#include "tests/support/Poll.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/QStringPrint.h"

namespace {

// The servers the probes look for end with the test, whatever ends it.
[[maybe_unused]] const bool kKept = (korva_test::KeepChildrenWithTest(), true);

// Runs the test in a folder of its own, where Korva3TerClient.ini is looked for.
class ServerProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A Qt application is ensured before any settings or socket call, and the current folder
        // is saved so TearDown can restore it.
        korva_test::EnsureQtApplication();
        ASSERT_TRUE(dir_.IsValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.Path())));
        // The variable is cleared so a value from the outer environment can't steer networkData.
        unsetenv("KORVA_OWN_ADDRESS");
    }
    void TearDown() override
    {
        unsetenv("KORVA_OWN_ADDRESS");
        QDir::setCurrent(previous_);
    }
    void SetIni(const QString& key, const QString& value)
    {
        // The relative path resolves against the folder SetUp moved into. QSettings writes its
        // values when it is destroyed at the end of this call, so the code under test reads them
        // from the file.
        QSettings settings("Korva3TerClient.ini", QSettings::IniFormat);
        settings.setValue(key, value);
    }
    // An executable shell script in the test's folder.
    std::string Script(const std::string& name, const std::string& body)
    {
        const std::string path = dir_.File(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // owner_all lets the owner read, write and run the file, which is enough for the shell to
        // execute it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    korva_test::TempDir dir_;
    QString previous_;
};

// Looked at in a process of its own, where nothing ran networkData before.
TEST_F(ServerProbeTest, OwnAddressIsEmptyBeforeNetworkData)
{
    // In the child run the variable is set, so the address is printed between markers and the test
    // returns. The parent checks for an empty pair of markers.
    if (qEnvironmentVariableIsSet("KORVA_OWN_ADDRESS_CHILD")) {
        std::printf("OWNADDRESS|%s|\n", qPrintable(localServerAddress()));
        std::fflush(stdout);
        return;
    }
    QProcessEnvironment env = korva_test::ChildTestEnvironment();
    env.insert(QStringLiteral("KORVA_OWN_ADDRESS_CHILD"), QStringLiteral("1"));
    korva_test::KeptProcess child;
    // Only this test is rerun in a fresh process, so no earlier networkData call in this process
    // can have set the address.
    korva_test::StartChildTest(child, QStringLiteral("ServerProbeTest.OwnAddressIsEmptyBeforeNetworkData"), env);
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\nOWNADDRESS||\n"))) << out.toStdString();
}

TEST_F(ServerProbeTest, ProbeAnswersWhetherSomethingAccepts)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress("127.0.0.1"), 0));
    EXPECT_TRUE(probeTcp("127.0.0.1", listener.serverPort(), 500));
    EXPECT_TRUE(probeTcp500("127.0.0.1", listener.serverPort()));

    // The server sees a connection that is opened and closed without data.
    ASSERT_TRUE(listener.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    ASSERT_TRUE(accepted);
    // The probe may already have closed its connection, so the wait happens only while it is still
    // connected. Either way, no bytes must have arrived.
    if (accepted->state() == QAbstractSocket::ConnectedState)
        accepted->waitForDisconnected(5000);
    EXPECT_EQ(accepted->readAll(), QByteArray());
    EXPECT_EQ(accepted->state(), QAbstractSocket::UnconnectedState);

    const quint16 port = listener.serverPort();
    listener.close();
    QElapsedTimer timer;
    timer.start();
    // With the listener closed the connection is refused, and the probe must return well before
    // its 3000 ms limit. An empty host and a negative wait both fail.
    EXPECT_FALSE(probeTcp("127.0.0.1", port, 3000)) << "nothing listens";
    EXPECT_LT(timer.elapsed(), 2000) << "a refused connection ends the wait early";
    EXPECT_FALSE(probeTcp("", port, 100));
    EXPECT_FALSE(probeTcp("127.0.0.1", port, -1)) << "a negative wait is no wait, not for ever";
}

TEST_F(ServerProbeTest, ProbeGivesUpAfterItsWait)
{
    // A listener that never accepts, its queue full: further attempts hang.
    QTcpServer listener;
    // With no pending connections allowed and accepting paused, up to 300 fillers connect until
    // one fails within 100 ms. After that, new attempts hang, and the probe must give up on its
    // own 100 ms wait.
    listener.setMaxPendingConnections(0);
    ASSERT_TRUE(listener.listen(QHostAddress("127.0.0.1"), 0));
    listener.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 300; ++i) {
        fillers.emplace_back(new QTcpSocket);
        fillers.back()->connectToHost(QHostAddress("127.0.0.1"), listener.serverPort());
        if (!fillers.back()->waitForConnected(100))
            break;
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(probeTcp("127.0.0.1", listener.serverPort(), 100));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(ServerProbeTest, OwnAddressFromEnvironmentSettingsOrInterfaces)
{
    std::string error;
    // Skips when the private network can't be entered, since the test adds an interface below.
    if (!korva_test::EnterPrivateNetwork(&error))
        GTEST_SKIP() << error;

    setenv("KORVA_OWN_ADDRESS", "127.0.0.2", 1);
    SetIni("NETWORK/OWNADDRESS", "127.0.0.9");
    // The precedence is environment, then ini, then interfaces. An override that is not an address
    // is ignored.
    EXPECT_EQ(networkData(), "127.0.0.2") << "the environment comes first";
    EXPECT_EQ(localServerAddress(), "127.0.0.2");

    setenv("KORVA_OWN_ADDRESS", "not an address", 1);
    EXPECT_EQ(networkData(), "127.0.0.9") << "a bad override is ignored";
    unsetenv("KORVA_OWN_ADDRESS");
    EXPECT_EQ(networkData(), "127.0.0.9");

    // Nothing set and only loopback up: the address stays as it was.
    SetIni("NETWORK/OWNADDRESS", "");
    EXPECT_EQ(networkData(), "127.0.0.9");
    ASSERT_EQ(std::system("ip link add kv0 type bridge && ip addr add 10.9.8.7/24 dev kv0 && ip link set kv0 up"), 0);
    EXPECT_EQ(networkData(), "10.9.8.7");
    EXPECT_EQ(localServerAddress(), "10.9.8.7");
}

TEST_F(ServerProbeTest, ServiceCommandsComeFromTheSettings)
{
    // Without an ini file, the default start and stop commands are used.
    EXPECT_EQ(fieldServiceCommand(true), "systemctl start korva3srvter");
    EXPECT_EQ(fieldServiceCommand(false), "systemctl stop korva3srvter");

    // The script appends its arguments as a line to "ran" in its own folder.
    const std::string script = Script("control", "echo \"$*\" >> \"$(dirname \"$0\")/ran\"\n");
    // Written by hand: the comma makes Qt read the value as a list.
    std::ofstream(dir_.File("Korva3TerClient.ini"))
        << "[FIELDSERVICE]\nSTART=" << script << " start\nSTOP=" << script << " stop, now\n";
    EXPECT_EQ(fieldServiceCommand(false), QString::fromStdString(script) + " stop, now");
    startFieldService();
    stopFieldService();
    std::ifstream in(dir_.File("ran"));
    std::stringstream ran;
    ran << in.rdbuf();
    // Both commands ran, in order, with their arguments passed whole, the comma included.
    EXPECT_EQ(ran.str(), "start\nstop, now\n");
}

// The field server as the client sees it: started and stopped through the
// command on the own address, found by the probe on port 5010.
TEST_F(ServerProbeTest, StartsAndStopsAFieldServerOnTheOwnAddress)
{
    std::string error;
    if (!korva_test::EnterPrivateNetwork(&error))
        GTEST_SKIP() << error;
    korva_test::TempDir data;
    ASSERT_TRUE(data.IsValid());
    const std::string pidFile = dir_.File("server.pid");
    // The server is started in the background and its pid written to a file. The stop script kills
    // that pid and polls until the process is gone, so the probe after stopFieldService finds the
    // port closed.
    const std::string start = Script("start-field",
        std::string("\"") + KORVA3SERVER_BIN + "\" --bind 127.0.0.2 --port 5010 --data-dir \"" + data.Path() +
        "\" >\"" + dir_.File("server.log") + "\" 2>&1 &\necho $! > \"" + pidFile + "\"\n");
    const std::string stop = Script("stop-field",
        "pid=$(cat \"" + pidFile + "\") || exit 1\nkill \"$pid\"\n"
        "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done\n");
    SetIni("FIELDSERVICE/START", QString::fromStdString(start));
    SetIni("FIELDSERVICE/STOP", QString::fromStdString(stop));
    setenv("KORVA_OWN_ADDRESS", "127.0.0.2", 1);
    // networkData takes the override, which localServerAddress then returns.
    networkData();

    ASSERT_FALSE(probeTcp500(localServerAddress(), 5010));
    startFieldService();
    // Probes of 50 ms are repeated for up to 30 seconds while the server starts.
    EXPECT_TRUE(korva_test::WaitFor([] { return probeTcp(localServerAddress(), 5010, 50); },
                                    std::chrono::seconds(30)));
    stopFieldService();
    EXPECT_FALSE(probeTcp500(localServerAddress(), 5010));
}

}  // namespace
