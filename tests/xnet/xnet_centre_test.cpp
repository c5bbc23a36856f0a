// The log service, the centre connection and the starter, end to end against
// the test centre (tests/xnet/test_centre.py) on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include <QDateTime>
#include <QProcess>
#include <QTcpServer>

#include "XNetTestUtil.h"
#include "tests/support/KeptProcess.h"
#include "center/clogger.h"
#include "center/serverconnection.h"
#include "center/servicesstarter.h"

namespace {

// Keeps each asynchronous answer in arrival order, together with the connection id it came on.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QList<QAny> answers;
    QStringList connections;

public slots:
    void onAnswer(QString connectionId, QAny value)
    {
        connections << connectionId;
        answers << value;
    }
};

// Listening on port 0 lets the system pick a free port; probe closes when it goes out of scope, so
// the port is only likely to be free when it is used.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the test centre; its first line names its port.
class Centre
{
public:
    explicit Centre(const QStringList& args)
    {
        // Merged channels put the script's stdout and stderr in one stream, so output holds both
        // and the first line can still be parsed.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("python3"), QStringList{QStringLiteral(KORVA_TEST_CENTRE)} + args);
        // Reads until the first newline or until the script has ended, giving up after spinUntil's
        // default 5000 ms.
        spinUntil([&] {
            output += process.readAll();
            return output.contains('\n') || process.state() == QProcess::NotRunning;
        });
        // Example: a first line "PORT 41234" splits into two words and port becomes 41234; any
        // other shape leaves port 0, which every test asserts against.
        const QList<QByteArray> words = output.left(output.indexOf('\n')).split(' ');
        if (words.size() == 2 && words[0] == "PORT")
            port = static_cast<quint16>(words[1].toUInt());
    }
    // Waits for the centre to finish; true when all its checks held.
    bool finish(int ms)
    {
        // Reads the rest of the output after waiting, so figure() sees the script's last lines; a
        // centre still running at the deadline is killed and counts as failed.
        const bool ended = spinUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
        output += process.readAll();
        if (!ended) {
            process.kill();
            process.waitForFinished(3000);
        }
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    double figure(const char* name) const
    {
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith(QByteArray(name) + ' '))
                return line.mid(static_cast<int>(qstrlen(name)) + 1).toDouble();
        }
        return -1;
    }

    korva_test::KeptProcess process;
    QByteArray output;
    quint16 port = 0;
};

// Qt's warnings, from whichever thread writes them. A standard mutex: the
// thread checker does not see Qt's.
class WarningLog
{
public:
    WarningLog()
    {
        // Only one WarningLog is current at a time; its handler replaces the previous one, which
        // the destructor puts back. Both steps run under s_mutex, so handle() never sees a
        // half-installed log.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList warnings() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return m_warnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_current && type == QtWarningMsg)
            s_current->m_warnings << text;
    }

    static inline std::mutex s_mutex;
    static inline WarningLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_warnings;
};

void stopStarter()
{
    // stop() must clear the controller, logger and centre connection before it returns, but the
    // starter itself is deleted later, so the loop runs until its getter gives nullptr. A failed
    // ASSERT here returns only from this helper.
    ServicesStarter* starter = GetServicesStarter();
    ASSERT_NE(starter, nullptr);
    starter->stop();
    EXPECT_EQ(GetRpcController(), nullptr);
    EXPECT_EQ(GetCenterLogger(), nullptr);
    EXPECT_EQ(GetCenterServerConnection(), nullptr);
    ASSERT_TRUE(spinUntil([] { return GetServicesStarter() == nullptr; }));
}

TEST(CLoggerTest, RecordMembers)
{
    // makeRecord stores the numbers as text; the timestamp must fall between the two clock
    // readings taken around the call.
    QAny data(QAny::Hash);
    data["k"] = QAny(1);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QAny record = CLogger::makeRecord(-1, 7, "x", data);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(record.keys().size(), 7);
    EXPECT_EQ(record.value("LINE").toString(), "1");
    EXPECT_EQ(record.value("ID").toString(), "200");
    EXPECT_EQ(record.value("LLEVEL").toString(), "-1");
    EXPECT_EQ(record.value("LGROUP").toString(), "7");
    EXPECT_EQ(record.value("FMESSAGE").toString(), "x - ");
    EXPECT_EQ(record.value("FTIMESTAMP").type(), QAny::String);
    const qint64 stamp = record.value("FTIMESTAMP").toString().toLongLong();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    data["k"] = QAny(2);  // shared, not copied
    EXPECT_EQ(record.value("DATA").value("k").toInt(), 2);

    // An empty message still gives " - " in FMESSAGE, and a default QAny gives a Null DATA.
    const QAny empty = CLogger::makeRecord(0, 0, "", QAny());
    EXPECT_EQ(empty.value("FMESSAGE").toString(), " - ");
    EXPECT_EQ(empty.value("LLEVEL").toString(), "0");
    EXPECT_EQ(empty.value("DATA").type(), QAny::Null);
    CLogger logger;
    // getLogs on a fresh logger answers Null.
    EXPECT_EQ(logger.getLogs("c", QAny(1)).type(), QAny::Null);
}

