/*
 * Tests matching of process image names and the search for a running process by its executable
 * name. A name with or without a trailing ".exe" matches an executable with either form,
 * case-sensitively. NamedSleeper copies /bin/sleep under a chosen name and runs it for 60 seconds,
 * so the search has a real process to find; Stop kills and reaps it.
 */
#include "platform/ProcessImage.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Poll.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// A copy of /bin/sleep under another name, running while the object lives.
class NamedSleeper {
public:
    NamedSleeper(const std::string& dir, const std::string& name) : path_(dir + "/" + name)
    {
        std::filesystem::copy_file("/bin/sleep", path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
        char seconds[] = "60";
        // argv[0] is the copy's own path, so the process carries the chosen name.
        char* argv[] = {&path_[0], seconds, nullptr};
        // pid_ stays -1 on failure, which Started reports and Stop skips.
        if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~NamedSleeper() { Stop(); }
    bool Started() const { return pid_ > 0; }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaping the killed child leaves no zombie behind under the chosen name.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(ProcessImage, NameMatching)
{
    struct Case {
        const char* executable;
        const char* image;
        bool matches;
    };
    // The ".exe" suffix is optional on either side but never partial: a cut-off ".ex" or a
    // character after ".exe" fails, and an empty name never matches.
    const Case cases[] = {
        {"Korva3TerBase", "Korva3TerBase.exe", true},
        {"Korva3TerBase.exe", "Korva3TerBase.exe", true},
        {"Korva3TerBase", "Korva3TerBase", true},
        {"korva3terbase", "Korva3TerBase.exe", false},
        {"Korva3TerBase.ex", "Korva3TerBase.exe", false},
        {"Korva3TerBaseX", "Korva3TerBase.exe", false},
        {"Korva3TerBase", "Korva3TerBase.exeX", false},
        {"", "Korva3TerBase.exe", false},
        {"Korva3TerBase", "", false},
        {"", ".exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::ImageNameMatches(c.executable, c.image), c.matches)
            << c.executable << " / " << c.image;
}

TEST(ProcessImage, FindsARunningCopyByItsExecutableName)
{
    korva_test::TempDir plain, withExe;
    ASSERT_TRUE(plain.IsValid() && withExe.IsValid());
    {
        NamedSleeper sleeper(plain.Path(), "Korva3TerBase");
        ASSERT_TRUE(sleeper.Started());
        // Waited for, since the new process may not show its new name at once after posix_spawn
        // returns.
        EXPECT_TRUE(korva_test::WaitFor([] { return Platform::IsImageRunning("Korva3TerBase.exe"); }));
        EXPECT_TRUE(Platform::IsImageRunning("Korva3TerBase"));
    }
    {
        NamedSleeper sleeper(withExe.Path(), "Korva3TerBase.exe");
        ASSERT_TRUE(sleeper.Started());
        EXPECT_TRUE(korva_test::WaitFor([] { return Platform::IsImageRunning("Korva3TerBase.exe"); }));
    }

    // Longer than the 15 characters of the kernel's command name, and unique
    // to this run, so that nothing else on the machine can answer.
    const std::string unique = "KorvaImageProbe" + std::to_string(getpid()) + "Long";
    EXPECT_FALSE(Platform::IsImageRunning(unique + ".exe"));
    NamedSleeper sleeper(plain.Path(), unique);
    ASSERT_TRUE(sleeper.Started());
    EXPECT_TRUE(korva_test::WaitFor([&] { return Platform::IsImageRunning(unique + ".exe"); }));
    // The first 15 characters, as much as the kernel's command name holds, must not match, so the
    // match is made against the full executable name.
    EXPECT_FALSE(Platform::IsImageRunning(unique.substr(0, 15) + ".exe"));
    sleeper.Stop();
    // Stop has already reaped the process, so it is gone at once and no wait is needed.
    EXPECT_FALSE(Platform::IsImageRunning(unique + ".exe"));
}
