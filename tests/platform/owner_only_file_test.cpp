/*
 * Tests the owner-only rules for folders and programs: MakeOwnerOnlyFolder narrows or refuses a
 * folder, CheckOwnerOnlyProgram decides whether a program and the folders above it can only have
 * been changed by the user, and ReplaceWithOwnerOnlyFile puts a new file in place of whatever
 * stood at a path. Each table row gets a fresh temporary tree by calling SetUp again, is arranged
 * by a lambda, and is compared by result name so a failure prints readable enum names. Rows that
 * need a file owned by another user are skipped when this process cannot chown.
 */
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

// Turns a Qt path into the local filesystem bytes that the POSIX calls below take.
QByteArray N(const QString& path) { return QFile::encodeName(path); }

int modeOf(const QString& path)
{
    struct stat st;
    // lstat, not stat, so a link reports its own mode rather than its target's; the mask 07777
    // keeps the permission, setuid, setgid and sticky bits and drops the file type; -1 means the
    // path could not be read.
    return ::lstat(N(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

uid_t ownerOf(const QString& path)
{
    struct stat st;
    // uid_t(-1) marks a path that could not be read, so a comparison with kOther then fails.
    return ::lstat(N(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// lchown changes a link itself when the path is one, never its target.
bool giveAway(const QString& path) { return ::lchown(N(path).constData(), kOther, kOther) == 0; }

// Whether this process may give files away (root may; in a user namespace
// that maps only the user, it may not).
bool mayGiveAway(const QString& dir)
{
    // The probe is removed whether or not the chown worked, so the check leaves nothing behind in
    // dir.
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
    // mkpath creates under the umask, so the chmod afterwards sets the exact mode a case asks for.
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(N(path).constData(), mode_t(mode)), 0);
}

void makeFile(const QString& path, int mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    // Ten bytes; the replace test relies on a file elsewhere keeping exactly this size.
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
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// A working folder `work` (0755) under a fresh temporary folder, as the
// client's working folder holds "update/".
class OwnerOnlyTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A new QTemporaryDir on every call, so the case helpers can call SetUp again; replacing
        // the pointer deletes the previous tree.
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
    // The expected modes are the same under every mask, including 0277, which would strip the
    // owner's write bit and so cannot be what leaves the folder 0700.
    for (const mode_t mask : {mode_t(002), mode_t(000), mode_t(022), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        // One folder per mask, so an earlier iteration's folder is never found already there.
        const QString folder = at(QString("update%1").arg(mask));
        Platform::OwnerOnlyCheck made;
        QString error;
        bool program = false, listing = false;
        {
            // The mask holds only inside this block; the checks below run under the restored
            // umask.
            UmaskScope scope(mask);
            made = Platform::MakeOwnerOnlyFolder(folder);
            program = Platform::ReplaceWithOwnerOnlyFile(folder + "/prog", true, &error);
            // The executable flag decides the mode: true gives 0700, false gives 0600, as the
            // checks below expect.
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
struct MakeFolderCase {
    const char* name;
    std::function<void(OwnerOnlyTest&)> arrange;
    Platform::OwnerOnly result;
    const char* at;  // relative to work, the path reported
    int modeAfter;   // of work/update; -1: not checked
};

// Calls SetUp again so each row starts from a fresh tree, even though the fixture already ran
// SetUp once for the test.
void expectMadeFolder(OwnerOnlyTest& t, const MakeFolderCase& c)
{
    SCOPED_TRACE(c.name);
    t.SetUp();
    c.arrange(t);
    const Platform::OwnerOnlyCheck made = Platform::MakeOwnerOnlyFolder(t.at("update"));
    EXPECT_EQ(resultName(made.result), std::string(resultName(c.result)));
    // cleanPath turns at("") into work itself and at("..") into base, the folder the function
    // reports when it stops above update.
    EXPECT_EQ(made.path, QDir::cleanPath(t.at(c.at)));
    if (c.modeAfter >= 0) {
        EXPECT_EQ(modeOf(t.at("update")), c.modeAfter);
    }
    // The link is reported without being followed, so its 0777 target keeps its mode.
    if (c.result == Platform::OwnerOnly::Link) {
        EXPECT_EQ(modeOf(t.base + "/elsewhere"), 0777);
    }
    if (c.result == Platform::OwnerOnly::OtherOwner) {
        EXPECT_EQ(ownerOf(made.path), kOther);
    }
    // The run check agrees with what was found (an own folder now 0700).
    const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(t.at("update"), "prog");
    // After a successful make the folder is 0700 and empty, so the run check passes the folder and
    // stops at the absent program with Missing; otherwise it must meet the same fault the make
    // reported.
    EXPECT_EQ(resultName(check.result), std::string(resultName(made.ok() ? Platform::OwnerOnly::Missing : c.result)));
}

TEST_F(OwnerOnlyTest, MakeFolderNarrowsTheUsersOwnAndLeavesOthersAlone)
{
    // The user's own folder is narrowed to 0700 from any mode, 0755 included; a link, a file or a
    // folder writable by others above it is refused. A group-writable working folder is accepted
    // once it is sticky, since the sticky bit keeps others from renaming or removing entries they
    // do not own.
    const MakeFolderCase cases[] = {
        {"new", [](OwnerOnlyTest&) {}, Platform::OwnerOnly::Yes, "update", 0700},
        {"own 0775", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0775); }, Platform::OwnerOnly::Yes, "update",
         0700},
        {"own 0777", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0777); }, Platform::OwnerOnly::Yes, "update",
         0700},
        {"own 0755", [](OwnerOnlyTest& t) { makeFolder(t.at("update"), 0755); }, Platform::OwnerOnly::Yes, "update",
         0700},
        {"a link to an own folder",
         [](OwnerOnlyTest& t) {
             makeFolder(t.base + "/elsewhere", 0777);
             // The link sits at work/update and points to base/elsewhere, outside the working
             // folder.
             ASSERT_TRUE(QFile::link(t.base + "/elsewhere", t.at("update")));
         },
         Platform::OwnerOnly::Link, "update", -1},
        {"a file", [](OwnerOnlyTest& t) { makeFile(t.at("update"), 0600); }, Platform::OwnerOnly::WrongKind, "update",
         0600},
        {"working folder group-writable",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 0775), 0); },
         Platform::OwnerOnly::OthersMayWrite, "", -1},
        {"working folder group-writable and sticky",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 03775), 0); }, Platform::OwnerOnly::Yes,
         "update", 0700},
        {"a folder further up writable by others",
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.base).constData(), 0757), 0); },
         Platform::OwnerOnly::OthersMayWrite, "..", -1},
    };
    for (const MakeFolderCase& c : cases)
        expectMadeFolder(*this, c);
}

