#include "platform/Net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

using namespace Platform;

namespace {

// A connected loopback pair: `near` is read, `far` writes.
struct Pair {
    SOCKET near = INVALID_SOCKET;
    SOCKET far = INVALID_SOCKET;
    Pair()
    {
        uint32_t loopback = 0;
        ParseIPv4("127.0.0.1", &loopback);
        SOCKET listener = CreateTcpSocket();
        if (BindListener(listener, loopback, 0) == 0 && Listen(listener, 1) == 0) {
            far = CreateTcpSocket();
            uint32_t peer = 0;
            if (Connect(far, loopback, LocalPort(listener)) == 0)
                near = Accept(listener, &peer);
        }
        CloseSocket(listener);
    }
    ~Pair()
    {
        if (near != INVALID_SOCKET)
            CloseSocket(near);
        if (far != INVALID_SOCKET)
            CloseSocket(far);
    }
};

}  // namespace

TEST(RecvAvailable, TakesWhatHasArrivedWithoutWaiting)
{
    Pair p;
    ASSERT_NE(INVALID_SOCKET, p.near);
    char buffer[128];

    // Nothing there: 0 at once, not a wait for data.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, RecvAvailable(p.near, buffer, sizeof buffer));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // More than fits: at most size bytes, the rest on the next call.
    const std::string sent(300, 'a');
    ASSERT_EQ(300, Send(p.far, sent.data(), 300));
    ASSERT_EQ(1, WaitReadable(p.near, 5000));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        const int n = RecvAvailable(p.near, buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 128);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(sent, got);

    // A closed peer reads as nothing, like no data: the caller's wait tells them apart.
    CloseSocket(p.far);
    p.far = INVALID_SOCKET;
    ASSERT_EQ(1, WaitReadable(p.near, 5000));
    EXPECT_EQ(0, RecvAvailable(p.near, buffer, sizeof buffer));

    EXPECT_EQ(SOCKET_ERROR, RecvAvailable(INVALID_SOCKET, buffer, sizeof buffer));
    EXPECT_EQ(SOCKET_ERROR, RecvAvailable(p.near, buffer, -1));
}
