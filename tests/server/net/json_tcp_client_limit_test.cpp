// A TCP client made with the service's limit takes answers of up to 1,024,000 bytes.
#include <gtest/gtest.h>

#include "server/net/JsonTCPClient.h"
#include "tests/support/RpcAnswers.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Watchdog.h"

using namespace Ravo;
using korva_test::PeerConn;
using korva_test::ScriptedPeer;
using korva_test::Watchdog;

TEST(JsonTCPClientServiceLimit, AnswerLongerThanTheLimitIsAProtocolError)
{
    ScriptedPeer peer([](PeerConn& conn) {
        // Exactly 1024000 bytes fits the limit; the second answer is one byte over.
        for (size_t length : {size_t(1024000), size_t(1024001)}) {
            conn.ReadRequest();
            conn.Write(korva_test::ResponseOfLength(length, conn.LastId()));
        }
        conn.WaitClosed();
    });
    JsonTCPClient client(JsonRPC::ServerInputLimit);
    EXPECT_EQ(1024000, client.InputLimit());
    // The watchdog cancels the client after 30000 ms so a hang fails the test instead of blocking
    // it; Fired being false shows no hang occurred.
    Watchdog dog(30000, [&] { client.Cancel(); });
    ASSERT_TRUE(client.Open("127.0.0.1", peer.Port()));
    ASSERT_TRUE(client.Call("Fits", JsonValue::Pack("[]")));
    ASSERT_TRUE(client.WaitResponse());
    ASSERT_TRUE(client.Call("TooBig", JsonValue::Pack("[]")));
    // The oversized answer fails WaitResponse and the client closes its connection.
    EXPECT_FALSE(client.WaitResponse());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(dog.Fired());
}
