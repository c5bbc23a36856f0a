// The two links against two real servers: station 127.0.0.1:5010 and field
// 127.0.0.2:5010, checked afterwards in their files with SQLite directly.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "client/databaseser.h"
#include "client/globals.h"
#include "client/util.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/StationServers.h"

using namespace korva_test;

namespace {

// Starts two fresh servers for each test and builds a link to each with adminPassword(). The links
// are registered through setDbTP and setDbTeren, and the config functions in these tests read and
// write through them.
class TwoServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        station.reset(new StationServer("127.0.0.1"));
        field.reset(new StationServer("127.0.0.2"));
        ASSERT_TRUE(station->Start()) << station->Error();
        ASSERT_TRUE(field->Start()) << field->Error();
        tp.reset(new DataBaseSer(nullptr, "127.0.0.1", adminPassword()));
        teren.reset(new DataBaseSer(nullptr, "127.0.0.2", adminPassword()));
        setDbTP(tp.get());
        setDbTeren(teren.get());
    }
    void TearDown() override
    {
        // The registrations are cleared before the links are destroyed.
        setDbTP(nullptr);
        setDbTeren(nullptr);
        tp.reset();
        teren.reset();
    }
    // These give paths to one server's three database files, so results can be checked with SQLite
    // outside the link.
    std::string Loc(StationServer& s) { return s.File("KorvanetLOC.s3db"); }
    std::string Glob(StationServer& s) { return s.File("Korvanet.s3db"); }
    std::string Res(StationServer& s) { return s.File("KorvanetRES.s3db"); }

    std::unique_ptr<StationServer> station;
    std::unique_ptr<StationServer> field;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
};

TEST_F(TwoServers, StatementsAndQueriesRoundTripWindows1250Text)
{
    BoxWatcher boxes;
    // The value has Windows-1250 letters and an apostrophe. sqlQuote lets it stand inside the
    // quoted literal, and the file check below compares against its Windows-1250 bytes.
    const QString value = QStringLiteral("čšž ČŠŽ it's");
    ASSERT_TRUE(tp->exec(QStringLiteral("insert into korvaL.config (KEY,VALUE) values ('K1','%1')").arg(sqlQuote(value))));
    // Stored as Windows-1250 bytes.
    EXPECT_EQ(SqlValue(Loc(*station), "select VALUE from config where KEY='K1'"), W1250("čšž ČŠŽ it's"));
    // A query naming the same text finds the row (it goes out as Windows-1250 too).
    const QAny rows = tp->query(QStringLiteral("select KEY, VALUE from korvaL.config where VALUE='%1'").arg(sqlQuote(value)));
    // A query with rows returns a List of row hashes.
    ASSERT_EQ(rows.type(), QAny::List);
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.value(0).value(QStringLiteral("KEY")).toString(), QStringLiteral("K1"));
    EXPECT_EQ(rows.value(0).value(QStringLiteral("VALUE")).toString(), value);
    EXPECT_FALSE(tp->lastCallFailed());
    // Fixture rows: č in keys and values, NULL as "".
    EXPECT_EQ(getConfigL(QStringLiteral("ČŠŽ")), QStringLiteral("čšž ČŠŽ"));
    // A NULL value and a missing key both read back as an empty QString.
    EXPECT_EQ(getConfigL(QStringLiteral("NULLVAL")), QString());
    EXPECT_EQ(getConfigL(QStringLiteral("QUOTE")), QStringLiteral("it's \"quoted\""));
    EXPECT_EQ(getConfigG(QStringLiteral("POSTAJA")), QStringLiteral("Tehnični pregledi Šentjur"));
    EXPECT_EQ(getConfigL(QStringLiteral("NO SUCH KEY")), QString());
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(TwoServers, ConfigFunctionsWriteTheRightServerAndTable)
{
    // setConfigL and setConfigG write the station's LOC and global files. setConfigLTeren and
    // setTerenConfigL write the field's LOC file.
    ASSERT_TRUE(setConfigL(QStringLiteral("UPDINFO"), QStringLiteral("a'b č")));
    EXPECT_EQ(SqlValue(Loc(*station), "select VALUE from config where KEY='UPDINFO'"), W1250("a'b č"));
    EXPECT_EQ(getConfigL(QStringLiteral("UPDINFO")), QStringLiteral("a'b č"));
    ASSERT_TRUE(setConfigG(QStringLiteral("O'KEY"), QStringLiteral("g")));
    EXPECT_EQ(SqlValue(Glob(*station), "select VALUE from config where KEY='O''KEY'"), "g");
    ASSERT_TRUE(setConfigLTeren(QStringLiteral("MRVLSRV"), QStringLiteral("0")));
    EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='MRVLSRV'"), "0");
    // The station still holds its fixture "1", so the field write did not reach it.
    EXPECT_EQ(SqlValue(Loc(*station), "select VALUE from config where KEY='MRVLSRV'"), "1");
    ASSERT_TRUE(setTerenConfigL(QStringLiteral("NEW"), QStringLiteral("ž")));
    EXPECT_EQ(SqlValue(Loc(*field), "select VALUE from config where KEY='NEW'"), W1250("ž"));
}