TEST(ServerConnectionTest, CallsWhileNotLoggedInGet4100AtOnce)
{
    ensureApp();
    XNet::RpcController controller;
    // The port is free and nothing connects before the calls, so both calls fail without any wait.
    ServerConnection connection(&controller, QHostAddress::LocalHost, freePort());
    EXPECT_FALSE(connection.isConnected());
    EXPECT_SAME(connection.call("x.y", QAny(), 1000),
                XNet::RpcController::makeError(4100, "server not connected"));
    Receiver receiver;
    // The asynchronous form delivers its 4100 error before callAsync returns, with an empty
    // connection id.
    connection.callAsync("x.y", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 1000);
    ASSERT_EQ(receiver.answers.size(), 1);
    EXPECT_EQ(receiver.connections[0], QString());
    EXPECT_SAME(receiver.answers[0], XNet::RpcController::makeError(4100, "server not connected"));
    // Disconnecting a connection that never connected reports false.
    EXPECT_FALSE(connection.disconnectFromServer());
}

TEST(ServicesStarterTest, CentreLogsInCallsTheLoggerPingsAndReconnects)
{
    ensureApp();
    const quint16 listenPort = freePort();
    // The script's "full" mode is told the port the starter will listen on.
    Centre centre({QStringLiteral("full"), QString::number(listenPort)});
    ASSERT_NE(centre.port, 0) << centre.output.constData();
    CenterSettings settings;
    settings.centerAddress = QHostAddress::LocalHost;
    settings.centerPort = centre.port;
    settings.listenPort = listenPort;
    // The starter is a single instance for the whole process, reached through the Get functions.
    CreateServicesStarter(settings);
    ASSERT_NE(GetRpcController(), nullptr);
    EXPECT_EQ(GetCenterServerAddress(), QHostAddress(QHostAddress::LocalHost));
    // A second starter is refused while one runs.
    ServicesStarter* first = GetServicesStarter();
    CreateServicesStarter(settings);
    // A second Create while one runs leaves the first starter in place.
    EXPECT_EQ(GetServicesStarter(), first);

    // The script judges the exchange itself and reports through its exit status; LOGIN_AFTER and
    // RECONNECT_AFTER are figures it prints, and LOGIN_AFTER must lie in [0.9, 3.0).
    const bool ok = centre.finish(30000);
    EXPECT_TRUE(ok) << centre.output.constData();
    EXPECT_GE(centre.figure("LOGIN_AFTER"), 0.9);
    EXPECT_LT(centre.figure("LOGIN_AFTER"), 3.0);
    EXPECT_LT(centre.figure("RECONNECT_AFTER"), 3.0);
    stopStarter();
}

TEST(ServicesStarterTest, OnlyABooleanTrueLogsIn)
{
    ensureApp();
    // Each value is what the centre gives as the login answer: the integer 1, the string "true",
    // false and null. None of them may count as logged in, and the RETRY_AFTER figure must be at
    // least 0.5.
    for (const char* value : {"1", "\"true\"", "false", "null"}) {
        Centre centre({QStringLiteral("login"), QString::fromLatin1(value)});
        ASSERT_NE(centre.port, 0) << centre.output.constData();
        CenterSettings settings;
        settings.centerAddress = QHostAddress::LocalHost;
        settings.centerPort = centre.port;
        settings.listenPort = freePort();
        CreateServicesStarter(settings);
        EXPECT_TRUE(centre.finish(20000)) << value << "\n" << centre.output.constData();
        EXPECT_GE(centre.figure("RETRY_AFTER"), 0.5) << value;
        // Stopping inside the loop lets the next round create a fresh starter; while one runs,
        // CreateServicesStarter keeps the old one.
        stopStarter();
    }
}

TEST(ServicesStarterTest, LoggerIsServedWithoutAThreadWarning)
{
    ensureApp();
    WarningLog log;
    CenterSettings settings;
    settings.centerAddress = QHostAddress::LocalHost;
    // Login to the centre never succeeds, yet the listening server and its logger service are up.
    settings.centerPort = freePort();  // nobody there: attempts fail on loopback
    settings.listenPort = freePort();
    CreateServicesStarter(settings);
    ASSERT_NE(GetRpcController(), nullptr);
    // A peer of the listening server finds the logger, kept for the centre.
    RawPeer peer;
    // connectTo is retried until the starter's server accepts, for up to spinUntil's 5 seconds.
    ASSERT_TRUE(spinUntil([&] { return peer.connectTo(settings.listenPort); }));
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"logger.getLogs\",\"id\":\"g\"}");
    const QAny answer = peer.next();
    // 10200 shows logger.getLogs exists but needs a token this peer does not hold.
    EXPECT_SAME(answer,
                json("{\"xnetrpc\":\"1.0\",\"error\":{\"code\":10200,\"message\":\"Not authorized\"},\"id\":\"g\"}"));
    stopStarter();
    // Every object of the stack is made where it lives: Qt has nothing to say.
    for (const QString& warning : log.warnings())
        EXPECT_FALSE(warning.contains(QLatin1String("thread"), Qt::CaseInsensitive)) << warning.toStdString();
}

TEST(ServicesStarterTest, StopBeforeStartOnlySchedulesDeletion)
{
    ensureApp();
    // stop() on a starter that never started only schedules its deletion, and the test calls it
    // twice; QPointer turns null once spinUntil runs the deferred delete.
    QPointer<ServicesStarter> starter = new ServicesStarter(CenterSettings());
    starter->stop();
    starter->stop();
    ASSERT_TRUE(spinUntil([&] { return starter.isNull(); }));
}

}  // namespace

#include "xnet_centre_test.moc"
