// The field vehicles' work without any window, against two real servers:
// station 127.0.0.1:5010 and field 127.0.0.2:5010, checked in their files
// with SQLite directly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QList>

#include <memory>

#include "client/databaseser.h"
#include "client/linkproblembox.h"
#include "client/util/fieldimport.h"
#include "tests/client/StationServers.h"
#include "tests/support/QStringPrint.h"

using namespace korva_test;

namespace {

// The period of the import rows of May 2022, as the date period form makes it.
const QString kMay = QStringLiteral(" where tdate>='2022-05-10 00:00:00'  and tdate<='2022-05-12 23:59:59' ");

// Builds SQL with the static helpers alone, so no server is needed. gcClause makes "where gc=N"
// from an empty clause, or appends " and gc=N" to a given one: " where status=4 " becomes " where
// status=4  and gc=-12", with two spaces. A limit of 0 drops the limit part, and the empty clause
// leaves a double space before "order".
TEST(FieldImportSql, SelectionAndRowQueries)
{
    struct Case {
        QString actual;
        QString expected;
    } cases[] = {
        {FieldImport::gcClause(QString(), 7), QStringLiteral("where gc=7")},
        {FieldImport::gcClause(QStringLiteral(" where status=4 "), -12), QStringLiteral(" where status=4  and gc=-12")},
        {FieldImport::selectedRowsSql(QStringLiteral("ID,REPNO"), QStringLiteral("where gc=7"), 100),
         QStringLiteral("select ID,REPNO from korvaR.testres where gc=7 order by id desc limit 100")},
        {FieldImport::selectedRowsSql(QStringLiteral("ID,REPNO"), QString(), 0),
         QStringLiteral("select ID,REPNO from korvaR.testres  order by id desc")},
    };
    // Each case is compared on its own, so a failure shows the pair that differs.
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    // The 16 column names match the 16 members that each listed row carries.
    EXPECT_EQ(FieldImport::listColumns().size(), 16);
    EXPECT_EQ(FieldImport::listColumns().first(), QStringLiteral("ID"));
    EXPECT_EQ(FieldImport::listColumns().last(), QStringLiteral("INSP"));
}

// Each test gets two fresh servers whose result files hold the import rows before they start. Two
// links are opened to them, with a FieldImport between them. Every signal FieldImport emits
// becomes one line in events, and every link problem becomes one entry in problems, so a test can
// check the whole order of what was reported.
class FieldImportServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        station.reset(new StationServer("127.0.0.1"));
        field.reset(new StationServer("127.0.0.2"));
        // The rows are written into the data directories before Start, so each server opens files
        // that already hold them.
        ASSERT_TRUE(AddImportRows(station->DataDir()));
        ASSERT_TRUE(AddImportRows(field->DataDir()));
        ASSERT_TRUE(station->Start()) << station->Error();
        ASSERT_TRUE(field->Start()) << field->Error();
        // The windows are counted after the servers start but before any link exists, so TearDown
        // measures only what the links and the import may have opened.
        windows = QApplication::topLevelWidgets().size();
        tp.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("plumb")));
        teren.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.2"), QStringLiteral("plumb")));
        // The station link is passed first and the field link second. The tests show that rows are
        // read from the field and written to, or checked at, the station.
        work.reset(new FieldImport(tp.get(), teren.get()));
        // What the links report is recorded here, not shown.
        DataBaseSer::setProblemHandler([this](const DataBaseSer::Problem& p) { problems << p; });
        QObject::connect(work.get(), &FieldImport::started, [this](int total) { events << QStringLiteral("started %1").arg(total); });
        QObject::connect(work.get(), &FieldImport::progress, [this](int i) { events << QStringLiteral("row %1").arg(i); });
        QObject::connect(work.get(), &FieldImport::finished, [this] { events << QStringLiteral("finished"); });
        // The field row and the station row are printed side by side. A key a row lacks prints as
        // "-", as the station side's ID does in the import test.
        QObject::connect(work.get(), &FieldImport::duplicate,
                         [this](const QString& repno, const QAny& fieldRow, const QAny& stationRow) {
                             events << QStringLiteral("duplicate %1 %2|%3")
                                           .arg(repno, Cells(fieldRow, {"ID", "REPNO", "REGNO", "TDATE"}),
                                                Cells(stationRow, {"ID", "REPNO", "REGNO", "TDATE"}));
                         });
        QObject::connect(work.get(), &FieldImport::missing,
                         [this](const QString& repno, const QAny&) { events << QStringLiteral("missing ") + repno; });
        QObject::connect(work.get(), &FieldImport::failed,
                         [this](FieldImport::Problem problem, const QString& repno, const QAny&) {
                             // The problem enum is printed as its integer. A missing station table
                             // gives 0.
                             events << QStringLiteral("failed %1 %2").arg(static_cast<int>(problem)).arg(repno);
                         });
    }
    void TearDown() override
    {
        installLinkProblemBox();
        // work goes first. It holds the raw pointers of tp and teren, so it must not outlive them.
        work.reset();
        tp.reset();
        teren.reset();
        // Nothing of it made a window.
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    }
    // The members of a row hash, "-" for one it lacks.
    static QString Cells(const QAny& row, std::initializer_list<const char*> keys)
    {
        // A row holding REPNO T202 and no ID, read for ID and REPNO, gives "-,T202".
        QStringList out;
        for (const char* k : keys)
            out << (row.contains(QLatin1String(k)) ? row.value(QLatin1String(k)).toString() : QStringLiteral("-"));
        return out.join(QLatin1Char(','));
    }
    // Both servers keep their result rows in a file of this name in their own directories.
    std::string Res(StationServer& s) { return s.File("KorvanetRES.s3db"); }
    // ids is pasted unquoted into the in list, as "201,203".
    void RemoveAtStation(const std::string& ids)
    {
        ASSERT_TRUE(SqlRun(Res(*station), "delete from testres where ID in (" + ids + ")"));
    }
    // Keeps the listing's order, so the tests see the descending ID order that the row query sets.
    static QStringList Repnos(const QAny& rows)
    {
        QStringList out;
        for (int i = 0; i < rows.count(); ++i)
            out << rows.value(i).value(QStringLiteral("REPNO")).toString();
        return out;
    }
    // Picks the recorded lines by their leading word, such as "row" or "duplicate".
    QStringList Events(const QString& prefix)
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }

    std::unique_ptr<StationServer> station;
    std::unique_ptr<StationServer> field;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
    std::unique_ptr<FieldImport> work;
    QList<DataBaseSer::Problem> problems;
    QStringList events;
    int windows = 0;
};

