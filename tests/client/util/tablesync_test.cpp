// TableSync without any window, against two real servers: station
// 127.0.0.1:5010 and field 127.0.0.2:5010, the field link through the
// recording relay on 127.0.0.3:5010. The copies are read back from the
// servers' files with SQLite directly.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>
#include <sqlite3.h>
#include <algorithm>
#include <functional>
#include <memory>

#include "client/databaseser.h"
#include "client/globals.h"
#include "client/util/tablesync.h"
#include "tests/client/BoxWatcher.h"
#include "tests/client/StationServers.h"
#include "tests/client/util/SyncRecording.h"
#include "tests/support/QStringPrint.h"

using namespace korva_test;

namespace {

class TableSyncTest : public ::testing::Test, protected SyncServers {
protected:
    void StartServers(const std::function<void()>& beforeStart = {})
    {
        StartSyncServers({"--sync"}, beforeStart);
        if (HasFatalFailure())
            return;
        sync.reset(new TableSync(tp.get(), teren.get()));
        QObject::connect(sync.get(), &TableSync::failure, [this](const QString& text) { failures << text; });
    }
    void TearDown() override
    {
        sync.reset();
        tp.reset();
        teren.reset();
        relay.reset();
    }
    // The requests that carried SQL text to the field server.
    size_t SqlRequests()
    {
        const auto sql = relay->Sql();
        return static_cast<size_t>(std::count_if(sql.begin(), sql.end(),
                                                  [](const std::string& s) { return s.compare(0, 1, "<") != 0; }));
    }

    std::unique_ptr<TableSync> sync;
    QStringList failures;
};

TEST_F(TableSyncTest, CopiesEveryTableInBatchedRequests)
{
    // 1000 rows more, so that the rows outnumber the requests by far.
    StartServers([this] {
        std::string sql = "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, T TEXT, Q TEXT);";
        for (int i = 1; i <= 1000; ++i)
            sql += "INSERT INTO BIG VALUES (" + std::to_string(i) + ", 'vrstica " + std::to_string(i) +
                   "; ''naprej''', 'a;b');";
        ASSERT_TRUE(SqlRun(Loc(*station), sql));
    });
    BoxWatcher boxes;
    int rowsReported = 0;
    QObject::connect(sync.get(), &TableSync::rowsCopied, [&](const QString& table, int from, int to, int total) {
        if (table == QLatin1String("BIG")) {
            EXPECT_EQ(from, rowsReported + 1);
            EXPECT_EQ(total, 1000);
            rowsReported = to;
        }
    });
    const TableSync::Result result = sync->syncTables();
    EXPECT_EQ(result.outcome, TableSync::Outcome::Complete);
    EXPECT_EQ(result.failedRows, 0);
    EXPECT_TRUE(result.whole());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rowsReported, 1000);

    for (const char* t : {"BIG", "SYNC120", "TEXTS", "inspector", "EMPTYTAB", "Moja \"tabela\"", "config"})
        EXPECT_EQ(Rows(Loc(*field), t), Rows(Loc(*station), t)) << t;
    for (const char* t : {"units", "Tabela G-1", "logs"})
        EXPECT_EQ(Rows(Glob(*field), t), Rows(Glob(*station), t)) << t;
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from BIG"), "1000");

    // Each transaction holds 51 rows, as when every row went alone, but
    // the rows share their requests.
    bool balanced = false;
    std::vector<int> batches(19, 51);
    batches.push_back(31);
    EXPECT_EQ(Transactions(relay->Sql(), "INSERT INTO korvaL.BIG ", &balanced), batches);
    EXPECT_TRUE(balanced);
    const auto all = AllStatements(relay->Sql());
    const size_t inserts = static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [](const std::string& s) { return s.compare(0, 12, "INSERT INTO ") == 0; }));
    EXPECT_GT(inserts, 1100u);
    EXPECT_LT(SqlRequests() * 5, inserts);
    EXPECT_EQ(boxes.count(), 0);
}

