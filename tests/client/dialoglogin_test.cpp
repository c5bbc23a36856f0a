// The login dialog against a real station server: inspectors by password and
// card, the administrator by either password, wrong and hostile input.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "client/globals.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/StationServers.h"

using namespace korva_test;

namespace {

// Runs the event loop for ms milliseconds so the dialog's timers can fire; a plain sleep would
// block them.
void Wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gathers every message line while installed, so the administrator test can search the whole trace
// for passwords.
QStringList g_trace;
void CollectTrace(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_trace << text;
}

class Login : public ::testing::Test {
protected:
    // Each test gets its own station server on loopback, a link to it registered with setDbTP and
    // a new dialog; the three widgets are found by object name, and the test stops if any is
    // missing.
    void SetUp() override
    {
        station.reset(new StationServer("127.0.0.1"));
        ASSERT_TRUE(station->Start()) << station->Error();
        tp.reset(new DataBaseSer(nullptr, "127.0.0.1", adminPassword()));
        setDbTP(tp.get());
        dialog.reset(new DialogLogin(nullptr, tp.get()));
        user = dialog->findChild<QLineEdit*>("lineEditUser");
        pass = dialog->findChild<QLineEdit*>("lineEditPass");
        msg = dialog->findChild<QLabel*>("labelMsg");
        ASSERT_TRUE(user && pass && msg);
        dialog->show();
    }
    void TearDown() override
    {
        // Reverse of set-up: the dialog goes before the link it uses, and setDbTP is cleared
        // before that link is freed.
        dialog.reset();
        setDbTP(nullptr);
        tp.reset();
    }
    // Typed one character at a time, as a person does.
    void Type(const QString& text)
    {
        // One insert per character gives one text change per character, so a test sees the login
        // happen at the fourth digit and not before.
        for (QChar c : text)
            pass->insert(QString(c));
    }
    void Return(QLineEdit* edit)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent delivers the key press at once, so the result can be checked on the next line.
        QCoreApplication::sendEvent(edit, &press);
    }
    // The station's local and global database files, which tests edit to set codes and passwords.
    std::string Loc() { return station->File("KorvanetLOC.s3db"); }
    std::string Glob() { return station->File("Korvanet.s3db"); }

    std::unique_ptr<StationServer> station;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DialogLogin> dialog;
    QLineEdit* user = nullptr;
    QLineEdit* pass = nullptr;
    QLabel* msg = nullptr;
};

TEST_F(Login, FormStartsReadyForAnInspectorsPassword)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Prijava"));
    EXPECT_EQ(user->text(), QStringLiteral("P"));
    EXPECT_EQ(pass->text(), QString());
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pass->maxLength(), 32);
    EXPECT_TRUE(msg->isHidden());
    EXPECT_FALSE(dialog->windowIcon().availableSizes().isEmpty());
    EXPECT_FALSE(dialog->isLoggedIn());
    EXPECT_EQ(dialog->inspectorId(), -1);
    EXPECT_EQ(dialog->inspector().type(), QAny::Null);
}

TEST_F(Login, InspectorIsLoggedInWhileTypingAndTheDialogClosesAfterTheGreenName)
{
    Type(QStringLiteral("12"));
    EXPECT_FALSE(dialog->isLoggedIn());
    // After the first two digits nobody matches; the second two complete a valid password and log
    // in without Return.
    Type(QStringLiteral("34"));
    ASSERT_TRUE(dialog->isLoggedIn());
    EXPECT_EQ(dialog->inspectorId(), 1);
    EXPECT_FALSE(dialog->isAdmin());
    EXPECT_FALSE(dialog->isInspectorAdmin());
    EXPECT_EQ(msg->text(), QStringLiteral("Janez Novak"));
    EXPECT_EQ(msg->styleSheet(), QStringLiteral("background-color: rgb(85, 255, 127)"));
    EXPECT_EQ(loginDisplayName(), QStringLiteral("Janez Novak"));
    EXPECT_EQ(dialog->firstName(), QStringLiteral("Janez"));
    EXPECT_EQ(dialog->password(), QStringLiteral("1234"));
    EXPECT_TRUE(dialog->isVisible());
    // The name stays shown with the dialog open, and by 800 ms the dialog has closed.
    Wait(800);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->isLoggedIn());  // a close after a login keeps it
}

