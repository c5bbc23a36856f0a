// A server whose open-file limit runs out: it says so once, serves the clients
// it has, does not spin, and takes the waiting clients once descriptors are free.
#include "tests/wire/WireFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace wire {
namespace {

long long OpenFiles(long long pid) {
    long long n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// User and system time of the process in clock ticks.
long long CpuTicks(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(DescriptorLimitWire, RunningOutIsSaidOnceServesTheOthersAndRecovers) {
    // How many descriptors the server holds when idle decides its limit.
    long long idle = 0;
    {
        korva_test::ServerProcess probe(KORVA3SERVER_BIN);
        ASSERT_TRUE(probe.Start()) << probe.Error();
        // The start's own test connection has gone.
        ASSERT_TRUE(WaitFor([&] { return NoConnection(probe.Pid()); }));
        idle = OpenFiles(probe.Pid());
        EXPECT_EQ(probe.Stop(), 0);
    }
    ASSERT_GT(idle, 0);
    const long long limit = idle + 12;

    korva_test::ServerProcess server(KORVA3SERVER_BIN);
    server.SetLauncher({"prlimit", "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit)});
    ASSERT_TRUE(server.Start()) << server.Error();
    // Else its test connection's descriptors would come free in the middle.
    ASSERT_TRUE(WaitFor([&] { return NoConnection(server.Pid()); }));

    // An administrator logged in before the crowd came.
    korva_test::RawClient admin;
    ASSERT_TRUE(admin.Connect(server.Port()));
    ASSERT_EQ(admin.Call(Request("AdminLogin", "[ \"plumb\" ]", 1)), Result("true", 1));

    // More clients than the limit leaves room for; each asks once.
    std::vector<std::unique_ptr<korva_test::RawClient>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back(new korva_test::RawClient);
        ASSERT_TRUE(clients.back()->Connect(server.Port()));
        ASSERT_TRUE(clients.back()->Send(Request("GetProtocol", "[ ]", i)));
    }
    std::vector<size_t> served, waiting;
    for (size_t i = 0; i < clients.size(); ++i) {
        const bool answered = clients[i]->ReadObject(served.empty() ? 5000 : 300) ==
                              Result("2050", static_cast<int>(i));
        (answered ? served : waiting).push_back(i);
    }
    ASSERT_FALSE(served.empty()) << server.Stderr();
    ASSERT_FALSE(waiting.empty()) << server.Stderr();

    // Out of descriptors with clients waiting: no busy loop.
    const long long before = CpuTicks(server.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuTicks(server.Pid()) - before, 30);

    // The clients it has are served as before, even where that opens a file.
    EXPECT_EQ(admin.Call(Request("QueryResultDB", "[ \"select 1\" ]", 2)),
              Result("{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"1\" ], \"schema\": [ \"1\" ] }", 2))
        << server.Stderr();
    for (size_t i : served)
        EXPECT_EQ(clients[i]->Call(Request("GetProtocol", "[ ]", 100)), Result("2050", 100)) << i << server.Stderr();
    EXPECT_EQ(Count(server.Stderr(), "Cannot accept a client connection") +
                  Count(server.Stderr(), "Cannot start a client connection thread"),
              1u)
        << server.Stderr();

    // Descriptors come back: every waiting client is taken and answered.
    admin.Close();
    for (size_t i : served)
        clients[i]->Close();
    for (size_t i : waiting) {
        EXPECT_EQ(clients[i]->ReadObject(10000), Result("2050", static_cast<int>(i))) << i;
        clients[i]->Close();
    }
    korva_test::RawClient fresh;
    ASSERT_TRUE(fresh.Connect(server.Port()));
    EXPECT_EQ(fresh.Call(Request("GetProtocol", "[ ]", 1)), Result("2050", 1));
    fresh.Close();
    // Once every connection has gone, a client finds the server as it started.
    ASSERT_TRUE(WaitFor([&] { return NoConnection(server.Pid()); }));
    korva_test::RawClient last;
    ASSERT_TRUE(last.Connect(server.Port()));
    EXPECT_EQ(last.Call(Request("GetProtocol", "[ ]", 2)), Result("2050", 2));
    last.Close();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();
    // Taking the waiting clients on may run the descriptors out again, as
    // more clients wait than there are free slots: each time is said once
    // when it starts and once when it ends.
    size_t ranOut = 0, recovered = 0;
    for (const LogRow& r : ReadLog(server.DataFile("log.db"))) {
        ranOut += r.message == "Cannot accept a client connection" ||
                  r.message == "Cannot start a client connection thread";
        recovered += r.message == "Accepting client connections again";
    }
    EXPECT_GE(recovered, 1u);
    EXPECT_EQ(recovered, ranOut);
}

}  // namespace
}  // namespace wire
