#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTextEdit>
#include <QThread>

#include "client/db.h"
#include "client/update/dialogupdate.h"
#include "client/update/downloadwindow.h"
#include "tests/support/ChildKeeper.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/OutputCapture.h"
#include "tests/update/UpdateFixture.h"
#include "tests/support/UmaskScope.h"

using korva_test::UmaskScope;

// Fontconfig keeps a cache for the process that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace korva_update_test {
namespace {

// The update servers end with the test, whatever ends it.
[[maybe_unused]] const bool kKept = (korva_test::KeepChildrenWithTest(), true);

const QString kListingFails = "7|Posodobitev na daljavo: napaka prenosa vsebine";

QString paneText(DialogUpdate& d) { return d.findChild<QTextEdit*>("textEdit")->toPlainText(); }

QByteArray waitForFile(const QString& path, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (QFile::exists(path))
            return readFile(path);
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return QByteArray();
}

using UpdateCheckTest = UpdateFixture;

TEST_F(UpdateCheckTest, ListedUpdateIsDownloadedAndStartedWithTheClientsArguments)
{
    offerUpdate();
    auto server = serve();
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_TRUE(dialog.checkAndUpdate());

    EXPECT_EQ(readFile(downloaded()), readFile(www("upd/Korva3TerClientUpdate002.exe")));
    EXPECT_TRUE(QFileInfo(downloaded()).isExecutable());
    EXPECT_EQ(logRows, QStringList({"7|Posodobitev na daljavo: prenos OK", "7|Ponovni zagon za posodobitev."}));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(answerer.Texts(), QStringList({"Na voljo so posodobitve!\n\nPonovni zagon programa..."}));
    // The update program got the client's own command line, program path first.
    EXPECT_EQ(QString::fromUtf8(waitForFile(marker(), 10000)),
              QCoreApplication::arguments().join('\n') + '\n');
    EXPECT_TRUE(QFile::exists("update/dir.txt"));
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Another user's id; the tests run as root, which may give files away.
const uid_t kOtherUser = 65534;

bool giveAway(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
}

// Whether this process may give files away (root may; in a user namespace
// that maps only the user, it may not).
bool mayGiveAway(const QString& dir)
{
    const QString probe = dir + "/give-away-probe";
    writeFile(probe, "");
    const bool given = giveAway(probe);
    QFile::remove(probe);
    return given;
}

// The client's folder may be shared by a group (the package's is): the
// update's folder and program are their user's alone whatever the umask
// (Debian gives users with a group of their own 002), and the program runs.
TEST_F(UpdateCheckTest, TheUpdatesFolderAndProgramAreTheUsersAloneWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(002), mode_t(000)}) {
        SCOPED_TRACE(mask);
        QDir(work.filePath("update")).removeRecursively();
        QFile::remove(marker());
        quits = 0;
        offerUpdate();
        auto server = serve();
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        UmaskScope scope(mask);
        DialogUpdate dialog(nullptr, env);
        EXPECT_TRUE(dialog.checkAndUpdate());
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(modeOf(work.filePath("update")), 0700);
        EXPECT_EQ(modeOf(downloaded()), 0700);
        EXPECT_EQ(modeOf(work.filePath("update/dir.txt")), 0600);
        EXPECT_FALSE(waitForFile(marker(), 10000).isEmpty());
    }
}

