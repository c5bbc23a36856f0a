#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/OwnerOnlyFile.h"
#include "tests/support/UmaskScope.h"

using korva_test::UmaskScope;

namespace {

// Another user's id: the tests run as root, which may give files away.
const uid_t kOther = 65534;

QByteArray N(const QString& path) { return QFile::encodeName(path); }

int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(N(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

uid_t ownerOf(const QString& path)
{
    struct stat st;
    return ::lstat(N(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

bool giveAway(const QString& path) { return ::lchown(N(path).constData(), kOther, kOther) == 0; }

// Whether this process may give files away (root may; in a user namespace
// that maps only the user, it may not).
bool mayGiveAway(const QString& dir)
{
    const QString probe = dir + "/give-away-probe";
    QFile f(probe);
    const bool made = f.open(QIODevice::WriteOnly);
    f.close();
    const bool given = made && giveAway(probe);
    QFile::remove(probe);
    return given;
}

void makeFolder(const QString& path, int mode)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(N(path).constData(), mode_t(mode)), 0);
}

void makeFile(const QString& path, int mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("#!/bin/sh\n");
    f.close();
    ASSERT_EQ(::chmod(N(path).constData(), mode_t(mode)), 0);
}

const char* resultName(Platform::OwnerOnly r)
{
    switch (r) {
    case Platform::OwnerOnly::Yes: return "Yes";
    case Platform::OwnerOnly::Missing: return "Missing";
    case Platform::OwnerOnly::Link: return "Link";
    case Platform::OwnerOnly::WrongKind: return "WrongKind";
    case Platform::OwnerOnly::OtherOwner: return "OtherOwner";
    case Platform::OwnerOnly::OthersMayWrite: return "OthersMayWrite";
    case Platform::OwnerOnly::Failed: return "Failed";
    }
    return "?";
}

// A working folder `work` (0755) under a fresh temporary folder, as the
// client's working folder holds "update/".
class OwnerOnlyTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        top = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(top->isValid());
        // The temporary folder's own path may run through links.
        base = QFileInfo(top->path()).canonicalFilePath();
        work = base + "/work";
        makeFolder(work, 0755);
    }
    QString at(const QString& rel) const { return work + "/" + rel; }

    std::unique_ptr<QTemporaryDir> top;
    QString base;
    QString work;
};

TEST_F(OwnerOnlyTest, NewFolderAndFilesAreTheUsersAloneWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(002), mode_t(000), mode_t(022), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        const QString folder = at(QString("update%1").arg(mask));
        Platform::OwnerOnlyCheck made;
        QString error;
        bool program = false, listing = false;
        {
            UmaskScope scope(mask);
            made = Platform::MakeOwnerOnlyFolder(folder);
            program = Platform::ReplaceWithOwnerOnlyFile(folder + "/prog", true, &error);
            listing = Platform::ReplaceWithOwnerOnlyFile(folder + "/dir.txt", false, &error);
        }
        EXPECT_TRUE(made.ok()) << resultName(made.result) << " " << made.path.toStdString();
        EXPECT_EQ(made.path, folder);
        EXPECT_TRUE(program && listing) << error.toStdString();
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(folder + "/prog"), 0700);
        EXPECT_EQ(modeOf(folder + "/dir.txt"), 0600);
        const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(folder, "prog");
        EXPECT_TRUE(check.ok()) << resultName(check.result) << " " << check.path.toStdString();
        EXPECT_EQ(check.path, folder + "/prog");
    }
}

