// Two controllers in one process over loopback TCP, and raw peers that speak
// bytes to a controller's server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <memory>

#include "XNetTestUtil.h"
#include "center/clogger.h"

using XNet::RpcCall;
using XNet::RpcController;

namespace {

// The "test" service. Only public slots that return QAny are callable: wrongReturn (int) and
// hidden (private) both give 10110. later returns nothing and records the call id, so each test
// answers it afterwards through sendResult or sendError.
class TestService : public QObject
{
    Q_OBJECT
public:
    QStringList backgroundIds;
    QStringList backgroundConnections;
    // Counts runs of echo, whether from calls or from notifications.
    int notified = 0;

public slots:
    QAny echo(QString, QAny params)
    {
        ++notified;
        return params;
    }
    QAny fail(QString, QAny) { return RpcController::makeError(77, "bad thing"); }
    // Has an error member plus an extra key; the client gets it back unchanged as a result.
    QAny almostError(QString, QAny) { return json("{\"error\":{\"code\":1,\"message\":\"m\"},\"more\":1}"); }
    QAny nothing(QString, QAny) { return QAny(); }
    int wrongReturn(QString, QAny) { return 1; }
    void later(QString connectionId, QString id, QAny)
    {
        backgroundConnections << connectionId;
        backgroundIds << id;
    }

private slots:
    QAny hidden(QString, QAny) { return QAny(true); }
};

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

QAny errorOf(int code, const char* message)
{
    return RpcController::makeError(code, QString::fromUtf8(message));
}

// A server controller exposing service as "test" and a client controller with one link to it.
// serverSide and clientSide are the ids each end uses for that same link.
class XNetPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApp();
        server = std::make_unique<RpcController>();
        client = std::make_unique<RpcController>();
        ASSERT_TRUE(server->startServer(QHostAddress::LocalHost, 0));
        port = server->serverPort();
        server->addService("test", &service);
        // Connected before openConnection, so neither the incoming nor the connected signal can be
        // missed.
        QObject::connect(server.get(), &RpcController::incoming, [this](QString id) { serverSide = id; });
        QObject::connect(client.get(), &RpcController::connected, [this](QString id) { connectedIds << id; });
        QObject::connect(client.get(), &RpcController::disconnected, [this](QString id) { disconnectedIds << id; });
        // Waits up to 3000 ms for the link and writes its id into clientSide.
        ASSERT_TRUE(client->openConnection(QHostAddress::LocalHost, port, clientSide, 3000));
        // Both ends must have seen the link before a test starts; the server hears of it only when
        // its event loop runs.
        ASSERT_TRUE(spinUntil([this] { return !serverSide.isEmpty() && connectedIds.contains(clientSide); }));
    }

    // A fresh RpcCall each time; call blocks in a nested event loop until the answer comes or
    // timeout ms pass.
    QAny callSync(const QString& method, QAny params, int timeout = 3000)
    {
        RpcCall call(client.get());
        return call.call(clientSide, method, params, timeout);
    }

    TestService service;
    std::unique_ptr<RpcController> server;
    std::unique_ptr<RpcController> client;
    quint16 port = 0;
    QString serverSide;
    QString clientSide;
    QStringList connectedIds;
    QStringList disconnectedIds;
};

