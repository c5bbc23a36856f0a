// The blocking JSON-RPC client against a scripted peer: request ids, which
// answer ends a wait, broken streams, requests from the peer, reconnecting
// after a connection dropped mid-answer, and the client build's answer size.
#include <gtest/gtest.h>

#include <string>

#include "server/net/JsonTCPClient.h"
#include "server/client/RavosAdminClient.h"
#include "tests/support/RpcAnswers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Watchdog.h"

using namespace Ravo;
using korva_test::PeerConn;
using korva_test::ResponseText;
using korva_test::ScriptedPeer;
using korva_test::Watchdog;

namespace {

// Milliseconds a watchdog waits before canceling the client, so a wait that never ends fails the
// test instead of hanging it.
const int kHangMs = 10000;

}  // namespace

TEST(JsonTCPClient, IdsCountFromOneAndAreUsedUpByRequestsThatCannotGo)
{
    ScriptedPeer peer([](PeerConn& conn) { conn.ServeAll("true"); });
    JsonTCPClient client;
    EXPECT_FALSE(client.Call("GetProtocol", JsonValue::Pack("[]")));  // never opened: id 1 is gone
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("GetProtocol", JsonValue::Pack("[]")));
    ASSERT_TRUE(client.WaitResponse());
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    // A reopened client goes on with the sequence.
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("GetVersion", JsonValue::Pack("[]")));
    ASSERT_TRUE(client.WaitResponse());
    auto requests = peer.Requests();
    ASSERT_EQ(2u, requests.size());
    // Requests are written with a space inside braces and brackets and a space after each colon
    // and comma.
    EXPECT_EQ(R"({ "method": "GetProtocol", "params": [ ], "id": 2 })", requests[0]);
    EXPECT_EQ(R"({ "method": "GetVersion", "params": [ ], "id": 3 })", requests[1]);
}

TEST(JsonTCPClient, OnlyTheAnswerWithTheLastIdEndsTheWait)
{
    ScriptedPeer peer([](PeerConn& conn) {
        conn.ReadRequest();
        conn.ReadRequest();
        // LastId is the id of B, the second request, so id - 1 belongs to A.
        int id = conn.LastId();
        // Answers to the earlier request and to none, one of them in the same
        // piece as the right one.
        conn.Write(ResponseText(R"("stale")", "null", id - 1));
        conn.Write(ResponseText(R"("other")", "null", id + 1) + ResponseText(R"("right")", "null", id));
        conn.WaitClosed();
    });
    JsonTCPClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    // A's answer is never waited for, so only B's id may end the wait below.
    client.Call("A", JsonValue::Pack("[]"));
    ASSERT_TRUE(client.Call("B", JsonValue::Pack("[]")));
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    // WaitResponse has to skip both wrong ids, including the one that shares a write with the
    // right answer.
    ASSERT_TRUE(client.WaitResponse());
    EXPECT_EQ("right", client.Result().GetString());
    EXPECT_FALSE(client.Error().IsValid());
}

TEST(JsonTCPClient, AnswerWithNeitherResultNorErrorBreaksTheStream)
{
    ScriptedPeer peer([](PeerConn& conn) {
        conn.ReadRequest();
        // A null result beside a null error counts as an answer with neither.
        conn.Reply("null");
        conn.WaitClosed();
    });
    JsonTCPClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("X", JsonValue::Pack("[]")));
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    // The client gives up on such an answer and closes the connection; the unfired watchdog shows
    // that the stream, not a cancel, ended the wait.
    EXPECT_FALSE(client.WaitResponse());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(dog.Fired());
}

TEST(JsonTCPClient, RequestsFromThePeerAreAnsweredWhileWaiting)
{
    ScriptedPeer peer([](PeerConn& conn) {
        conn.ReadRequest();
        int id = conn.LastId();
        // A request from the peer, id 99, arrives before the answer; the client must reply to it
        // and go on waiting.
        conn.Write(R"({"method":"NotifyActivity","params":[1],"id":99})");
        conn.ReadRequest();  // the client's answer to it
        conn.Write(ResponseText("7", "null", id));
        conn.WaitClosed();
    });
    JsonTCPClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("X", JsonValue::Pack("[]")));
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    ASSERT_TRUE(client.WaitResponse());
    EXPECT_EQ(7, client.Result().GetInt());
    // The client's reply names the method as unknown in its error; it is the second message the
    // peer read.
    EXPECT_EQ(R"({ "result": null, "error": "unknown method", "id": 99 })", peer.Requests().at(1));
}

TEST(JsonTCPClient, ReconnectWorksAfterTheConnectionDroppedMidAnswer)
{
    // First connection: the answer breaks off inside a string with an open
    // brace in it; the second connection answers properly.
    ScriptedPeer peer([](PeerConn& conn) {
        conn.ReadRequest();
        // The first connection answers the protocol check that Open sends, reads AdminLogin and
        // then breaks off; later connections serve normally.
        if (conn.Index() == 0) {
            conn.Reply("true");
            conn.ReadRequest();
            conn.Write(R"({ "result": { "data": [ "{half)");
            conn.Close();
            return;
        }
        conn.Reply("true");
        conn.ServeAll("true");
    });
    RavosAdminClient client;
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    client.Open("127.0.0.1", peer.Port());
    // The cut-off answer surfaces as the connection exception and leaves the client closed, so it
    // can be opened again.
    EXPECT_THROW(client.AdminLogin("x"), RavosAdminClientConnectionException);
    EXPECT_FALSE(client.IsOpen());

    client.Open("127.0.0.1", peer.Port());
    // The call after this one checks that nothing of the broken answer is carried into the new
    // connection.
    EXPECT_TRUE(client.AdminLogin("x"));
    EXPECT_TRUE(client.ExecClientDB("x"));
    EXPECT_FALSE(dog.Fired());
}

TEST(JsonTCPClient, ClientTakesAnswersBeyondTheServiceLimit)
{
    // The answer is 64 KiB longer than 1024001 bytes.
    const size_t length = 1024001 + 64 * 1024;
    ScriptedPeer peer([length](PeerConn& conn) {
        conn.ReadRequest();
        conn.Write(korva_test::ResponseOfLength(length, conn.LastId()));
        conn.WaitClosed();
    });
    JsonTCPClient client;
    // This client accepts input of up to 102400000 bytes.
    EXPECT_EQ(102400000, client.InputLimit());
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("Big", JsonValue::Pack("[]")));
    // Three times the usual deadline, for the larger transfer.
    Watchdog dog(kHangMs * 3, [&] { client.Cancel(); });
    ASSERT_TRUE(client.WaitResponse());
    EXPECT_GT(client.Result().GetString().size(), 1024000u);
    EXPECT_TRUE(client.IsOpen());
}
