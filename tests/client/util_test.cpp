// Message box, SQL builders, quoting, settings.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "client/globals.h"
#include "client/serversession.h"
#include "client/util.h"
#include "tests/client/BoxWatcher.h"

using namespace korva_test;

namespace {

// BoxWatcher records every box msgBox shows while it is alive, so each case checks the box of
// exactly one call; the one built with a button answers the box with it, and setAnswer changes
// that answer.
TEST(MsgBox, ButtonsDefaultsIconsAndResultPerKind)
{
    struct Case {
        int kind;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton def;
        QMessageBox::Icon icon;
    };
    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    // Kinds 0 to 5 each expect their own buttons, default and icon, while kind 9 expects the same
    // as kind 4, so an unlisted kind is expected to give the yes/no question box with No as
    // default.
    const Case cases[] = {
        {0, yesNo, QMessageBox::No, QMessageBox::NoIcon},
        {1, QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Information},
        {2, yesNo, QMessageBox::No, QMessageBox::Warning},
        {3, QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::Critical},
        {4, yesNo, QMessageBox::No, QMessageBox::Question},
        {5, yesNo, QMessageBox::Yes, QMessageBox::Question},
        {9, yesNo, QMessageBox::No, QMessageBox::Question},
    };
    for (const Case& c : cases) {
        // Tags any failure with the kind, since all cases share the same assertions.
        SCOPED_TRACE(c.kind);
        // A new watcher per case keeps count() at one only if this call shows exactly one box.
        BoxWatcher boxes;
        msgBox(QStringLiteral("T"), QStringLiteral("text"), c.kind);
        ASSERT_EQ(boxes.count(), 1);
        const SeenBox& box = boxes.boxes()[0];
        EXPECT_EQ(box.buttons, c.buttons);
        // NoButton in the table means no default is checked, as for the Cancel and Ok kinds.
        if (c.def != QMessageBox::NoButton) {
            EXPECT_EQ(box.defaultButton, c.def);
        }
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.pointSize, 11);
        EXPECT_FALSE(box.hasParent);
    }
    BoxWatcher yes(QMessageBox::Yes);
    // msgBox returns the chosen button as a plain int: QMessageBox::Yes is 0x4000 (16384) and No
    // is 0x10000 (65536).
    EXPECT_EQ(msgBox(QStringLiteral("T"), QStringLiteral("q"), 4), 16384);
    yes.setAnswer(QMessageBox::No);
    EXPECT_EQ(msgBox(QStringLiteral("T"), QStringLiteral("q"), 4), 65536);
}

