/*
 * Tests Socket over real loopback traffic: TCP listen, connect, accept, send and receive, Select
 * waits, UDP datagrams and the StatSockets counter. The SocketPair fixture opens a listener on an
 * ephemeral port, connects a client and accepts the server side, so each of its tests starts with
 * a connected pair. The tests pin return conventions: Recv gives 0 both when nothing waits and
 * when the peer has closed, a send of nothing gives 0, a failing Select gives -1 and closes the
 * socket, and a socket that never opened fails each call at once without waiting.
 */
#include "server/net/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/OsThread.h"
#include "server/base/StatCounter.h"
#include "tests/support/Poll.h"

using namespace Ravo;

namespace {

using korva_test::WaitFor;

// A listener on 127.0.0.1 with an ephemeral port, a connected client and the
// accepted server side.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 makes the system pick a free port, read back through LocalPort; 5 is the backlog.
        ASSERT_TRUE(listener.OpenServer(0, 5, "127.0.0.1"));
        port = listener.LocalPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(port)));
        // A positive Select on the listener means a connection is pending, so Accept does not
        // block.
        ASSERT_GT(listener.Select(2000), 0);
        // Accept returns a new heap Socket, owned from here by served.
        served.reset(listener.Accept());
        ASSERT_NE(nullptr, served);
    }

    Socket listener;
    Socket client;
    std::unique_ptr<Socket> served;
    int port = 0;
};

}  // namespace

TEST_F(SocketPair, PeerAddressIsLoopback)
{
    int a = -1, b = -1, c = -1, d = -1;
    // GetPeerAddress returns 1 and splits the IPv4 peer into its four octets.
    EXPECT_EQ(1, served->GetPeerAddress(a, b, c, d));
    EXPECT_EQ(127, a);
    EXPECT_EQ(0, b);
    EXPECT_EQ(0, c);
    EXPECT_EQ(1, d);
    EXPECT_EQ(1, client.GetPeerAddress(a, b, c, d));
    EXPECT_EQ(127, a);
    EXPECT_EQ(0, listener.GetPeerAddress(a, b, c, d)) << "a listener has no peer";
}

