/*
 * Checks the text helpers for installing the service as a systemd unit: unit name escaping and its
 * length limit, the runtime folder and control socket path, the unit folder setting, and unit file
 * text written out and read back.
 */
#include "platform/ServiceUnit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"

namespace {

using namespace Platform;

// Every byte outside letters, digits, ':', '_' and '.' becomes a lowercase \xNN, '/' becomes '-',
// and a leading '.' is escaped too.
TEST(ServiceUnitName, EscapesAsSystemdEscape) {
    struct Case {
        const char* name;
        const char* unit;
    };
    const Case cases[] = {
        {"Korva3SrvTer", "Korva3SrvTer.service"},
        {"Korva3 Example", "Korva3\\x20Example.service"},
        {"a-b", "a\\x2db.service"},
        {"a/b", "a-b.service"},
        {".hidden", "\\x2ehidden.service"},
        {"a.b:c_d", "a.b:c_d.service"},
        {"\xc4\x8drka", "\\xc4\\x8drka.service"},  // UTF-8 bytes one by one
        {"x\ny", "x\\x0ay.service"},
        {"100%", "100\\x25.service"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceUnitName(c.name), c.unit) << c.name;
    EXPECT_EQ(ServiceUnitName(""), "");
    // 247 bytes plus ".service" is 255 bytes; one more byte makes 256 and gives an empty name.
    EXPECT_EQ(ServiceUnitName(std::string(247, 'a')), std::string(247, 'a') + ".service");
    EXPECT_EQ(ServiceUnitName(std::string(248, 'a')), "") << "over systemd's 255 bytes";
    // Each space grows to four bytes, so 100 spaces give 400 bytes, over the limit.
    EXPECT_EQ(ServiceUnitName(std::string(100, ' ')), "");
}

TEST(ServiceRuntimeFolderName, IsOnePlainComponentAndDistinct) {
    EXPECT_EQ(ServiceRuntimeFolderName("Korva3 Example"), "Korva3_20Example");
    // Escaped bytes become _NN; in "../x/y" only the first dot is escaped.
    EXPECT_EQ(ServiceRuntimeFolderName("../x/y"), "_2e._2fx_2fy");
    EXPECT_NE(ServiceRuntimeFolderName("a_20"), ServiceRuntimeFolderName("a "));
    // The underscore itself is doubled, which keeps "a_20" apart from the escaped "a ".
    EXPECT_EQ(ServiceRuntimeFolderName("a_20"), "a__20");
    setenv("KORVA_SERVICE_RUNTIME_DIR", "/tmp/rt", 1);
    EXPECT_EQ(ServiceControlSocketPath("A b"), "/tmp/rt/A_20b/control");
    unsetenv("KORVA_SERVICE_RUNTIME_DIR");
    // Without the variable the base folder is /run.
    EXPECT_EQ(ServiceControlSocketPath("A"), "/run/A/control");
}

TEST(ServiceUnitSettings, DefaultToTheSystemFolders) {
    unsetenv("KORVA_SERVICE_UNIT_DIR");
    EXPECT_EQ(ServiceUnitFolder(), "/etc/systemd/system");
    setenv("KORVA_SERVICE_UNIT_DIR", "/tmp/units", 1);
    EXPECT_EQ(ServiceUnitFolder(), "/tmp/units");
    unsetenv("KORVA_SERVICE_UNIT_DIR");
}

TEST(ServiceUnitText, QuotesThePathAndReadsItBack) {
    const char* paths[] = {"/opt/korva/Korva3Server", "/opt/my dir/prog", "/o/\"q\"/b\\s", "/o/$HOME/%n/%%",
                           "/o/tab\there/nl\nx", "/o/\xc4\x8d/x"};
    for (const char* path : paths) {
        korva_test::TempDir dir;
        ServiceUnit unit;
        unit.description = "Line one\nLine two 50%";
        unit.execPath = path;
        unit.runtimeFolder = "R";
        std::string file = dir.File("u.service");
        ASSERT_TRUE(WriteServiceUnit(file, ServiceUnitText(unit)));
        ServiceUnit back;
        ASSERT_TRUE(ReadServiceUnit(file, &back));
        EXPECT_EQ(back.execPath, path);
        // Newlines in the description come back as spaces, and '%' comes back as given.
        EXPECT_EQ(back.description, "Line one Line two 50%");
    }
    // '$' and '%' are doubled, '"' and '\' get a backslash, and the whole word is wrapped in
    // double quotes.
    EXPECT_EQ(QuoteExecWord("/a b/$x%y\"\\"), "\"/a b/$$x%%y\\\"\\\\\"");
    EXPECT_EQ(QuoteExecWord("a\nb"), "\"a\\x0ab\"");

    ServiceUnit unit;
    unit.description = "D";
    unit.execPath = "/p";
    unit.user = "nobody";
    unit.runtimeFolder = "R";
    EXPECT_EQ(ServiceUnitText(unit),
              "[Unit]\nDescription=D\n\n[Service]\nType=simple\nExecStart=\"/p\"\nRuntimeDirectory=R\n"
              "User=nobody\n\n[Install]\nWantedBy=multi-user.target\n");
}

TEST(ServiceUnitFile, WriteFailsWholeIntoAMissingFolder) {
    korva_test::TempDir dir;
    EXPECT_FALSE(WriteServiceUnit(dir.File("missing/u.service"), "x"));
    ServiceUnit unit;
    EXPECT_FALSE(ReadServiceUnit(dir.File("none.service"), &unit));
    EXPECT_FALSE(ExecutablePath().empty());
    // root exists on any system the test runs on, the made-up name on none.
    EXPECT_TRUE(UserExists("root"));
    EXPECT_FALSE(UserExists("no_such_user_here"));
}

}  // namespace
