/*
 * Tests the server discovery dialog: the address prefix it sweeps, its widgets and start state,
 * and sweeps inside a private network namespace against listeners on port 5010. The fixture sets
 * the own address through KORVA_OWN_ADDRESS, records picks through the static pick handler, and
 * drives exec() with a polling timer that stops once the refresh button shows the sweep is done.
 * After each run the picked flag, the serverPicked signal, the recorded picks and the listed
 * entries are compared. With false as the second argument, a single server is taken at once; with
 * true, it waits for a click.
 */
#include "client/dialogsercfg.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHostAddress>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/support/PrivateNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/QStringPrint.h"

namespace {

QApplication* EnsureApplication()
{
    static int argc = 1;
    static char name[] = "clientnet_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Returns the application cast to QApplication, which is null when a core-only application
    // already exists.
    if (!qApp)
        new QApplication(argc, argv);  // lives until the process ends
    return qobject_cast<QApplication*>(qApp);
}

// The prefix is the first three parts of a four-part address; an empty address, or one with three
// or five parts, falls back to 192.168.0.
TEST(DialogSerCfgPrefix, FirstThreeNumbersOfTheOwnAddress)
{
    const struct {
        const char* own;
        const char* prefix;
    } cases[] = {
        {"10.1.2.3", "10.1.2"},
        {"127.0.0.2", "127.0.0"},
        {"", "192.168.0"},
        {"10.1.2", "192.168.0"},
        {"10.1.2.3.4", "192.168.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sweepPrefix(c.own), c.prefix) << c.own;
}

TEST(DialogSerCfgForm, WidgetsTextsAndStates)
{
    EnsureApplication();
    // The dialog sweeps once an event loop runs; should one run, it stays on
    // loopback rather than the own /24.
    setenv("KORVA_OWN_ADDRESS", "127.0.0.2", 1);
    DialogSerCfg dialog(nullptr, true);
    EXPECT_FALSE(dialog.picked);
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.size(), QSize(297, 238));
    EXPECT_EQ(dialog.font().family(), "Verdana");
    auto* label = dialog.findChild<QLabel*>("label");
    auto* list = dialog.findChild<QListWidget*>("listWidget");
    auto* all = dialog.findChild<QCheckBox*>("checkBoxAll");
    auto* progress = dialog.findChild<QProgressBar*>("progressBar");
    auto* refresh = dialog.findChild<QToolButton*>("toolButton");
    ASSERT_TRUE(label && list && all && progress && refresh);
    EXPECT_EQ(label->text(), QString::fromUtf8("Dosegljivi Korva strežniki"));
    EXPECT_EQ(all->text(), "Vsi IP naslovi");
    EXPECT_TRUE(list->alternatingRowColors());
    EXPECT_EQ(refresh->iconSize(), QSize(32, 32));
    EXPECT_FALSE(refresh->icon().isNull());
    // The refresh icon must load from the resource at 32 by 32 pixels.
    EXPECT_FALSE(QIcon(":/vutil/res/Refresh.ico").pixmap(32, 32).isNull());

    // Sweeping until the first sweep has run: progress shown, button hidden.
    dialog.show();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(refresh->isVisible());
    EXPECT_FALSE(all->isVisible());
    // The variable is cleared so later tests start without it.
    unsetenv("KORVA_OWN_ADDRESS");
}

// Sweeps 127.0.0.0/24 in a network namespace of the test's own, with the own
// address 127.0.0.2 (where a server listens too, never to be listed).
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        std::string error;
        // The fixture skips rather than fails when no private namespace can be entered.
        if (!korva_test::EnterPrivateNetwork(&error))
            GTEST_SKIP() << error;
        ASSERT_TRUE(dir_.IsValid());
        previous_ = QDir::currentPath();
        // The working directory moves to the temporary directory and is restored in TearDown.
        QDir::setCurrent(QString::fromStdString(dir_.Path()));
        setenv("KORVA_OWN_ADDRESS", "127.0.0.2", 1);
        // A listener on the own address, which must never appear in the list.
        Listen("127.0.0.2");
        // The handler is static and outlives the fixture, so TearDown resets it to nullptr before
        // the captured this goes away.
        DialogSerCfg::setPickHandler([this](const QString& name) { handled_ << name; });
    }
    void TearDown() override
    {
        DialogSerCfg::setPickHandler(nullptr);
        unsetenv("KORVA_OWN_ADDRESS");
        if (!previous_.isEmpty())
            QDir::setCurrent(previous_);
    }
    void Listen(const char* address)
    {
        listeners_.emplace_back(new QTcpServer);
        // All listeners use port 5010, which is the port the dialog finds servers on in these
        // tests.
        ASSERT_TRUE(listeners_.back()->listen(QHostAddress(address), 5010)) << address;
    }
    static QStringList Entries(DialogSerCfg& dialog)
    {
        QStringList entries;
        auto* list = dialog.findChild<QListWidget*>("listWidget");
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
        return entries;
    }
    static bool SweepDone(DialogSerCfg& dialog)
    {
        // The refresh button becomes visible when a sweep ends, so it serves as the done marker.
        return dialog.findChild<QToolButton*>("toolButton")->isVisible();
    }
    // Runs exec(); `step` is called every 20 ms while the dialog runs, with
    // the dialog, until it returns true. A dialog still open after 60 s is
    // closed so the test fails instead of hanging.
    static int Run(DialogSerCfg& dialog, std::function<bool(DialogSerCfg&)> step = nullptr)
    {
        QTimer poll;
        poll.setInterval(20);
        // step is captured by reference and cleared after it returns true, so it runs until it
        // succeeds once and then no more.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (step && step(dialog))
                step = nullptr;
        });
        poll.start();
        QTimer::singleShot(60000, &dialog, [&dialog] { dialog.reject(); });
        return dialog.exec();
    }

    korva_test::TempDir dir_;
    QString previous_;
    std::vector<std::unique_ptr<QTcpServer>> listeners_;
    QStringList handled_;
};