// Wide rows: 51 of them would make a request past the server's limit of
// 1,024,000 bytes, which closes the connection; the texts are cut shorter.
TEST_F(TableSyncTest, WideRowsGoInShorterTexts)
{
    StartServers([this] {
        ASSERT_TRUE(SqlRun(Loc(*station), "CREATE TABLE WIDE (ID INTEGER PRIMARY KEY, T TEXT);"
                                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                                          "INSERT INTO WIDE SELECT i, printf('%.40000c', 'w') FROM n;"));
    });
    BoxWatcher boxes;
    const TableSync::Result result = sync->syncTables();
    EXPECT_TRUE(result.whole()) << result.error.toStdString();
    // Compared by their figures: a failure would print megabytes.
    const std::string figures = "select count(*) || ' ' || sum(ID) || ' ' || sum(length(T)) || ' ' || "
                                "count(distinct T) from WIDE";
    EXPECT_EQ(SqlValue(Loc(*field), figures), "60 1830 2400000 1");
    EXPECT_EQ(SqlValue(Loc(*field), figures), SqlValue(Loc(*station), figures));
    for (const std::string& entry : relay->Sql())
        EXPECT_LE(entry.size(), static_cast<size_t>(TableSync::kBatchChars) + 50000);
    bool balanced = false;
    EXPECT_EQ(Transactions(relay->Sql(), "INSERT INTO korvaL.WIDE ", &balanced), (std::vector<int>{51, 9}));
    EXPECT_EQ(boxes.count(), 0);
}

// Rows the field refuses sit inside batches: each is counted once, the
// other rows of its batch go in once, the commits still come every 51 rows
// that went in, and the field's log holds the refused rows' lines only.
TEST_F(TableSyncTest, RefusedRowsInABatchAreCountedOnceAndNoRowGoesInTwice)
{
    // Rows 30, 75 and 76 break the CHECK that the field's table keeps; no
    // key would stop a row that went in twice.
    StartServers([this] {
        std::string sql = "PRAGMA ignore_check_constraints=1;"
                          "CREATE TABLE CK (ID INTEGER, V TEXT CHECK (V <> 'slabo'));";
        for (int i = 1; i <= 120; ++i)
            sql += "INSERT INTO CK VALUES (" + std::to_string(i) + ", '" +
                   (i == 30 || i == 75 || i == 76 ? std::string("slabo") : "v" + std::to_string(i)) + "');";
        ASSERT_TRUE(SqlRun(Loc(*station), sql));
    });
    BoxWatcher boxes;
    std::vector<int> shown;
    QObject::connect(sync.get(), &TableSync::rowsCopied, [&](const QString& table, int from, int to, int) {
        if (table == QLatin1String("CK"))
            for (int r = from; r <= to; ++r)
                shown.push_back(r);
    });
    const TableSync::Result result = sync->syncTables();
    EXPECT_EQ(result.outcome, TableSync::Outcome::Complete);
    EXPECT_EQ(result.failedRows, 3);
    EXPECT_FALSE(result.whole());
    EXPECT_EQ(failures, QStringList{QStringLiteral("Napaka: 3 vrstic ni bilo prenesenih!")});

    const auto copied = Rows(Loc(*field), "CK");
    ASSERT_EQ(copied.size(), 117u);
    for (size_t k = 0; k < copied.size(); ++k) {
        const int id = std::stoi(copied[k][0]);
        EXPECT_EQ(copied[k][1], "v" + copied[k][0]);
        if (k > 0) {
            EXPECT_LT(std::stoi(copied[k - 1][0]), id);  // in order, none twice
        }
    }
    // Every row that went in was shown, the refused ones not.
    EXPECT_EQ(shown.size(), 117u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 30), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 76), 0);

    bool balanced = false;
    EXPECT_EQ(Transactions(relay->Sql(), "INSERT INTO korvaL.CK ", &balanced), (std::vector<int>{51, 51, 15}));
    EXPECT_TRUE(balanced);
    // The field's log: one line per refused row, none of a whole batch.
    const auto lines = SqlRows(Loc(*field), "select LTEXT from logs where LTEXT like 'TERM DBEXEC.Napaka : %INSERT INTO korvaL.CK %'");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_EQ(std::count(line[0].begin(), line[0].end(), ';'), 0) << line[0];
    EXPECT_EQ(boxes.count(), 0);
}

