/*
 * Checks that NotifyServiceReady returns false with no NOTIFY_SOCKET, and that with the variable
 * naming a bound datagram socket it returns true and sends exactly "READY=1".
 */
#include "platform/SystemdNotify.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/TempDir.h"

TEST(SystemdNotify, SendsReadyOnlyUnderAServiceManager)
{
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(Platform::NotifyServiceReady());

    korva_test::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("notify");
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero, since strcpy copies it into sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(Platform::NotifyServiceReady());
    // Unset at once so the variable does not reach later tests.
    unsetenv("NOTIFY_SOCKET");

    pollfd readable = {s, POLLIN, 0};
    // Waits up to 5 seconds for the datagram.
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    char buffer[256] = {};
    const ssize_t n = recv(s, buffer, sizeof buffer - 1, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "READY=1");
    close(s);
}
