// The dispatcher with a control socket: controls reach the handler on the
// dispatcher's thread, one at a time, only when the service is up and accepts them.
#include "platform/Service.h"
#include "platform/ServiceControlSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/Poll.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Platform;
using korva_test::WaitFor;

// Set by the client thread to let ServiceMain report the running state; until then the service has
// not reported, so the socket must answer without running the handler.
std::atomic<bool> reportNow{false};
// Set by the handler on a stop control, or by the client in the test where stop is not accepted,
// so ServiceMain reports stopped and the dispatcher can return.
std::atomic<bool> stopNow{false};
std::vector<uint32_t> controls;  // written on the dispatcher thread only
std::thread::id dispatcherThread;
std::atomic<bool> wrongThread{false};
ServiceStatusHandle handle = nullptr;
// Accepted-controls mask that ServiceMain puts in both of its status reports; RunDispatcher sets
// it for each test.
uint32_t accepted = 0;

// Records each delivered control and answers with the last reported status, changed only for pause
// and continue, so a controller reads back the new state; stop only sets stopNow, and interrogate
// reports the status unchanged.
void Handler(uint32_t control) {
    if (std::this_thread::get_id() != dispatcherThread)
        wrongThread = true;
    controls.push_back(control);
    ServiceStatus s = GetLastServiceStatus();
    if (control == ServiceControlPause)
        s.currentState = ServicePaused;
    if (control == ServiceControlContinue)
        s.currentState = ServiceRunning;
    if (control == ServiceControlStop)
        stopNow = true;
    SetServiceStatus(handle, s);
}

// Registers first, then waits for reportNow before reporting running, which leaves a window where
// a handler exists but nothing has been reported; each wait gives up after 20 seconds.
void ServiceMain(int, char**) {
    handle = RegisterServiceCtrlHandler("T", Handler);
    WaitFor([] { return reportNow.load(); }, std::chrono::seconds(20));
    SetServiceStatus(handle, ServiceStatus{0x10, ServiceRunning, accepted, 0, 0, 0, 0});
    WaitFor([] { return stopNow.load(); }, std::chrono::seconds(20));
    SetServiceStatus(handle, ServiceStatus{0x10, ServiceStopped, accepted, 0, 0, 0, 0});
}

struct Sent {
    bool ok;
    uint32_t error;
    uint32_t state;
};

// Sends one control over the socket; error is forced to 0 on success, and state stays 0 when no
// status came back.
Sent Send(const std::string& path, uint32_t code) {
    ServiceStatus s = {};
    uint32_t error = 0;
    bool ok = SendControlRequest(path, code, &s, &error);
    return {ok, ok ? 0 : error, s.currentState};
}

// Runs one whole dispatcher on the calling thread while client drives it from a second thread;
// returns once the service has reported stopped and the client has finished.
void RunDispatcher(const std::string& path, uint32_t acceptedControls, const std::function<void()>& client) {
    // Globals carry over between tests in this file, so each run starts from a clean set.
    controls.clear();
    reportNow = false;
    stopNow = false;
    wrongThread = false;
    accepted = acceptedControls;
    dispatcherThread = std::this_thread::get_id();
    // Given before the dispatcher starts, since the dispatcher is what listens on this path.
    SetServiceControlSocket(path);
    BlockServiceSignals();  // before the client thread exists, so it never takes SIGTERM
    std::thread t(client);
    ServiceTableEntry table[] = {{"T", ServiceMain}, {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcher(table));
    t.join();
    // Resets the socket setting to empty after the run.
    SetServiceControlSocket(std::string());
}

TEST(ServiceControlSocket, DeliversAcceptedControlsAndRefusesTheRest) {
    korva_test::TempDir dir;
    const std::string path = dir.File("rt/control");
    RunDispatcher(path, ServiceAcceptStop | ServiceAcceptPauseContinue, [&] {
        // The path appears only once the dispatcher listens, so the client waits for it before
        // sending; the test itself never makes the rt folder.
        ASSERT_TRUE(WaitFor([&] { return access(path.c_str(), F_OK) == 0; }));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Only the owner may read or write the socket.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Before the service has reported: answered, never run.
        Sent s = Send(path, 130);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, ErrorServiceCannotAcceptControl);
        // Before the first report, code 130 is refused as not accepted while interrogate is
        // refused as not active.
        EXPECT_EQ(Send(path, ServiceControlInterrogate).error, ErrorServiceNotActive);
        reportNow = true;
        ASSERT_TRUE(WaitFor([] { return GetLastServiceStatus().currentState == ServiceRunning; }));
        // Pause is in the accepted mask, so the handler runs and its reported state comes back in
        // the reply.
        s = Send(path, ServiceControlPause);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.state, ServicePaused);
        EXPECT_EQ(Send(path, ServiceControlContinue).state, ServiceRunning);
        // Of the codes outside the named controls, 255 reaches the handler while 127 and 0 are
        // refused; shutdown is refused as well.
        EXPECT_TRUE(Send(path, 255).ok);
        EXPECT_EQ(Send(path, 127).error, ErrorInvalidServiceControl);
        EXPECT_EQ(Send(path, 0).error, ErrorInvalidServiceControl);
        EXPECT_EQ(Send(path, ServiceControlShutdown).error, ErrorInvalidServiceControl);
        EXPECT_TRUE(Send(path, ServiceControlInterrogate).ok);
        // A second dispatcher of the same socket finds it taken.
        int error = 0;
        EXPECT_EQ(ListenControlSocket(path, &error), -1);
        EXPECT_EQ(error, EADDRINUSE);
        // SIGTERM arrives as a stop control, which ends the run and is the last entry expected in
        // controls.
        kill(getpid(), SIGTERM);
    });
    EXPECT_FALSE(wrongThread.load());
    // The refused codes and the sends before the first report never appear here.
    EXPECT_EQ(controls, (std::vector<uint32_t>{ServiceControlPause, ServiceControlContinue, 255,
                                               ServiceControlInterrogate, ServiceControlStop}));
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket goes with the dispatcher";
    // With the socket gone, a controller gets the same not-active error as before the service
    // reported.
    EXPECT_EQ(Send(path, ServiceControlInterrogate).error, ErrorServiceNotActive);
}

