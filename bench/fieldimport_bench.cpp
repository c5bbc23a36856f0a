// The field vehicle import of 1,000 new vehicles beside the floor of the bare
// round trips its protocol needs (the list, then per vehicle the duplicate
// test, the fetch of the record and the insert), in the same run, on two
// servers on loopback.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDate>
#include <QDateTimeEdit>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/BenchServer.h"
#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "client/formdateperiod.h"
#include "client/globals.h"
#include "client/util/dialogterenuvoz.h"
#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"

namespace {

constexpr int kVehicles = 1000;
// The list's limit is 300 rows, so the vehicles come in on four days and the
// import runs once per day, as a user would work through them.
constexpr int kPerDay = 250;
// 1000 / 250 = 4 days.
constexpr int kDays = kVehicles / kPerDay;

std::string Day(int i)
{
    char text[16];
    // Vehicles 1 to 250 fall on 2022-05-10 and 251 to 500 on the 11th, up to vehicle 1000 on the
    // 13th. For example, Day(251) is "2022-05-11".
    std::snprintf(text, sizeof text, "2022-05-%02d", 10 + (i - 1) / kPerDay);
    return text;
}
// ID is left out, so the station numbers the inserted rows itself.
const char kColumns[] = "REGNO,REPNO,TDATE,STIME,ETIME,STATUS,GC,VIN,MODEL,MAKE,CATTEGORY,PYEAR,COMB,COLOR,INSP";

bool Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The three station files; the field's results hold the vehicles.
bool MakeStationFiles(const std::string& dir, int vehicles)
{
    const std::string table = std::string("CREATE TABLE testres (ID INTEGER PRIMARY KEY, ") +
                              "REGNO TEXT, REPNO TEXT, TDATE TEXT, STIME TEXT, ETIME TEXT, STATUS TEXT, GC TEXT, "
                              "VIN TEXT, MODEL TEXT, MAKE TEXT, CATTEGORY TEXT, PYEAR TEXT, COMB TEXT, COLOR TEXT, "
                              "INSP TEXT)";
    // Each file gets a config table. Only KorvanetLOC gets the logs table and the login row, and
    // only KorvanetRES gets testres.
    const char* const names[] = {"KorvanetLOC.s3db", "Korvanet.s3db", "KorvanetRES.s3db"};
    for (const char* name : names) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open((dir + "/" + name).c_str(), &db) == SQLITE_OK;
        ok = ok && Exec(db, "CREATE TABLE config (KEY TEXT PRIMARY KEY, VALUE TEXT)");
        if (std::string(name) == "KorvanetLOC.s3db")
            ok = ok && Exec(db, "CREATE TABLE logs (ID INTEGER PRIMARY KEY AUTOINCREMENT, LTIME TEXT, LTYPE TEXT, "
                                "LTEXT TEXT)") &&
                 Exec(db, "INSERT INTO config VALUES ('STATPASS', 'postaja')");  // the administrator's login
        if (std::string(name) == "KorvanetRES.s3db") {
            // All vehicle rows go in one transaction.
            ok = ok && Exec(db, table) && Exec(db, "BEGIN");
            for (int i = 1; ok && i <= vehicles; ++i) {
                char sql[512];
                // For i = 7 this gives REGNO 'CE 00007', REPNO 'R00007' and TDATE '2022-05-10
                // 07:07:00'. GC '7' matches the "gc=7" filter added to the list statements.
                std::snprintf(sql, sizeof sql,
                              "INSERT INTO testres VALUES (%d,'CE %05d','R%05d','%s %02d:%02d:00','08:00:00',"
                              "'08:20:00','2','7','VF1BB05CF%08d','Clio 1.2','Renault','M1','2019','B','rdeca',"
                              "'Janez Novak')",
                              i, i, i, Day(i).c_str(), i % 24, i % 60, i);
                ok = Exec(db, sql);
            }
            ok = ok && Exec(db, "COMMIT");
        }
        // The handle is closed even on failure, and the first failed file stops the rest.
        sqlite3_close(db);
        if (!ok)
            return false;
    }
    return true;
}