TEST(SqlText, QuotesAndNames)
{
    // Every single quote is doubled and no outer quotes are added: three quotes in, six out.
    EXPECT_EQ(sqlQuote(QStringLiteral("O'Neil''s")), QStringLiteral("O''Neil''''s"));
    struct Case {
        const char* in;
        const char* out;
    };
    // A plain name or a two-part schema.table passes unchanged; with a space, a third part, a
    // double quote, a semicolon, an empty name or a non-ASCII letter, each dot-separated part is
    // expected wrapped in double quotes with inner double quotes doubled.
    const Case names[] = {
        {"korvaR.testres", "korvaR.testres"},
        {"testres", "testres"},
        {"T_1", "T_1"},
        {"my table", "\"my table\""},
        {"a.b.c", "\"a\".\"b\".\"c\""},
        {"korvaL.x\"y", "\"korvaL\".\"x\"\"y\""},
        {"t; drop table x", "\"t; drop table x\""},
        {"", "\"\""},
        {"čas", "\"čas\""},
    };
    for (const Case& c : names)
        EXPECT_EQ(sqlName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SqlText, InsertBuilders)
{
    QAny row(QAny::Hash);
    row.insert(QStringLiteral("A"), QAny(QStringLiteral("it's")));
    EXPECT_EQ(insertString(QStringLiteral("T"), row), QStringLiteral("INSERT OR REPLACE INTO T (A) VALUES ('it''s')"));
    EXPECT_EQ(buildInsertSql(QStringLiteral("T"), row), QStringLiteral("INSERT INTO T (A) VALUES ('it''s')"));
    // An empty hash or a list makes insertString return a null string and buildInsertSql an empty
    // one.
    EXPECT_TRUE(insertString(QStringLiteral("T"), QAny(QAny::Hash)).isNull());
    EXPECT_TRUE(insertString(QStringLiteral("T"), QAny(QAny::List)).isNull());
    EXPECT_EQ(buildInsertSql(QStringLiteral("T"), QAny(QAny::Hash)), QString());
    EXPECT_EQ(buildInsertSql(QStringLiteral("T"), QAny(QAny::List)), QString());
    QAny two(QAny::Hash);
    two.insert(QStringLiteral("ID"), QAny(7));
    two.insert(QStringLiteral("REGNO"), QAny(QStringLiteral("X")));
    const QString sql = buildInsertSql(QStringLiteral("korvaR.testres"), two);
    // Hash order is not fixed, so either column order passes as long as names and values stay
    // paired; the integer 7 is still written as the quoted text '7'.
    EXPECT_TRUE(sql == QStringLiteral("INSERT INTO korvaR.testres (ID,REGNO) VALUES ('7','X')") ||
                sql == QStringLiteral("INSERT INTO korvaR.testres (REGNO,ID) VALUES ('X','7')"))
        << sql.toStdString();
    // A name read from elsewhere cannot change what the statement does.
    QAny odd(QAny::Hash);
    odd.insert(QStringLiteral("a) values (1); --"), QAny(1));
    // The key is not a plain name, so it is double-quoted like sqlName output and stays one column
    // name.
    EXPECT_EQ(buildInsertSql(QStringLiteral("x"), odd), QStringLiteral("INSERT INTO x (\"a) values (1); --\") VALUES ('1')"));
    // The session method is expected to give the same text as the free function and keep it for
    // lastSql.
    ServerSession session;
    session.buildInsertSql(QStringLiteral("T"), row);
    EXPECT_EQ(session.lastSql(), QStringLiteral("INSERT INTO T (A) VALUES ('it''s')"));
}

TEST(SqlText, ResetVinTest)
{
    // The inspector name comes from the installed source and has its quote doubled like any other
    // value.
    setLoginDisplayNameSource([] { return QStringLiteral("Mojca O'Neil"); });
    const QString three = resetVinTest(3);
    EXPECT_TRUE(three.startsWith(QStringLiteral("update korvaR.vintest set DOC='',BRK='',BRKSTAT=0,")));
    EXPECT_TRUE(three.contains(QStringLiteral("LINE=0,VNUM=2,")));
    EXPECT_TRUE(three.endsWith(QStringLiteral("where ID=3")));
    EXPECT_TRUE(resetVinTest(5).endsWith(QStringLiteral("LINE=1,VNUM=4,INSP='Mojca O''Neil',XMLF='',PICT='',VER=0 where ID=5")));
    // The check stops at the start of the STIME value and does not compare the value itself.
    EXPECT_TRUE(three.contains(QStringLiteral("REGNO='',REPNO='',STATUS='0',STIME='")));
    // With no name source installed, INSP is expected empty.
    setLoginDisplayNameSource(nullptr);
    EXPECT_TRUE(resetVinTest(1).contains(QStringLiteral("INSP='',")));
}

TEST(Settings, DefaultsAndChangesOnDiskAtOnce)
{
    // With no file on disk, both loads must fall back to their defaults.
    QFile::remove(settingsFileName());
    loadServerName();
    loadTeren();
    EXPECT_EQ(serverName(), QStringLiteral("192.168.0.111"));
    EXPECT_FALSE(isTeren());
    // The setters write the file at once: a separate QSettings on the same file sees the new
    // values with no save call.
    setServerName(QStringLiteral("127.0.0.9"));
    setTeren(true);
    {
        // Scoped so this reader is gone before the loads that follow.
        QSettings settings(settingsFileName(), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("SERVER/NAME")).toString(), QStringLiteral("127.0.0.9"));
        EXPECT_TRUE(settings.value(QStringLiteral("SERVER/TEREN")).toBool());
    }
    setTeren(false);
    loadServerName();
    EXPECT_EQ(serverName(), QStringLiteral("127.0.0.9"));
    EXPECT_EQ(tpHost(), QString());
    // Removes the file so later tests start from the defaults again.
    QFile::remove(settingsFileName());
}

}  // namespace
