/*
 * Checks WaitReadableOrWoken and WaitWritableOrWoken on one end of a socket pair, where 0 means
 * the time ran out, 1 that the socket is ready, 2 that the event was set, and -1 an invalid
 * socket. A set event stays set until Reset.
 */
#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace Platform;

namespace {

// Owns a connected pair of stream sockets and closes both ends when the test ends.
struct UnixPair {
    int fd[2] = {-1, -1};
    UnixPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~UnixPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

}  // namespace

TEST(WakeEvent, WaitEndsOnDataOnTheEventOrTheTimeOut)
{
    UnixPair pair;
    WakeEvent wake;
    ASSERT_TRUE(wake.IsValid());
    EXPECT_EQ(0, WaitReadableOrWoken(pair.fd[0], wake, 20));

    ASSERT_EQ(1, write(pair.fd[1], "x", 1));
    // The byte was written first, so the wait reports readable at once.
    EXPECT_EQ(1, WaitReadableOrWoken(pair.fd[0], wake, 0xFFFFFFFFu)) << "data first, even when woken";
    char c;
    // Drained so the next wait has no data to see.
    ASSERT_EQ(1, read(pair.fd[0], &c, 1));

    // Set from another thread wakes a wait with no time limit, and stays set.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Set();
    });
    EXPECT_EQ(2, WaitReadableOrWoken(pair.fd[0], wake, 0xFFFFFFFFu));
    setter.join();
    wake.Set();
    EXPECT_EQ(2, WaitReadableOrWoken(pair.fd[0], wake, 0));
    wake.Reset();
    EXPECT_EQ(0, WaitReadableOrWoken(pair.fd[0], wake, 0));

    EXPECT_EQ(-1, WaitReadableOrWoken(INVALID_SOCKET, wake, 0));
}

TEST(WakeEvent, WritableWaitEndsOnRoomOnTheEventOrTheTimeOut)
{
    UnixPair pair;
    WakeEvent wake;
    ASSERT_TRUE(wake.IsValid());
    EXPECT_EQ(1, WaitWritableOrWoken(pair.fd[0], wake, 0xFFFFFFFFu)) << "room at once";

    // Full: nothing to do but wait.
    const std::string block(4096, 'x');
    // Sends until the socket buffer is full and the non-blocking send fails.
    while (send(pair.fd[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(0, WaitWritableOrWoken(pair.fd[0], wake, 20));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Set();
    });
    EXPECT_EQ(2, WaitWritableOrWoken(pair.fd[0], wake, 0xFFFFFFFFu));
    setter.join();
    // Cleared so the last wait reports room, not the event.
    wake.Reset();

    // The peer takes what waits: room again.
    char buffer[65536];
    while (recv(pair.fd[1], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(1, WaitWritableOrWoken(pair.fd[0], wake, 0xFFFFFFFFu));
    EXPECT_EQ(-1, WaitWritableOrWoken(INVALID_SOCKET, wake, 0));
}