TEST_F(XNetPair, SynchronousCallsGetResultsAndEveryErrorOfTheCalledSide)
{
    EXPECT_SAME(callSync("test.echo", json("{\"a\":[1,\"x\",null]}")), json("{\"a\":[1,\"x\",null]}"));
    EXPECT_SAME(callSync("test.nothing", QAny()), QAny());
    EXPECT_SAME(callSync("test.fail", QAny()), errorOf(77, "bad thing"));
    EXPECT_SAME(callSync("test.almostError", QAny()), json("{\"error\":{\"code\":1,\"message\":\"m\"},\"more\":1}"));
    // A name without a dot has no service part, so the service lookup fails first.
    EXPECT_SAME(callSync("nodot", QAny()), errorOf(10100, "No such service"));
    EXPECT_SAME(callSync("other.echo", QAny()), errorOf(10100, "No such service"));
    EXPECT_SAME(callSync("test.missing", QAny()), errorOf(10110, "No such method"));
    EXPECT_SAME(callSync("test.wrongReturn", QAny()), errorOf(10110, "No such method"));
    EXPECT_SAME(callSync("test.hidden", QAny()), errorOf(10110, "No such method"));
    // Everything after the first dot is the method name.
    EXPECT_SAME(callSync("test.echo.x", QAny()), errorOf(10110, "No such method"));

    // Tokens: a service that requires one refuses a connection without it.
    server->addServiceAuthorization("test", "logger");
    // The service now requires token "logger", and this link has none, so the call is refused with
    // 10200.
    EXPECT_SAME(callSync("test.echo", QAny(1)), errorOf(10200, "Not authorized"));
    // The token is granted to the server's id for this link, which lets the same call through.
    server->addConnectionAuthorization(serverSide, "logger");
    EXPECT_SAME(callSync("test.echo", QAny(1)), QAny(1));

    // A service object that is gone cannot be invoked.
    auto gone = std::make_unique<TestService>();
    // addService refuses a name that is already taken; once the object is destroyed the name stays
    // registered, so the call gives 10120 and not 10100.
    server->addService("gone", gone.get());
    EXPECT_FALSE(server->addService("gone", &service));
    gone.reset();
    EXPECT_SAME(callSync("gone.echo", QAny()), errorOf(10120, "Remote invoke error"));
}

