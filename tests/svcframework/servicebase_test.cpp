/*
 * Unit tests of ServiceBase and ServiceController through TestService, a service whose start and
 * application do nothing. Qt warnings go through Capture into the global warnings list, so a test
 * can count them. The environment variables point unit files, sockets and systemctl at temporary
 * folders or /bin/false, and each test unsets what it set so later tests see the defaults.
 */
#include "svcframework/servicebase/servicebase.h"
#include "svcframework/servicebase/servicebase_p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QCoreApplication>

#include "tests/support/TempDir.h"

namespace {

// Filled by Capture; tests clear it before the calls whose warnings they count.
QStringList warnings;

// Keeps warnings only; other message types are dropped.
void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        warnings << text;
}

// Only the name handling, flags and exec path of ServiceBase are exercised; start and the
// application do nothing.
class TestService : public ServiceBase {
public:
    TestService(int argc, char** argv, const QString& name) : ServiceBase(argc, argv, name) {}

protected:
    void start() override {}
    void createApplication(int&, char**) override {}
    int executeApplication() override { return 0; }
};

// argv1 is a writable argv for one argument, since the constructor takes char**.
char program[] = "prog";
char* argv1[] = {program, nullptr};

TEST(ServiceBase, ChecksTheNameAsTheServiceManagerWouldTakeIt) {
    warnings.clear();
    qInstallMessageHandler(Capture);
    {
        // A 300-character name is cut to 255 with exactly one warning that quotes the full name.
        TestService s(1, argv1, QString(300, QLatin1Char('n')));
        EXPECT_EQ(s.serviceName(), QString(255, QLatin1Char('n')));
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], QStringLiteral("Service: '") + QString(300, QLatin1Char('n')) +
                               QStringLiteral("' is longer than 255 characters."));
    warnings.clear();

    korva_test::TempDir dir;
    setenv("KORVA_SERVICE_UNIT_DIR", dir.Path().c_str(), 1);
    std::ofstream(dir.File("a.service")) << "[Unit]\n";
    {
        TestService s(1, argv1, QStringLiteral("a\\b\\c"));
        // Each backslash becomes a NUL character, with one warning for the name.
        EXPECT_EQ(s.serviceName(), QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0) + "c");
        // The manager sees "a" only.
        ServiceController c(s.serviceName());
        EXPECT_TRUE(c.isInstalled());
    }
    // Restores Qt's default handler before warnings is checked.
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], QStringLiteral("Service: 'a\\b\\c' contains backslashes '\\'."));
    unsetenv("KORVA_SERVICE_UNIT_DIR");
}

TEST(ServiceBase, LastMadeIsTheInstanceUntilAnyGoes) {
    // No ServiceBase exists at this point, so instance() is null.
    EXPECT_EQ(ServiceBase::instance(), nullptr);
    auto* first = new TestService(1, argv1, QStringLiteral("one"));
    EXPECT_EQ(ServiceBase::instance(), first);
    auto* second = new TestService(1, argv1, QStringLiteral("one"));
    EXPECT_EQ(ServiceBase::instance(), second);
    // Deleting either object clears instance(), even one that is not the current one; it does not
    // fall back to the other.
    delete first;
    EXPECT_EQ(ServiceBase::instance(), nullptr);
    delete second;
    EXPECT_EQ(ServiceBase::instance(), nullptr);
}

TEST(ServiceBase, DefaultsAndFlags) {
    TestService s(0, nullptr, QStringLiteral("x"));
    EXPECT_EQ(s.startupType(), ServiceController::Manual);
    EXPECT_EQ(s.serviceFlags(), 0);
    EXPECT_TRUE(s.serviceDescription().isEmpty());
    // Pausable | NotStoppable reads back as 3, so the two flags are separate bits.
    s.setServiceFlags(ServiceBase::Pausable | ServiceBase::NotStoppable);
    EXPECT_EQ(s.serviceFlags(), 3);

    // The controls mask has 1 unless NotStoppable is set, and Pausable adds 2: 0 gives 1, Pausable
    // 3, NotStoppable 0, and both 2.
    EXPECT_EQ(controlsForFlags(0), 1);
    EXPECT_EQ(controlsForFlags(ServiceBase::Pausable), 3);
    EXPECT_EQ(controlsForFlags(ServiceBase::NotStoppable), 0);
    EXPECT_EQ(controlsForFlags(ServiceBase::Pausable | ServiceBase::NotStoppable), 2);
}

TEST(ServiceBase, StartWithoutApplicationFailsWithoutHanging) {
    // Under the manager, a program that makes no application: start fails, the
    // dispatcher thread is let go and joined, nothing is left listening.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "needs a process without an application (run alone, as ctest does)";
    korva_test::TempDir dir;
    setenv("KORVA_SERVICE_RUNTIME_DIR", dir.Path().c_str(), 1);
    // INVOCATION_ID sends exec down the service manager's path even though a console started the
    // program.
    setenv("INVOCATION_ID", "0123", 1);
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    {
        TestService s(1, argv, QStringLiteral("no app"));
        // Without an application, exec returns -4, and the scope's end shows that the destructor
        // returns instead of hanging.
        EXPECT_EQ(s.exec(), -4);
    }
    unsetenv("INVOCATION_ID");
    unsetenv("KORVA_SERVICE_RUNTIME_DIR");
    // The blank in "no app" appears as "_20" in the socket folder; the socket must not exist.
    EXPECT_NE(access(dir.File("no_20app/control").c_str(), F_OK), 0);
}

TEST(ServiceController, OutOfRangeCommandsAndMissingServices) {
    korva_test::TempDir dir;
    setenv("KORVA_SERVICE_UNIT_DIR", dir.Path().c_str(), 1);
    // /bin/false makes every systemctl call fail.
    setenv("KORVA_SYSTEMCTL", "/bin/false", 1);
    ServiceController c(QStringLiteral("missing"));
    EXPECT_FALSE(c.isInstalled());
    EXPECT_FALSE(c.isRunning());
    EXPECT_EQ(c.startupType(), ServiceController::Manual);
    EXPECT_TRUE(c.serviceFilePath().isEmpty());
    EXPECT_TRUE(c.serviceDescription().isEmpty());
    EXPECT_FALSE(c.uninstall());
    EXPECT_FALSE(c.start());
    // Codes 128 and -1 lie outside 0..127 and are refused, like every control of a service that is
    // missing.
    EXPECT_FALSE(c.sendCommand(128));
    EXPECT_FALSE(c.sendCommand(-1));
    EXPECT_FALSE(c.pause());
    EXPECT_FALSE(c.resume());
    unsetenv("KORVA_SYSTEMCTL");
    unsetenv("KORVA_SERVICE_UNIT_DIR");
}

}  // namespace