TEST_F(TwoServers, InsertWritesARowHashAndTransactionsSpanCalls)
{
    QAny row(QAny::Hash);
    row.insert(QStringLiteral("ID"), QAny(50));
    row.insert(QStringLiteral("REGNO"), QAny(QStringLiteral("CE Č'1")));
    row.insert(QStringLiteral("INSP"), QAny(QStringLiteral("O'Neil")));
    // The begin, the inserts and the commit run as separate calls, so the transaction holds across
    // calls on the link's one connection.
    ASSERT_TRUE(teren->exec(QStringLiteral("begin")));
    ASSERT_TRUE(teren->insert(QStringLiteral("korvaR.testres"), row));
    row.insert(QStringLiteral("ID"), QAny(51));
    ASSERT_TRUE(teren->insert(QStringLiteral("korvaR.testres"), row));
    // Inside the transaction the other connection's reader sees nothing yet.
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where ID in (50,51)"), "0");
    ASSERT_TRUE(teren->exec(QStringLiteral("commit")));
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where ID in (50,51)"), "2");
    EXPECT_EQ(SqlValue(Res(*field), "select REGNO || '|' || INSP from testres where ID=51"), W1250("CE Č'1|O'Neil"));

    // A rolled-back transaction leaves nothing.
    ASSERT_TRUE(teren->exec(QStringLiteral("begin")));
    row.insert(QStringLiteral("ID"), QAny(52));
    ASSERT_TRUE(teren->insert(QStringLiteral("korvaR.testres"), row));
    ASSERT_TRUE(teren->exec(QStringLiteral("rollback")));
    EXPECT_EQ(SqlValue(Res(*field), "select count(*) from testres where ID=52"), "0");

    // The update builder reads the declared columns and quotes values.
    QAny change(QAny::Hash);
    change.insert(QStringLiteral("ID"), QAny(QStringLiteral("51")));
    change.insert(QStringLiteral("MODEL"), QAny(QStringLiteral("Š'x")));
    change.insert(QStringLiteral("NOCOLUMN"), QAny(QStringLiteral("y")));
    change.insert(QStringLiteral("model"), QAny(QStringLiteral("lower")));  // not declared with this case
    // ID is the key column. NOCOLUMN and the lower-case "model" are not declared columns, and the
    // check shows MODEL got "Š'x", not "lower".
    ASSERT_TRUE(teren->update(QStringLiteral("korvaR.testres"), QStringLiteral("ID"), change));
    EXPECT_EQ(SqlValue(Res(*field), "select MODEL from testres where ID=51"), W1250("Š'x"));
}