TEST_F(XNetPair, CallingSideErrorsConnectionTimeoutAndClosed)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_SAME(callSync("test.echo", QAny(), 100) , QAny());  // warm: answers in time
    RpcCall call(client.get());
    // An unknown connection id fails before anything is sent, so the error comes well inside the
    // 1000 ms timeout.
    EXPECT_SAME(call.call("no-such-connection", "test.echo", QAny(), 1000), errorOf(10300, "Connection error"));
    EXPECT_LT(clock.elapsed(), 1000);

    clock.restart();
    // later never answers by itself, so the call returns only when its 300 ms timeout fires.
    EXPECT_SAME(callSync("test.later", QAny(), 300), errorOf(10400, "Timeout"));
    EXPECT_GE(clock.elapsed(), 300);
    // The late answer finds no pending call and is dropped; the link stays.
    ASSERT_EQ(service.backgroundIds.size(), 1);
    // sendResult still reports true, because the answer was sent even though the client drops it.
    EXPECT_TRUE(server->sendResult(serverSide, service.backgroundIds[0], QAny(5)));
    EXPECT_SAME(callSync("test.echo", QAny(2)), QAny(2));

    // Two calls pending when the connection closes: one 10310 each.
    Receiver receiver;
    // With timeout 0 these two calls wait until they are answered or the link ends.
    call.call(clientSide, "test.later", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    call.call(clientSide, "test.later", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    // A count of 3 (one from the timed-out call above) means both calls reached the server before
    // it closes the link.
    ASSERT_TRUE(spinUntil([&] { return service.backgroundIds.size() == 3; }));
    EXPECT_TRUE(server->closeConnection(serverSide));
    // The server closes the link; each pending call gets its own 10310 and the client signals
    // disconnected once.
    ASSERT_TRUE(spinUntil([&] { return receiver.answers.size() == 2 && disconnectedIds.size() == 1; }));
    // The extra 100 ms shows that no further answers follow.
    spinFor(100);
    ASSERT_EQ(receiver.answers.size(), 2);
    EXPECT_SAME(receiver.answers[0], errorOf(10310, "Connection closed"));
    EXPECT_SAME(receiver.answers[1], errorOf(10310, "Connection closed"));
    EXPECT_EQ(disconnectedIds, QStringList{clientSide});
    // The link is already gone on the client side, so closing it again gives false.
    EXPECT_FALSE(client->closeConnection(clientSide));

    // An asynchronous call on an unknown connection answers at once.
    call.call(clientSide, "test.echo", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    // The error is delivered before call returns, so no spinning is needed.
    ASSERT_EQ(receiver.answers.size(), 3);
    EXPECT_SAME(receiver.answers[2], errorOf(10300, "Connection error"));
}

TEST_F(XNetPair, AsynchronousAndBackgroundCalls)
{
    Receiver receiver;
    RpcCall call(client.get());
    // Timeout -1 on both calls; echo answers at once, while later stays pending until the server
    // answers it.
    call.call(clientSide, "test.echo", QAny("hi"), &receiver, SLOT(onAnswer(QString, QAny)), -1);
    call.call(clientSide, "test.later", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), -1);
    ASSERT_TRUE(spinUntil([&] { return receiver.answers.size() == 1 && service.backgroundIds.size() == 1; }));
    EXPECT_SAME(receiver.answers[0], QAny("hi"));
    EXPECT_EQ(receiver.connections[0], clientSide);
    // The service sees the server's id for the link, the receiver the client's.
    EXPECT_EQ(service.backgroundConnections[0], serverSide);
    spinFor(150);
    EXPECT_EQ(receiver.answers.size(), 1);  // nothing sent until the method answers
    // sendError answers the held call; the code and message arrive as the error made by makeError.
    EXPECT_TRUE(server->sendError(serverSide, service.backgroundIds[0], 55, "later error"));
    ASSERT_TRUE(spinUntil([&] { return receiver.answers.size() == 2; }));
    EXPECT_SAME(receiver.answers[1], errorOf(55, "later error"));

    // A member without the slot code: warned, sent, its answer undeliverable.
    call.call(clientSide, "test.echo", QAny(1), &receiver, "onAnswer", 0);
    // notified reaching 2 proves the call was sent and served; answers staying at 2 proves nothing
    // reached the receiver.
    ASSERT_TRUE(spinUntil([&] { return service.notified == 2; }));
    spinFor(100);
    EXPECT_EQ(receiver.answers.size(), 2);
}

TEST_F(XNetPair, AnswerForADestroyedReceiverIsDropped)
{
    auto receiver = std::make_unique<Receiver>();
    RpcCall call(client.get());
    call.call(clientSide, "test.later", QAny(), receiver.get(), SLOT(onAnswer(QString, QAny)), 0);
    // The second call has a 300 ms timeout; the first waits with no limit.
    call.call(clientSide, "test.later", QAny(), receiver.get(), SLOT(onAnswer(QString, QAny)), 300);
    ASSERT_TRUE(spinUntil([&] { return service.backgroundIds.size() == 2; }));
    // Destroyed while both calls are pending: the first is answered afterwards and the second
    // times out, and neither finds a receiver.
    receiver.reset();
    EXPECT_TRUE(server->sendResult(serverSide, service.backgroundIds[0], QAny(1)));
    spinFor(500);  // the answer and the time-out of the second both find no receiver
    // A last echo shows the client and the link still work.
    EXPECT_SAME(callSync("test.echo", QAny(3)), QAny(3));
}

TEST_F(XNetPair, DestroyedControllerTellsPendingCallers)
{
    Receiver receiver;
    RpcCall call(client.get());
    call.call(clientSide, "test.later", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    ASSERT_TRUE(spinUntil([&] { return service.backgroundIds.size() == 1; }));
    // Destroying the client controller delivers 10310 to the receiver during the reset itself.
    client.reset();
    ASSERT_EQ(receiver.answers.size(), 1);
    EXPECT_SAME(receiver.answers[0], errorOf(10310, "Connection closed"));
    // Lets late events and deferred deletions run while receiver still exists.
    spinFor(50);
}

TEST_F(XNetPair, SynchronousCallServesOtherMessagesAndRefusesRecursion)
{
    // While the first call waits for its background answer, other calls on
    // the same connection are served in the nested loop.
    Receiver receiver;
    RpcCall inner(client.get());
    // Timer order inside the outer call's loop: at 20 ms a nested synchronous echo with a 100 ms
    // timeout must give null; at 50 ms an asynchronous echo is sent; at 200 ms the server answers
    // the outer call with 8.
    QTimer::singleShot(50, [&] {
        inner.call(clientSide, "test.echo", QAny(9), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    });
    // value(0) gives an empty id if the later call has not reached the server yet.
    QTimer::singleShot(200, [&] { server->sendResult(serverSide, service.backgroundIds.value(0), QAny(8)); });
    RpcCall outer(client.get());
    QTimer::singleShot(20, [&] { EXPECT_SAME(outer.call(clientSide, "test.echo", QAny(), 100), QAny()); });
    EXPECT_SAME(outer.call(clientSide, "test.later", QAny(), 3000), QAny(8));
    // The asynchronous echo was answered inside the outer call's loop, so it is already delivered
    // when the outer call returns 8.
    ASSERT_EQ(receiver.answers.size(), 1);
    EXPECT_SAME(receiver.answers[0], QAny(9));
}

// One controller serving "test" and a CLogger as "logger", with "logger" requiring token "logger";
// raw peers connect to it. incoming and gone list connection ids in the order the signals came.
class RawPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureApp();
        controller = std::make_unique<RpcController>();
        controller->addService("test", &service);
        controller->addService("logger", &logger);
        // The token is set before the server starts, so every peer starts without it.
        controller->addServiceAuthorization("logger", "logger");
        ASSERT_TRUE(controller->startServer(QHostAddress::LocalHost, 0));
        QObject::connect(controller.get(), &RpcController::incoming, [this](QString id) { incoming << id; });
        QObject::connect(controller.get(), &RpcController::disconnected, [this](QString id) { gone << id; });
    }
    void connectPeer(RawPeer& peer)
    {
        // Waits for the controller's signal, so incoming.last() is this peer's id on the server.
        const int before = incoming.size();
        ASSERT_TRUE(peer.connectTo(controller->serverPort()));
        ASSERT_TRUE(spinUntil([&] { return incoming.size() == before + 1; }));
    }

    TestService service;
    CLogger logger;
    std::unique_ptr<RpcController> controller;
    QStringList incoming;
    QStringList gone;
};

TEST_F(RawPeerTest, RejectedMessagesCloseTheConnectionAfterTheGoodOnes)
{
    // Each is refused: not an object, xnetrpc not the exact string "1.0" or missing, an id that is
    // missing, boolean, fractional, list or hash, an error lacking a message or a numeric code, a
    // message with no method, result or error, a numeric method, or text that is not JSON.
    const char* bad[] = {
        "[1]",
        "{\"xnetrpc\":1.0,\"id\":\"<PING>\"}",
        "{\"xnetrpc\":\"1.00\",\"id\":\"<PING>\"}",
        "{\"id\":\"<PING>\"}",
        "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\"}",
        "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":true}",
        "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":1.5}",
        "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":[1]}",
        "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":{}}",
        "{\"xnetrpc\":\"1.0\",\"error\":{\"message\":\"m\"},\"id\":\"1\"}",
        "{\"xnetrpc\":\"1.0\",\"error\":{\"code\":\"1\"},\"id\":\"1\"}",
        "{\"xnetrpc\":\"1.0\",\"error\":\"oops\",\"id\":\"1\"}",
        "{\"xnetrpc\":\"1.0\",\"id\":\"1\"}",
        "{\"xnetrpc\":\"1.0\",\"id\":\"1\",\"method\":5}",
        "{nope}",
    };
    for (const char* message : bad) {
        RawPeer peer;
        connectPeer(peer);
        // A message with id <PING> is answered with <PONG> even when it names a method.
        const QByteArray ping = "{\"xnetrpc\":\"1.0\",\"id\":\"<PING>\",\"method\":\"test.echo\"}";
        // Two pings and the bad message go in one write: both pings are answered before the link
        // closes, so the messages before a rejected one are still served.
        peer.send(ping + ping + QByteArray(message));
        EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"id\":\"<PONG>\"}")) << message;
        EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"id\":\"<PONG>\"}")) << message;
        EXPECT_TRUE(peer.waitClosed()) << message;
        // No reply at all is sent for the rejected message.
        EXPECT_EQ(peer.received.size(), 0) << message;
    }
    EXPECT_EQ(service.notified, 0);  // a ping with a method is no call
}