// An own folder that others may write (made by an earlier version under
// umask 002 or 000) is narrowed; anything else is reported and left as it is.
TEST_F(OwnerOnlyTest, MakeFolderNarrowsTheUsersOwnAndLeavesOthersAlone)
{
    const bool mayGive = mayGiveAway(base);
    struct Case {
        const char* name;
        std::function<void(OwnerOnlyTest&)> arrange;
        Platform::OwnerOnly result;
        const char* at;  // relative to work, the path reported
        int modeAfter;   // of work/update; -1: not checked
        bool needsGiving;
    };
    const Case cases[] = {
        {"new", [](OwnerOnlyTest&) {}, Platform::OwnerOnly::Yes, "update", 0700, false},
        {"own 0775", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0775); }, Platform::OwnerOnly::Yes, "update",
         0700, false},
        {"own 0777", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0777); }, Platform::OwnerOnly::Yes, "update",
         0700, false},
        {"own 0755", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0755); }, Platform::OwnerOnly::Yes, "update",
         0700, false},
        {"another user's",
         [](OwnerOnlyTest& t) {
             makeFolder(t.at("update"), 0755);
             ASSERT_TRUE(giveAway(t.at("update")));
         },
         Platform::OwnerOnly::OtherOwner, "update", 0755, true},
        {"a link to an own folder",
         [](OwnerOnlyTest& t) {
             makeFolder(t.base + "/elsewhere", 0777);
             ASSERT_TRUE(QFile::link(t.base + "/elsewhere", t.at("update")));
         },
         Platform::OwnerOnly::Link, "update", -1, false},
        {"a file", [](OwnerOnlyTest& t) { makeFile(t.at("update"), 0600); }, Platform::OwnerOnly::WrongKind, "update",
         0600, false},
        {"working folder group-writable",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 0775), 0); },
         Platform::OwnerOnly::OthersMayWrite, "", -1, false},
        {"working folder group-writable and sticky",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 03775), 0); }, Platform::OwnerOnly::Yes,
         "update", 0700, false},
        {"working folder of another user",
         [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.work)); }, Platform::OwnerOnly::OtherOwner, "", -1, true},
        {"a folder further up writable by others",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.base).constData(), 0757), 0); },
         Platform::OwnerOnly::OthersMayWrite, "..", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsGiving && !mayGive)
            continue;
        SetUp();
        c.arrange(*this);
        const Platform::OwnerOnlyCheck made = Platform::MakeOwnerOnlyFolder(at("update"));
        EXPECT_EQ(resultName(made.result), std::string(resultName(c.result)));
        const QString expected = QDir::cleanPath(at(c.at));
        EXPECT_EQ(made.path, expected);
        if (c.modeAfter >= 0) {
            EXPECT_EQ(modeOf(at("update")), c.modeAfter);
        }
        if (c.result == Platform::OwnerOnly::Link) {
            EXPECT_EQ(modeOf(base + "/elsewhere"), 0777);
        }
        if (c.result == Platform::OwnerOnly::OtherOwner) {
            EXPECT_EQ(ownerOf(made.path), kOther);
        }
        // The run check agrees with what was found (an own folder now 0700).
        const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(at("update"), "prog");
        EXPECT_EQ(resultName(check.result),
                  std::string(resultName(made.ok() ? Platform::OwnerOnly::Missing : c.result)));
    }
}