// Of the May rows, T'201 to T203 have gc 7. T204 also falls in May but has another gc, so it is
// listed only without the gc clause.
TEST_F(FieldImportServers, ListsCountsAndChecksTheSelection)
{
    const QString unit = FieldImport::gcClause(kMay, 7);
    FieldImport::Listing listing = work->list(unit, 100);
    EXPECT_FALSE(listing.failed);
    EXPECT_EQ(Repnos(listing.rows), (QStringList{"T203", "T202", "T'201"}));
    // The quote and the accented letter come back from the field unchanged.
    EXPECT_EQ(listing.rows.value(2).value(QStringLiteral("REGNO")).toString(), QStringLiteral("CE Č'201"));
    EXPECT_EQ(listing.rows.value(0).count(), 16);
    // A limit of 2 keeps the two highest IDs, 203 and 202.
    EXPECT_EQ(Repnos(work->list(unit, 2).rows), (QStringList{"T203", "T202"}));
    EXPECT_EQ(Repnos(work->list(kMay, 300).rows), (QStringList{"T204", "T203", "T202", "T'201"}));
    EXPECT_EQ(work->count(unit), 3);
    // An empty clause counts the same rows as "where 1=1", that is, the whole table.
    EXPECT_EQ(work->count(QString()), work->count(QStringLiteral("where 1=1")));

    // Nothing matches: no rows, no failure.
    listing = work->list(QStringLiteral("where gc=99"), 100);
    EXPECT_EQ(listing.rows.count(), 0);
    EXPECT_FALSE(listing.failed);
    EXPECT_EQ(work->count(QStringLiteral("where gc=99")), 0);

    // All three at the station; then one missing there.
    EXPECT_TRUE(work->checkImported(unit));
    // The check announces the number of selected rows, reports each row index from 0, and then
    // finishes.
    EXPECT_EQ(events, (QStringList{"started 3", "row 0", "row 1", "row 2", "finished"}));
    RemoveAtStation("202");
    // With row 202 gone from the station, one selected row is missing there, and the check fails.
    EXPECT_FALSE(work->checkImported(unit));
    // An empty selection has nothing missing, so it passes.
    EXPECT_TRUE(work->checkImported(QStringLiteral("where gc=99")));

    // A field table that is not there: a failure, not an empty answer.
    ASSERT_TRUE(SqlRun(Res(*field), "alter table testres rename to testres_old"));
    listing = work->list(unit, 100);
    EXPECT_TRUE(listing.failed);
    // -1 marks a failed count, kept apart from the 0 of an empty match.
    EXPECT_EQ(work->count(unit), -1);
    EXPECT_FALSE(work->checkImported(unit));
    // A read that fails on the missing table adds no entry to the link problems.
    EXPECT_TRUE(problems.isEmpty());
}

