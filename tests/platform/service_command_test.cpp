/*
 * Tests the running of service control commands: the default is systemctl start or stop, and
 * RunServiceCommand splits a line into words, honouring double quotes but no other shell syntax.
 * It runs the command with a wait limit and returns its exit code, or -1 for death by a signal, a
 * program that cannot start, an empty line or an overrun. Its optional error text takes the
 * command's standard error, kept up to 16 KiB.
 */
#include "platform/ServiceCommand.h"

#include <gtest/gtest.h>

#include <signal.h>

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
    // The shell killing itself with SIGKILL gives -1, the same as a program that cannot start or a
    // blank line.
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
    // The quoted path with a space is one word, and the semicolon and $HOME reach the script as
    // plain words, as the args file shows.
    ASSERT_EQ(Platform::RunServiceCommand("\"" + script + "\" start \"two words\" ;echo $HOME", 10000), 0);
    std::ifstream in(dir.File("args"));
    std::stringstream args;
    args << in.rdbuf();
    EXPECT_EQ(args.str(), "start|two words|;echo|$HOME|");
}

TEST(ServiceCommand, KillsACommandThatOutlastsTheWait)
{
    const auto start = std::chrono::steady_clock::now();
    // A wait of 200 ms on a 30 s sleep; the call must return long before the sleep would end.
    EXPECT_EQ(Platform::RunServiceCommand("sleep 30", 200), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "returned long after the wait";
}

// The command's own error output is taken up to its end; what it writes to
// its standard output is not; a process it leaves in the background, still
// holding the pipe, does not hold the call.
TEST(ServiceCommand, TakesTheCommandsErrorOutput)
{
    // Preset, so the test sees the call replace the text rather than add to it.
    std::string error = "left over";
    EXPECT_EQ(
        Platform::RunServiceCommand("sh -c \"echo out; echo Failed to connect to bus >&2; exit 1\"", 10000, &error), 1);
    EXPECT_EQ(error, "Failed to connect to bus\n");

    EXPECT_EQ(Platform::RunServiceCommand("true", 10000, &error), 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Platform::RunServiceCommand("/nonexistent/korva-command start", 10000, &error), -1);

    // Far more than a pipe holds: taken as it comes, kept up to 16 KiB.
    EXPECT_EQ(Platform::RunServiceCommand("sh -c \"head -c 200000 /dev/zero >&2\"", 10000, &error), 0);
    // 200000 zero bytes are drained as they come, so the command never blocks on a full pipe, but
    // only the first 16384 are kept.
    EXPECT_EQ(error, std::string(16 * 1024, '\0'));

    // The background sleep inherits standard error; the call returns when the shell exits, and the
    // sleep must still be alive afterwards.
    ASSERT_EQ(Platform::RunServiceCommand("sh -c \"sleep 60 & echo $!>&2\"", 10000, &error), 0);
    const int background = std::atoi(error.c_str());
    ASSERT_GT(background, 0) << error;
    EXPECT_EQ(kill(background, 0), 0) << "the call waited for the background process";
    kill(background, SIGKILL);
}