TEST_F(SocketPair, RecvTakesWhatHasArrivedInBufferSizedPieces)
{
    // The bytes cycle through a to z, so pieces joined out of order would not match.
    std::string sent(300, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(300, client.Send(sent.data(), 300));
    // Waiting until all 300 bytes are available makes the reads deterministic: 128, 128 and 44 add
    // up to 300, then 0.
    ASSERT_TRUE(WaitFor([&] { return served->Available() == 300; }));

    std::string received;
    char buffer[128];
    for (int expected : {128, 128, 44, 0}) {
        int n = served->Recv(buffer, sizeof buffer);
        ASSERT_EQ(expected, n);
        received.append(buffer, n);
    }
    EXPECT_EQ(sent, received);
    EXPECT_TRUE(served->IsValid()) << "nothing waiting is not a failure";
}

TEST_F(SocketPair, SelectReportsReadableDataAndTimesOutWhenIdle)
{
    auto start = std::chrono::steady_clock::now();
    // An idle Select returns 0 after about the timeout; 90 ms allows for coarse timers.
    EXPECT_EQ(0, served->Select(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_TRUE(served->IsValid());

    ASSERT_EQ(5, client.Send("hello", 5));
    EXPECT_GT(served->Select(2000), 0);
}

TEST_F(SocketPair, RecvAfterThePeerClosedReturnsZero)
{
    client.Close();
    EXPECT_FALSE(client.IsValid());
    ASSERT_GT(served->Select(2000), 0) << "a closed peer reads as readable";
    char buffer[128];
    // After the peer closes, Recv reads 0 bytes.
    EXPECT_EQ(0, served->Recv(buffer, sizeof buffer));
}

TEST_F(SocketPair, SendOfNothingReturnsZero)
{
    EXPECT_EQ(0, client.Send("x", 0));
    // A negative length is treated as nothing to send.
    EXPECT_EQ(0, client.Send("x", -4));
    EXPECT_EQ(0, served->Select(10)) << "nothing went out";
}

TEST_F(SocketPair, SendToAClosedPeerReportsFewerBytes)
{
    served->Close();
    std::string chunk(65536, 'x');
    int result = static_cast<int>(chunk.size());
    // The first sends may still succeed into system buffers, so 64 KiB chunks are sent until one
    // comes up short, giving up after 50 tries.
    for (int i = 0; i < 50 && result == static_cast<int>(chunk.size()); ++i)
        result = client.Send(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_LT(result, static_cast<int>(chunk.size()));
}

TEST_F(SocketPair, LargeSendArrivesWhole)
{
    // 4 MiB is more than the socket buffers hold, so Send must keep writing while the reader
    // thread drains; Send returning the full size shows it handles partial writes.
    const int size = 4 * 1024 * 1024;
    std::string data(size, 'q');
    Platform::OsThread reader;
    struct Args {
        Socket* s;
        int got;
    } args{served.get(), 0};
    ASSERT_TRUE(reader.Create(
        [](void* p) -> unsigned {
            Args* a = static_cast<Args*>(p);
            char buffer[65536];
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The reader stops once every byte has arrived or after 10 seconds, so a lost byte
            // fails the check below rather than hanging.
            while (a->got < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
                if (a->s->Select(100) > 0)
                    a->got += a->s->Recv(buffer, sizeof buffer);
            }
            return 0;
        },
        &args));
    EXPECT_EQ(size, client.Send(data.data(), size));
    reader.Join();
    EXPECT_EQ(size, args.got);
}

TEST(Socket, BusyPortIsRefusedAndLeavesTheSocketClosed)
{
    Socket first;
    ASSERT_TRUE(first.OpenServer(0, 5, "127.0.0.1"));
    const int port = first.LocalPort();
    // A null address binds on all interfaces; both attempts hit the port the first socket holds.
    for (const char* address : {"127.0.0.1", static_cast<const char*>(nullptr)}) {
        Socket second;
        EXPECT_FALSE(second.OpenServer(port, 5, address)) << (address ? address : "all interfaces");
        EXPECT_FALSE(second.IsValid());
        // A refused bind leaves the socket closed, with no local port.
        EXPECT_EQ(0, second.LocalPort());
    }
}

TEST(Socket, ListenerCanBeReopenedOnItsPortAfterClosing)
{
    Socket listener;
    ASSERT_TRUE(listener.OpenServer(0, 5, "127.0.0.1"));
    const int port = listener.LocalPort();
    {
        // A connection left in TIME_WAIT must not keep the port.
        Socket client;
        ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(port)));
        ASSERT_GT(listener.Select(2000), 0);
        std::unique_ptr<Socket> served(listener.Accept());
        ASSERT_NE(nullptr, served);
    }
    listener.Close();
    // The same port must be usable again right after the listener closes.
    EXPECT_TRUE(listener.OpenServer(port, 5, "127.0.0.1"));
    EXPECT_EQ(port, listener.LocalPort());
}

TEST(Socket, BadBindAddressOrPortFails)
{
    Socket s;
    // 256 is not a valid octet and 70000 is above the largest port, 65535; each failure leaves the
    // socket closed.
    EXPECT_FALSE(s.OpenServer(0, 5, "127.0.0.256"));
    EXPECT_FALSE(s.IsValid());
    EXPECT_FALSE(s.OpenServer(70000, 5, "127.0.0.1"));
    EXPECT_FALSE(s.IsValid());
}

TEST(Socket, ConnectToAClosedPortFailsAndClosesTheSocket)
{
    int port;
    {
        Socket probe;
        ASSERT_TRUE(probe.OpenServer(0, 1, "127.0.0.1"));
        // The probe closes at the end of this block, so nothing listens on the port when the
        // client connects.
        port = probe.LocalPort();
    }
    Socket client;
    EXPECT_FALSE(client.Connect("127.0.0.1", static_cast<uint16_t>(port)));
    EXPECT_FALSE(client.IsValid());
}

TEST(Socket, InvalidSocketFailsEverywhereAtOnce)
{
    Socket s;
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    // A socket that never opened returns -1 at once instead of waiting out the 5-second timeout.
    EXPECT_EQ(-1, s.Select(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(0, s.Recv(buffer, sizeof buffer));
    EXPECT_EQ(0, s.Send("abc", 3));
    EXPECT_EQ(-1, s.Available());
    EXPECT_EQ(nullptr, s.Accept());
    EXPECT_EQ(-1, s.SendTo("127.0.0.1", 9, "abc", 3));
    char sender[32] = "junk";
    EXPECT_EQ(-1, s.RecvFrom(sender, buffer, sizeof buffer));
    // RecvFrom clears the sender text even when it fails.
    EXPECT_STREQ("", sender);
}

TEST(Socket, SelectFailureClosesTheSocket)
{
    // A handle that is not an open descriptor makes the wait fail.
    Socket s(1 << 20, 0);
    // The failed wait returns -1 and closes the socket as well.
    EXPECT_EQ(-1, s.Select(100));
    EXPECT_FALSE(s.IsValid());
}

TEST(Socket, CounterFollowsEverySocketIncludingAccepted)
{
    const uint32_t base = StatGet(StatSockets);
    {
        Socket listener;
        ASSERT_TRUE(listener.OpenServer(0, 5, "127.0.0.1"));
        Socket client;
        ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<uint16_t>(listener.LocalPort())));
        ASSERT_GT(listener.Select(2000), 0);
        std::unique_ptr<Socket> served(listener.Accept());
        ASSERT_NE(nullptr, served);
        // Listener, client and the accepted socket make three; the accepted one is counted like
        // the others.
        EXPECT_EQ(base + 3, StatGet(StatSockets));
    }
    EXPECT_EQ(base, StatGet(StatSockets));
}

TEST(Socket, UdpDatagramCarriesItsSenderAddress)
{
    Socket receiver;
    ASSERT_TRUE(receiver.BindUdp(0));
    const int port = receiver.LocalPort();
    ASSERT_GT(port, 0);

    Socket sender;
    ASSERT_TRUE(sender.BindUdp(-3));  // below 1: any free port
    EXPECT_EQ(5, sender.SendTo("127.0.0.1", static_cast<uint16_t>(port), "hello", 5));
    ASSERT_GT(receiver.Select(2000), 0);
    char from[32] = "junk";
    char buffer[64];
    // RecvFrom returns the byte count and writes the sender's dotted address into from.
    ASSERT_EQ(5, receiver.RecvFrom(from, buffer, sizeof buffer));
    EXPECT_EQ(0, memcmp(buffer, "hello", 5));
    EXPECT_STREQ("127.0.0.1", from);

    Socket busy;
    // A second UDP bind on a port in use fails and leaves the socket closed.
    EXPECT_FALSE(busy.BindUdp(port));
    EXPECT_FALSE(busy.IsValid());
}