// Only T202 stays at the station, so of the three selected rows two are imported and one is a
// duplicate: 3 = 2 + 1.
TEST_F(FieldImportServers, ImportsNewVehiclesAndSkipsDuplicates)
{
    RemoveAtStation("201,203");
    const QString unit = FieldImport::gcClause(kMay, 7);
    const FieldImport::ImportResult result = work->importVehicles(unit, 100);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.imported, 2);
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_FALSE(result.readFailed);
    EXPECT_FALSE(result.stopped);
    // The station's copy comes without an ID member, so only the field side shows 202.
    EXPECT_EQ(Events(QStringLiteral("duplicate")),
              QStringList{QStringLiteral("duplicate T202 202,T202,LJ Š-202,2022-05-10 09:00:00|"
                                         "-,T202,LJ Š-202,2022-05-10 09:00:00")});
    EXPECT_EQ(Events(QStringLiteral("row")), (QStringList{"row 0", "row 1", "row 2"}));
    EXPECT_EQ(events.first(), QStringLiteral("started 3"));
    EXPECT_EQ(events.last(), QStringLiteral("finished"));
    // New IDs at the station, the other columns as in the field.
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO in ('T''201','T203') and ID<200"), "0");
    // The inspector's name keeps its accented letters, and GC is carried over from the field.
    EXPECT_EQ(SqlValue(Res(*station), "select INSP || '|' || GC from testres where REPNO='T''201'"),
              W1250("Žiga Šušteršič|7"));

    // Once more: all three are there now.
    events.clear();
    // The first run wrote the two missing rows, so all three are now duplicates, and the station
    // still holds one row per REPNO.
    const FieldImport::ImportResult again = work->importVehicles(unit, 100);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.duplicates, 3);
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where REPNO in ('T''201','T202','T203')"), "3");
    EXPECT_TRUE(problems.isEmpty());
}