// A second user of the field PC finds "update/" made by the first: a box
// says so, nothing is downloaded into it, and nothing of the other's runs.
TEST_F(UpdateCheckTest, AnUpdateFolderOfAnotherUserGetsABoxAndNothingOfTheirsRuns)
{
    if (!mayGiveAway(work.path()))
        GTEST_SKIP() << "this process cannot give a folder to another user";
    const QByteArray theirs = QString("#!/bin/sh\necho theirs > '%1'\n").arg(marker()).toUtf8();
    // 0700 as this version makes it, 0775 as an earlier one did under umask 002.
    for (const int mode : {0700, 0775}) {
        SCOPED_TRACE(mode);
        logRows.clear();
        QDir(work.filePath("update")).removeRecursively();
        writeFile(downloaded(), theirs);
        ASSERT_EQ(::chmod(QFile::encodeName(downloaded()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(work.filePath("update")).constData(), mode_t(mode)), 0);
        ASSERT_TRUE(giveAway(downloaded()));
        ASSERT_TRUE(giveAway(work.filePath("update")));
        offerUpdate();
        auto server = serve();
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        {
            DialogUpdate dialog(nullptr, env);
            EXPECT_FALSE(dialog.checkAndUpdate());
            EXPECT_TRUE(paneText(dialog).contains("Posodobitve ni mogoče prenesti: ")) << paneText(dialog).toStdString();
        }
        const QString why = QDir::toNativeSeparators(QFileInfo(work.filePath("update")).canonicalFilePath()) +
                            " je last drugega uporabnika";
        EXPECT_EQ(answerer.Titles(), QStringList({"Posodobitev"}));
        EXPECT_EQ(answerer.Texts(), QStringList({"Posodobitve ni mogoče prenesti: " + why}));
        EXPECT_EQ(logRows, QStringList({"3|Posodobitev na daljavo: Posodobitve ni mogoče prenesti: " + why}));
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(QFile::exists(marker()));
        // Their folder and program are as they were.
        EXPECT_EQ(readFile(downloaded()), theirs);
        EXPECT_EQ(modeOf(work.filePath("update")), mode);
        EXPECT_FALSE(QFile::exists(work.filePath("update/dir.txt")));
    }
}

// What runs is what was downloaded: a program that someone else could have
// changed before it is started (it was given away, others may write it or
// its folder, or a link stands in its place) is not run, and a box says why.
struct ChangeBeforeStart {
    const char* name;
    std::function<void(UpdateFixture&)> change;
    const char* at;  // below the working folder, the path the box names
    const char* why;
};

// The change is made while the client says it is about to start the update.
void expectNotStartedAfter(UpdateFixture& f, const ChangeBeforeStart& c)
{
    SCOPED_TRACE(c.name);
    f.logRows.clear();
    QDir(f.work.filePath("update")).removeRecursively();
    QFile::remove(f.marker());
    f.offerUpdate();
    auto server = f.serve();
    korva_test::ModalAnswerer answerer([&](QWidget* modal) {
        QMessageBox* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        if (box->text().startsWith("Na voljo so posodobitve!"))
            c.change(f);
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    bool started = true;
    QString pane;
    {
        DialogUpdate dialog(nullptr, f.env);
        started = dialog.checkAndUpdate();
        pane = paneText(dialog);
    }
    const QString text = "Posodobitve ni mogoče zagnati: " +
                         QDir::toNativeSeparators(QFileInfo(f.work.path()).canonicalFilePath() + "/" + c.at) + " " +
                         c.why;
    EXPECT_FALSE(started);
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(answerer.Texts(), QStringList({"Na voljo so posodobitve!\n\nPonovni zagon programa...", text}));
    EXPECT_EQ(f.logRows.value(f.logRows.size() - 1), "3|Posodobitev na daljavo: " + text)
        << f.logRows.join(';').toStdString();
    EXPECT_TRUE(pane.contains(text)) << pane.toStdString();
    EXPECT_FALSE(QFile::exists(f.marker()));
}

TEST_F(UpdateCheckTest, AProgramOthersCouldChangeBeforeItStartsIsNotRun)
{
    const auto chmodTo = [](const QString& path, int mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    };
    const ChangeBeforeStart cases[] = {
        {"group-writable", [&](UpdateFixture& f) { chmodTo(f.downloaded(), 0770); },
         "update/Korva3TerClientUpdate002.exe", "lahko spreminjajo tudi drugi uporabniki"},
        {"its folder writable by all", [&](UpdateFixture& f) { chmodTo(f.work.filePath("update"), 0777); },
         "update", "lahko spreminjajo tudi drugi uporabniki"},
        {"a link in its place",
         [](UpdateFixture& f) {
             ASSERT_TRUE(QFile::rename(f.downloaded(), f.work.filePath("elsewhere")));
             ASSERT_TRUE(QFile::link(f.work.filePath("elsewhere"), f.downloaded()));
         },
         "update/Korva3TerClientUpdate002.exe", "je simbolna povezava"},
    };
    for (const ChangeBeforeStart& c : cases)
        expectNotStartedAfter(*this, c);
}

TEST_F(UpdateCheckTest, AProgramGivenToAnotherUserBeforeItStartsIsNotRun)
{
    if (!mayGiveAway(work.path()))
        GTEST_SKIP() << "this process cannot give a file to another user";
    expectNotStartedAfter(*this, {"given to another user",
                                  [](UpdateFixture& f) { ASSERT_TRUE(giveAway(f.downloaded())); },
                                  "update/Korva3TerClientUpdate002.exe", "je last drugega uporabnika"});
}

TEST_F(UpdateCheckTest, AProgramThatCannotBeStartedIsReportedAndTheClientRunsOn)
{
    offerUpdate();
    writeFile(www("upd/Korva3TerClientUpdate002.exe"), "#!/nonexistent/interpreter\n");
    auto server = serve();
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(logRows.size(), 3) << logRows.join(';').toStdString();
    EXPECT_TRUE(logRows[2].startsWith("3|Posodobitev na daljavo: Posodobitve ni mogoče zagnati: "))
        << logRows[2].toStdString();
    ASSERT_EQ(answerer.Texts().size(), 2);
    EXPECT_TRUE(answerer.Texts()[1].startsWith("Posodobitve ni mogoče zagnati: "));
    EXPECT_TRUE(paneText(dialog).contains("Posodobitve ni mogoče zagnati: "));
}

TEST_F(UpdateCheckTest, UnlistedUpdateDownloadsNothingAndTheClientRunsOn)
{
    offerUpdate(false);
    auto server = serve();
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());
    EXPECT_FALSE(QFile::exists(downloaded()));
    EXPECT_TRUE(logRows.isEmpty()) << logRows.join(';').toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(answerer.Texts().isEmpty());
    EXPECT_TRUE(paneText(dialog).contains("Ni posodobitev!"));
}

// The program downloaded is run: it comes only over https from a server whose
// certificate chains to an authority of the field PC's own [UPDATE] CAFILE.
// Otherwise nothing is asked of the server, and one log row says why.
TEST_F(UpdateCheckTest, NothingIsDownloadedWithoutHttpsAndTheOwnAuthorities)
{
    struct Case {
        const char* name;
        bool tls;
        QByteArray caFile;  // written to a file that CAFILE names; null: CAFILE empty
        const char* why;
    };
    const Case cases[] = {
        {"plain http", false, QByteArray(), "ni https, zato se nič ne prenese"},
        {"no CAFILE", true, QByteArray(), "[UPDATE] CAFILE ni nastavljen, zato se nič ne prenese"},
        {"CAFILE without a certificate", true, "no certificate here\n",
         "ni nobenega overitelja, zato se nič ne prenese"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logRows.clear();
        QDir(work.filePath("update")).removeRecursively();
        offerUpdate();
        auto server = serve({}, c.tls);
        if (c.tls)
            setSetting("UPDATE/CAFILE", QString());
        if (!c.caFile.isNull()) {
            writeFile(work.filePath("empty-ca.pem"), c.caFile);
            setSetting("UPDATE/CAFILE", work.filePath("empty-ca.pem"));
        }
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        DialogUpdate dialog(nullptr, env);
        EXPECT_FALSE(dialog.checkAndUpdate());
        EXPECT_EQ(logRows.size(), 1) << logRows.join(';').toStdString();
        const QString row = logRows.value(0);
        EXPECT_TRUE(row.startsWith("2|Posodobitev na daljavo: ")) << row.toStdString();
        EXPECT_TRUE(row.contains(QString::fromUtf8(c.why))) << row.toStdString();
        EXPECT_TRUE(answerer.Texts().isEmpty()) << answerer.Texts().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists("update/dir.txt"));
        EXPECT_FALSE(QFile::exists(downloaded()));
        EXPECT_EQ(quits, 0);
        setSetting("UPDATE/CAFILE", certs->path("ca.pem"));
    }
}

// A station whose update server has a certificate from a public authority
// points CAFILE at the system's bundle: a file of many authorities.
TEST_F(UpdateCheckTest, ABundleOfAuthoritiesAsCaFileIsTrusted)
{
    writeFile(work.filePath("bundle.pem"), readFile(certs->path("rogue.pem")) + readFile(certs->path("ca.pem")));
    setSetting("UPDATE/CAFILE", work.filePath("bundle.pem"));
    offerUpdate(false);
    auto server = serve();
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());
    EXPECT_EQ(readFile("update/dir.txt"), readFile(www("upd/index.html")));
    EXPECT_TRUE(logRows.isEmpty()) << logRows.join(';').toStdString();
    EXPECT_TRUE(answerer.Texts().isEmpty());
}

// No update server configured: the build's placeholder address (written where
// no UPDINFO was stored) or another under the reserved name "invalid". The
// check is skipped with one log row, not failed with a box at every start.
TEST_F(UpdateCheckTest, APlaceholderAddressSkipsTheCheckWithOneLogRow)
{
    QStringList stored = {QStringLiteral("https://updates.station.invalid/Korva3TerClient/")};
    if (DialogUpdate::isPlaceholder(DialogUpdate::defaultUrl()))
        stored << QString();  // none stored: the build's default is written and used
    for (const QString& address : stored) {
        SCOPED_TRACE(address.toStdString());
        logRows.clear();
        config.clear();
        if (!address.isNull())
            setUpdInfo(address);
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        DialogUpdate dialog(nullptr, env);
        EXPECT_FALSE(dialog.checkAndUpdate());
        EXPECT_EQ(logRows, QStringList({"7|Posodobitev na daljavo: strežnik za posodobitve ni nastavljen, "
                                        "preverjanje izpuščeno"}));
        EXPECT_TRUE(answerer.Texts().isEmpty()) << answerer.Texts().join('\n').toStdString();
        EXPECT_FALSE(QFile::exists("update/dir.txt"));
        EXPECT_TRUE(config.value("UPDINFO").contains(address.isNull() ? DialogUpdate::defaultUrl() : address));
    }
}

struct FailureCase {
    const char* name;
    // Changes the fixture's server before the check.
    std::function<std::unique_ptr<UpdateServer>(UpdateFixture&)> start;
    bool listingFails;   // else the program download fails
    const char* shown;   // part of the box text and the red line
};

class UpdateFailureTest : public UpdateFixture, public ::testing::WithParamInterface<int>
{
};

const FailureCase kFailures[] = {
    {"WrongCredentials",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.password = "other";
         return f.serve(o);
     },
     true, "Host requires authentication"},
    {"ServerDown",
     [](UpdateFixture& f) {
         QTcpServer probe;
         probe.listen(QHostAddress::LocalHost, 0);
         const int port = probe.serverPort();
         probe.close();
         f.setUpdInfo(QString("https://127.0.0.1:%1/upd/").arg(port));
         return std::unique_ptr<UpdateServer>();
     },
     true, "Connection refused"},
    {"CertificateNotSignedByTheCa",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.cert = f.certs->path("rogueserver.pem");
         o.key = f.certs->path("rogueserver.key");
         return f.serve(o);
     },
     true, "SSL"},
    {"StallMidTransfer",
     [](UpdateFixture& f) {
         f.setSetting("UPDATE/TIMEOUT", 1);
         UpdateServer::Options o;
         o.stall = "/upd/Korva3TerClientUpdate002.exe";
         return f.serve(o);
     },
     false, "v 1 s ni prišel noben podatek"},
    {"TruncatedDownload",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.truncate = "/upd/Korva3TerClientUpdate002.exe";
         return f.serve(o);
     },
     false, "Connection closed"},
    {"NonAuthoritativeProgram",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.statuses << "/upd/Korva3TerClientUpdate002.exe=203";
         return f.serve(o);
     },
     false, "HTTP 203"},
    {"ProgramShorterThanItsContentLength",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.chunkedShort = "/upd/Korva3TerClientUpdate002.exe";
         return f.serve(o);
     },
     false, "nepopoln prenos"},
    {"PartialProgram",
     [](UpdateFixture& f) {
         UpdateServer::Options o;
         o.statuses << "/upd/Korva3TerClientUpdate002.exe=206";
         return f.serve(o);
     },
     false, "HTTP 206"},
};

