// The start-up's checks: the station server, the field server with the
// service start and its 20 rounds, and the sibling program.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include "client/dialogsercfg.h"
#include "client/globals.h"
#include "client/serverprobe.h"
#include "client/startup.h"
#include "tests/client/StationServers.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TempDir.h"

using namespace korva_test;

namespace {

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        // Each test runs inside its own temporary directory, so the Korva3TerClient.ini that
        // SetCommand and the start-up code write lands there and no test sees another's settings.
        QDir::setCurrent(QString::fromStdString(dir.Path()));
        qputenv("KORVA_OWN_ADDRESS", "127.0.0.2");
        networkData();
        DialogSerCfg::setPickHandler(setServerName);
    }
    void TearDown() override
    {
        // TearDown undoes SetUp in reverse order; restoring the working directory last keeps later
        // tests out of the temporary directory.
        DialogSerCfg::setPickHandler(nullptr);
        qunsetenv("KORVA_OWN_ADDRESS");
        QDir::setCurrent(previous);
    }
    void SetCommand(const QString& start)
    {
        QSettings ini(QStringLiteral("Korva3TerClient.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("FIELDSERVICE/START"), start);
    }

    TempDir dir;
    QString previous;
};

TEST_F(StartUp, AStationThatAnswersNeedsNoDialog)
{
    StationServer station("127.0.0.1");
    ASSERT_TRUE(station.Start()) << station.Error();
    setServerName(QStringLiteral("127.0.0.1"));
    // Any modal dialog would be closed and counted, so Answered() staying 0 proves no dialog
    // appeared.
    ModalAnswerer none([](QWidget* w) { return w->close(); });
    EXPECT_TRUE(checkServer());
    EXPECT_EQ(none.Answered(), 0);
}

TEST_F(StartUp, AStationThatIsDownIsReplacedByTheOnlyOtherServerFound)
{
    StationServer station("127.0.0.1");
    StationServer field("127.0.0.2");  // the own address: never offered
    ASSERT_TRUE(station.Start()) << station.Error();
    ASSERT_TRUE(field.Start()) << field.Error();
    setServerName(QStringLiteral("127.0.0.9"));
    // A dialog still open after a minute is closed, so the test fails instead of hanging.
    QElapsedTimer clock;
    clock.start();
    ModalAnswerer guard([&clock](QWidget* w) { return clock.elapsed() > 60000 && w->close(); });
    EXPECT_TRUE(checkServer());
    EXPECT_EQ(serverName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(QSettings(QStringLiteral("Korva3TerClient.ini"), QSettings::IniFormat).value("SERVER/NAME").toString(),
              QStringLiteral("127.0.0.1"));
}

TEST_F(StartUp, AFieldServerStartedByTheServiceCommandIsTaken)
{
    TempDir data;
    ASSERT_TRUE(MakeFixture(data.Path()));
    const std::string script = dir.File("fieldsvc.sh");
    ASSERT_TRUE(WriteFieldServiceScript(script, data.Path(), "127.0.0.2"));
    SetCommand(QStringLiteral("sh %1 start").arg(QString::fromStdString(script)));
    // The port must be free beforehand, so a listener found afterwards can only be the one the
    // service script started.
    ASSERT_FALSE(WaitListening("127.0.0.2", 5010, 100));
    EXPECT_TRUE(checkLocalServer());
    EXPECT_TRUE(WaitListening("127.0.0.2", 5010, 100));
    QFile pid(QString::fromStdString(data.File("server.pid")));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    // The script leaves the server's pid in server.pid. The loop below waits up to 100 rounds of
    // about 100 ms for the port to close, so later tests can bind it.
    kill(pid.readAll().trimmed().toInt(), SIGTERM);
    for (int i = 0; i < 100 && WaitListening("127.0.0.2", 5010, 50); ++i)
        usleep(50 * 1000);
}

TEST_F(StartUp, AFieldServerThatNeverComesUpFailsAfterTheRounds)
{
    // "true" exits at once without starting anything, so checkLocalServer must go through every
    // round before it gives up.
    SetCommand(QStringLiteral("true"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(checkLocalServer());
    // 500 ms, then 20 rounds of 50 ms sleep and a 50 ms probe.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(StartUpSibling, OnlyARunningImageCounts)
{
    // The pid makes the name one that no running process carries, while client_tests is this test
    // binary's own image.
    const QString unique = QStringLiteral("KorvaNoSuchSibling%1.exe").arg(getpid());
    EXPECT_FALSE(isProcessRunning(unique));
    EXPECT_TRUE(isProcessRunning(QStringLiteral("client_tests")));
}

}  // namespace