TEST_F(OwnerOnlyTest, MakeFolderLeavesAnotherUsersFolderAlone)
{
    if (!mayGiveAway(base))
        GTEST_SKIP() << "this process cannot give a folder to another user";
    const MakeFolderCase cases[] = {
        {"another user's",
         [](OwnerOnlyTest& t) {
             makeFolder(t.at("update"), 0755);
             // The folder is given to kOther after being made, so its expected 0755 afterwards
             // shows the call left it as it was.
             ASSERT_TRUE(giveAway(t.at("update")));
         },
         Platform::OwnerOnly::OtherOwner, "update", 0755},
        {"working folder of another user", [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.work)); },
         Platform::OwnerOnly::OtherOwner, "", -1},
    };
    for (const MakeFolderCase& c : cases)
        expectMadeFolder(*this, c);
}

// What the client runs: only a program that nobody but its user can have
// changed since it was checked.
struct ProgramCase {
    const char* name;
    int folderMode, programMode;
    std::function<void(OwnerOnlyTest&)> change;
    Platform::OwnerOnly result;
    const char* at;  // relative to work, the path reported
};

void expectProgramCheck(OwnerOnlyTest& t, const ProgramCase& c)
{
    SCOPED_TRACE(c.name);
    t.SetUp();
    makeFolder(t.at("update"), c.folderMode);
    makeFile(t.at("update/prog"), c.programMode);
    c.change(t);
    const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(t.at("update"), "prog");
    EXPECT_EQ(resultName(check.result), std::string(resultName(c.result)));
    EXPECT_EQ(check.path, QDir::cleanPath(t.at(c.at)));
    // The check changes nothing.
    if (c.result == Platform::OwnerOnly::OthersMayWrite && QString(c.at).startsWith("update")) {
        // Rows whose fault lies at or below update check that the folder mode is unchanged, unlike
        // MakeOwnerOnlyFolder, which narrows.
        EXPECT_EQ(modeOf(t.at("update")), c.folderMode);
    }
}