TEST_P(UpdateFailureTest, EndsWithItsMessageStartsNothingAndTheClientRunsOn)
{
    const FailureCase& c = kFailures[GetParam()];
    offerUpdate();
    auto server = c.start(*this);
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());

    EXPECT_FALSE(QFile::exists(downloaded()));
    EXPECT_EQ(quits, 0);
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(marker()));
    ASSERT_FALSE(answerer.Texts().isEmpty());
    EXPECT_TRUE(answerer.Texts().first().startsWith("Prenos neuspešen: ")) << answerer.Texts().first().toStdString();
    EXPECT_TRUE(answerer.Texts().join('\n').contains(QString::fromUtf8(c.shown)) ||
                paneText(dialog).contains(QString::fromUtf8(c.shown)))
        << answerer.Texts().join('\n').toStdString();
    if (c.listingFails) {
        ASSERT_FALSE(logRows.isEmpty());
        EXPECT_EQ(logRows.first(), kListingFails);
        EXPECT_TRUE(paneText(dialog).contains(QString::fromUtf8(c.shown))) << paneText(dialog).toStdString();
    } else {
        EXPECT_TRUE(logRows.isEmpty()) << logRows.join(';').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFailureTest, ::testing::Range(0, int(std::size(kFailures))),
                         [](const ::testing::TestParamInfo<int>& i) { return kFailures[i.param].name; });