TEST_F(RawPeerTest, IdsRepliesNotificationsAndPings)
{
    RawPeer peer;
    connectPeer(peer);
    // The integer id 7 comes back as the string "7".
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"params\":[1],\"id\":7}");
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"result\":[1],\"id\":\"7\"}"));
    // Absent params reach the method as null.
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":\"abc\"}");
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"result\":null,\"id\":\"abc\"}"));
    // A notification runs the method and answers nothing; background methods get an empty id.
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"params\":1,\"id\":null}"
              "{\"xnetrpc\":\"1.0\",\"method\":\"test.later\",\"id\":null}"
              "{\"xnetrpc\":\"1.0\",\"method\":\"logger.getLogs\",\"id\":null}"
              "{\"xnetrpc\":\"1.0\",\"method\":\"nodot\",\"id\":null}");
    // notified is 3: two earlier echoes plus this notification. No reply follows any of the four,
    // including the unauthorized and the unknown one.
    EXPECT_TRUE(spinUntil([&] { return service.backgroundIds.size() == 1; }));
    EXPECT_EQ(service.backgroundIds, QStringList{QString()});
    EXPECT_EQ(service.notified, 3);
    // Results and errors for unknown ids are dropped; the link stays.
    peer.send("{\"xnetrpc\":\"1.0\",\"result\":1,\"id\":\"999999\"}"
              "{\"xnetrpc\":\"1.0\",\"error\":{\"code\":1,\"message\":\"m\"},\"id\":\"999999\"}"
              "{\"xnetrpc\":\"1.0\",\"id\":\"<PONG>\"}"
              "{\"xnetrpc\":\"1.0\",\"id\":\"<PING>\"}");
    // Only the ping is answered; the stray result, the stray error and the PONG produce nothing.
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"id\":\"<PONG>\"}"));
    EXPECT_EQ(peer.received.size(), 0);

    // The log service: token required, getLogs answers null, the private slot is no method.
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"logger.getLogs\",\"id\":\"g1\"}");
    EXPECT_SAME(peer.next(),
                json("{\"xnetrpc\":\"1.0\",\"error\":{\"code\":10200,\"message\":\"Not authorized\"},\"id\":\"g1\"}"));
    // incoming.last() is this peer's server-side id.
    controller->addConnectionAuthorization(incoming.last(), "logger");
    peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"logger.getLogs\",\"id\":\"g2\"}"
              "{\"xnetrpc\":\"1.0\",\"method\":\"logger.logServerResponse\",\"id\":\"g3\"}");
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"result\":null,\"id\":\"g2\"}"));
    EXPECT_SAME(peer.next(),
                json("{\"xnetrpc\":\"1.0\",\"error\":{\"code\":10110,\"message\":\"No such method\"},\"id\":\"g3\"}"));

    // The controller pings the peers of its server.
    ASSERT_TRUE(QMetaObject::invokeMethod(controller.get(), "pingRemoteConnections"));
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"id\":\"<PING>\"}"));
}