TEST_F(Login, InspectorWithAdministratorRightsAndANonAsciiPassword)
{
    // One setText with non-ASCII characters logs in; this inspector has administrator rights, yet
    // isAdmin and isAnyAdmin stay false.
    pass->setText(QStringLiteral("čž99"));
    ASSERT_TRUE(dialog->isLoggedIn());
    EXPECT_EQ(dialog->inspectorId(), 2);
    EXPECT_TRUE(dialog->isInspectorAdmin());
    EXPECT_TRUE(dialog->hasAdminRights());
    EXPECT_FALSE(dialog->isAdmin());
    EXPECT_FALSE(dialog->isAnyAdmin());
    EXPECT_EQ(dialog->loginDisplayName(), QStringLiteral("Žiga Šušteršič"));
}

TEST_F(Login, WrongPasswordOnReturnShowsRedAndEmptiesTheField)
{
    Type(QStringLiteral("9999"));
    EXPECT_TRUE(msg->isHidden());  // nothing while typing
    Return(pass);
    EXPECT_FALSE(dialog->isLoggedIn());
    EXPECT_EQ(msg->text(), QStringLiteral("Neznan uporabnik!"));
    EXPECT_EQ(msg->styleSheet(), QStringLiteral("background-color: rgb(255, 0, 0)"));
    EXPECT_EQ(pass->text(), QString());
    // By 2.3 s the red message is hidden again, while the dialog stays open for another try.
    Wait(2300);
    EXPECT_TRUE(msg->isHidden());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Login, InactiveInspectorsPasswordAndOtherUserTextsLogNobodyIn)
{
    Type(QStringLiteral("4321"));  // status 0
    Return(pass);
    EXPECT_FALSE(dialog->isLoggedIn());
    // With the user field changed from its preset, even a valid password logs nobody in.
    user->setText(QStringLiteral("x"));
    pass->setText(QStringLiteral("1234"));
    Return(user);
    EXPECT_FALSE(dialog->isLoggedIn());
    EXPECT_EQ(msg->text(), QStringLiteral("Neznan uporabnik!"));  // from the first Return only
}

TEST_F(Login, QuotesInPasswordAndCardCodeStayInsideTheLiteral)
{
    // Each attempt holds a quote that would end a pasted SQL literal; none may log in or fill
    // inspector.
    const QString attempts[] = {QStringLiteral("' or 1--"), QStringLiteral("' or '1'='1"),
                                QStringLiteral("x' or pass like '%")};
    for (const QString& attempt : attempts) {
        SCOPED_TRACE(attempt.toStdString());
        pass->setText(attempt);
        Return(pass);
        EXPECT_FALSE(dialog->isLoggedIn());
        EXPECT_EQ(dialog->inspector().type(), QAny::Null);
        EXPECT_EQ(msg->text(), QStringLiteral("Neznan uporabnik!"));
    }
    // A card answer with quotes gets the invalid-code message and no login.
    dialog->onHaveRFIDans(QStringLiteral("' or code like '%' or '"));
    EXPECT_FALSE(dialog->isLoggedIn());
    EXPECT_EQ(msg->text(), QStringLiteral("Neveljavna koda!"));
    // A password that really holds a quote still works.
    ASSERT_TRUE(SqlRun(Loc(), "update inspector set pass='it''s me' where id=1"));
    pass->setText(QStringLiteral("it's me"));
    EXPECT_TRUE(dialog->isLoggedIn());
    EXPECT_EQ(dialog->inspectorId(), 1);
}

TEST_F(Login, CardCodeOfTenOrMoreCharactersLogsInAlsoAnInactiveInspector)
{
    // The stored code ends in the ten characters scanned below; the inspector with id 3 is the one
    // the name calls inactive.
    ASSERT_TRUE(SqlRun(Loc(), "update inspector set code='CARD0012345678' where id=3"));
    // Nine characters are ignored outright, with no message; ten that match nothing give the
    // invalid-code message.
    dialog->onHaveRFIDans(QStringLiteral("001234567"));  // 9: ignored
    EXPECT_TRUE(msg->isHidden());
    EXPECT_FALSE(dialog->isLoggedIn());
    dialog->onHaveRFIDans(QStringLiteral("9999999999"));
    EXPECT_EQ(msg->text(), QStringLiteral("Neveljavna koda!"));
    EXPECT_FALSE(dialog->isLoggedIn());
    dialog->onHaveRFIDans(QStringLiteral("0012345678"));
    ASSERT_TRUE(dialog->isLoggedIn());
    EXPECT_EQ(dialog->inspectorId(), 3);
    EXPECT_EQ(dialog->loginDisplayName(), QStringLiteral("Mojca O'Neil"));
}