TEST_F(UpdateCheckTest, UntrustedCertificateLeavesAnSslLogRowAndRedLine)
{
    offerUpdate();
    UpdateServer::Options o;
    o.cert = certs->path("rogueserver.pem");
    o.key = certs->path("rogueserver.key");
    auto server = serve(o);
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());
    ASSERT_EQ(logRows.size(), 2);
    EXPECT_TRUE(logRows[1].startsWith("3|Posodobitev na daljavo: napaka SSL: ")) << logRows[1].toStdString();
    EXPECT_TRUE(paneText(dialog).contains("One or more SSL errors has occurred: "));
}

TEST_F(UpdateCheckTest, EmptyAddressEndsAtOnceRejectedWithARedLine)
{
    setUpdInfo("");
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    DialogUpdate dialog(nullptr, env);
    EXPECT_FALSE(dialog.checkAndUpdate());
    EXPECT_EQ(logRows, QStringList({kListingFails}));
    EXPECT_TRUE(paneText(dialog).contains("Naslov posodobitev ni nastavljen."));
    EXPECT_TRUE(answerer.Texts().isEmpty());
}

TEST_F(UpdateCheckTest, FileModeTargetThatCannotBeOpenedEndsAtOnceWithItsLine)
{
    QDir().mkdir("update");
    DownloadWindow window(nullptr, "https://127.0.0.1:9/upd/", false, "u", "p");
    QStringList lines;
    QObject::connect(&window, &DownloadWindow::msg, [&](const QString& l) { lines << l; });
    EXPECT_EQ(window.exec(), int(QDialog::Rejected));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("<font color=\"Red\" > <b>"));
    EXPECT_TRUE(lines[0].contains("Ne morem shraniti datoteke update/: ")) << lines[0].toStdString();
}

TEST_F(UpdateCheckTest, ListModeReplacesAnOldListing)
{
    offerUpdate(false);
    auto server = serve();
    QDir().mkdir("update");
    writeFile("update/dir.txt", QByteArray(100000, 'x') + "Korva3TerClientUpdate002.exe");
    DownloadWindow window(nullptr, QString("https://127.0.0.1:%1/upd/").arg(server->port), true, "tester",
                          "s3'cr%et");
    EXPECT_EQ(window.exec(), int(QDialog::Accepted));
    EXPECT_EQ(readFile("update/dir.txt"), readFile(www("upd/index.html")));
}