TEST_F(TwoServers, QueryGivesRowHashesNullForEmptyAndFailedTellsWhich)
{
    // Three fixture rows come back. NULL VIN is an empty String, not Null, and the integer ID
    // comes back as the text "3".
    const QAny rows = tp->query(QStringLiteral("select ID, REGNO, VIN, COLOR from korvaR.testres order by ID"));
    ASSERT_EQ(rows.count(), 3);
    const QAny third = rows.value(2);
    EXPECT_EQ(third.value(QStringLiteral("REGNO")).toString(), QStringLiteral("KR O'1"));
    EXPECT_EQ(third.value(QStringLiteral("VIN")).type(), QAny::String);
    EXPECT_EQ(third.value(QStringLiteral("VIN")).toString(), QString());  // NULL
    EXPECT_EQ(third.value(QStringLiteral("ID")).toString(), QStringLiteral("3"));
    EXPECT_EQ(rows.value(1).value(QStringLiteral("COLOR")).toString(), QStringLiteral("črna"));

    // Column names that differ only in case give one key with the later value.
    const QAny cased = tp->query(QStringLiteral("select REGNO as id, ID as Id, 'x' as NaMe from korvaR.testres where ID=1"));
    ASSERT_EQ(cased.count(), 1);
    EXPECT_EQ(cased.value(0).keys().size(), 2);
    EXPECT_EQ(cased.value(0).value(QStringLiteral("ID")).toString(), QStringLiteral("1"));
    EXPECT_EQ(cased.value(0).value(QStringLiteral("NAME")).toString(), QStringLiteral("x"));

    // An empty result is Null without a failure, while an SQL error is Null with lastCallFailed()
    // true. That flag is what tells the two apart.
    const QAny none = tp->query(QStringLiteral("select * from korvaR.testres where ID=-1"));
    EXPECT_EQ(none.type(), QAny::Null);
    EXPECT_FALSE(tp->lastCallFailed());
    const QAny bad = tp->query(QStringLiteral("select * from korvaR.nosuchtable"));
    EXPECT_EQ(bad.type(), QAny::Null);
    EXPECT_TRUE(tp->lastCallFailed());
    // The link still works after an SQL error.
    EXPECT_EQ(tp->query(QStringLiteral("select 1 as ONE")).count(), 1);
    EXPECT_FALSE(tp->lastCallFailed());
}

TEST_F(TwoServers, LogWritesKorvaLLogsRowsOnTheLinksServer)
{
    // Level 3 is logged as ERROR, 5 as SYSTEM and 7 with an empty type. LTIME is 19 characters.
    // Rows are read newest first, and the field keeps only its two fixture rows.
    tp->log(QStringLiteral("can't open č"), 3);
    tp->log(QStringLiteral("seven"), 7);
    tp->log(QStringLiteral("system"), 5);
    const auto rows = SqlRows(Loc(*station), "select LTYPE, LTEXT, length(LTIME) from logs order by ID desc limit 3");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"SYSTEM", "system", "19"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", "seven", "19"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"ERROR", W1250("can't open č"), "19"}));
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from logs"), "2");  // fixture rows only
}

TEST_F(TwoServers, RefusedStatementIsTriedFourTimesAndLoggedAsError)
{
    BoxWatcher boxes;
    // A statement the real server rejects uses up all four attempts and leaves an ERROR row
    // holding the statement text.
    EXPECT_FALSE(tp->exec(QStringLiteral("insert into korvaL.nosuch values (1)")));
    EXPECT_TRUE(tp->lastCallFailed());
    EXPECT_EQ(SqlValue(Loc(*station), "select LTYPE || '|' || LTEXT from logs order by ID desc limit 1"),
              "ERROR|TERM DBEXEC.Napaka : insert into korvaL.nosuch values (1)");
    EXPECT_EQ(boxes.count(), 0);
}

// A configuration value may be a password: when its statement is refused,
// the link's log lines name the key but leave the value out.
TEST_F(TwoServers, ARefusedConfigurationWriteLogsNoValue)
{
    // The trigger makes every insert into config abort, so setConfigL is refused. The logged
    // statement keeps the key but shows '***' for the value.
    ASSERT_TRUE(SqlRun(Loc(*station),
                       "CREATE TRIGGER refuse BEFORE INSERT ON config BEGIN SELECT RAISE(ABORT, 'no'); END"));
    BoxWatcher boxes;
    EXPECT_FALSE(setConfigL(QStringLiteral("UPDINFO"), QStringLiteral("{\"PASS\":\"GesloTajno55\"}")));
    EXPECT_EQ(SqlValue(Loc(*station), "select LTYPE || '|' || LTEXT from logs order by ID desc limit 1"),
              "ERROR|TERM DBEXEC.Napaka : insert or replace into korvaL.config (KEY,VALUE) values ('UPDINFO','***')");
    EXPECT_EQ(SqlValue(Loc(*station), "select count(*) from logs where LTEXT like '%GesloTajno55%'"), "0");
    EXPECT_EQ(boxes.count(), 0);
}