struct Env {
    std::unique_ptr<korva_bench::ServerChild> station, field;
    std::unique_ptr<Ravo::RavosAdminClient> bareStation, bareField;
    std::unique_ptr<DataBaseSer> tp, teren;
    std::unique_ptr<DialogLogin> login;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<DialogTerenUvoz> dialog;
    // The floor's statements are built once in Setup, so its timing holds only round trips.
    std::vector<std::string> listSql;
    std::vector<std::string> dupSql, fetchSql, insertSql;
};
Env env;

bool Attach(Ravo::RavosAdminClient& c)
{
    // The aliases korvaL, korvaG and korvaR are the names every statement here and in the dialog
    // uses for the three files.
    return c.ExecClientDB("attach database 'KorvanetLOC.s3db' as 'korvaL'") &&
           c.ExecClientDB("attach database 'Korvanet.s3db' as 'korvaG'") &&
           c.ExecClientDB("attach database 'KorvanetRES.s3db' as 'korvaR'");
}

bool ResetStation()
{
    // Emptying the station's table makes each floor and each import insert all 1000 vehicles anew.
    return env.bareStation->ExecClientDB("delete from korvaR.testres");
}

int StationRows()
{
    std::unique_ptr<Ravo::DBResult> r(env.bareStation->QueryClientDB("select ID from korvaR.testres"));
    // Returns -1 when the query gives no result.
    return r ? static_cast<int>(r->GetRows()) : -1;
}

void SetDay(int d)
{
    // d runs 0 to 3, giving May 10 to 13, the same days Day assigns.
    const QDate day(2022, 5, 10 + d);
    env.dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditFrom"))->setDate(day);
    env.dialog->periodForm()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditTo"))->setDate(day);
}

void BM_FieldImport(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    double bareSeconds = 0, importSeconds = 0;
    for (auto _ : state) {
        if (!ResetStation()) {
            state.SkipWithError("reset failed");
            break;
        }
        const auto start = Clock::now();
        bool ok = true;
        for (const std::string& sql : env.listSql) {
            std::unique_ptr<Ravo::DBResult> list(env.bareField->QueryClientDB(sql));
            // A wrong count is printed for diagnosis, and the check below then fails the
            // iteration.
            if (!list || list->GetRows() != kPerDay)
                std::fprintf(stderr, "list %s: %d\n", sql.c_str(), list ? static_cast<int>(list->GetRows()) : -1);
            ok = ok && list && list->GetRows() == kPerDay;
        }
        // This is the import's per-vehicle order: duplicate test on the station, fetch from the
        // field, insert into the station.
        for (int i = 0; ok && i < kVehicles; ++i) {
            std::unique_ptr<Ravo::DBResult> dup(env.bareStation->QueryClientDB(env.dupSql[i]));
            std::unique_ptr<Ravo::DBResult> rec(env.bareField->QueryClientDB(env.fetchSql[i]));
            ok = dup && rec && rec->GetRows() == 1 && env.bareStation->ExecClientDB(env.insertSql[i]);
            if (!ok)
                std::fprintf(stderr, "row %d: %d %d\n", i, dup ? 1 : 0, rec ? static_cast<int>(rec->GetRows()) : -1);
        }
        const auto middle = Clock::now();
        // The floor must leave exactly 1000 rows. The station is then emptied again so the import
        // starts from nothing.
        if (!ok || StationRows() != kVehicles || !ResetStation()) {
            state.SkipWithError("bare round trips failed");
            break;
        }
        const auto importStart = Clock::now();
        for (int d = 0; d < kDays; ++d) {
            SetDay(d);
            // The question is answered as soon as it shows.
            QTimer::singleShot(0, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::Yes)->click();
            });
            // Called directly rather than through the button, so the whole day's import finishes
            // before the loop moves on.
            env.dialog->on_pushButtonImport_clicked();
        }
        const auto end = Clock::now();
        // All four days together must add every vehicle.
        if (StationRows() != kVehicles) {
            state.SkipWithError("import incomplete");
            break;
        }
        // Only the import's time is reported; ratio is the import's total over the floor's.
        const double real = std::chrono::duration<double>(end - importStart).count();
        bareSeconds += std::chrono::duration<double>(middle - start).count();
        importSeconds += real;
        state.SetIterationTime(real);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = n > 0 ? bareSeconds * 1e3 / n : 0;
    state.counters["ratio"] = bareSeconds > 0 ? importSeconds / bareSeconds : 0;
}
// Each repetition is a single iteration, and three repetitions are aggregated.
BENCHMARK(BM_FieldImport)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