// The system's store of authorities, as Qt and OpenSSL read it, holds only
// the authority in pem from now on: this thread (and those it starts) sees
// a folder of its own at /etc/ssl/certs, in a mount namespace of its own.
// False, with the reason, where no namespace can be made.
bool OwnSystemStore(const QString& dir, const QString& pem, std::string* error)
{
    QProcess hash;
    hash.start("openssl", {"x509", "-hash", "-noout", "-in", pem});
    if (!hash.waitForFinished(60000) || hash.exitCode() != 0) {
        *error = "openssl x509 -hash failed";
        return false;
    }
    const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed()) + ".0";
    writeFile(dir + "/" + name, readFile(pem));
    writeFile(dir + "/authority.pem", readFile(pem));
    if (unshare(CLONE_NEWNS) != 0) {
        *error = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
    }
    // Nothing mounted here reaches the namespace the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir.toLocal8Bit().constData(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
        *error = std::string("no mount of the store: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The download trusts the authorities of [UPDATE] CAFILE and no others: an
// update server whose certificate chains only to an authority of the
// system's store is refused, and nothing is downloaded.
TEST_F(UpdateCheckTest, AnAuthorityOnlyInTheSystemStoreIsNotTrusted)
{
    std::string error;
    if (!OwnSystemStore(work.filePath("store"), certs->path("rogue.pem"), &error))
        GTEST_SKIP() << error;
    const QSslCertificate authority = QSslCertificate::fromPath(certs->path("rogue.pem")).value(0);
    ASSERT_FALSE(authority.isNull());
    // The store is in place: Qt finds the authority there.
    ASSERT_TRUE(QSslConfiguration::systemCaCertificates().contains(authority));
    offerUpdate();
    UpdateServer::Options o;
    o.cert = certs->path("rogueserver.pem");
    o.key = certs->path("rogueserver.key");
    auto server = serve(o);
    {
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        DialogUpdate dialog(nullptr, env);
        EXPECT_FALSE(dialog.checkAndUpdate());
        EXPECT_TRUE(paneText(dialog).contains("One or more SSL errors has occurred: "))
            << paneText(dialog).toStdString();
    }
    EXPECT_FALSE(QFile::exists("update/dir.txt"));
    EXPECT_FALSE(QFile::exists(downloaded()));
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(logRows.size(), 2) << logRows.join(';').toStdString();
    EXPECT_TRUE(logRows[1].startsWith("3|Posodobitev na daljavo: napaka SSL: ")) << logRows[1].toStdString();
    umount2("/etc/ssl/certs", MNT_DETACH);
}

// An UPDINFO address that carries the password (user:password@) leaves it
// in no output: the traces and whatever else reaches standard output and
// error, the log rows, the pane and the boxes. The address still works, and
// a download that fails names it without the password too.
TEST_F(UpdateCheckTest, APasswordInTheAddressReachesNoOutput)
{
    const QString secret = "Skrito7Geslo";
    struct Case {
        const char* name;
        QStringList statuses;
        bool updates;
    };
    const Case cases[] = {
        {"update downloaded", {}, true},
        {"program refused", {"/upd/Korva3TerClientUpdate002.exe=404"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logRows.clear();
        QDir(work.filePath("update")).removeRecursively();
        QFile::remove(marker());
        offerUpdate();
        UpdateServer::Options o;
        o.password = secret;
        o.statuses = c.statuses;
        auto server = serve(o);
        // The password only in the address.
        setUpdInfo(QString("https://tester:%1@127.0.0.1:%2/upd/").arg(secret).arg(server->port), "tester", "");
        korva_test::OutputCapture capture;
        QString pane;
        QStringList boxes;
        bool updated = false;
        {
            korva_test::ModalAnswerer answerer(QMessageBox::Ok);
            DialogUpdate dialog(nullptr, env);
            updated = dialog.checkAndUpdate();
            pane = paneText(dialog);
            boxes = answerer.Texts();
        }
        const QString output = QString::fromUtf8(capture.Stop());
        EXPECT_EQ(updated, c.updates) << output.toStdString();
        EXPECT_EQ(QFile::exists(downloaded()), c.updates);
        // The traces went where they were looked for.
        EXPECT_TRUE(output.contains("UPDATE: DialogUpdate::")) << output.toStdString();
        EXPECT_FALSE(output.contains(secret)) << output.toStdString();
        EXPECT_FALSE(logRows.join('\n').contains(secret)) << logRows.join('\n').toStdString();
        EXPECT_FALSE(pane.contains(secret)) << pane.toStdString();
        EXPECT_FALSE(boxes.join('\n').contains(secret)) << boxes.join('\n').toStdString();
        if (!c.updates) {
            EXPECT_FALSE(boxes.isEmpty());
        }
    }
}

// Passwords that Qt writes in more than one way in an address: a space
// (%20 in the encoded form), an é (%C3%A9), and '/', '%' and 'ž', which an
// address written by Qt holds as "%2F%25ž", encoded and not. Whatever form
// one is written in holds both of its halves.
const QString kOddPasswords[] = {QString::fromUtf8("Ab3Kq9 Zr5Tm2"), QString::fromUtf8("Ab3Kq9éZr5Tm2"),
                                 QString::fromUtf8("Ab3Kq9/%žZr5Tm2")};
const QStringList kPasswordHalves = {"Ab3Kq9", "Zr5Tm2"};

QString leaked(const QString& text)
{
    for (const QString& half : kPasswordHalves)
        if (text.contains(half))
            return text;
    return QString();
}

// A download refused, by the server or by the client itself, with such a
// password in the address: the password reaches no output in any form (the
// process's standard output and error, the client's log database, the pane,
// the boxes), and the address is still named without it.
TEST_F(UpdateCheckTest, APasswordQtWritesDifferentlyReachesNoOutputWhenADownloadIsRefused)
{
    struct Case {
        const char* name;
        QStringList statuses;
        bool tls;
        const char* shown;  // part of what is shown, besides the address
    };
    const Case cases[] = {
        {"program refused by the server", {"/upd/Korva3TerClientUpdate002.exe=404"}, true, "Prenos neuspešen: "},
        {"listing refused by the server", {"/upd/=403"}, true, "Prenos neuspešen: "},
        {"plain http refused by the client", {}, false, "ni https, zato se nič ne prenese"},
    };
    for (const QString& secret : kOddPasswords) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(secret.toStdString());
            QDir(work.filePath("update")).removeRecursively();
            QFile::remove(work.filePath("korva3TermClient.db"));
            QFile::remove(work.filePath("korva3TermClientLog.db"));
            offerUpdate();
            UpdateServer::Options o;
            o.password = secret;
            o.statuses = c.statuses;
            auto server = serve(o, c.tls);
            const QString address = QString("%1://127.0.0.1:%2/upd/").arg(c.tls ? "https" : "http").arg(server->port);
            // The password only in the address, '%' and '/' written as an
            // address must hold them.
            const QString inAddress = QString(secret).replace("%", "%25").replace("/", "%2F");
            setUpdInfo(QString(address).replace("://", "://tester:" + inAddress + "@"), "tester", "");
            korva_test::OutputCapture capture;
            QString pane;
            QStringList boxes;
            {
                DataBase db(work.path());
                env.log = [&db](const QString& text, int type) { db.log(text, type); };
                korva_test::ModalAnswerer answerer(QMessageBox::Ok);
                DialogUpdate dialog(nullptr, env);
                EXPECT_FALSE(dialog.checkAndUpdate());
                pane = paneText(dialog);
                boxes = answerer.Texts();
            }
            const QString output = QString::fromUtf8(capture.Stop());
            const QString logFiles = QString::fromUtf8(readFile(work.filePath("korva3TermClient.db")) +
                                                       readFile(work.filePath("korva3TermClientLog.db")));
            // What was looked at says what happened, naming the address.
            EXPECT_TRUE(pane.contains(c.shown)) << pane.toStdString();
            EXPECT_TRUE((pane + boxes.join('\n')).contains(QString(address).remove("/upd/")))
                << pane.toStdString() << boxes.join('\n').toStdString();
            EXPECT_TRUE(output.contains("UPDATE: DialogUpdate::")) << output.toStdString();
            EXPECT_EQ(leaked(output), "");
            EXPECT_EQ(leaked(logFiles), "");
            EXPECT_EQ(leaked(pane), "");
            EXPECT_EQ(leaked(boxes.join('\n')), "");
            EXPECT_FALSE(QFile::exists(downloaded()));
            EXPECT_EQ(quits, 0);
        }
    }
}

// The download window's labels (the address and status, the progress
// dialog's) name the address without its user and password.
TEST_F(UpdateCheckTest, NoLabelOfTheDownloadWindowShowsTheAddressUserOrPassword)
{
    offerUpdate(false);
    writeFile(www("upd/Other.exe"), "#!/bin/sh\n");
    const QString user = "Uporabnik7Q";
    UpdateServer::Options o;
    o.user = user;
    o.password = kOddPasswords[1];
    auto server = serve(o);
    const QString bare = QString("https://127.0.0.1:%1/upd/").arg(server->port);
    const QString withUser = QString(bare).replace("://", "://" + user + ":" + kOddPasswords[1] + "@");
    QDir().mkdir("update");
    const auto labels = [](QWidget& window) {
        QStringList texts{window.windowTitle()};
        for (const QLabel* label : window.findChildren<QLabel*>())
            texts << label->text();
        for (const QWidget* w : window.findChildren<QWidget*>())
            texts << w->windowTitle();
        return texts.join('\n');
    };
    struct Case {
        const char* name;
        QString address;
        bool listing;
    };
    const Case cases[] = {
        {"listing", withUser, true},
        {"program", withUser + "Other.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWindow window(nullptr, c.address, c.listing, user, kOddPasswords[1]);
        QStringList seen{labels(window)};
        // And while the transfer runs, whenever it says something.
        QObject::connect(&window, &DownloadWindow::msg, [&] { seen << labels(window); });
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        EXPECT_EQ(window.exec(), int(QDialog::Accepted));
        seen << labels(window);
        const QString all = seen.join('\n');
        EXPECT_TRUE(all.contains(QString("Prenos OK: %1").arg(c.listing ? bare : bare + "Other.exe"))) << all.toStdString();
        EXPECT_FALSE(all.contains(user)) << all.toStdString();
        EXPECT_EQ(leaked(all), "");
    }
}

TEST_F(UpdateCheckTest, PasswordNeverReachesTracesLogRowsOrThePane)
{
    static QStringList traces;
    traces.clear();
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { traces << m; });
    offerUpdate();
    UpdateServer::Options o;
    o.password = "other";
    auto server = serve(o);
    {
        korva_test::ModalAnswerer answerer(QMessageBox::Ok);
        DialogUpdate dialog(nullptr, env);
        dialog.checkAndUpdate();
        EXPECT_FALSE(paneText(dialog).contains("s3'cr%et"));
    }
    qInstallMessageHandler(old);
    EXPECT_FALSE(traces.isEmpty());
    EXPECT_FALSE(traces.join('\n').contains("s3'cr%et")) << traces.join('\n').toStdString();
    EXPECT_FALSE(logRows.join('\n').contains("s3'cr%et"));
}

// The download window checks the folder it writes into itself, whoever
// opened it: used directly, or by the update dialog after the folder was
// swapped since the dialog's own check. A folder that is not the user's
// alone (a link, another user's, below a folder others may write) gets the
// dialog's box and nothing in it is touched; an own folder that others may
// write is narrowed, and a link where the file goes is replaced, not
// written through.
struct FolderCase {
    const char* name;
    std::function<void(UpdateFixture&)> change;
    const char* at;  // the path the refusal names, below the working folder ("." for itself); null: downloaded
    const char* why;
    bool needsGiving;
};

const QByteArray kTheirs = "#!/bin/sh\necho theirs\n";

void setMode(const QString& path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// A folder beside update/ with a listing and a program of its own.
QString elsewhere(UpdateFixture& f)
{
    const QString dir = f.work.filePath("elsewhere");
    writeFile(dir + "/dir.txt", kTheirs);
    writeFile(dir + "/Korva3TerClientUpdate002.exe", kTheirs);
    setMode(dir, 0700);
    return dir;
}

void expectElsewhereUntouched(UpdateFixture& f)
{
    for (const char* name : {"dir.txt", "Korva3TerClientUpdate002.exe"})
        EXPECT_EQ(readFile(f.work.filePath("elsewhere/") + name), kTheirs) << name;
}

const FolderCase kFolderCases[] = {
    {"UpdateIsALink",
     [](UpdateFixture& f) {
         QDir(f.work.filePath("update")).removeRecursively();
         ASSERT_TRUE(QFile::link(elsewhere(f), f.work.filePath("update")));
     },
     "update", "je simbolna povezava", false},
    {"UpdateIsAFile",
     [](UpdateFixture& f) {
         QDir(f.work.filePath("update")).removeRecursively();
         writeFile(f.work.filePath("update"), kTheirs);
     },
     "update", "ni navadna mapa ali datoteka", false},
    {"UpdateOfAnotherUser",
     [](UpdateFixture& f) {
         QDir(f.work.filePath("update")).removeRecursively();
         ASSERT_TRUE(QFile::rename(elsewhere(f), f.work.filePath("update")));
         for (const char* name : {"update/dir.txt", "update/Korva3TerClientUpdate002.exe", "update"})
             ASSERT_TRUE(giveAway(f.work.filePath(name))) << name;
         // Their files are looked at where the other cases keep them.
         ASSERT_TRUE(QFile::link(f.work.filePath("update"), f.work.filePath("elsewhere")));
     },
     "update", "je last drugega uporabnika", true},
    {"WorkingFolderWritableByOthers", [](UpdateFixture& f) { setMode(f.work.path(), 0777); }, ".",
     "lahko spreminjajo tudi drugi uporabniki", false},
    {"OwnUpdateWritableByOthersIsNarrowed",
     [](UpdateFixture& f) {
         QDir().mkpath(f.work.filePath("update"));
         setMode(f.work.filePath("update"), 0777);
     },
     nullptr, nullptr, false},
    {"ALinkWhereTheFileGoesIsReplaced",
     [](UpdateFixture& f) {
         QDir().mkpath(f.work.filePath("update"));
         const QString other = elsewhere(f);
         for (const QString name : {"dir.txt", "Korva3TerClientUpdate002.exe"}) {
             QFile::remove(f.work.filePath("update/") + name);
             ASSERT_TRUE(QFile::link(other + "/" + name, f.work.filePath("update/") + name)) << name.toStdString();
         }
     },
     nullptr, nullptr, false},
};

QString folderRefusalText(UpdateFixture& f, const FolderCase& c)
{
    const QString canonical = QFileInfo(f.work.path()).canonicalFilePath();
    const QString at = QString(c.at) == "." ? canonical : canonical + "/" + c.at;
    return "Posodobitve ni mogoče prenesti: " + QDir::toNativeSeparators(at) + " " + QString::fromUtf8(c.why);
}

class DownloadWindowFolderTest : public UpdateFixture, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(DownloadWindowFolderTest, UsedDirectlyItWritesOnlyIntoAFolderOfTheUsersOwn)
{
    const FolderCase& c = kFolderCases[std::get<0>(GetParam())];
    const bool listing = std::get<1>(GetParam());
    if (c.needsGiving && !mayGiveAway(work.path()))
        GTEST_SKIP() << "this process cannot give a folder to another user";
    offerUpdate();
    auto server = serve();
    const QString base = QString("https://127.0.0.1:%1/upd/").arg(server->port);
    const QString name = listing ? "dir.txt" : "Korva3TerClientUpdate002.exe";
    const QString served = www(listing ? "upd/index.html" : "upd/Korva3TerClientUpdate002.exe");
    c.change(*this);
    if (HasFatalFailure())
        return;

    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    QStringList lines;
    int result = -1;
    QString refusal;
    {
        DownloadWindow window(nullptr, listing ? base : base + name, listing, "tester", "s3'cr%et");
        QObject::connect(&window, &DownloadWindow::msg, [&](const QString& l) { lines << l; });
        result = window.exec();
        refusal = window.folderRefusal();
    }
    if (c.at) {
        const QString text = folderRefusalText(*this, c);
        EXPECT_EQ(result, int(QDialog::Rejected));
        EXPECT_EQ(refusal, text);
        EXPECT_EQ(answerer.Titles(), QStringList({"Posodobitev"}));
        EXPECT_EQ(answerer.Texts(), QStringList({text}));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains("<font color=\"Red\" > <b>")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(text)) << lines[0].toStdString();
    } else {
        EXPECT_EQ(result, int(QDialog::Accepted)) << lines.join('\n').toStdString();
        EXPECT_TRUE(refusal.isEmpty());
        EXPECT_TRUE(answerer.Texts().isEmpty()) << answerer.Texts().join('\n').toStdString();
        EXPECT_EQ(readFile(work.filePath("update/") + name), readFile(served));
        EXPECT_EQ(modeOf(work.filePath("update")), 0700);
        EXPECT_EQ(modeOf(work.filePath("update/") + name), listing ? 0600 : 0700);
    }
    // Their files are as they were; where there are none, nothing was written.
    if (QFileInfo::exists(work.filePath("elsewhere"))) {
        expectElsewhereUntouched(*this);
    } else if (c.at) {
        EXPECT_FALSE(QFile::exists(work.filePath("update/") + name));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadWindowFolderTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kFolderCases))), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
                             return std::string(kFolderCases[std::get<0>(i.param)].name) +
                                    (std::get<1>(i.param) ? "_Listing" : "_Program");
                         });