// The field link sends a refused text again. A text that a row refuses
// once, with rows before it already run, and that goes in on the next try
// leaves each row once.
TEST_F(TableSyncTest, ATextRefusedOnceGoesInOnTheNextTryWithEachRowOnce)
{
    StartServers([this] {
        std::string sql = "CREATE TABLE FLAKY (ID INTEGER, V TEXT);";
        for (int i = 1; i <= 60; ++i)
            sql += "INSERT INTO FLAKY VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        ASSERT_TRUE(SqlRun(Loc(*station), sql));
    });
    // Before the rows of FLAKY: row 30 is refused until the field
    // connection has made ten changes more than the 29 rows before it (the
    // count goes on through a rollback).
    int named = 0;
    QObject::connect(sync.get(), &TableSync::phaseText, [&](const QString& text) {
        if (text != QLatin1String("FLAKY") || ++named != 2)
            return;
        const QAny t = teren->query(QStringLiteral("select total_changes() as T"));
        const qint64 changes = t.value(0).value(QStringLiteral("T")).toString().toLongLong();
        ASSERT_TRUE(SqlRun(Loc(*field), "CREATE TRIGGER flaky BEFORE INSERT ON FLAKY "
                                        "WHEN CAST(NEW.ID AS INTEGER) = 30 AND total_changes() < " +
                                            std::to_string(changes + 40) +
                                            " BEGIN SELECT RAISE(ABORT, 'enkrat'); END;"));
    });
    const TableSync::Result result = sync->syncTables();
    EXPECT_EQ(named, 2);
    EXPECT_TRUE(result.whole()) << result.error.toStdString();
    EXPECT_EQ(Rows(Loc(*field), "FLAKY"), Rows(Loc(*station), "FLAKY"));
    // The text of rows 1-51 went twice in a row.
    const auto sql = relay->Sql();
    int retried = 0;
    for (size_t k = 1; k < sql.size(); ++k)
        if (sql[k] == sql[k - 1] && sql[k].find("INSERT INTO korvaL.FLAKY ") != std::string::npos)
            ++retried;
    EXPECT_EQ(retried, 1);
}

// A row sent alone (the last of a table, or one too long to share a text)
// is checked as a text of rows is. A refusal that took the field's whole
// transaction with it (a trigger's RAISE(ROLLBACK)) ends the run naming the
// table, which keeps its committed batches, instead of passing for one row
// left out while the rows since the last commit are gone. A refusal of the
// row alone (RAISE(ABORT)) leaves it out, with its line in the field's log,
// and the run goes on.
TEST_F(TableSyncTest, ARowSentAloneIsCheckedAsATextOfRowsIs)
{
    struct Case {
        const char* name;
        int rows;
        int refused;        // its ID; also the long row, where long
        bool longRow;       // past the length of one text
        const char* raise;  // ROLLBACK or ABORT
        const char* kept;   // rows of RB on the field afterwards
    };
    const Case cases[] = {
        {"last row, transaction gone", 52, 52, false, "ROLLBACK", "51"},
        {"long row, transaction gone", 20, 11, true, "ROLLBACK", "0"},
        {"last row refused alone", 52, 52, false, "ABORT", "51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        StartServers([&] {
            std::string sql = "CREATE TABLE RB (ID INTEGER, V TEXT);";
            for (int i = 1; i <= c.rows; ++i)
                sql += "INSERT INTO RB VALUES (" + std::to_string(i) + ", " +
                       (c.longRow && i == c.refused ? std::string("printf('%.140000c', 'w')")
                                                    : "'v" + std::to_string(i) + "'") +
                       ");";
            ASSERT_TRUE(SqlRun(Loc(*station), sql));
        });
        int named = 0;
        QObject::connect(sync.get(), &TableSync::phaseText, [&](const QString& text) {
            if (text != QLatin1String("RB") || ++named != 2)
                return;
            ASSERT_TRUE(SqlRun(Loc(*field), "CREATE TRIGGER rb BEFORE INSERT ON RB WHEN CAST(NEW.ID AS INTEGER) = " +
                                                std::to_string(c.refused) + " BEGIN SELECT RAISE(" + c.raise +
                                                ", 'ne'); END;"));
        });
        const TableSync::Result result = sync->syncTables();
        EXPECT_EQ(named, 2);
        // The row went alone, in a request without other rows.
        const std::string id = "'" + std::to_string(c.refused) + "'";
        const auto isRow = [&](const std::string& s) {
            return s.compare(0, 21, "INSERT INTO korvaL.RB") == 0 && s.find(id) != std::string::npos;
        };
        bool alone = false;
        for (const std::string& entry : relay->Sql()) {
            const auto statements = Statements(entry);
            alone = alone || (std::count_if(statements.begin(), statements.end(), isRow) == 1 &&
                              std::count_if(statements.begin(), statements.end(), [](const std::string& s) {
                                  return s.compare(0, 21, "INSERT INTO korvaL.RB") == 0;
                              }) == 1);
        }
        EXPECT_TRUE(alone);
        EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from RB"), c.kept);
        if (std::string(c.raise) == "ROLLBACK") {
            const QString message =
                QStringLiteral("Napaka: zapis na terenski strežnik ni uspel! Tabela korvaL.RB ni prenesena v celoti.");
            EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
            EXPECT_EQ(result.error, message);
            EXPECT_EQ(failures, QStringList{message});
        } else {
            EXPECT_EQ(result.outcome, TableSync::Outcome::Complete);
            EXPECT_EQ(result.failedRows, 1);
            EXPECT_EQ(failures, QStringList{QStringLiteral("Napaka: 1 vrstic ni bilo prenesenih!")});
            // The field's log keeps the row's own line.
            const auto lines = SqlRows(Loc(*field), "select LTEXT from logs where LTEXT like 'TERM DBEXEC.Napaka : %'");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0][0].compare(0, 42, "TERM DBEXEC.Napaka : INSERT INTO korvaL.RB"), 0) << lines[0][0];
            EXPECT_NE(lines[0][0].find(id), std::string::npos) << lines[0][0];
            EXPECT_EQ(lines[0][0].find(';'), std::string::npos) << lines[0][0];
            // korvaG went on.
            EXPECT_EQ(Rows(Glob(*field), "Tabela G-1"), Rows(Glob(*station), "Tabela G-1"));
            bool balanced = false;
            Transactions(relay->Sql(), "INSERT", &balanced);
            EXPECT_TRUE(balanced);
        }
        TearDown();
    }
}