// What the client runs: only a program that nobody but its user can have
// changed since it was checked.
TEST_F(OwnerOnlyTest, ProgramRunsOnlyWhenItAndItsFolderAreTheUsersAlone)
{
    const bool mayGive = mayGiveAway(base);
    struct Case {
        const char* name;
        int folderMode, programMode;
        std::function<void(OwnerOnlyTest&)> change;
        Platform::OwnerOnly result;
        const char* at;  // relative to work, the path reported
        bool needsGiving;
    };
    const auto none = [](OwnerOnlyTest&) {};
    const Case cases[] = {
        {"0700 and 0700", 0700, 0700, none, Platform::OwnerOnly::Yes, "update/prog", false},
        {"0755 and 0755", 0755, 0755, none, Platform::OwnerOnly::Yes, "update/prog", false},
        {"program group-writable (umask 002)", 0700, 0775, none, Platform::OwnerOnly::OthersMayWrite, "update/prog",
         false},
        {"program writable by all (umask 000)", 0700, 0777, none, Platform::OwnerOnly::OthersMayWrite, "update/prog",
         false},
        {"program writable by others only", 0700, 0702, none, Platform::OwnerOnly::OthersMayWrite, "update/prog",
         false},
        {"folder group-writable (umask 002)", 0775, 0700, none, Platform::OwnerOnly::OthersMayWrite, "update", false},
        {"folder writable by all (umask 000)", 0777, 0700, none, Platform::OwnerOnly::OthersMayWrite, "update",
         false},
        {"program of another user", 0700, 0755,
         [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.at("update/prog"))); }, Platform::OwnerOnly::OtherOwner,
         "update/prog", true},
        {"folder of another user", 0755, 0755, [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.at("update"))); },
         Platform::OwnerOnly::OtherOwner, "update", true},
        {"program a link to an own program", 0700, 0700,
         [](OwnerOnlyTest& t) {
             ASSERT_TRUE(QFile::rename(t.at("update/prog"), t.at("update/real")));
             ASSERT_TRUE(QFile::link(t.at("update/real"), t.at("update/prog")));
         },
         Platform::OwnerOnly::Link, "update/prog", false},
        {"folder a link to an own folder", 0700, 0700,
         [](OwnerOnlyTest& t) {
             ASSERT_TRUE(QFile::rename(t.at("update"), t.at("real")));
             ASSERT_TRUE(QFile::link(t.at("real"), t.at("update")));
         },
         Platform::OwnerOnly::Link, "update", false},
        {"program a folder", 0700, 0700,
         [](OwnerOnlyTest& t) {
             ASSERT_TRUE(QFile::remove(t.at("update/prog")));
             makeFolder(t.at("update/prog"), 0700);
         },
         Platform::OwnerOnly::WrongKind, "update/prog", false},
        {"no program", 0700, 0700, [](OwnerOnlyTest& t) { ASSERT_TRUE(QFile::remove(t.at("update/prog"))); },
         Platform::OwnerOnly::Missing, "update/prog", false},
        {"working folder group-writable", 0700, 0700,
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 0775), 0); },
         Platform::OwnerOnly::OthersMayWrite, "", false},
        {"working folder group-writable and sticky", 0700, 0700,
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 03775), 0); }, Platform::OwnerOnly::Yes,
         "update/prog", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsGiving && !mayGive)
            continue;
        SetUp();
        makeFolder(at("update"), c.folderMode);
        makeFile(at("update/prog"), c.programMode);
        c.change(*this);
        const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(at("update"), "prog");
        EXPECT_EQ(resultName(check.result), std::string(resultName(c.result)));
        EXPECT_EQ(check.path, QDir::cleanPath(at(c.at)));
        // The check changes nothing.
        if (c.result == Platform::OwnerOnly::OthersMayWrite && QString(c.at).startsWith("update")) {
            EXPECT_EQ(modeOf(at("update")), c.folderMode);
        }
    }
    // A path given through a link to the working folder names the program
    // without it.
    SetUp();
    makeFolder(at("update"), 0700);
    makeFile(at("update/prog"), 0700);
    ASSERT_TRUE(QFile::link(work, base + "/via"));
    const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(base + "/via/update", "prog");
    EXPECT_TRUE(check.ok()) << resultName(check.result);
    EXPECT_EQ(check.path, at("update/prog"));
}

// What stood at the target is replaced, never written through: another
// user's file, a link to a file elsewhere.
TEST_F(OwnerOnlyTest, ReplaceMakesANewFileInPlaceOfWhateverStoodThere)
{
    makeFolder(at("update"), 0700);
    makeFile(at("update/theirs"), 0666);
    const bool mayGive = mayGiveAway(base);
    if (mayGive) {
        ASSERT_TRUE(giveAway(at("update/theirs")));
    }
    makeFile(base + "/target", 0666);
    ASSERT_TRUE(QFile::link(base + "/target", at("update/link")));
    QString error;
    for (const char* name : {"theirs", "link"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Platform::ReplaceWithOwnerOnlyFile(at(QString("update/") + name), true, &error))
            << error.toStdString();
        EXPECT_EQ(modeOf(at(QString("update/") + name)), 0700);
        EXPECT_EQ(ownerOf(at(QString("update/") + name)), ::geteuid());
        EXPECT_EQ(QFileInfo(at(QString("update/") + name)).size(), 0);
    }
    EXPECT_EQ(modeOf(base + "/target"), 0666);
    EXPECT_EQ(QFileInfo(base + "/target").size(), 10);

    makeFolder(at("update/folder"), 0700);
    error.clear();
    EXPECT_FALSE(Platform::ReplaceWithOwnerOnlyFile(at("update/folder"), false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(at("update/folder")).isDir());
}

}  // namespace