TEST_F(OwnerOnlyTest, ProgramRunsOnlyWhenItAndItsFolderAreTheUsersAlone)
{
    const auto none = [](OwnerOnlyTest&) {};
    // 0702 shows that a write bit for others alone is refused, not just the group one.
    const ProgramCase cases[] = {
        {"0700 and 0700", 0700, 0700, none, Platform::OwnerOnly::Yes, "update/prog"},
        {"0755 and 0755", 0755, 0755, none, Platform::OwnerOnly::Yes, "update/prog"},
        {"program group-writable (umask 002)", 0700, 0775, none, Platform::OwnerOnly::OthersMayWrite, "update/prog"},
        {"program writable by all (umask 000)", 0700, 0777, none, Platform::OwnerOnly::OthersMayWrite, "update/prog"},
        {"program writable by others only", 0700, 0702, none, Platform::OwnerOnly::OthersMayWrite, "update/prog"},
        {"folder group-writable (umask 002)", 0775, 0700, none, Platform::OwnerOnly::OthersMayWrite, "update"},
        {"folder writable by all (umask 000)", 0777, 0700, none, Platform::OwnerOnly::OthersMayWrite, "update"},
        {"program a link to an own program", 0700, 0700,
         [](OwnerOnlyTest& t) {
             // The program is moved aside and a link put in its place, so the link is refused even
             // though its target is an own 0700 file.
             ASSERT_TRUE(QFile::rename(t.at("update/prog"), t.at("update/real")));
             ASSERT_TRUE(QFile::link(t.at("update/real"), t.at("update/prog")));
         },
         Platform::OwnerOnly::Link, "update/prog"},
        {"folder a link to an own folder", 0700, 0700,
         [](OwnerOnlyTest& t) {
             ASSERT_TRUE(QFile::rename(t.at("update"), t.at("real")));
             ASSERT_TRUE(QFile::link(t.at("real"), t.at("update")));
         },
         Platform::OwnerOnly::Link, "update"},
        {"program a folder", 0700, 0700,
         [](OwnerOnlyTest& t) {
             ASSERT_TRUE(QFile::remove(t.at("update/prog")));
             makeFolder(t.at("update/prog"), 0700);
         },
         Platform::OwnerOnly::WrongKind, "update/prog"},
        {"no program", 0700, 0700, [](OwnerOnlyTest& t) { ASSERT_TRUE(QFile::remove(t.at("update/prog"))); },
         Platform::OwnerOnly::Missing, "update/prog"},
        {"working folder group-writable", 0700, 0700,
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 0775), 0); },
         Platform::OwnerOnly::OthersMayWrite, ""},
        {"working folder group-writable and sticky", 0700, 0700,
         [](OwnerOnlyTest& t) { ASSERT_EQ(::chmod(N(t.work).constData(), 03775), 0); }, Platform::OwnerOnly::Yes,
         "update/prog"},
    };
    for (const ProgramCase& c : cases)
        expectProgramCheck(*this, c);
    // A path given through a link to the working folder names the program
    // without it.
    SetUp();
    makeFolder(at("update"), 0700);
    makeFile(at("update/prog"), 0700);
    ASSERT_TRUE(QFile::link(work, base + "/via"));
    // The link is a component above update, which is resolved; a link at update itself is refused
    // as Link in the table above.
    const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(base + "/via/update", "prog");
    EXPECT_TRUE(check.ok()) << resultName(check.result);
    EXPECT_EQ(check.path, at("update/prog"));
}

TEST_F(OwnerOnlyTest, ProgramOrFolderOfAnotherUserIsNotRun)
{
    if (!mayGiveAway(base))
        GTEST_SKIP() << "this process cannot give a file to another user";
    const ProgramCase cases[] = {
        {"program of another user", 0700, 0755,
         [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.at("update/prog"))); }, Platform::OwnerOnly::OtherOwner,
         "update/prog"},
        {"folder of another user", 0755, 0755, [](OwnerOnlyTest& t) { ASSERT_TRUE(giveAway(t.at("update"))); },
         Platform::OwnerOnly::OtherOwner, "update"},
    };
    for (const ProgramCase& c : cases)
        expectProgramCheck(*this, c);
}

// What stood at the target is replaced, never written through: an own file
// others may write, a link to a file elsewhere.
TEST_F(OwnerOnlyTest, ReplaceMakesANewFileInPlaceOfWhateverStoodThere)
{
    makeFolder(at("update"), 0700);
    // An own file that all may write: it must be replaced, not written into.
    makeFile(at("update/own"), 0666);
    makeFile(base + "/target", 0666);
    // A link in update to a 0666 file outside it; the target must keep its mode and its 10 bytes,
    // showing nothing was written through the link.
    ASSERT_TRUE(QFile::link(base + "/target", at("update/link")));
    QString error;
    for (const char* name : {"own", "link"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Platform::ReplaceWithOwnerOnlyFile(at(QString("update/") + name), true, &error))
            << error.toStdString();
        EXPECT_EQ(modeOf(at(QString("update/") + name)), 0700);
        EXPECT_EQ(ownerOf(at(QString("update/") + name)), ::geteuid());
        // Size 0 shows a new empty file stands there, without the old content.
        EXPECT_EQ(QFileInfo(at(QString("update/") + name)).size(), 0);
    }
    EXPECT_EQ(modeOf(base + "/target"), 0666);
    EXPECT_EQ(QFileInfo(base + "/target").size(), 10);

    makeFolder(at("update/folder"), 0700);
    error.clear();
    // A folder at the target is not replaced: the call fails, fills error and leaves the folder
    // where it was.
    EXPECT_FALSE(Platform::ReplaceWithOwnerOnlyFile(at("update/folder"), false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(at("update/folder")).isDir());
}

TEST_F(OwnerOnlyTest, ReplaceMakesANewFileInPlaceOfAnotherUsersFile)
{
    makeFolder(at("update"), 0700);
    makeFile(at("update/theirs"), 0666);
    // The skip comes after making the file, because giving this file away is itself the probe.
    if (!giveAway(at("update/theirs")))
        GTEST_SKIP() << "this process cannot give a file to another user";
    QString error;
    // The file is another user's but lies in a folder of ours; it is replaced, and the new one
    // belongs to the effective user.
    ASSERT_TRUE(Platform::ReplaceWithOwnerOnlyFile(at("update/theirs"), true, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(at("update/theirs")), 0700);
    EXPECT_EQ(ownerOf(at("update/theirs")), ::geteuid());
    EXPECT_EQ(QFileInfo(at("update/theirs")).size(), 0);
}

}  // namespace