// The field link tries a refused statement again. A row sent alone whose
// first try took the field's whole transaction with it (a trigger's
// RAISE(ROLLBACK), gone before the next try) is not written by a later try
// outside the transaction: the run ends naming the table, and the field
// keeps only what was committed before. Both ways a row goes alone: as a
// statement text (the table sync) and as a row handed to the link (the log
// copy).
TEST_F(TableSyncTest, ARowRetriedAfterItsTransactionWentIsNotWrittenOutsideIt)
{
    struct Case {
        const char* name;
        bool logCopy;
        std::string table;   // on the field, in KorvanetLOC.s3db
        std::string column;  // that holds 'kopija' in the run's rows
        const char* kept;    // rows of the run on the field afterwards
        QString message;
    };
    const Case cases[] = {
        {"table sync", false, "RB", "V", "51",
         QStringLiteral("Napaka: zapis na terenski strežnik ni uspel! Tabela korvaL.RB ni prenesena v celoti.")},
        {"log copy", true, "logs", "LTEXT", "0",
         QStringLiteral("Napaka: zapis na terenski strežnik ni uspel! Tabela korvaL.logs ni prenesena v celoti.")},
    };
    const std::string trigger = "CREATE TRIGGER rb BEFORE INSERT ON %T WHEN CAST(NEW.ID AS INTEGER) = 52 "
                                "BEGIN SELECT RAISE(ROLLBACK, 'enkrat'); END;";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        std::string createTrigger = trigger;
        createTrigger.replace(createTrigger.find("%T"), 2, c.table);
        const std::string insert = "INSERT INTO korvaL." + c.table + " ";
        // 52 rows: 51 to a text, the last alone. The log copy's rows keep
        // their IDs, which the field's emptied log leaves free.
        StartServers([&] {
            std::string sql = c.logCopy ? "DELETE FROM logs;" : "CREATE TABLE RB (ID INTEGER, V TEXT);";
            for (int i = 1; i <= 52; ++i)
                sql += c.logCopy ? "INSERT INTO logs (ID, LTEXT) VALUES (" + std::to_string(i) + ", 'kopija');"
                                 : "INSERT INTO RB VALUES (" + std::to_string(i) + ", 'kopija');";
            ASSERT_TRUE(SqlRun(Loc(*station), sql));
            if (c.logCopy) {
                ASSERT_TRUE(SqlRun(Loc(*field), "DELETE FROM logs;" + createTrigger));
            }
        });
        // The table sync makes RB afresh: the trigger goes in before its rows.
        int named = 0;
        QObject::connect(sync.get(), &TableSync::phaseText, [&](const QString& text) {
            if (text == QLatin1String("RB") && ++named == 2) {
                ASSERT_TRUE(SqlRun(Loc(*field), createTrigger));
            }
        });
        // The trigger goes once row 52 was tried: the link waits before its
        // next try with the event loop running.
        bool dropped = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (dropped)
                return;
            for (const std::string& entry : relay->Sql())
                for (const std::string& s : Statements(entry))
                    if (s.compare(0, insert.size(), insert) == 0 && s.find("'52'") != std::string::npos) {
                        ASSERT_TRUE(SqlRun(Loc(*field), "DROP TRIGGER rb"));
                        dropped = true;
                        return;
                    }
        });
        poll.start(0);
        const TableSync::Result result = c.logCopy ? sync->copyLogs() : sync->syncTables();
        poll.stop();
        EXPECT_TRUE(dropped);
        EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
        EXPECT_EQ(result.error, c.message);
        EXPECT_EQ(failures, QStringList{c.message});
        EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from " + c.table + " where " + c.column + " = 'kopija'"),
                  c.kept);
        TearDown();
    }
}

