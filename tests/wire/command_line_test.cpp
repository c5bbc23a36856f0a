// The server's command line: help, version, the new settings' values, the line
// it says once listening, and the data folder it takes when none is given.
#include "tests/wire/WireFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"

namespace wire {
namespace {

// Reads the whole file as text. A file that cannot be opened yields an empty string, because the
// failed stream gives no characters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes the version from the project() line of the source tree's CMakeLists.txt: the text after
// the key, up to the next space. With no such line it gives "?", so a --version case fails visibly
// instead of matching an empty version.
std::string CMakeVersion() {
    const std::string text = ReadFile(KORVA_SOURCE_DIR "/CMakeLists.txt");
    const std::string key = "project(Korva3 VERSION ";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "?";
    // If no space follows the key, find gives npos and the length wraps to a huge value. substr
    // then keeps the rest of the file.
    return text.substr(at + key.size(), text.find(' ', at + key.size()) - at - key.size());
}

// One case of an informative option: the option passed and a piece of text that must appear in
// standard output. The literal "VERSION" stands for the whole version line.
struct Informative {
    const char* option;
    const char* expected;  // in standard output
};

class InformativeOptionWire : public ::testing::TestWithParam<Informative> {};

// The server gets only the data folder and the option. It must exit with 0 within ten seconds,
// write nothing to standard error and create no log.db, so it stopped before opening any of its
// data.
TEST_P(InformativeOptionWire, PrintsAndExitsWithZeroStartingNothing) {
    korva_test::TempDir dir;
    korva_test::ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    ASSERT_TRUE(server.StartRaw({"--data-dir", dir.Path(), GetParam().option}));
    EXPECT_EQ(server.WaitExit(10000), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.db")));
    EXPECT_EQ(server.Stderr(), "");
    // "VERSION" is turned into the exact line "Korva3Server <version>\n", taken from the build's
    // CMakeLists.txt, so the expected output follows the project version.
    const std::string expected = std::string(GetParam().expected) == "VERSION"
                                     ? "Korva3Server " + CMakeVersion() + "\n"
                                     : GetParam().expected;
    EXPECT_NE(server.Stdout().find(expected), std::string::npos) << server.Stdout();
}

// Each --help case checks one line of the usage text, so a missing line is reported by its own
// case.
INSTANTIATE_TEST_SUITE_P(Cases, InformativeOptionWire,
                         ::testing::Values(Informative{"--help", "usage: Korva3Server"},
                                           Informative{"--help", "--statement-timeout SECS"},
                                           Informative{"--help", "--max-connections N"},
                                           Informative{"--help", "--answer-limit BYTES"},
                                           Informative{"--version", "VERSION"}));

class BadSettingWire : public ::testing::TestWithParam<std::vector<std::string>> {};

// An unusable setting must end the run with code 2 and the usage text on standard error, before
// any log.db is made.
TEST_P(BadSettingWire, ExitsWithCodeTwo) {
    korva_test::TempDir dir;
    korva_test::ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    std::vector<std::string> args = {"--data-dir", dir.Path()};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    ASSERT_TRUE(server.StartRaw(args));
    EXPECT_EQ(server.WaitExit(10000), 2);
    EXPECT_NE(server.Stderr().find("usage: Korva3Server"), std::string::npos) << server.Stderr();
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.db")));
}

// Covers negative, fractional, missing, non-numeric, empty, zero and unit-suffixed values, values
// past the range, a value given with "=" to a flag that takes none, and bind addresses that are
// not dotted IPv4. 4294967296 is one more than the largest 32-bit unsigned value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingWire,
    ::testing::Values(std::vector<std::string>{"--statement-timeout", "-1"},
                      std::vector<std::string>{"--statement-timeout", "1.5"},
                      std::vector<std::string>{"--statement-timeout"},
                      std::vector<std::string>{"--login-timeout", "abc"},
                      std::vector<std::string>{"--idle-timeout", "99999999999"},
                      std::vector<std::string>{"--max-connections", "-3"},
                      std::vector<std::string>{"--max-connections", ""},
                      std::vector<std::string>{"--answer-limit", "0"},
                      std::vector<std::string>{"--answer-limit", "4294967296"},
                      std::vector<std::string>{"--answer-limit", "1MB"},
                      std::vector<std::string>{"--help=yes"},
                      // Only a dotted IPv4 address: never a name or an IPv6 one.
                      std::vector<std::string>{"--bind", "999.1.1.1"},
                      std::vector<std::string>{"--bind", "localhost"},
                      std::vector<std::string>{"--bind", "::1"},
                      std::vector<std::string>{"--bind", "127.0.1"}));

// An address that is one but not this machine's cannot be listened on: a
// failure of the run, not of the setting.
TEST(BindWire, AddressOfNoInterfaceHereEndsWithCodeOne) {
    korva_test::TempDir dir;
    korva_test::ServerProcess server(KORVA3SERVER_BIN, dir.Path());
    // TEST-NET-1: never a local address; binding sends nothing.
    ASSERT_TRUE(server.StartRaw({"--data-dir", dir.Path(), "--bind", "192.0.2.1", "--port",
                                 std::to_string(korva_test::PickFreePort())}));
    // Code 1, unlike the 2 of a bad setting. Twenty seconds are allowed for the failed bind to end
    // the run.
    EXPECT_EQ(server.WaitExit(20000), 1);
    EXPECT_NE(server.Stderr().find("cannot listen on 192.0.2.1 port"), std::string::npos) << server.Stderr();
}

// Found through PATH and started in another folder, with no data folder
// given: the files go beside the executable, not into the working folder.
TEST(DataFolderWire, DefaultsToTheExecutablesFolderWhateverTheWorkingFolder) {
    // The executable is copied into a folder of its own, so the folder the server picks can be
    // told apart from both the build folder and the working folder.
    korva_test::TempDir binDir, workDir;
    const std::string copy = binDir.File("Korva3Server");
    std::filesystem::copy_file(KORVA3SERVER_BIN, copy);
    // The copy does not keep its permission bits, so owner_all makes it runnable by the test's
    // user.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    korva_test::ServerProcess server(copy, binDir.Path());
    // env -C starts the command in workDir with a PATH that leads to binDir. sh then drops the
    // first argument it is handed with shift and execs Korva3Server by bare name with the rest, so
    // the server is found through PATH.
    server.SetLauncher({"env", "-C", workDir.Path(), "PATH=" + binDir.Path() + ":/usr/bin:/bin", "sh", "-c",
                        "shift; exec Korva3Server \"$@\"", "sh"});
    const int port = korva_test::PickFreePort();
    // No --data-dir, so the server must choose its data folder itself.
    ASSERT_TRUE(server.StartRaw({"--bind", "127.0.0.1", "--port", std::to_string(port)}));
    const std::string said = "Korva3Server: listening on 127.0.0.1 port " + std::to_string(port) + "\n";
    // Waiting also ends if the process has died, so a failed start fails at once instead of
    // waiting out the time-out.
    ASSERT_TRUE(WaitFor([&] { return server.Stderr().find(said) != std::string::npos || !server.IsRunning(); }))
        << server.Stderr();
    ASSERT_TRUE(server.IsRunning()) << server.Stderr();
    korva_test::RawClient client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(client.Call(Request("GetProtocol", "[ ]", 1)), Result("2050", 1));
    client.Close();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr();

    // After a clean stop, both data files must be beside the copied executable, and the working
    // folder must be untouched.
    EXPECT_TRUE(std::filesystem::exists(binDir.File("log.db")));
    EXPECT_TRUE(std::filesystem::exists(binDir.File("config.db")));
    EXPECT_TRUE(std::filesystem::is_empty(workDir.Path()));
    // Said once.
    const std::string err = server.Stderr();
    // The first and last occurrence sit at the same place only when the line appears once, and the
    // wait above proved it appears.
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
}

// Password hashes and the log are the server's own: whatever the umask it
// was started with, the files it makes are 0600.
TEST(DataFolderWire, FilesTheServerMakesAreItsOwnersAlone) {
    // Under umask 022, files would otherwise be made as 0644. The mask is set only around Start,
    // so the child inherits it, and it is restored before the assert so a failed start does not
    // leave it changed.
    const mode_t before = umask(022);
    korva_test::ServerProcess server(KORVA3SERVER_BIN);
    const bool started = server.Start();
    umask(before);
    ASSERT_TRUE(started) << server.Error();
    korva_test::RawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Logs in with the fixture's administrator password. It then writes client.db and the results
    // file so that both exist to be checked.
    ASSERT_EQ(client.Call(Request("AdminLogin", "[ \"plumb\" ]", 1)), Result("true", 1));
    ASSERT_EQ(client.Call(Request("ExecClientDB", "[ \"create table t(a)\" ]", 2)), Result("true", 2));
    ASSERT_EQ(client.Call(Request("ExecResultDB", "[ \"create table t(a)\" ]", 3)), Result("true", 3));
    client.Close();
    EXPECT_EQ(server.Stop(), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits to compare.
    for (const char* file : {"log.db", "config.db", "client.db", "KorvanetRES.s3db"}) {
        struct stat info;
        ASSERT_EQ(stat(server.DataFile(file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

}  // namespace
}  // namespace wire
