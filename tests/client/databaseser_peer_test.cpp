// The link's exact requests, retries, time-out and re-entry, against a
// scripted peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include "client/databaseser.h"
#include "client/globals.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/ClientTestUtil.h"

using namespace korva_test;

namespace {

std::unique_ptr<DataBaseSer> LinkTo(const ScriptedPeer& peer, const QString& password = QStringLiteral("plumb"))
{
    std::unique_ptr<DataBaseSer> link(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    link->setPort(peer.Port());
    return link;
}

// Answers the set-up; statements as refuse() says, by the running count of
// statements that are not attaches or log rows.
struct RefusingServer {
    // refusals is how many counted statements are answered "false" before every later one gets
    // "true".
    explicit RefusingServer(int refusals) : refusals(refusals) {}
    std::string operator()(const Rpc& rpc)
    {
        const std::string setup = SetupAnswer(rpc);
        if (!setup.empty())
            return setup;
        if (rpc.params.at(0).toString().startsWith(QLatin1String("INSERT INTO korvaL.logs")))
            return "true";
        return ++(*seen) <= refusals ? "false" : "true";
    }
    int refusals;
    // The counter sits behind a shared_ptr, so any copy of this functor, such as one Serve may
    // keep, counts on the same number.
    std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
};

// Counts ExecClientDB requests whose first parameter equals sql exactly; each match adds its bool
// as 0 or 1.
int Count(const std::vector<Rpc>& rpcs, const QString& sql)
{
    int n = 0;
    for (const Rpc& r : rpcs)
        n += r.method == QLatin1String("ExecClientDB") && r.params.at(0).toString() == sql;
    return n;
}

// Collects requests of any method whose first parameter starts with the korvaL.logs insert, in the
// order the peer received them.
std::vector<QString> LogRows(const std::vector<Rpc>& rpcs)
{
    std::vector<QString> out;
    for (const Rpc& r : rpcs) {
        const QString sql = r.params.at(0).toString();
        if (sql.startsWith(QLatin1String("INSERT INTO korvaL.logs")))
            out.push_back(sql);
    }
    return out;
}

// The first exec on a fresh link must send, in order, the protocol check (2050), the login with
// the password, and the three attaches (LOC as korvaL, global as korvaG, RES as korvaR). Only then
// do the statement and the query go out, seven requests in all on a single connection.
TEST(LinkRequests, AFreshLinkChecksLogsInAttachesThenCallsOnOneConnection)
{
    ScriptedPeer peer(Serve([](const Rpc& rpc) {
        const std::string s = SetupAnswer(rpc);
        if (!s.empty())
            return s;
        if (rpc.method == QLatin1String("QueryClientDB"))
            return std::string(R"({"nrows":1,"ncols":1,"data":["7"],"schema":["x"]})");
        return std::string("true");
    }));
    auto link = LinkTo(peer);
    EXPECT_TRUE(link->exec(QStringLiteral("delete from korvaL.config")));
    // The peer's schema names the column "x" but the row is read under "X", so row hashes are
    // keyed by upper-case column names.
    EXPECT_EQ(link->query(QStringLiteral("select 1")).value(0).value(QStringLiteral("X")).toString(), QStringLiteral("7"));
    const std::vector<Rpc> rpcs = Parsed(peer.Requests());
    ASSERT_EQ(rpcs.size(), 7u);
    EXPECT_EQ(rpcs[0].method, QStringLiteral("IsProtocolSupported"));
    EXPECT_EQ(rpcs[0].params, QJsonArray({2050}));
    EXPECT_EQ(rpcs[1].method, QStringLiteral("AdminLogin"));
    EXPECT_EQ(rpcs[1].params, QJsonArray({QStringLiteral("plumb")}));
    const char* attaches[] = {"attach database 'KorvanetLOC.s3db' as 'korvaL'",
                              "attach database 'Korvanet.s3db' as 'korvaG'",
                              "attach database 'KorvanetRES.s3db' as 'korvaR'"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rpcs[2 + i].method, QStringLiteral("ExecClientDB"));
        EXPECT_EQ(rpcs[2 + i].params, QJsonArray({QString::fromLatin1(attaches[i])}));
    }
    EXPECT_EQ(rpcs[5].method, QStringLiteral("ExecClientDB"));
    EXPECT_EQ(rpcs[5].params, QJsonArray({QStringLiteral("delete from korvaL.config")}));
    EXPECT_EQ(rpcs[6].method, QStringLiteral("QueryClientDB"));
    EXPECT_EQ(peer.Connections(), 1);
}

TEST(LinkRequests, PasswordComesFromTheSettingsAndStaysOutOfTheLog)
{
    {
        // The QSettings lives in its own block so it is destroyed, and its write synced, before
        // adminPassword() reads the file.
        QSettings settings(settingsFileName(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("SERVER/ADMINPASS"), QStringLiteral("tajno"));
    }
    EXPECT_EQ(adminPassword(), QStringLiteral("tajno"));
    // Everything that is not a set-up request is answered "true".
    ScriptedPeer peer(Serve([](const Rpc& rpc) { return SetupAnswer(rpc).empty() ? "true" : SetupAnswer(rpc); }));
    auto link = LinkTo(peer, adminPassword());
    EXPECT_TRUE(link->exec(QStringLiteral("select 1")));
    // Request 1 is AdminLogin, so its only parameter is the password taken from the settings.
    EXPECT_EQ(Parsed(peer.Requests())[1].params, QJsonArray({QStringLiteral("tajno")}));
    {
        QSettings settings(settingsFileName(), QSettings::IniFormat);
        settings.remove(QStringLiteral("SERVER/ADMINPASS"));
    }
    // With the key removed, the password falls back to "plumb".
    EXPECT_EQ(adminPassword(), QStringLiteral("plumb"));
}

// Two refusals cause three sends and one WARNING row that names attempt 2. The logged SQL has its
// quotes doubled (''x''), and no message box is shown.
TEST(LinkRetries, RefusedTwiceThenAcceptedLogsOneWarning)
{
    BoxWatcher boxes;
    RefusingServer server(2);
    ScriptedPeer peer(Serve(server));
    auto link = LinkTo(peer);
    const QString sql = QStringLiteral("update korvaL.config set VALUE='x'");
    EXPECT_TRUE(link->exec(sql));
    EXPECT_FALSE(link->lastCallFailed());
    const auto rpcs = Parsed(peer.Requests());
    EXPECT_EQ(Count(rpcs, sql), 3);
    const auto logs = LogRows(rpcs);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].contains(QStringLiteral("','WARNING','TERM DBEXEC.poizkus 2 : update korvaL.config set VALUE=''x''')")))
        << logs[0].toStdString();
    EXPECT_EQ(boxes.count(), 0);
}