// A commit the field refuses (here another program reads the file, so that
// no commit can take it) ends the run naming the table, and leaves no
// transaction open on the field: the link's connection would otherwise keep
// the file from every other writer, and its readers out with it.
TEST_F(TableSyncTest, ARefusedCommitEndsTheRunAndLeavesNoTransactionOpen)
{
    StartServers([&] {
        std::string sql = "CREATE TABLE RB (ID INTEGER, V TEXT);";
        for (int i = 1; i <= 52; ++i)
            sql += "INSERT INTO RB VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        ASSERT_TRUE(SqlRun(Loc(*station), sql));
    });
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(Loc(*field).c_str(), &reader), SQLITE_OK);
    int named = 0;
    QObject::connect(sync.get(), &TableSync::phaseText, [&](const QString& text) {
        if (text != QLatin1String("RB") || ++named != 2)
            return;
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    const TableSync::Result result = sync->syncTables();
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(named, 2);
    EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("Napaka: zapis na terenski strežnik ni uspel! Tabel")))
        << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QStringLiteral("korvaL.RB"))) << result.error.toStdString();
    // The field's file takes another writer: nothing holds it.
    EXPECT_TRUE(SqlRun(Loc(*field), "CREATE TABLE AFTERWARDS (X)"));
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from RB"), "0");
}

// On a first sync the field lacks most of the tables: the schema step sends
// no DROP for those (a statement that could only fail, be tried again and
// leave an ERROR row in the log it has just made afresh). It drops those the
// field has, whatever the case of their names; the next sync drops them all.
TEST_F(TableSyncTest, TheSchemaStepDropsOnlyTheTablesTheFieldHas)
{
    StartServers([this] {
        ASSERT_TRUE(SqlRun(Loc(*field), "CREATE TABLE sync120 (X TEXT); INSERT INTO sync120 VALUES ('staro');"));
    });
    const auto drops = [this](size_t from) {
        std::vector<std::string> out;
        const auto sql = relay->Sql();
        const std::vector<std::string> since(sql.begin() + static_cast<long>(from), sql.end());
        for (const std::string& s : AllStatements(since))
            if (s.compare(0, 11, "DROP TABLE ") == 0)
                out.push_back(s);
        return out;
    };
    TableSync::Result result = sync->syncTables();
    EXPECT_TRUE(result.whole()) << result.error.toStdString();
    EXPECT_EQ(drops(0), (std::vector<std::string>{"DROP TABLE korvaL.config", "DROP TABLE korvaL.logs",
                                                  "DROP TABLE korvaL.inspector", "DROP TABLE korvaL.SYNC120",
                                                  "DROP TABLE korvaG.config", "DROP TABLE korvaG.units"}));
    EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from logs"), "0");
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();

    const size_t mark = relay->Sql().size();
    result = sync->syncTables();
    EXPECT_TRUE(result.whole()) << result.error.toStdString();
    const auto again = drops(mark);
    EXPECT_EQ(again.size(), 14u);
    for (const char* d : {"DROP TABLE korvaL.EMPTYTAB", "DROP TABLE \"korvaL\".\"Moja \"\"tabela\"\"\"",
                          "DROP TABLE korvaL.VIDLOGS", "DROP TABLE \"korvaG\".\"Tabela G-1\"",
                          "DROP TABLE korvaG.GEMPTY"})
        EXPECT_EQ(std::count(again.begin(), again.end(), d), 1) << d;
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from logs"), "0");
}