// The update dialog checks update/ before the listing, the download window
// before it writes and once its transfer has ended. The folder is changed
// before the dialog's check, while the listing downloads, or after the
// listing has been read, just before the program is downloaded: each gets
// the same box and log row, nothing of the changed folder is touched, and
// nothing runs.
enum class SwapAt { BeforeTheCheck, WhileTheListingDownloads, AfterTheListing };

// Calls back once, when the first download window is shown (as a window or
// inside the hidden update dialog, as the dialog opens it): its request has
// been sent, and its answer is read only once its event loop runs.
class OnDownloadWindowShown : public QObject
{
public:
    explicit OnDownloadWindowShown(std::function<void()> call) : call_(std::move(call))
    {
        qApp->installEventFilter(this);
    }
    ~OnDownloadWindowShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (call_ && event->type() == QEvent::ShowToParent && qobject_cast<DownloadWindow*>(watched))
            std::exchange(call_, nullptr)();
        return false;
    }

private:
    std::function<void()> call_;
};

class UpdateFolderSwapTest : public UpdateFixture, public ::testing::WithParamInterface<std::tuple<int, SwapAt>>
{
};

TEST_P(UpdateFolderSwapTest, AFolderChangedAtAnyStepIsFoundBeforeAnythingRuns)
{
    const FolderCase& c = kFolderCases[std::get<0>(GetParam())];
    const SwapAt at = std::get<1>(GetParam());
    if (c.needsGiving && !mayGiveAway(work.path()))
        GTEST_SKIP() << "this process cannot give a folder to another user";
    offerUpdate();
    auto server = serve();
    korva_test::ModalAnswerer answerer(QMessageBox::Ok);
    bool started = true;
    bool changed = false;
    QString pane;
    {
        DialogUpdate dialog(nullptr, env);
        QTextEdit* paneEdit = dialog.findChild<QTextEdit*>("textEdit");
        ASSERT_NE(paneEdit, nullptr);
        const auto change = [&] {
            changed = true;
            c.change(*this);
        };
        if (at == SwapAt::BeforeTheCheck)
            change();
        OnDownloadWindowShown listing(at == SwapAt::WhileTheListingDownloads ? change : std::function<void()>());
        // The listing has been read and named the update: the program comes next.
        QObject::connect(paneEdit, &QTextEdit::textChanged, [&] {
            if (at == SwapAt::AfterTheListing && !changed &&
                paneEdit->toPlainText().contains("pripravljena za namestitev"))
                change();
        });
        started = dialog.checkAndUpdate();
        pane = paneText(dialog);
    }
    ASSERT_TRUE(changed) << pane.toStdString();
    if (c.at) {
        const QString text = folderRefusalText(*this, c);
        EXPECT_FALSE(started);
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(answerer.Texts(), QStringList({text}));
        EXPECT_EQ(logRows, QStringList({"3|Posodobitev na daljavo: " + text}));
        EXPECT_TRUE(pane.contains(text)) << pane.toStdString();
        EXPECT_FALSE(QFile::exists(marker()));
    } else {
        EXPECT_TRUE(started) << pane.toStdString();
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(modeOf(work.filePath("update")), 0700);
        EXPECT_EQ(readFile(downloaded()), readFile(www("upd/Korva3TerClientUpdate002.exe")));
        EXPECT_FALSE(waitForFile(marker(), 10000).isEmpty());
    }
    if (QFileInfo::exists(work.filePath("elsewhere"))) {
        expectElsewhereUntouched(*this);
    } else if (c.at) {
        EXPECT_FALSE(QFileInfo(downloaded()).isFile());
    }
}

