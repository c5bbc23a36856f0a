/*
 * Checks that outside a running dispatcher nothing can be registered or started, and that SIGTERM
 * and SIGINT reach the registered handler as exactly one stop control on the dispatcher thread,
 * SIGTERM also when it is raised before the handler is registered. Each parameterized run starts
 * the dispatcher on the test thread, while ServiceMain runs on another thread, reports running,
 * raises the signal, waits up to 5 seconds for the stop and then reports stopped so the dispatcher
 * returns. File-level globals carry the case settings in and the handler's results out between the
 * two threads.
 */
#include "platform/Service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace Platform;

std::atomic<int> stopControls{0};
std::atomic<bool> handlerOnDispatcherThread{false};
std::thread::id dispatcherThread;
std::thread::id serviceThread;
int stopSignal = SIGTERM;
bool signalBeforeRegister = false;

void Handler(uint32_t control) {
    if (control == ServiceControlStop)
        ++stopControls;
    // Overwritten on each control, so it reflects the thread of the last one.
    handlerOnDispatcherThread = std::this_thread::get_id() == dispatcherThread;
}

// sigpending reports signals that are blocked and waiting for this thread or the process.
bool Pending(int sig) {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, sig) == 1;
}

void ServiceMain(int, char**) {
    serviceThread = std::this_thread::get_id();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // After raising, waits until the signal is no longer pending or the deadline passes, before
    // any handler is registered.
    if (signalBeforeRegister) {
        kill(getpid(), stopSignal);
        // Let the dispatcher take the signal while no handler exists yet.
        while (Pending(stopSignal) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ServiceStatusHandle handle = RegisterServiceCtrlHandler("Test", Handler);
    if (!handle)
        return;
    ServiceStatus status = {0x30, ServiceRunning, 5, 0, 0, 0, 0};
    SetServiceStatus(handle, status);
    if (!signalBeforeRegister)
        kill(getpid(), stopSignal);
    // Leaves when the handler has counted a stop or the shared 5-second deadline passes.
    while (stopControls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status.currentState = ServiceStopped;
    SetServiceStatus(handle, status);
}

TEST(ServiceDispatcher, RefusesWithoutServiceOrOutsideDispatch) {
    EXPECT_EQ(RegisterServiceCtrlHandler("Test", Handler), nullptr);
    ServiceStatus status = {};
    EXPECT_FALSE(SetServiceStatus(nullptr, status));
    ServiceTableEntry empty[] = {{nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcher(empty));
    EXPECT_FALSE(StartServiceCtrlDispatcher(nullptr));
}

struct StopCase {
    int signal;
    bool beforeRegister;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << (c.signal == SIGTERM ? "SIGTERM" : "SIGINT") << (c.beforeRegister ? " before register" : "");
}

class ServiceStopSignal : public ::testing::TestWithParam<StopCase> {};

// Exactly one stop is expected, also when the signal came before registration.
TEST_P(ServiceStopSignal, ReachesHandlerOnDispatcherThreadAsStop) {
    stopControls = 0;
    stopSignal = GetParam().signal;
    signalBeforeRegister = GetParam().beforeRegister;
    dispatcherThread = std::this_thread::get_id();

    ServiceTableEntry table[] = {{"Test", ServiceMain}, {nullptr, nullptr}};
    ASSERT_TRUE(StartServiceCtrlDispatcher(table));

    EXPECT_EQ(stopControls.load(), 1);
    EXPECT_TRUE(handlerOnDispatcherThread.load());
    EXPECT_NE(serviceThread, dispatcherThread);
    EXPECT_EQ(GetLastServiceStatus().currentState, ServiceStopped);
    // The dispatcher has ended: no handler can be registered any more.
    EXPECT_EQ(RegisterServiceCtrlHandler("Test", Handler), nullptr);
}

// The name lambda turns the three cases into Term, Int and TermBeforeRegister.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignal,
                         ::testing::Values(StopCase{SIGTERM, false}, StopCase{SIGINT, false},
                                           StopCase{SIGTERM, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             std::string name = info.param.signal == SIGTERM ? "Term" : "Int";
                             return name + (info.param.beforeRegister ? "BeforeRegister" : "");
                         });

}  // namespace
