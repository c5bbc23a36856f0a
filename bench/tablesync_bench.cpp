// The table sync of one 10,000-row x 10-column table from a station server to
// a field server, beside the floor of the same statements sent as bare
// ExecClientDB calls (and the one station read as a bare QueryClientDB) by
// the typed client, in the same run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench/BenchServer.h"
#include "client/databaseser.h"
#include "client/globals.h"
#include "client/serversession.h"
#include "client/util/dialogbackup.h"
#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"

namespace {

struct Env {
    std::unique_ptr<Ravo::RavosAdminClient> station;
    std::unique_ptr<Ravo::RavosAdminClient> field;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
    std::vector<std::string> statements;  // what the sync sends the field
    std::string create;
};
Env env;

const char kAttach[] = "attach database 'KorvanetLOC.s3db' as 'korvaL'";

double BareRun()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    try {
        std::unique_ptr<Ravo::DBResult> rows(env.station->QueryClientDB("select * from korvaL.vehicles"));
        for (const std::string& sql : env.statements)
            env.field->ExecClientDB(sql);
    } catch (const Ravo::RavosAdminClientException&) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TableSync(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    double bareSeconds = 0, syncSeconds = 0;
    for (auto _ : state) {
        const double bare = BareRun();
        DialogBackup dialog(nullptr);
        const auto start = Clock::now();
        dialog.terenDbBck();
        const double real = std::chrono::duration<double>(Clock::now() - start).count();
        if (bare < 0 || dialog.lastRunFailed()) {
            state.SkipWithError("sync failed");
            break;
        }
        bareSeconds += bare;
        syncSeconds += real;
        state.SetIterationTime(real);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = n > 0 ? bareSeconds * 1e6 / n : 0;
    state.counters["ratio"] = bareSeconds > 0 ? syncSeconds / bareSeconds : 0;
    state.counters["rows_per_s"] = syncSeconds > 0 ? korva_bench::kTableRows * n / syncSeconds : 0;
}
BENCHMARK(BM_TableSync)->UseManualTime()->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    new QApplication(qtArgc, qtArgv);  // lives as long as the process
    // The dialog writes the client's settings file into the working folder.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    korva_bench::ServerChild station;
    korva_bench::ServerChild field;
    // The bench table becomes the station's local database.
    if (!station.CreateClientDB() ||
        !QFile::copy(QString::fromStdString(station.ClientDBPath()),
                     QString::fromStdString(station.DataDir() + "/KorvanetLOC.s3db")) ||
        !station.Start() || !field.Start()) {
        std::fprintf(stderr, "tablesync_bench: %s %s\n", station.Error().c_str(), field.Error().c_str());
        return 1;
    }
    env.station = korva_bench::LoggedInClient(station.Port());
    env.field = korva_bench::LoggedInClient(field.Port());
    const QString password = QString::fromStdString(korva_bench::AdminPassword());
    env.tp.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.tp->setPort(station.Port());
    env.teren.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.teren->setPort(field.Port());
    setDbTP(env.tp.get());
    setDbTeren(env.teren.get());
    if (!env.station || !env.field || !env.station->ExecClientDB(kAttach) || !env.field->ExecClientDB(kAttach)) {
        std::fprintf(stderr, "tablesync_bench: cannot log in\n");
        return 1;
    }
    // The field statements of one sync: schema, emptying, and the rows in
    // transactions of 51.
    const QAny schema = env.tp->query(QStringLiteral("select sql from korvaL.sqlite_master where name='vehicles'"));
    const QAny rows = env.tp->query(QStringLiteral("select * from korvaL.vehicles"));
    env.statements = {"DROP TABLE korvaL.vehicles",
                      schema.value(0).value(QStringLiteral("SQL")).toString()
                          .replace(QLatin1String("CREATE TABLE "), QLatin1String("CREATE TABLE korvaL."))
                          .toStdString(),
                      "delete from korvaL.vehicles", "begin"};
    for (int i = 0; i < rows.count(); ++i) {
        env.statements.push_back(buildInsertSql(QStringLiteral("korvaL.vehicles"), rows.value(i)).toStdString());
        if ((i + 1) % 51 == 0) {
            env.statements.push_back("commit");
            env.statements.push_back("begin");
        }
    }
    env.statements.push_back("commit");
    benchmark::RunSpecifiedBenchmarks();
    setDbTP(nullptr);
    setDbTeren(nullptr);
    env = Env();
    return 0;
}
