// The message strip: queue, timing, styles, numbering and log rows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <functional>

#include "client/db.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "tests/client/StationServers.h"
#include "tests/client/StripCheck.h"
#include "tests/support/TempDir.h"
#include "tests/client/RunUntil.h"

using namespace korva_test;

namespace {

class Strip : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.reset(new DataBase(QString::fromStdString(dir.Path())));
        setLocalDataBase(db.get());
        window.show();
        // In a layout, as the windows hold it.
        strip = new FormSysMsg(&window);
        (new QVBoxLayout(&window))->addWidget(strip);
    }
    void TearDown() override { setLocalDataBase(nullptr); }
    int LogRows() { return std::stoi(SqlValue(dir.File("korva3TermClientLog.db"), "select count(*) from logs")); }

    TempDir dir;
    std::unique_ptr<DataBase> db;
    QWidget window;
    FormSysMsg* strip = nullptr;
};

TEST_F(Strip, MessagesShowOneAfterAnotherForTheirTimeThenTheStripHides)
{
    EXPECT_FALSE(strip->isVisible());
    // The watch starts before the first message's timer and each next timer
    // starts when the one before it fires, so these are lower bounds however
    // busy the machine is.
    QElapsedTimer since;
    since.start();
    strip->onNewMsg(QStringLiteral("a"), 0, 300);
    strip->onNewMsg(QStringLiteral("b"), 3, 300);
    strip->onNewMsg(QStringLiteral("c"), 4, 300);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->text(), QStringLiteral("a"));
    EXPECT_EQ(strip->queued(), 2);
    ASSERT_TRUE(RunUntil([&] { return strip->text() != QStringLiteral("a"); }));
    EXPECT_GE(since.elapsed(), 295);
    EXPECT_EQ(strip->text(), QStringLiteral("b"));
    EXPECT_EQ(strip->styleSheetText(), QStringLiteral("background-color: rgb(255, 0, 0);font: 75 24pt 'Verdana';"));
    ASSERT_TRUE(RunUntil([&] { return strip->text() != QStringLiteral("b"); }));
    EXPECT_GE(since.elapsed(), 595);
    EXPECT_EQ(strip->text(), QStringLiteral("c"));
    EXPECT_TRUE(strip->isVisible());
    ASSERT_TRUE(RunUntil([&] { return !strip->isVisible(); }));
    EXPECT_GE(since.elapsed(), 895);
    EXPECT_EQ(strip->text(), QString());
    EXPECT_EQ(LogRows(), 3);
}

// A message that a strip of a fixed size does not hold even at 10 pt shows
// its beginning, its first line whole at the top and the end cut with "…";
// the log has it whole.
TEST_F(Strip, AMessageTheRoomDoesNotHoldShowsItsBeginningAndIsLoggedWhole)
{
    window.setFixedSize(320, 90);
    const QString text = TablesLeftShort(13, QStringLiteral("korvaL.TEXTS"));
    ASSERT_TRUE(ShowInStrip(strip, text, 3));
    EXPECT_EQ(StripSettles(&window, strip, nullptr, text, 3,
                           [&] { return StripLabel(strip)->text().endsWith(QChar(0x2026)); }),
              "");
    EXPECT_EQ(SqlValue(dir.File("korva3TermClientLog.db"), "select group_concat(LTYPE || ':' || LTEXT) from logs"),
              "ERROR:" + text.toStdString());
}

TEST_F(Strip, StylesPerType)
{
    EXPECT_EQ(FormSysMsg::styleFor(8), QStringLiteral("color: rgb(255, 255, 255);background-color: rgb(228, 73, 29);font: 75 16pt 'MS Reference Sans Serif';"));
    EXPECT_EQ(FormSysMsg::styleFor(7), QStringLiteral("color: rgb(255, 255, 255);background-color: rgb(0, 0, 255);font: 75 20pt 'MS Reference Sans Serif';"));
    EXPECT_EQ(FormSysMsg::styleFor(9), QStringLiteral("font: 75 20pt 'MS Reference Sans Serif';"));
    EXPECT_EQ(FormSysMsg::styleFor(1), QStringLiteral("background-color: rgb(85, 170, 255);font: 75 20pt 'MS Reference Sans Serif';"));
}

TEST_F(Strip, TypeSixIsNumberedAndOnlyTypesUpToFiveAreLogged)
{
    window.hide();  // not visible: every message replaces the label at once
    strip->onNewMsg(QStringLiteral("r"), 6);
    EXPECT_EQ(strip->text(), QStringLiteral("r-0"));
    strip->onNewMsg(QStringLiteral("r"), 6);
    EXPECT_EQ(strip->text(), QStringLiteral("r-1"));
    strip->onNewMsg(QStringLiteral("x"), 7);
    strip->onNewMsg(QStringLiteral("r"), 6);
    EXPECT_EQ(strip->text(), QStringLiteral("r-0"));
    strip->onNewMsg(QStringLiteral("y"), 8);
    EXPECT_EQ(LogRows(), 0);
    strip->onNewMsg(QStringLiteral("z"), 5);
    strip->onNewMsg(QStringLiteral("w"), 2);
    EXPECT_EQ(SqlValue(dir.File("korva3TermClientLog.db"), "select group_concat(LTYPE || ':' || LTEXT) from logs"),
              "SYSTEM:z,WARNING:w");
}

}  // namespace