// Every case at every step, but a link put where the listing goes while it
// downloads: the user's own folder, which only the user can change so, and
// the listing is then read through it.
const char* swapAtName(SwapAt at)
{
    switch (at) {
    case SwapAt::BeforeTheCheck: return "BeforeTheCheck";
    case SwapAt::WhileTheListingDownloads: return "WhileTheListingDownloads";
    case SwapAt::AfterTheListing: break;
    }
    return "AfterTheListing";
}

std::vector<std::tuple<int, SwapAt>> folderSwaps()
{
    std::vector<std::tuple<int, SwapAt>> swaps;
    for (int i = 0; i < int(std::size(kFolderCases)); ++i)
        for (const SwapAt at : {SwapAt::BeforeTheCheck, SwapAt::WhileTheListingDownloads, SwapAt::AfterTheListing})
            if (at != SwapAt::WhileTheListingDownloads || kFolderCases[i].at ||
                std::string(kFolderCases[i].name) != "ALinkWhereTheFileGoesIsReplaced")
                swaps.emplace_back(i, at);
    return swaps;
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFolderSwapTest, ::testing::ValuesIn(folderSwaps()),
                         [](const ::testing::TestParamInfo<std::tuple<int, SwapAt>>& i) {
                             return std::string(kFolderCases[std::get<0>(i.param)].name) + "_" +
                                    swapAtName(std::get<1>(i.param));
                         });