// A row whose refusal takes the field's whole transaction with it (here a
// trigger's RAISE(ROLLBACK)) leaves nothing to undo: the run ends naming the
// table, which keeps its committed batches, instead of going on outside any
// transaction as if only that row were missing.
TEST_F(TableSyncTest, ARefusalThatEndsTheFieldTransactionEndsTheRun)
{
    StartServers([this] {
        std::string sql = "CREATE TABLE RB (ID INTEGER, V TEXT);";
        for (int i = 1; i <= 120; ++i)
            sql += "INSERT INTO RB VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "');";
        ASSERT_TRUE(SqlRun(Loc(*station), sql));
    });
    int named = 0;
    QObject::connect(sync.get(), &TableSync::phaseText, [&](const QString& text) {
        if (text != QLatin1String("RB") || ++named != 2)
            return;
        ASSERT_TRUE(SqlRun(Loc(*field), "CREATE TRIGGER rb BEFORE INSERT ON RB WHEN CAST(NEW.ID AS INTEGER) = 70 "
                                        "BEGIN SELECT RAISE(ROLLBACK, 'vse'); END;"));
    });
    const TableSync::Result result = sync->syncTables();
    const QString message =
        QStringLiteral("Napaka: zapis na terenski strežnik ni uspel! Tabela korvaL.RB ni prenesena v celoti.");
    EXPECT_EQ(named, 2);
    EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
    EXPECT_EQ(result.error, message);
    EXPECT_EQ(failures, QStringList{message});
    EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from RB"), "51");
    EXPECT_EQ(SqlValue(Loc(*field), "select max(ID) from RB"), "51");
}

// The field link is cut: the run ends there, and its result and failure
// text name every table it left short or empty, the one under way first,
// then those the schema step made afresh and no rows reached. The table
// under way keeps its committed batches of 51. A cut in the schema step
// changed nothing on the field and names none.
TEST_F(TableSyncTest, ACutNamesEveryTableLeftShortOrEmpty)
{
    struct Case {
        const char* name;
        std::string at;  // the request cut is the first holding a statement so begun
        int nth;         // ... the nth of them
        QStringList tables;
    };
    const QString lost = QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena!");
    const Case cases[] = {
        {"schema step", "CREATE TABLE korvaL.SYNC120 ", 1, {}},
        {"row 60 of SYNC120", "INSERT INTO korvaL.SYNC120 ", 60,
         {"korvaL.SYNC120", "korvaL.EMPTYTAB", "korvaL.TEXTS", "korvaL.Moja \"tabela\""}},
        {"korvaG.units", "INSERT INTO korvaG.units ", 1,
         {"korvaG.units", "korvaG.logs", "korvaG.Tabela G-1", "korvaG.GEMPTY"}},
    };
    const QString sentences[] = {
        QString(),
        QStringLiteral(" Tabele korvaL.SYNC120, korvaL.EMPTYTAB, korvaL.TEXTS in korvaL.Moja \"tabela\" niso prenesene "
                       "v celoti."),
        QStringLiteral(" Tabele korvaG.units, korvaG.logs, korvaG.Tabela G-1 in korvaG.GEMPTY niso prenesene "
                       "v celoti."),
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        failures.clear();
        StartServers();
        BoxWatcher boxes;
        const std::string inspectorsBefore = SqlValue(Loc(*field), "select count(*) from inspector");
        int seen = 0;
        bool done = false;
        relay->CutWhen([&](const std::string& entry) {
            for (const std::string& s : Statements(entry))
                if (s.compare(0, c.at.size(), c.at) == 0)
                    ++seen;
            if (done || seen < c.nth)
                return false;
            done = true;
            return true;
        });
        const TableSync::Result result = sync->syncTables();
        EXPECT_TRUE(done);
        EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
        EXPECT_EQ(result.shortTables, c.tables);
        EXPECT_EQ(result.error, lost + sentences[k]);
        EXPECT_EQ(failures, QStringList{lost + sentences[k]});
        if (k == 0) {
            // Dropped and made afresh only inside the transaction the cut undid.
            EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from inspector"), inspectorsBefore);
        } else if (k == 1) {
            EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from SYNC120"), "51");
            EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from TEXTS"), "0");
            EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from inspector"), "3");
        } else {
            EXPECT_EQ(SqlValue(Glob(*field), "select count(*) from \"Tabela G-1\""), "0");
            EXPECT_EQ(Rows(Loc(*field), "TEXTS"), Rows(Loc(*station), "TEXTS"));
        }
        // No table after the cut was touched.
        const auto sql = relay->Sql();
        EXPECT_EQ(std::find(sql.begin(), sql.end(), "delete from korvaL.TEXTS") == sql.end(), k < 2);
        EXPECT_LE(boxes.count(), 1);
        TearDown();
    }
}