// After Kill, the call on the held connection fails with no box and ends the session. Each later
// call that cannot connect shows the box, and the query's box adds the host after " \n" but never
// the password. After Start, the link connects, logs in and attaches again. Row A from before the
// kill is still there, D is written, and no new box appears.
TEST_F(TwoServers, KilledServerDropsTheConnectionAndALaterCallReconnects)
{
    BoxWatcher boxes;
    ASSERT_TRUE(tp->exec(QStringLiteral("insert into korvaL.config values ('A','1')")));
    station->Kill();
    // The held connection breaks inside the call: false, no box, session gone.
    EXPECT_FALSE(tp->exec(QStringLiteral("insert into korvaL.config values ('B','1')")));
    EXPECT_FALSE(tp->hasSession());
    EXPECT_EQ(boxes.count(), 0);
    // From now on no connection can be made: the box, each time.
    EXPECT_FALSE(tp->exec(QStringLiteral("insert into korvaL.config values ('C','1')")));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("KorvaTerLient"));
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Ni povezave s strežnikom!"));
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(tp->query(QStringLiteral("select 1")).type(), QAny::Null);
    EXPECT_TRUE(tp->lastCallFailed());
    ASSERT_EQ(boxes.count(), 2);
    EXPECT_EQ(boxes.boxes()[1].text, QStringLiteral("Ni povezave s strežnikom! \n127.0.0.1"));
    EXPECT_FALSE(boxes.boxes()[1].text.contains(adminPassword()));
    // Back up: the next call connects, logs in and attaches again.
    ASSERT_TRUE(station->Start()) << station->Error();
    EXPECT_TRUE(tp->exec(QStringLiteral("insert into korvaL.config values ('D','1')")));
    EXPECT_EQ(SqlValue(Loc(*station), "select count(*) from config where KEY in ('A','D')"), "2");
    EXPECT_EQ(boxes.count(), 2);
}

// After a stop and start, the first query goes over the stale connection and fails quietly. The
// next one reconnects and succeeds, with no box at any point.
TEST_F(TwoServers, RestartedServerFailsOneCallSilentlyThenReconnects)
{
    BoxWatcher boxes;
    ASSERT_EQ(teren->query(QStringLiteral("select 1 as X")).count(), 1);
    field->Stop();
    ASSERT_TRUE(field->Start()) << field->Error();
    EXPECT_EQ(teren->query(QStringLiteral("select 1 as X")).type(), QAny::Null);
    EXPECT_TRUE(teren->lastCallFailed());
    EXPECT_EQ(teren->query(QStringLiteral("select 1 as X")).count(), 1);
    EXPECT_EQ(boxes.count(), 0);
}

TEST(NoServer, AbsentServerGivesTheBoxAndFalseOrNullWithoutHanging)
{
    BoxWatcher boxes;
    DataBaseSer link(nullptr, QStringLiteral("127.0.0.3"), QStringLiteral("secret-pass"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(link.exec(QStringLiteral("select 1")));
    EXPECT_FALSE(link.insert(QStringLiteral("korvaL.config"), QAny(QAny::Hash)));
    EXPECT_EQ(link.query(QStringLiteral("select 1")).type(), QAny::Null);
    EXPECT_TRUE(link.lastCallFailed());
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_EQ(boxes.count(), 3);
    EXPECT_EQ(boxes.boxes()[2].text, QStringLiteral("Ni povezave s strežnikom! \n127.0.0.3"));
    for (const SeenBox& box : boxes.boxes())
        EXPECT_FALSE(box.text.contains(QStringLiteral("secret-pass")));
}

}  // namespace