TEST_F(Login, AdministratorByStationOrGlobalPasswordNeverTraced)
{
    g_trace.clear();
    // The handler is installed before any administrator attempt and the previous one restored at
    // the end, so the trace holds all the dialogs wrote.
    QtMessageHandler previous = qInstallMessageHandler(CollectTrace);
    struct Case {
        const char* name;
        const char* password;
        bool in;
        bool stat;
        bool global;
    };
    // The name matches in any case; the first password is the station's, the second the global
    // one, and a wrong password and an injection attempt both fail.
    const Case cases[] = {
        {"plumb", "postaja", true, true, false},
        {"PLUMB", "skrbnik", true, false, true},
        {"Plumb", "wrongpass", false, false, false},
        {"plumb", "' or 1--", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // A new dialog per case keeps one case's login from carrying into the next.
        DialogLogin d(nullptr, tp.get());
        d.show();
        d.findChild<QLineEdit*>("lineEditUser")->setText(QString::fromUtf8(c.name));
        QLineEdit* p = d.findChild<QLineEdit*>("lineEditPass");
        p->setText(QString::fromUtf8(c.password));
        Return(p);
        EXPECT_EQ(d.isLoggedIn(), c.in);
        EXPECT_EQ(d.isAdmin(), c.in);
        EXPECT_EQ(d.isStatAdmin(), c.stat);
        EXPECT_EQ(d.isGlobalAdmin(), c.global);
        EXPECT_EQ(d.isAnyAdmin(), c.in);
        // A successful administrator login closes the dialog at once, while a failed one leaves it
        // open; either way the message stays hidden.
        EXPECT_EQ(d.isVisible(), !c.in);  // closed at once, no message
        EXPECT_TRUE(d.findChild<QLabel*>("labelMsg")->isHidden());
        if (c.in) {
            EXPECT_EQ(d.loginDisplayName(), QStringLiteral("Administrator"));
            EXPECT_EQ(d.lastName(), QStringLiteral("Administrator"));
        }
    }
    // The station password wins when both are the same.
    ASSERT_TRUE(SqlRun(Glob(), "update config set VALUE='postaja' where KEY='ADMIN'"));
    EXPECT_TRUE(dialog->checkAdmin(QStringLiteral("postaja")));
    EXPECT_TRUE(dialog->isStatAdmin());
    EXPECT_FALSE(dialog->isGlobalAdmin());
    qInstallMessageHandler(previous);
    const QString all = g_trace.join('\n');
    // The trace must mention checkAdmin, so tracing did run, yet hold none of the passwords tried.
    EXPECT_TRUE(all.contains(QStringLiteral("checkAdmin")));
    for (const char* secret : {"postaja", "skrbnik", "wrongpass", "or 1--"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(secret))) << secret;
}

TEST_F(Login, ClosingWithoutALoginClearsItAndSaysSo)
{
    // A close without a login must emit loginDialogstat exactly once, with false, and reset the
    // fields to their preset texts.
    QSignalSpy stat(dialog.get(), &DialogLogin::loginDialogstat);
    user->setText(QStringLiteral("x"));
    pass->setText(QStringLiteral("abc"));
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(user->text(), QStringLiteral("P"));
    EXPECT_EQ(pass->text(), QString());
    ASSERT_EQ(stat.count(), 1);
    EXPECT_FALSE(stat[0][0].toBool());
    EXPECT_FALSE(dialog->isLoggedIn());
}

TEST_F(Login, SavedStateComesBackAndTheDisplayNameSourceGoesWithTheDialog)
{
    pass->setText(QStringLiteral("1234"));
    ASSERT_TRUE(dialog->isLoggedIn());
    // State saved by one dialog is restored by another using the same link, which brings back the
    // id and name.
    dialog->saveLoginState();
    dialog->close();
    DialogLogin other(nullptr, tp.get());
    EXPECT_FALSE(other.isLoggedIn());
    other.restoreLoginState();
    EXPECT_TRUE(other.isLoggedIn());
    EXPECT_EQ(other.inspectorId(), 1);
    EXPECT_EQ(other.loginDisplayName(), QStringLiteral("Janez Novak"));
    EXPECT_FALSE(DialogLogin::isDebugMode());
}

TEST(LoginNoServer, UnreachableStationGivesItsBoxThenNobodyIsLoggedIn)
{
    BoxWatcher boxes;
    DataBaseSer link(nullptr, "127.0.0.3", adminPassword());
    DialogLogin dialog(nullptr, &link);
    dialog.show();
    dialog.findChild<QLineEdit*>("lineEditPass")->setText(QStringLiteral("1234"));
    EXPECT_FALSE(dialog.isLoggedIn());
    ASSERT_GE(boxes.count(), 1);
    for (const SeenBox& box : boxes.boxes()) {
        EXPECT_FALSE(box.text.contains(adminPassword()));
        EXPECT_FALSE(box.text.contains(QStringLiteral("1234")));
    }
}

}  // namespace