// Whatever form Qt writes an address's password in, in a whole address (this
// one or another on the same server), its user part or alone, the masked text
// holds no part of it, and a whole address is still named without it.
TEST(DownloadWindowPasswordTest, ThePasswordIsMaskedInEveryFormQtWritesIt)
{
    for (const QString& secret : {kOddPasswords[0], kOddPasswords[1], kOddPasswords[2],
                                  QString::fromUtf8("Ab3Kq9@:?#[]+&=Zr5Tm2")}) {
        SCOPED_TRACE(secret.toStdString());
        QUrl address("https://127.0.0.1:4443/upd/Korva3TerClientUpdate002.exe");
        address.setUserName("tester");
        address.setPassword(secret);
        ASSERT_EQ(address.password(QUrl::FullyDecoded), secret);
        const QUrl other = address.resolved(QUrl("../drugo/"));
        const QStringList wholes = {
            address.toString(), QString::fromLatin1(address.toEncoded()), address.toString(QUrl::EncodeUnicode),
            address.toString(QUrl::EncodeSpaces), address.toString(QUrl::EncodeDelimiters | QUrl::EncodeReserved),
            other.toString(), QString::fromLatin1(other.toEncoded()),
        };
        for (const QString& whole : wholes) {
            const QString error = "Error transferring " + whole + " - server replied: Not Found";
            const QString masked = DownloadWindow::withoutPassword(error, address);
            EXPECT_TRUE(leaked(masked).isEmpty()) << masked.toStdString();
            EXPECT_TRUE(masked.contains("https://")) << masked.toStdString();
            EXPECT_TRUE(masked.contains("127.0.0.1:4443/")) << masked.toStdString();
        }
        QStringList parts;
        using Format = QUrl::ComponentFormattingOptions;
        for (const Format format :
             {Format(QUrl::PrettyDecoded), Format(QUrl::FullyEncoded), Format(QUrl::EncodeUnicode)})
            parts << address.authority(format) << address.userInfo(format) << address.password(format);
        parts << address.password(QUrl::FullyDecoded);
        for (const QString& part : parts)
            EXPECT_TRUE(leaked(DownloadWindow::withoutPassword("[" + part + "]", address)).isEmpty())
                << part.toStdString();
    }
}

}  // namespace
}  // namespace korva_update_test