TEST_F(DiscoveryTest, OneServerIsTakenAtOnceFromTheStartUp)
{
    Listen("127.0.0.3");
    DialogSerCfg dialog(nullptr, false);
    QStringList signalled;
    QObject::connect(&dialog, &DialogSerCfg::serverPicked, [&](const QString& name) { signalled << name; });
    // A single server besides the own address is taken and the dialog closes by itself; exec gives
    // Rejected even though picked is set.
    EXPECT_EQ(Run(dialog), QDialog::Rejected);
    EXPECT_TRUE(dialog.picked);
    EXPECT_EQ(handled_, QStringList{"127.0.0.3"});
    EXPECT_EQ(signalled, QStringList{"127.0.0.3"});
    EXPECT_EQ(Entries(dialog), QStringList{"127.0.0.3"});
}

TEST_F(DiscoveryTest, TwoServersAreListedAndAClickTakesOne)
{
    Listen("127.0.0.4");
    // Listening starts at .4 and then .3, yet the list reads .3 then .4; clicking row 1 takes .4.
    Listen("127.0.0.3");
    DialogSerCfg dialog(nullptr, false);
    QStringList listedBeforeClick;
    Run(dialog, [&](DialogSerCfg& d) {
        if (!SweepDone(d))
            return false;
        listedBeforeClick = Entries(d);
        EXPECT_FALSE(d.picked) << "nothing is taken while two are listed";
        auto* list = d.findChild<QListWidget*>("listWidget");
        if (list->count() == 2)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        else
            d.reject();
        return true;
    });
    EXPECT_EQ(listedBeforeClick, (QStringList{"127.0.0.3", "127.0.0.4"}));
    EXPECT_TRUE(dialog.picked);
    EXPECT_EQ(handled_, QStringList{"127.0.0.4"});
}

TEST_F(DiscoveryTest, FromTheMainWindowOneServerWaitsForAClickAndRefreshSweepsAgain)
{
    Listen("127.0.0.5");
    DialogSerCfg dialog(nullptr, true);
    QStringList first, second;
    Run(dialog, [&](DialogSerCfg& d) {
        if (!SweepDone(d))
            return false;
        if (first.isEmpty()) {
            first = Entries(d);
            // A second server appears between the sweeps, and the refresh lists both.
            Listen("127.0.0.7");
            d.findChild<QToolButton*>("toolButton")->click();  // runs the whole second sweep
            second = Entries(d);
        }
        d.reject();
        return true;
    });
    EXPECT_EQ(first, QStringList{"127.0.0.5"});
    EXPECT_EQ(second, (QStringList{"127.0.0.5", "127.0.0.7"})) << "cleared, then swept again";
    // With true, one listed server is not taken without a click, so neither the flag nor the
    // handler sees a pick.
    EXPECT_FALSE(dialog.picked);
    EXPECT_TRUE(handled_.isEmpty());
}

TEST_F(DiscoveryTest, NoServerAfterAllPasses)
{
    DialogSerCfg dialog(nullptr, false);
    bool idle = false;
    Run(dialog, [&](DialogSerCfg& d) {
        if (!SweepDone(d))
            return false;
        // After a sweep that finds nothing, the progress bar is hidden again.
        idle = !d.findChild<QProgressBar*>("progressBar")->isVisible();
        d.reject();
        return true;
    });
    EXPECT_TRUE(idle);
    EXPECT_TRUE(Entries(dialog).isEmpty()) << "the own address is never listed";
    EXPECT_FALSE(dialog.picked);
}

// The address-resolution table: dynamic entries of 192.* that answer are
// listed, static ones are not probed.
TEST_F(DiscoveryTest, ServersFromTheAddressResolutionTable)
{
    // A veth pair puts .9 in the table as a reachable dynamic entry and .8 as a permanent one;
    // both get listeners, and only .9 may be listed.
    ASSERT_EQ(std::system("ip link add kv0 type veth peer name kv1 && ip addr add 192.168.77.1/24 dev kv0"
                          " && ip addr add 192.168.77.9/32 dev kv1 && ip addr add 192.168.77.8/32 dev kv1"
                          " && ip link set kv0 up && ip link set kv1 up"
                          " && ip neigh replace 192.168.77.9 lladdr 02:00:00:00:00:09 dev kv0 nud reachable"
                          " && ip neigh replace 192.168.77.8 lladdr 02:00:00:00:00:08 dev kv0 nud permanent"),
              0);
    Listen("192.168.77.9");
    Listen("192.168.77.8");
    DialogSerCfg dialog(nullptr, true);
    QString mac;
    Run(dialog, [&](DialogSerCfg& d) {
        if (!SweepDone(d))
            return false;
        // The list is emptied once the sweep is done, and when exec returns it holds .9 and never
        // .8.
        d.findChild<QListWidget*>("listWidget")->clear();
        mac = d.getMacForIP("192.168.77.9");
        d.reject();
        return true;
    });
    // The MAC set above with colons comes back dash-separated.
    EXPECT_EQ(mac, "02-00-00-00-00-09");
    EXPECT_EQ(Entries(dialog), QStringList{"192.168.77.9"});
}

}  // namespace