TEST(LinkRetries, AttemptCountsAndLinesForExecAndInsert)
{
    struct Case {
        int refusals;
        bool ok;
        int attempts;
        const char* exec;
        const char* insert;
    };
    // With 0 refusals there is one send and no log row. With 3 there are four sends and a WARNING
    // row for attempt 3. With 4, all four sends are refused, the call returns false and one ERROR
    // row is written, so four is the send limit. The insert's log line shows the table and the row
    // as JSON.
    const Case cases[] = {
        {0, true, 1, nullptr, nullptr},
        {3, true, 4, "','WARNING','TERM DBEXEC.poizkus 3 : S')", "','WARNING','TERM DBINSERT.poizkus 3 : T {\"A\":\"1\"}')"},
        {4, false, 4, "','ERROR','TERM DBEXEC.Napaka : S')", "','ERROR','TERM DBINSERT.Napaka : T {\"A\":\"1\"}')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        BoxWatcher boxes;
        {
            // A fresh server and peer for each half start the refusal count and the request list
            // at zero.
            RefusingServer server(c.refusals);
            ScriptedPeer peer(Serve(server));
            auto link = LinkTo(peer);
            EXPECT_EQ(link->exec(QStringLiteral("S")), c.ok);
            const auto rpcs = Parsed(peer.Requests());
            EXPECT_EQ(Count(rpcs, QStringLiteral("S")), c.attempts);
            const auto logs = LogRows(rpcs);
            ASSERT_EQ(logs.size(), c.exec ? 1u : 0u);
            if (c.exec) {
                EXPECT_TRUE(logs[0].endsWith(QString::fromUtf8(c.exec))) << logs[0].toStdString();
            }
        }
        {
            RefusingServer server(c.refusals);
            ScriptedPeer peer(Serve(server));
            auto link = LinkTo(peer);
            QAny row(QAny::Hash);
            row.insert(QStringLiteral("A"), QAny(QStringLiteral("1")));
            EXPECT_EQ(link->insert(QStringLiteral("T"), row), c.ok);
            const auto rpcs = Parsed(peer.Requests());
            // insert builds this exact statement from the table name and the one-column hash.
            EXPECT_EQ(Count(rpcs, QStringLiteral("INSERT INTO T (A) VALUES ('1')")), c.attempts);
            const auto logs = LogRows(rpcs);
            ASSERT_EQ(logs.size(), c.insert ? 1u : 0u);
            if (c.insert) {
                EXPECT_TRUE(logs[0].endsWith(QString::fromUtf8(c.insert))) << logs[0].toStdString();
            }
        }
        EXPECT_EQ(boxes.count(), 0);
    }
}

// Every request after set-up is refused, log rows included. The four sends all belong to the log
// row itself, which shows that a failing log row does not write a row about its own failure.
TEST(LinkRetries, ALogRowThatKeepsFailingWritesNothingFurther)
{
    ScriptedPeer peer(Serve([](const Rpc& rpc) {
        const std::string s = SetupAnswer(rpc);
        return s.empty() ? std::string("false") : s;
    }));
    auto link = LinkTo(peer);
    link->log(QStringLiteral("x"), 0);
    const auto logs = LogRows(Parsed(peer.Requests()));
    EXPECT_EQ(logs.size(), 4u);  // the row's own four attempts, nothing about them
}

// The handler's empty answer for statements and queries stands for a server that never replies,
// while set-up is still answered. With a 300 ms answer time-out, the exec and the query each fail
// and drop the session. Each later call connects again, which gives three connections: the
// timed-out exec, the timed-out query, and the calls once answers resume.
TEST(LinkTimeout, AServerThatNeverAnswersEndsTheCallAndALaterCallReconnects)
{
    BoxWatcher boxes;
    std::atomic<bool> answer{false};
    ScriptedPeer peer(Serve([&answer](const Rpc& rpc) {
        const std::string s = SetupAnswer(rpc);
        if (!s.empty())
            return s;
        if (rpc.method == QLatin1String("QueryClientDB"))
            return answer ? std::string(R"({"nrows":1,"ncols":1,"data":["1"],"schema":["A"]})") : std::string();
        return answer ? std::string("true") : std::string();
    }));
    auto link = LinkTo(peer);
    link->setAnswerTimeout(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(link->exec(QStringLiteral("S")));
    EXPECT_FALSE(link->hasSession());
    EXPECT_EQ(link->query(QStringLiteral("Q")).type(), QAny::Null);
    EXPECT_TRUE(link->lastCallFailed());
    // Staying under 10 s shows both calls used the 300 ms time-out and not the 30 s default.
    EXPECT_LT(timer.elapsed(), 10000);
    answer = true;
    EXPECT_TRUE(link->exec(QStringLiteral("S")));
    EXPECT_EQ(link->query(QStringLiteral("Q")).count(), 1);
    EXPECT_EQ(peer.Connections(), 3);
    EXPECT_EQ(boxes.count(), 0);
}

TEST(LinkTimeout, TheSettingGivesTheDefaultOfThirtySeconds)
{
    // With no ANSWERTIMEOUT setting the value is 30000 ms. A setting of 5 is read as seconds and
    // gives 5000.
    EXPECT_EQ(answerTimeoutMs(), 30000);
    {
        QSettings settings(settingsFileName(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("SERVER/ANSWERTIMEOUT"), 5);
    }
    EXPECT_EQ(answerTimeoutMs(), 5000);
    // The temporary QSettings removes the key and is destroyed at the end of the statement.
    QSettings(settingsFileName(), QSettings::IniFormat).remove(QStringLiteral("SERVER/ANSWERTIMEOUT"));
}

// The refusal count is shared by OUTER and NESTED. A zero-interval timer fires during the wait
// between retries and runs up to two nested execs there.
TEST(LinkReentry, ACallDuringTheRetryPauseRunsWholeAndDoesNotInterleave)
{
    RefusingServer server(3);
    ScriptedPeer peer(Serve(server));
    auto link = LinkTo(peer);
    int nested = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (nested++ < 2)
            link->exec(QStringLiteral("NESTED"));
    });
    timer.start();
    const bool ok = link->exec(QStringLiteral("OUTER"));
    // ok is not checked because which statement meets the three refusals depends on when the timer
    // fires.
    timer.stop();
    (void)ok;
    // Every request was answered before the next went out: the peer saw
    // well-formed requests only, and each nested call ran.
    const auto rpcs = Parsed(peer.Requests());
    // A request mixed with another's bytes would fail to parse and leave an empty method.
    for (const Rpc& r : rpcs)
        EXPECT_FALSE(r.method.isEmpty());
    EXPECT_GE(Count(rpcs, QStringLiteral("NESTED")), 1);
    EXPECT_GE(Count(rpcs, QStringLiteral("OUTER")), 1);
    EXPECT_EQ(peer.Connections(), 1);
}

// Four refusals keep OUTER retrying while the single-shot timer deletes the link during a pause.
// The raw pointer is used because the link is deleted inside the call, and the guard confirms the
// deletion happened.
TEST(LinkReentry, TheLinkDeletedDuringThePauseEndsTheCallQuietly)
{
    RefusingServer server(4);
    ScriptedPeer peer(Serve(server));
    DataBaseSer* link = new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("plumb"));
    link->setPort(peer.Port());
    QPointer<DataBaseSer> guard(link);
    QTimer::singleShot(0, [&] { delete guard.data(); });
    EXPECT_FALSE(link->exec(QStringLiteral("OUTER")));
    EXPECT_TRUE(guard.isNull());
}