// The log copies commit block by block: a cut names the table left part copied.
TEST_F(TableSyncTest, ACutInALogCopyNamesTheTable)
{
    StartServers();
    BoxWatcher boxes;
    const auto cutAtFirst = [this](const std::string& prefix) {
        auto done = std::make_shared<bool>(false);
        relay->CutWhen([prefix, done](const std::string& entry) {
            for (const std::string& s : Statements(entry))
                if (!*done && s.compare(0, prefix.size(), prefix) == 0)
                    return *done = true;
            return false;
        });
    };
    const QString lost = QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena!");

    cutAtFirst("INSERT INTO korvaL.logs (");
    TableSync::Result result = sync->copyLogs();
    EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
    EXPECT_EQ(result.error, lost + QStringLiteral(" Tabela korvaL.logs ni prenesena v celoti."));

    failures.clear();
    cutAtFirst("INSERT INTO korvaL.VIDLOGS (");
    result = sync->copyAll();
    EXPECT_EQ(result.outcome, TableSync::Outcome::Failed);
    EXPECT_EQ(failures, QStringList{lost + QStringLiteral(" Tabela korvaL.VIDLOGS ni prenesena v celoti.")});
    EXPECT_LE(boxes.count(), 2);
}

// A stop request made while a table's rows travel ends the run after that
// table, which is copied whole. The tables after it that the schema step
// made afresh stay empty, and the run says so; where none is left, it
// says nothing.
TEST_F(TableSyncTest, StopEndsAfterTheTableUnderWayNamingTheTablesLeftEmpty)
{
    struct Case {
        const char* table;  // stop requested while its rows travel
        QStringList left;
    };
    const Case cases[] = {
        {"SYNC120", {"korvaL.EMPTYTAB", "korvaL.TEXTS", "korvaL.Moja \"tabela\""}},
        {"Moja \"tabela\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        failures.clear();
        StartServers();
        QObject::connect(sync.get(), &TableSync::rowsCopied, [&](const QString& table, int, int, int) {
            if (table == QLatin1String(c.table))
                sync->requestStop();
        });
        const TableSync::Result result = sync->syncTables();
        EXPECT_EQ(result.outcome, TableSync::Outcome::Stopped);
        EXPECT_FALSE(result.whole());
        EXPECT_EQ(result.shortTables, c.left);
        if (c.left.isEmpty())
            EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_EQ(failures, QStringList{QStringLiteral("Sinhronizacija je ustavljena! Tabele korvaL.EMPTYTAB, "
                                                           "korvaL.TEXTS in korvaL.Moja \"tabela\" niso prenesene "
                                                           "v celoti.")});
        EXPECT_EQ(Rows(Loc(*field), "SYNC120"), Rows(Loc(*station), "SYNC120"));
        EXPECT_EQ(SqlValue(Loc(*field), "select count(*) from TEXTS"), c.left.isEmpty() ? "4" : "0");
        // korvaG is untouched.
        EXPECT_FALSE(HasTable(Glob(*field), "Tabela G-1"));
        bool balanced = false;
        Transactions(relay->Sql(), "INSERT", &balanced);
        EXPECT_TRUE(balanced);
        TearDown();
    }
}

}  // namespace