bool Setup(QTemporaryDir& work)
{
    QDir::setCurrent(work.path());  // the client's settings file goes there
    // The setting is written before any client object reads the settings file.
    QSettings(settingsFileName(), QSettings::IniFormat).setValue(QStringLiteral("SERVER/UNIT"), 7);
    env.station.reset(new korva_bench::ServerChild);
    env.field.reset(new korva_bench::ServerChild);
    // The station starts with an empty testres, while the field holds all 1000 vehicles.
    if (!MakeStationFiles(env.station->DataDir(), 0) || !MakeStationFiles(env.field->DataDir(), kVehicles) ||
        !env.station->Start() || !env.field->Start())
        return false;
    env.bareStation = korva_bench::LoggedInClient(env.station->Port());
    env.bareField = korva_bench::LoggedInClient(env.field->Port());
    if (!env.bareStation || !env.bareField || !Attach(*env.bareStation) || !Attach(*env.bareField))
        return false;
    const QString password = QString::fromStdString(korva_bench::AdminPassword());
    env.tp.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.tp->setPort(env.station->Port());
    env.teren.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.teren->setPort(env.field->Port());
    // The dialog reaches both links through these globals, so they are set before it is
    // constructed.
    setDbTP(env.tp.get());
    setDbTeren(env.teren.get());
    env.login.reset(new DialogLogin(nullptr, env.tp.get()));
    // An administrator's limit of 300 holds a day's 250.
    if (!env.login->checkAdmin(QStringLiteral("postaja")))
        return false;
    setLoginDialog(env.login.get());
    env.parent.reset(new QWidget);
    env.dialog.reset(new DialogTerenUvoz(env.parent.get()));
    // The same statements the dialog sends, for the floor.
    for (int d = 0; d < kDays; ++d) {
        SetDay(d);
        // The where clause comes from the period form after SetDay, exactly as the dialog builds
        // it.
        const QString where = env.dialog->periodForm()->where() + QStringLiteral(" and gc=7");
        env.listSql.push_back(QStringLiteral("select ID,REPNO,REGNO,TDATE from korvaR.testres %1 order by id desc limit 300")
                                  .arg(where)
                                  .toStdString());
    }
    // Going from 1000 down to 1 follows the list's "order by id desc". Entry i of each vector
    // therefore belongs to vehicle kVehicles - i.
    for (int i = kVehicles; i >= 1; --i) {
        char sql[512];
        std::snprintf(sql, sizeof sql,
                      "select repno,regno,tdate from korvaR.testres where repno='R%05d' and regno='CE %05d' and "
                      "tdate='%s %02d:%02d:00'",
                      i, i, Day(i).c_str(), i % 24, i % 60);
        env.dupSql.push_back(sql);
        env.fetchSql.push_back("select * from korvaR.testres where ID=" + std::to_string(i));
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO korvaR.testres (%s) VALUES ('CE %05d','R%05d','%s %02d:%02d:00',"
                      "'08:00:00','08:20:00','2','7','VF1BB05CF%08d','Clio 1.2','Renault','M1','2019','B','rdeca',"
                      "'Janez Novak')",
                      kColumns, i, i, Day(i).c_str(), i % 24, i % 60, i);
        env.insertSql.push_back(sql);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the widgets run without a display unless the caller chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so benchmark flags never reach it. Static storage keeps the
    // count and array alive as long as QApplication refers to them.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    new QApplication(qtArgc, qtArgv);  // lives as long as the process
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir work;
    if (!Setup(work)) {
        std::fprintf(stderr, "fieldimport_bench: set-up failed\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // The dialog goes first, while the globals it uses still point at live objects.
    env.dialog.reset();
    setLoginDialog(nullptr);
    setDbTP(nullptr);
    setDbTeren(nullptr);
    // Assigning a fresh Env releases the links, clients and both servers before main returns,
    // while QApplication still exists.
    env = Env();
    return 0;
}