TEST(LinkReentry, ASessionDroppedDuringThePauseEndsTheOuterCallAsALostConnection)
{
    // The nested call meets a server that breaks the connection.
    std::atomic<bool> breakIt{false};
    // The handler waits up to 20 s for each request and stops on an empty read. It answers set-up,
    // closes the connection on NESTED, and refuses everything else so OUTER keeps pausing between
    // retries.
    ScriptedPeer peer([&breakIt](PeerConn& conn) {
        for (;;) {
            const std::string request = conn.ReadRequest(20000);
            if (request.empty())
                return;
            const Rpc rpc = ParseRpc(request);
            const std::string s = SetupAnswer(rpc);
            if (!s.empty()) {
                conn.Reply(s);
            } else if (rpc.params.at(0).toString() == QLatin1String("NESTED")) {
                conn.Close();
                return;
            } else {
                conn.Reply("false");
            }
        }
    });
    auto link = LinkTo(peer);
    bool once = false;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!once) {
            once = true;
            // The nested call meets the closed connection and fails.
            EXPECT_FALSE(link->exec(QStringLiteral("NESTED")));
        }
    });
    timer.start();
    EXPECT_FALSE(link->exec(QStringLiteral("OUTER")));
    timer.stop();
    EXPECT_TRUE(once);
    // OUTER ends false with no session, instead of sending further retries on the broken
    // connection.
    EXPECT_FALSE(link->hasSession());
}

}  // namespace

namespace {

// A statement holding a NUL makes exec false and query Null, each marked as failed. No request
// starting with "delete" reaches the peer, so the text is never sent truncated at the NUL.
TEST(LinkRequests, TextHoldingNulIsNeverSentCutShort)
{
    ScriptedPeer peer(Serve([](const Rpc& rpc) {
        const std::string s = SetupAnswer(rpc);
        return s.empty() ? std::string("true") : s;
    }));
    auto link = LinkTo(peer);
    QString sql = QStringLiteral("delete from korvaL.config");
    sql += QChar(0);
    sql += QStringLiteral(" where KEY='x'");
    EXPECT_FALSE(link->exec(sql));
    EXPECT_TRUE(link->lastCallFailed());
    EXPECT_EQ(link->query(sql).type(), QAny::Null);
    EXPECT_TRUE(link->lastCallFailed());
    for (const Rpc& rpc : Parsed(peer.Requests()))
        EXPECT_FALSE(rpc.params.at(0).toString().startsWith(QLatin1String("delete"))) << rpc.params.at(0).toString().toStdString();
}

}  // namespace
