// Under systemd (Type=notify) the server says READY=1 once it listens, and
// never when it cannot listen.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstring>
#include <string>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

using korva_test::ServerProcess;

// The socket a service manager would listen on; NOTIFY_SOCKET names it for
// the processes started while the object lives.
class FakeNotifySocket {
public:
    // The socket is a datagram socket, the kind a notify message arrives on. It binds only when it
    // opened and the path with its terminating zero fits in sun_path. Otherwise Bound() stays
    // false and each test stops at its ASSERT.
    FakeNotifySocket()
    {
        path_ = dir_.File("notify");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        if (fd_ >= 0 && path_.size() < sizeof address.sun_path) {
            std::strcpy(address.sun_path, path_.c_str());
            bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        // NOTIFY_SOCKET is set even when binding failed, and it replaces any value already there
        // (third argument 1). Processes started while the object lives inherit it.
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~FakeNotifySocket()
    {
        // Cleared before the descriptor closes, so no later child is pointed at a socket that is
        // gone.
        unsetenv("NOTIFY_SOCKET");
        if (fd_ >= 0)
            close(fd_);
    }
    bool Bound() const { return bound_; }
    // The next datagram, or "" when none came in time.
    std::string Receive(int timeoutMs)
    {
        // poll gives 1 only when this one descriptor is readable; a timeout (0) or an error (-1)
        // both give "". With timeoutMs 0 it checks without waiting.
        pollfd readable = {fd_, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) != 1)
            return std::string();
        char buffer[512];
        // One recv takes exactly one datagram; bytes past 512 are lost, and an empty datagram also
        // gives "".
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    korva_test::TempDir dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// Connects to loopback and waits up to one second; abort drops the connection at once instead of
// closing it in order.
bool Accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    const bool ok = socket.waitForConnected(1000);
    socket.abort();
    return ok;
}

TEST(SystemdReady, ReadyComesOnceTheServerListens)
{
    // Made before the server starts, because the child reads NOTIFY_SOCKET from the environment it
    // inherits.
    FakeNotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    ServerProcess server(KORVA3SERVER_BIN);
    const int port = korva_test::PickFreePort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(server.StartRaw({"--bind", "127.0.0.1", "--port", std::to_string(port), "--data-dir", server.DataDir()}));
    // Waits up to 30 seconds for the first datagram, which must be exactly READY=1.
    const std::string message = notify.Receive(30000);
    EXPECT_EQ(message, "READY=1") << server.Stderr();
    // Checked only after READY=1 arrived: a port that refuses here means the notification came
    // before listening began.
    EXPECT_TRUE(Accepts(port)) << "READY=1 came before the port was open";
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

TEST(SystemdReady, NoReadyWhenThePortIsTaken)
{
    korva_test::EnsureQtApplication();
    // holder keeps a loopback port busy for the whole test; port 0 lets the system choose which.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    FakeNotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    ServerProcess server(KORVA3SERVER_BIN);
    ASSERT_TRUE(server.StartRaw({"--bind", "127.0.0.1", "--port", std::to_string(holder.serverPort()), "--data-dir",
                                 server.DataDir()}));
    // Exit code 1 is what the server must give when it cannot listen.
    EXPECT_EQ(server.WaitExit(30000), 1) << server.Stderr();
    // Timeout 0 is enough: the server has already exited, so a READY=1 would already be queued.
    EXPECT_EQ(notify.Receive(0), "");
}

}  // namespace
