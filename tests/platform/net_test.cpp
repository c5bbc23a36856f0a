/*
 * Exercises the Winsock-style socket layer in Platform on loopback: start-up, IPv4 parsing,
 * argument checks, sending to a closed peer, and readiness waits past descriptor 1024. The
 * Listener fixture opens a bound, listening TCP socket on a port the system picks, and tests that
 * need a peer connect to it.
 */
#include "platform/Net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace Platform;

namespace {

uint32_t MakeLoopback()
{
    // Copying the octets in memory order gives network byte order on any host, which is the form
    // the resolve and parse tests expect.
    const unsigned char octets[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, octets, sizeof address);
    return address;
}

const uint32_t Loopback = MakeLoopback();

struct Listener {
    SOCKET s = CreateTcpSocket();
    uint16_t port = 0;
    Listener()
    {
        // Port 0 lets the system choose. port stays 0 if any step fails, and tests that need a
        // connection assert against that.
        if (s != INVALID_SOCKET && BindListener(s, Loopback, 0) == 0 && Listen(s, 5) == 0)
            port = LocalPort(s);
    }
    ~Listener() { CloseSocket(s); }
};

}  // namespace

TEST(Net, WinsockStartAndCleanupSucceed)
{
    EXPECT_EQ(0, WSAStartup(0x0001));
    EXPECT_EQ(0, WSACleanup());
}

TEST(Net, ResolvesDottedAddressesWithoutLookup)
{
    uint32_t address = 0;
    ASSERT_TRUE(ResolveIPv4("127.0.0.1", &address));
    EXPECT_EQ(Loopback, address);
    EXPECT_FALSE(ResolveIPv4(nullptr, &address));
    address = 0;
    EXPECT_TRUE(ParseIPv4("127.0.0.1", &address));
    EXPECT_EQ(Loopback, address);
    // Out-of-range octets, names, empty text and three-part addresses are all refused, so
    // ParseIPv4 does no name lookup.
    for (const char* bad : {"127.0.0.256", "localhost", "", "1.2.3"})
        EXPECT_FALSE(ParseIPv4(bad, &address)) << bad;
    EXPECT_FALSE(ParseIPv4(nullptr, &address));
}

TEST(Net, WaitReadableFailsAtOnceOnAnInvalidHandle)
{
    auto start = std::chrono::steady_clock::now();
    // An invalid handle is expected to return SOCKET_ERROR long before the 5000 ms time-out
    // passes.
    EXPECT_EQ(SOCKET_ERROR, WaitReadable(INVALID_SOCKET, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Net, NegativeLengthsAreRefused)
{
    Listener l;
    char buffer[4];
    EXPECT_EQ(SOCKET_ERROR, Send(l.s, buffer, -1));
    EXPECT_EQ(SOCKET_ERROR, Recv(l.s, buffer, -1));
    uint32_t from;
    EXPECT_EQ(SOCKET_ERROR, RecvFrom(l.s, buffer, -5, &from));
    EXPECT_EQ(SOCKET_ERROR, SendTo(l.s, buffer, -5, Loopback, 1));
}

TEST(Net, SendToAClosedPeerFailsWithoutKillingTheProcess)
{
    Listener l;
    ASSERT_NE(0, l.port);
    SOCKET client = CreateTcpSocket();
    ASSERT_EQ(0, Connect(client, Loopback, l.port));
    uint32_t peer = 0;
    SOCKET served = Accept(l.s, &peer);
    ASSERT_NE(INVALID_SOCKET, served);
    EXPECT_EQ(Loopback, peer);
    CloseSocket(served);

    std::vector<char> chunk(4096, 'x');
    int result = 0;
    // The first sends may succeed into the buffer before the closed side's refusal shows, so up to
    // 100 sends of 4096 bytes are allowed before the failure.
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = Send(client, chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(SOCKET_ERROR, result);
    CloseSocket(client);
}

// select() cannot watch descriptors from 1024 on; WaitReadable must.
TEST(Net, WaitReadableWorksOnHighDescriptors)
{
    std::vector<SOCKET> filler;
    SOCKET high = INVALID_SOCKET;
    // The lower descriptors are held open only to push the next one past 1024, and they are closed
    // afterwards. The loop stops if the descriptor limit is reached first.
    while (filler.size() < 1100) {
        SOCKET s = CreateUdpSocket();
        if (s == INVALID_SOCKET)
            break;
        if (s >= 1024) {
            high = s;
            break;
        }
        filler.push_back(s);
    }
    for (SOCKET s : filler)
        CloseSocket(s);
    if (high == INVALID_SOCKET)
        GTEST_SKIP() << "descriptor limit below 1024";

    ASSERT_EQ(0, Bind(high, Loopback, 0));
    uint16_t port = LocalPort(high);
    // Nothing has been sent yet, so the 10 ms wait gives 0.
    EXPECT_EQ(0, WaitReadable(high, 10));
    SOCKET sender = CreateUdpSocket();
    ASSERT_EQ(3, SendTo(sender, "abc", 3, Loopback, port));
    EXPECT_EQ(1, WaitReadable(high, 2000));
    EXPECT_EQ(3, Available(high));
    CloseSocket(sender);
    CloseSocket(high);
}
