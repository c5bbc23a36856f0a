// The table sync of one 10,000-row x 10-column table from a station server to
// a field server, beside the floor of the same rows sent by the typed client
// itself, 51 INSERTs to one bare ExecClientDB text with the same commits (and
// the one station read as a bare QueryClientDB), and beside the same sync
// sending every row alone, all in the same run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "bench/BenchServer.h"
#include "client/databaseser.h"
#include "client/globals.h"
#include "client/serversession.h"
#include "client/util/dialogbackup.h"
#include "client/util/tablesync.h"
#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"

namespace {

struct Env {
    std::unique_ptr<Ravo::RavosAdminClient> station;
    std::unique_ptr<Ravo::RavosAdminClient> field;
    std::unique_ptr<Ravo::RavosAdminClient> fieldShm;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
    std::unique_ptr<DataBaseSer> terenShm;  // a field server whose files are in memory
    std::vector<std::string> statements;  // the floor's requests to the field
};
Env env;

const char kAttach[] = "attach database 'KorvanetLOC.s3db' as 'korvaL'";

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor; *commitSeconds: the time its commits took.
double BareRun(Ravo::RavosAdminClient& field, double* commitSeconds)
{
    const auto start = Clock::now();
    *commitSeconds = 0;
    try {
        std::unique_ptr<Ravo::DBResult> rows(env.station->QueryClientDB("select * from korvaL.vehicles"));
        for (const std::string& sql : env.statements) {
            const auto sent = Clock::now();
            field.ExecClientDB(sql);
            if (sql == "commit")
                *commitSeconds += Since(sent);
        }
    } catch (const Ravo::RavosAdminClientException&) {
        return -1;
    }
    return Since(start);
}

// The sync of the two databases without a window; rows to one text.
double SyncRun(int batchRows, DataBaseSer* field)
{
    TableSync sync(env.tp.get(), field);
    sync.setBatchRows(batchRows);
    const auto start = Clock::now();
    const bool whole = sync.syncTables().whole();
    const double seconds = Since(start);
    return whole ? seconds : -1;
}

double DialogRun()
{
    DialogBackup dialog(nullptr);
    const auto start = Clock::now();
    dialog.terenDbBck();
    const double seconds = Since(start);
    return dialog.lastRunFailed() ? -1 : seconds;
}

void BM_TableSync(benchmark::State& state)
{
    double bareSeconds = 0, syncSeconds = 0, perRowSeconds = 0, dialogSeconds = 0, commitSeconds = 0;
    double shmSeconds = 0, shmPerRowSeconds = 0, shmBareSeconds = 0, readSeconds = 0, buildSeconds = 0;
    for (auto _ : state) {
        double commits = 0;
        const double bare = BareRun(*env.field, &commits);
        const double real = SyncRun(TableSync::kBatchRows, env.teren.get());
        const double perRow = SyncRun(1, env.teren.get());
        const double dialog = DialogRun();
        // The same two where a commit costs no disk flush.
        const double shm = SyncRun(TableSync::kBatchRows, env.terenShm.get());
        const double shmPerRow = SyncRun(1, env.terenShm.get());
        double shmCommits = 0;
        const double shmBare = BareRun(*env.fieldShm, &shmCommits);
        shmBareSeconds += shmBare;
        // Parts of the sync that sending rows together does not shorten: the
        // station's rows read into row hashes, and their INSERT texts made.
        auto start = Clock::now();
        const QAny rows = env.tp->query(QStringLiteral("select * from korvaL.vehicles"));
        readSeconds += Since(start);
        start = Clock::now();
        int chars = 0;
        for (int i = 0; i < rows.count(); ++i)
            chars += buildInsertSql(QStringLiteral("korvaL.vehicles"), rows.value(i)).size();
        buildSeconds += Since(start);
        benchmark::DoNotOptimize(chars);
        if (bare < 0 || real < 0 || perRow < 0 || dialog < 0 || shm < 0 || shmPerRow < 0) {
            state.SkipWithError("sync failed");
            break;
        }
        bareSeconds += bare;
        syncSeconds += real;
        perRowSeconds += perRow;
        dialogSeconds += dialog;
        commitSeconds += commits;
        shmSeconds += shm;
        shmPerRowSeconds += shmPerRow;
        state.SetIterationTime(real);
    }
    const double n = static_cast<double>(state.iterations());
    const double rows = korva_bench::kTableRows * n;
    state.counters["bare_us"] = n > 0 ? bareSeconds * 1e6 / n : 0;
    state.counters["ratio"] = bareSeconds > 0 ? syncSeconds / bareSeconds : 0;
    state.counters["rows_per_s"] = syncSeconds > 0 ? rows / syncSeconds : 0;
    state.counters["per_row_rows_per_s"] = perRowSeconds > 0 ? rows / perRowSeconds : 0;
    state.counters["speedup"] = syncSeconds > 0 ? perRowSeconds / syncSeconds : 0;
    state.counters["dialog_us"] = n > 0 ? dialogSeconds * 1e6 / n : 0;
    state.counters["bare_commit_us"] = n > 0 ? commitSeconds * 1e6 / n : 0;
    state.counters["shm_bare_us"] = n > 0 ? shmBareSeconds * 1e6 / n : 0;
    state.counters["read_us"] = n > 0 ? readSeconds * 1e6 / n : 0;
    state.counters["build_us"] = n > 0 ? buildSeconds * 1e6 / n : 0;
    state.counters["shm_rows_per_s"] = shmSeconds > 0 ? rows / shmSeconds : 0;
    state.counters["shm_per_row_rows_per_s"] = shmPerRowSeconds > 0 ? rows / shmPerRowSeconds : 0;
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
    // A field server with its folder in memory (tmpfs), where a commit
    // flushes nothing to a disk.
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/dev/shm");
    korva_bench::ServerChild fieldShm;
    if (tmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmp);
    // The bench table becomes the station's local database.
    if (!station.CreateClientDB() ||
        !QFile::copy(QString::fromStdString(station.ClientDBPath()),
                     QString::fromStdString(station.DataDir() + "/KorvanetLOC.s3db")) ||
        !station.Start() || !field.Start() || !fieldShm.Start()) {
        std::fprintf(stderr, "tablesync_bench: %s %s %s\n", station.Error().c_str(), field.Error().c_str(),
                     fieldShm.Error().c_str());
        return 1;
    }
    env.station = korva_bench::LoggedInClient(station.Port());
    env.field = korva_bench::LoggedInClient(field.Port());
    env.fieldShm = korva_bench::LoggedInClient(fieldShm.Port());
    const QString password = QString::fromStdString(korva_bench::AdminPassword());
    env.tp.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.tp->setPort(station.Port());
    env.teren.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.teren->setPort(field.Port());
    env.terenShm.reset(new DataBaseSer(nullptr, QStringLiteral("127.0.0.1"), password));
    env.terenShm->setPort(fieldShm.Port());
    setDbTP(env.tp.get());
    setDbTeren(env.teren.get());
    if (!env.station || !env.field || !env.fieldShm || !env.station->ExecClientDB(kAttach) ||
        !env.field->ExecClientDB(kAttach) || !env.fieldShm->ExecClientDB(kAttach)) {
        std::fprintf(stderr, "tablesync_bench: cannot log in\n");
        return 1;
    }
    // The floor's requests to the field: schema, emptying, and the rows in
    // transactions of 51, each transaction's rows in one text.
    const QAny schema = env.tp->query(QStringLiteral("select sql from korvaL.sqlite_master where name='vehicles'"));
    const QAny rows = env.tp->query(QStringLiteral("select * from korvaL.vehicles"));
    env.statements = {"DROP TABLE korvaL.vehicles",
                      schema.value(0).value(QStringLiteral("SQL")).toString()
                          .replace(QLatin1String("CREATE TABLE "), QLatin1String("CREATE TABLE korvaL."))
                          .toStdString(),
                      "delete from korvaL.vehicles", "begin"};
    QStringList batch;
    for (int i = 0; i < rows.count(); ++i) {
        batch << buildInsertSql(QStringLiteral("korvaL.vehicles"), rows.value(i));
        if (batch.size() == TableSync::kBatchRows || i + 1 == rows.count()) {
            env.statements.push_back(batch.join(QStringLiteral(";\n")).toStdString());
            batch.clear();
        }
        if ((i + 1) % TableSync::kBatchRows == 0) {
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