TEST(ServiceControlSocket, StopNotAcceptedIsIgnored) {
    korva_test::TempDir dir;
    const std::string path = dir.File("control");
    RunDispatcher(path, ServiceAcceptPauseContinue, [&] {
        reportNow = true;
        ASSERT_TRUE(WaitFor([] { return GetLastServiceStatus().currentState == ServiceRunning; }));
        // Stop is not in the mask, so this signal must neither end the service nor reach the
        // handler.
        kill(getpid(), SIGTERM);
        EXPECT_EQ(Send(path, ServiceControlStop).error, ErrorInvalidServiceControl);
        // Gives a stray stop from the signal time to land before checking that the service still
        // answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(Send(path, ServiceControlInterrogate).ok) << "still running";
        stopNow = true;  // the service ends by itself
    });
    // Neither the signal nor the refused stop shows up; only the interrogate ran.
    EXPECT_EQ(controls, (std::vector<uint32_t>{ServiceControlInterrogate}));
}

TEST(ServiceControlSocket, StaleSocketIsReplacedAndOtherFilesAreLeftAlone) {
    korva_test::TempDir dir;
    const std::string path = dir.File("control");
    int error = 0;
    int fd = ListenControlSocket(path, &error);
    ASSERT_GE(fd, 0);
    close(fd);  // left behind as by a crashed service
    // A socket file with no listener behind it is replaced by a newly bound socket.
    fd = ListenControlSocket(path, &error);
    EXPECT_GE(fd, 0);
    CloseControlSocket(fd, path);

    const std::string file = dir.File("plain");
    FILE* f = fopen(file.c_str(), "w");
    fclose(f);
    // A path held by a regular file is refused and the file is kept.
    EXPECT_EQ(ListenControlSocket(file, &error), -1);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    // 200 bytes is longer than sun_path can hold, so the path is refused with ENAMETOOLONG.
    EXPECT_EQ(ListenControlSocket(std::string(200, 'x'), &error), -1);
    EXPECT_EQ(error, ENAMETOOLONG);
}

TEST(ServiceControlSocket, PathIsThereOnlyOnceItAnswers) {
    // A controller goes by the path: one that finds it before the socket ends
    // must never be refused, however close it comes to the socket's making.
    korva_test::TempDir dir;
    // Rounds alternate between two paths: round 5 uses control1, round 6 control0.
    auto pathOf = [&](int round) { return dir.File("rt/control" + std::to_string(round % 2)); };
    std::atomic<int> round{-1};
    // Set just before a round's socket closes; a refusal counts only while closing is below the
    // watched round, so refusals during or after closing are allowed.
    std::atomic<int> closing{-1};  // the round whose socket is going
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::atomic<int> answered{0};
    // Polls the current round's path in a tight loop and connects as soon as it sees it, so an
    // existing path that refuses before its close began counts as a failure.
    std::thread watcher([&] {
        while (!done) {
            const int r = round;
            const std::string path = pathOf(r);
            if (r < 0 || access(path.c_str(), F_OK) != 0)
                continue;
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            // Not blocking: a full backlog is EAGAIN, not a wait.
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                ++answered;
            else if (errno == ECONNREFUSED && closing < r)  // refused while it was to answer
                ++refused;
            close(fd);
        }
    });
    int error = 0;
    // Up to 2000 open-and-close rounds, stopping early on the first listen error.
    for (int i = 0; i < 2000 && error == 0; ++i) {
        round = i;
        int fd = ListenControlSocket(pathOf(i), &error);
        EXPECT_GE(fd, 0) << error;
        closing = i;
        CloseControlSocket(fd, pathOf(i));
        // Once CloseControlSocket returns, the path must already be gone.
        EXPECT_NE(access(pathOf(i).c_str(), F_OK), 0);
    }
    // And while it stays, it is found.
    round = 2000;
    // The last socket stays open until the watcher has connected at least once, showing a lasting
    // socket is found.
    int fd = ListenControlSocket(pathOf(2000), &error);
    EXPECT_GE(fd, 0) << error;
    EXPECT_TRUE(WaitFor([&] { return answered.load() > 0; }));
    done = true;
    watcher.join();
    CloseControlSocket(fd, pathOf(2000));
    EXPECT_EQ(refused.load(), 0);
    // rmdir succeeds only on an empty folder, so this checks that rt holds nothing once the
    // sockets are closed.
    EXPECT_EQ(rmdir(dir.File("rt").c_str()), 0) << "nothing is left beside the socket";
}

TEST(ServiceManagerStart, IsToldByTheEnvironment) {
    unsetenv("INVOCATION_ID");
    unsetenv("NOTIFY_SOCKET");
    // Either variable alone is enough; neither set means not started by a service manager.
    EXPECT_FALSE(StartedByServiceManager());
    setenv("INVOCATION_ID", "abc", 1);
    EXPECT_TRUE(StartedByServiceManager());
    unsetenv("INVOCATION_ID");
    setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    EXPECT_TRUE(StartedByServiceManager());
    unsetenv("NOTIFY_SOCKET");
}

}  // namespace