TEST_F(RawPeerTest, IntegerIdsComeBackAsTheTextTheyCameAs)
{
    RawPeer peer;
    connectPeer(peer);
    // The service build's integer is 32 bits wide; an id is never cut to fit.
    const char* ids[] = {"0", "-0", "-7", "2147483647", "2147483648", "-2147483649", "4294967296",
                         "9223372036854775807", "9223372036854775808", "18446744073709551615",
                         "123456789012345678901234567890"};
    // Each id is sent once, with spaces around it, to a known method and once to an unknown
    // service. Both answers carry the exact digits, including "-0" and values past 64 bits.
    for (const char* id : ids) {
        const QByteArray text(id);
        peer.send("{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\": " + text + " }"
                  "{\"xnetrpc\":\"1.0\",\"method\":\"none.x\",\"id\":" + text + "}");
        const QAny result = peer.next();
        const QAny error = peer.next();
        EXPECT_SAME(result, json("{\"xnetrpc\":\"1.0\",\"result\":null,\"id\":\"" + text + "\"}"));
        EXPECT_SAME(error, json("{\"xnetrpc\":\"1.0\",\"error\":{\"code\":10100,\"message\":\"No such service\"},"
                                "\"id\":\"" + text + "\"}"));
    }

    // A peer that answers our call with its id as a number, beyond 32 bits.
    XNet::IdGenerator::callIds().setNext(3000000000ULL);
    Receiver receiver;
    RpcCall call(controller.get());
    call.call(incoming[0], "peer.work", QAny(), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    const QAny sent = peer.next();
    ASSERT_EQ(sent.value("id").toString(), "3000000000");
    peer.send("{\"xnetrpc\":\"1.0\",\"result\":\"done\",\"id\":3000000000}");
    ASSERT_TRUE(spinUntil([&] { return receiver.answers.size() == 1; }));
    EXPECT_SAME(receiver.answers[0], QAny("done"));
}

TEST_F(RawPeerTest, MessagesSplitAtEveryByte)
{
    RawPeer peer;
    connectPeer(peer);
    // The params hold a "}" and an escaped quote inside a string, so a reader that counted braces
    // while ignoring strings would end the message early.
    const QByteArray call = "{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"params\":{\"k\":\"v}\\\"\"},\"id\":\"s\"}";
    // Each cut sends one call in two writes, call.size()-1 calls in all; every 8th cut pauses 5 ms
    // so the halves arrive apart.
    for (int cut = 1; cut < call.size(); ++cut) {
        peer.send(call.left(cut));
        spinFor(cut % 8 == 0 ? 5 : 0);
        peer.send(call.mid(cut));
    }
    // One more call, written one byte at a time with a 1 ms spin between bytes.
    for (int i = 0; i < call.size(); ++i) {
        peer.send(call.mid(i, 1));
        spinFor(1);
    }
    for (int n = 1; n < call.size(); ++n) {
        EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"result\":{\"k\":\"v}\\\"\"},\"id\":\"s\"}")) << n;
    }
    EXPECT_SAME(peer.next(), json("{\"xnetrpc\":\"1.0\",\"result\":{\"k\":\"v}\\\"\"},\"id\":\"s\"}"));
    // call.size()-1 split calls plus the byte-by-byte one.
    EXPECT_EQ(service.notified, call.size());
}