// With the station table renamed, every row's check for a duplicate fails with problem 0, reported
// in the listing's descending order.
TEST_F(FieldImportServers, FailedDuplicateTestsImportNothing)
{
    ASSERT_TRUE(SqlRun(Res(*station), "alter table testres rename to testres_old"));
    const FieldImport::ImportResult result = work->importVehicles(FieldImport::gcClause(kMay, 7), 100);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.imported, 0);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(Events(QStringLiteral("failed")), (QStringList{"failed 0 T203", "failed 0 T202", "failed 0 T'201"}));
    // The station's five rows from 201 up are still there, untouched.
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres_old where ID>=200"), "5");

    // The field table gone: nothing read, nothing done.
    ASSERT_TRUE(SqlRun(Res(*field), "alter table testres rename to testres_old"));
    events.clear();
    // When the field read fails, no signal is emitted at all, not even started.
    const FieldImport::ImportResult none = work->importVehicles(FieldImport::gcClause(kMay, 7), 100);
    EXPECT_TRUE(none.readFailed);
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(events.isEmpty());
}

// The station server is killed when row index 1 is reported. Only row 0 was written, the run is
// marked stopped, finished is still emitted, and the lost connection is reported for the station
// host.
TEST_F(FieldImportServers, LostStationStopsTheImportAndIsReported)
{
    RemoveAtStation("201,202,203");
    QObject::connect(work.get(), &FieldImport::progress, [this](int i) {
        if (i == 1)
            station->Kill();
    });
    const FieldImport::ImportResult result = work->importVehicles(FieldImport::gcClause(kMay, 7), 100);
    EXPECT_EQ(result.imported, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(events.last(), QStringLiteral("finished"));
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(problems.first().kind, DataBaseSer::Problem::ConnectionLost);
    EXPECT_EQ(problems.first().host, QStringLiteral("127.0.0.1"));
}

// Only the three gc-7 rows of May go from the field. 204 and 205 stay there, and the station keeps
// all five rows.
TEST_F(FieldImportServers, DeletesEverySelectedFieldVehicle)
{
    ASSERT_TRUE(work->deleteVehicles(FieldImport::gcClause(kMay, 7)));
    EXPECT_EQ(SqlValue(Res(*field), "select group_concat(ID) from (select ID from testres where ID>=200 order by ID)"),
              "204,205");
    EXPECT_EQ(SqlValue(Res(*station), "select count(*) from testres where ID>=200"), "5");

    // A refused statement: false, and the link's log line is reported.
    ASSERT_TRUE(SqlRun(Res(*field), "alter table testres rename to testres_old"));
    EXPECT_FALSE(work->deleteVehicles(FieldImport::gcClause(kMay, 7)));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].kind, DataBaseSer::Problem::StatementFailed);
    // The reported text is the link's log prefix followed by the whole delete statement, which
    // ends in a space.
    EXPECT_EQ(problems[0].text,
              QStringLiteral("TERM DBEXEC.Napaka : delete from korvaR.testres ") + FieldImport::gcClause(kMay, 7) + " ");
}

TEST(FieldImportNoServer, UnreachableServersAreReportedWithTheBoxTexts)
{
    QList<DataBaseSer::Problem> problems;
    DataBaseSer::setProblemHandler([&](const DataBaseSer::Problem& p) { problems << p; });
    DataBaseSer tp(nullptr, QStringLiteral("127.0.0.3"), QStringLiteral("secret-pass"));
    DataBaseSer teren(nullptr, QStringLiteral("127.0.0.4"), QStringLiteral("secret-pass"));
    FieldImport work(&tp, &teren);
    EXPECT_TRUE(work.list(QStringLiteral("where gc=7"), 100).failed);
    EXPECT_FALSE(work.deleteVehicles(QStringLiteral("where gc=7")));
    installLinkProblemBox();
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0].kind, DataBaseSer::Problem::Unreachable);
    EXPECT_EQ(problems[0].text, QStringLiteral("Ni povezave s strežnikom! \n127.0.0.4"));
    EXPECT_EQ(problems[1].kind, DataBaseSer::Problem::Unreachable);
    EXPECT_EQ(problems[1].text, QStringLiteral("Ni povezave s strežnikom!"));
    // The password given to the links appears in no reported text.
    for (const DataBaseSer::Problem& p : problems)
        EXPECT_FALSE(p.text.contains(QStringLiteral("secret-pass")));
}

}  // namespace
