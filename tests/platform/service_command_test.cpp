#include "platform/ServiceCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"

TEST(ServiceCommand, DefaultIsSystemctl)
{
    EXPECT_EQ(Platform::DefaultServiceCommand("korva3srvter", true), "systemctl start korva3srvter");
    EXPECT_EQ(Platform::DefaultServiceCommand("korva3srvter", false), "systemctl stop korva3srvter");
}

TEST(ServiceCommand, ExitCodesAndFailures)
{
    struct Case {
        const char* commandLine;
        int result;
    };
    const Case cases[] = {
        {"true", 0},
        {"false", 1},
        {"sh -c \"exit 3\"", 3},
        {"  sh   -c   \"exit 4\"  ", 4},
        {"sh -c \"kill -9 $$\"", -1},
        {"/nonexistent/korva-command start", -1},
        {"", -1},
        {"   ", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::RunServiceCommand(c.commandLine, 10000), c.result) << c.commandLine;
}

TEST(ServiceCommand, PassesWordsWithoutAShell)
{
    korva_test::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string script = dir.File("control script");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ASSERT_EQ(Platform::RunServiceCommand("\"" + script + "\" start \"two words\" ;echo $HOME", 10000), 0);
    std::ifstream in(dir.File("args"));
    std::stringstream args;
    args << in.rdbuf();
    EXPECT_EQ(args.str(), "start|two words|;echo|$HOME|");
}

TEST(ServiceCommand, KillsACommandThatOutlastsTheWait)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Platform::RunServiceCommand("sleep 30", 200), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "returned long after the wait";
}