TEST_F(RawPeerTest, AnswerOnAnotherConnectionIsIgnored)
{
    RawPeer first;
    RawPeer second;
    connectPeer(first);
    connectPeer(second);
    Receiver receiver;
    RpcCall call(controller.get());
    // incoming[0] is first's id, because first connected before second.
    call.call(incoming[0], "peer.work", QAny(1), &receiver, SLOT(onAnswer(QString, QAny)), 0);
    const QAny sent = first.next();
    ASSERT_EQ(sent.value("method").toString(), "peer.work");
    const QByteArray id = sent.value("id").toString().toUtf8();
    // The right id on the wrong connection must be ignored; the genuine answer on first then
    // completes the call.
    second.send("{\"xnetrpc\":\"1.0\",\"result\":\"forged\",\"id\":\"" + id + "\"}");
    spinFor(100);
    EXPECT_EQ(receiver.answers.size(), 0);
    first.send("{\"xnetrpc\":\"1.0\",\"result\":\"real\",\"id\":\"" + id + "\"}");
    ASSERT_TRUE(spinUntil([&] { return receiver.answers.size() == 1; }));
    EXPECT_SAME(receiver.answers[0], QAny("real"));
    EXPECT_EQ(receiver.connections[0], incoming[0]);
}

TEST_F(RawPeerTest, OversizedMessageAndTooManyPeersAreRefused)
{
    RawPeer big;
    connectPeer(big);
    // Longer than kMaxMessageBytes and never closed off, so the controller drops the link without
    // calling echo; waitClosed gets 10000 ms.
    big.send("{\"xnetrpc\":\"1.0\",\"method\":\"test.echo\",\"id\":\"1\",\"params\":\"" +
             QByteArray(XNet::MessageReader::kMaxMessageBytes, 'a'));
    EXPECT_TRUE(big.waitClosed(10000));
    EXPECT_EQ(service.notified, 0);

    // big's link is already closed, so one takes the only slot and two is accepted by TCP and then
    // closed.
    controller->setMaxIncoming(1);
    RawPeer one;
    RawPeer two;
    connectPeer(one);
    ASSERT_TRUE(two.connectTo(controller->serverPort()));
    EXPECT_TRUE(two.waitClosed());
    // incoming is 2 (big and one): the refused peer raises no incoming signal.
    EXPECT_EQ(incoming.size(), 2);
    one.send("{\"xnetrpc\":\"1.0\",\"id\":\"<PING>\"}");
    // The admitted peer still works after the refusal.
    EXPECT_SAME(one.next(), json("{\"xnetrpc\":\"1.0\",\"id\":\"<PONG>\"}"));
}

TEST_F(RawPeerTest, OpenConnectionWithoutWaitReportsFailureBySignals)
{
    // A port that nobody listens on.
    QTcpServer probe;
    // Listening and then closing leaves a port that is very likely unused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QStringList errors;
    QObject::connect(controller.get(), &RpcController::error, [&](QString id, QString) { errors << id; });
    QString id;
    // With wait 0, openConnection gives true and an id at once; the failure comes later as one
    // error and one disconnected signal for that id.
    EXPECT_TRUE(controller->openConnection(QHostAddress::LocalHost, closedPort, id, 0));
    EXPECT_FALSE(id.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return gone.contains(id); }));
    EXPECT_EQ(errors, QStringList{id});
    EXPECT_EQ(gone.count(id), 1);
    QString other;
    // With a 1000 ms wait the failure is reported as false instead.
    EXPECT_FALSE(controller->openConnection(QHostAddress::LocalHost, closedPort, other, 1000));
}

}  // namespace

#include "xnet_controller_test.moc"
