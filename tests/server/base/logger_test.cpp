/*
 * Checks the process-wide logger: lines below the minimum level are dropped, SetLogger owns and
 * deletes the logger it replaces, FileLogger appends "level:group:time text" lines, and
 * StdoutLogger prints "level:group text". The fixture puts back no logger and level 1 after each
 * test, since both settings outlive a single test.
 */
#include "server/base/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/base/UnixTime.h"
#include "tests/support/TempDir.h"

using namespace Ravo;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

struct Line {
    int level;
    int group;
    std::string text;
    bool operator==(const Line& o) const { return level == o.level && group == o.group && text == o.text; }
};

class RecordingLogger : public Logger {
public:
    // Both pointers belong to the test; the destructor counts itself into deleted so a test can
    // see when SetLogger frees it.
    RecordingLogger(std::vector<Line>* lines, int* deleted) : lines(lines), deleted(deleted) {}
    ~RecordingLogger() override { ++*deleted; }
    void Log(int level, int group, const char* format, va_list args) override
    {
        char text[512];
        // Lines longer than 511 characters are cut short.
        vsnprintf(text, sizeof text, format, args);
        lines->push_back({level, group, text});
    }

private:
    std::vector<Line>* lines;
    int* deleted;
};

class LoggerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetLogger(nullptr);
        SetLogLevel(1);
    }
    std::vector<Line> lines;
    int deleted = 0;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The minimum starts at 1, so Log0 is dropped and levels 1 to 4 pass; at 0 everything passes; at 4
// only level 4 passes, so "dropped" never arrives.
TEST_F(LoggerTest, LevelsBelowTheMinimumAreDropped)
{
    SetLogger(new RecordingLogger(&lines, &deleted));
    EXPECT_EQ(1, GetLogLevel());
    Log0(302, "trace %d", 0);
    Log1(200, "Starting service");
    Log2(300, "two");
    Log3(300, "three %s", "x");
    Log4(300, "four");
    LogAt(2, 400, "at %d", 2);
    // The text reaches the logger unchanged, so its '%' is not read as a format.
    LogError100("config broken 100%");
    SetLogLevel(0);
    Log0(302, "trace %d", 1);
    SetLogLevel(4);
    Log3(300, "dropped");
    Log4(300, "kept");
    EXPECT_THAT(lines, ElementsAre(Line{1, 200, "Starting service"}, Line{2, 300, "two"}, Line{3, 300, "three x"},
                                   Line{4, 300, "four"}, Line{2, 400, "at 2"}, Line{4, 100, "config broken 100%"},
                                   Line{0, 302, "trace 1"}, Line{4, 300, "kept"}));
}

TEST_F(LoggerTest, NoLoggerInstalledDropsSilently)
{
    Log4(100, "nobody listens");
    SUCCEED();
}

TEST_F(LoggerTest, SetLoggerDeletesThePreviousLogger)
{
    std::vector<Line> second;
    int secondDeleted = 0;
    SetLogger(new RecordingLogger(&lines, &deleted));
    Log1(200, "first");
    SetLogger(new RecordingLogger(&second, &secondDeleted));
    // The first logger is deleted as soon as the second replaces it.
    EXPECT_EQ(1, deleted);
    Log1(200, "second");
    SetLogger(nullptr);
    EXPECT_EQ(1, secondDeleted);
    // With no logger this line goes nowhere and nothing fails.
    Log1(200, "nobody");
    EXPECT_THAT(lines, ElementsAre(Line{1, 200, "first"}));
    EXPECT_THAT(second, ElementsAre(Line{1, 200, "second"}));
}

TEST_F(LoggerTest, FileLoggerAppendsLevelGroupAndUnixTime)
{
    korva_test::TempDir dir;
    ASSERT_TRUE(dir.IsValid());
    const std::string path = dir.File("server.log");
    {
        // Existing content must survive, since the logger appends.
        std::ofstream(path) << "earlier line\n";
    }
    UnixTime before = GetUnixTime();
    SetLogger(new FileLogger(path.c_str()));
    Log1(300, "New client connection from '%s'", "127.0.0.1");
    Log4(400, "%d rows", 7);
    SetLogger(nullptr);  // closes the file
    UnixTime after = GetUnixTime();

    std::istringstream in(ReadFile(path));
    std::string first, second, third, extra;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    EXPECT_EQ("earlier line", first);
    unsigned long t1 = 0, t2 = 0;
    char rest[128] = {};
    // Each line is level, group and Unix seconds joined by colons, then one space and the message.
    ASSERT_EQ(2, sscanf(second.c_str(), "1:300:%lu %127[^\n]", &t1, rest)) << second;
    EXPECT_STREQ("New client connection from '127.0.0.1'", rest);
    ASSERT_EQ(2, sscanf(third.c_str(), "4:400:%lu %127[^\n]", &t2, rest)) << third;
    EXPECT_STREQ("7 rows", rest);
    // The times must fall between the readings taken before and after logging.
    EXPECT_GE(t1, before);
    EXPECT_LE(t2, after);
    EXPECT_FALSE(std::getline(in, extra));
}

TEST_F(LoggerTest, FileLoggerOnAnUnopenablePathDropsLines)
{
    korva_test::TempDir dir;
    const std::string path = dir.File("missing-folder/server.log");
    SetLogger(new FileLogger(path.c_str()));
    Log4(100, "lost");
    Log1(200, "lost too");
    SetLogger(nullptr);
    // No file is created for a path in a missing folder.
    EXPECT_TRUE(ReadFile(path).empty());

    // A null path and a folder path must also be taken without failing; their lines are lost.
    for (const char* unusable : {static_cast<const char*>(nullptr), dir.Path().c_str()}) {
        SetLogger(new FileLogger(unusable));
        Log4(100, "lost");
        SetLogger(nullptr);
    }
}

TEST_F(LoggerTest, StdoutLoggerWritesLevelAndGroup)
{
    SetLogger(new StdoutLogger);
    ::testing::internal::CaptureStdout();
    Log1(200, "Stopping service");
    Log3(300, "%s %d", "Client connection write error", 5);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Each call gives one line ending in a newline, with no time stamp.
    EXPECT_EQ("1:200 Stopping service\n3:300 Client connection write error 5\n", out);
}
