/*
 * Runs the server binary as a child process on a loopback port with a temporary data folder of its
 * own. It also fills that folder's client.db with a synthetic vehicle table and sets up Qt and
 * Google Benchmark for the benchmark programs. ServerChild owns the folder from construction, so
 * CreateClientDB can write before Start hands the folder over as --data-dir. Stop asks the process
 * to end and kills it if it lingers. EnsureQtApplication must come before any QProcess is made.
 * LoggedInClient connects to a started server's port and logs in with AdminPassword.
 */
#include "bench/BenchServer.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/Net.h"
#include "server/client/RavosAdminClient.h"
#include "server/net/Socket.h"

namespace korva_bench {

namespace {

// A loopback port that was free a moment ago.
int FreePort()
{
    // Binding port 0 lets the system pick an unused port. The probe closes on return, so Start
    // retries when the server cannot take it.
    Ravo::Socket probe;
    if (!probe.OpenServer(0, 1, "127.0.0.1"))
        return 0;
    return probe.LocalPort();
}

bool Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    // On failure sqlite3_exec allocates an error text into message; it is printed beside the
    // statement and then freed.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "bench: %s: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
    return false;
}

}  // namespace

std::string RowsQuery(int rows)
{
    // For example, RowsQuery(1000) gives "... LIMIT 1000"; ordering by id returns the same rows on
    // every run.
    return "SELECT * FROM vehicles ORDER BY id LIMIT " + std::to_string(rows);
}

void EnsureQtApplication(int argc, char** argv)
{
    // QCoreApplication keeps a reference to its argc, so the count must outlive this call; only
    // the first call's value is kept.
    static int keptArgc = argc;
    if (!QCoreApplication::instance())
        new QCoreApplication(keptArgc, argv);  // lives as long as the process
}

bool StartBenchmarks(int& argc, char** argv)
{
    // Qt is created before Initialize strips Google Benchmark's flags from argc and argv.
    EnsureQtApplication(argc, argv);
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

int RunBenchmarks()
{
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

std::string AdminPassword()
{
    const char* set = std::getenv("KORVA_ADMIN_PASSWORD");
    // An empty variable counts as unset.
    return set && *set ? set : "plumb";
}

ServerChild::ServerChild() : dir(new QTemporaryDir) {}

ServerChild::~ServerChild()
{
    Stop();
}

std::string ServerChild::DataDir() const
{
    return dir->path().toStdString();
}

int64_t ServerChild::Pid() const
{
    return process ? process->processId() : 0;
}

bool ServerChild::CreateClientDB()
{
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so it is closed here as well.
    if (sqlite3_open(ClientDBPath().c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        error = "cannot create client.db";
        return false;
    }
    // Cells of the lengths a vehicle list has: plate, VIN, make, model, date,
    // station, inspector, result and a note.
    bool ok = Exec(db, "CREATE TABLE vehicles(id INTEGER PRIMARY KEY, regno TEXT, vin TEXT, make TEXT, "
                       "model TEXT, tdate TEXT, station TEXT, inspector TEXT, result TEXT, note TEXT)") &&
              Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO vehicles VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    // Static storage lets these strings be bound with SQLITE_STATIC. Row r takes entry r % 5 from
    // both arrays, so make and model always pair up.
    static const char* const makes[] = {"Renault", "Volkswagen", "Škoda", "Peugeot", "Fiat"};
    static const char* const models[] = {"Clio 1.2", "Golf VII 1.6 TDI", "Octavia \"RS\"", "308 SW", "Punto"};
    char text[64];
    for (int r = 1; ok && r <= kTableRows; ++r) {
        sqlite3_bind_int(insert, 1, r);
        // For r = 1234 this gives "LJ 34-234A".
        std::snprintf(text, sizeof text, "LJ %02d-%03dA", r % 100, r % 1000);
        // The text buffer is reused for several columns, so SQLITE_TRANSIENT makes SQLite copy it.
        sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
        std::snprintf(text, sizeof text, "VF1BB05CF%08d", r);
        sqlite3_bind_text(insert, 3, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, makes[r % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, models[r % 5], -1, SQLITE_STATIC);
        // For r = 1234: month 1+10, day 1+2, hour 10, minute 34, giving "2024-11-03 10:34:00".
        std::snprintf(text, sizeof text, "2024-%02d-%02d %02d:%02d:00", 1 + r % 12, 1 + r % 28, r % 24, r % 60);
        sqlite3_bind_text(insert, 6, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, r % 3 ? "Ljubljana" : "Kranj", -1, SQLITE_STATIC);
        std::snprintf(text, sizeof text, "%d", 100 + r % 37);
        sqlite3_bind_text(insert, 8, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 9, r % 7 ? "OK" : "POGOJNO", -1, SQLITE_STATIC);
        // Rows whose id divides by 4 get a NULL note.
        if (r % 4)
            sqlite3_bind_text(insert, 10, "brez pripomb", -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(insert, 10);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // Resetting lets the one prepared statement serve every row; all ten bindings are replaced
        // on the next pass.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // COMMIT runs only when every insert stepped to SQLITE_DONE; otherwise the transaction is left
    // uncommitted when the handle closes.
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close(db);
    if (!ok)
        error = "cannot fill client.db";
    return ok;
}

bool ServerChild::Start(int timeoutMs, const std::vector<std::string>& extraArgs)
{
    // Stopping first means a repeated Start never leaves an earlier server running.
    Stop();
    // A new attempt is made only when the server exits before it accepts; a timeout or a failed
    // launch returns at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = FreePort();
        if (port == 0) {
            error = "no free loopback port";
            return false;
        }
        process.reset(new QProcess);
        process->setProgram(QStringLiteral(KORVA3SERVER_BIN));
        QStringList args = {"--bind", "127.0.0.1", "--port", QString::number(port), "--data-dir", dir->path()};
        for (const std::string& a : extraArgs)
            args << QString::fromStdString(a);
        process->setArguments(args);
        // Its debug traces would only cost time on a terminal.
        process->setStandardOutputFile(QProcess::nullDevice());
        // The server's error output stays in its data folder so a failed run can be inspected.
        process->setStandardErrorFile(dir->filePath("stderr.txt"));
        process->start();
        if (!process->waitForStarted(10000)) {
            error = "cannot start " KORVA3SERVER_BIN;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            Ravo::Socket probe;
            // A successful connect counts as readiness. The server does see this probe connection.
            if (probe.Connect("127.0.0.1", static_cast<uint16_t>(port)))
                return true;
            // The 20 ms wait both spaces the probes and notices an early exit.
            ended = process->waitForFinished(20);
        }
        if (!ended) {
            error = "server does not accept";
            Stop();
            return false;
        }
        // Ended at once: the port was taken meanwhile; try another.
    }
    error = "server ends at once";
    return false;
}

void ServerChild::Stop()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // terminate gives the server 20 s to end; kill follows only if it has not.
        process->terminate();
        if (!process->waitForFinished(20000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

std::unique_ptr<Ravo::RavosAdminClient> LoggedInClient(int port)
{
    std::unique_ptr<Ravo::RavosAdminClient> client(new Ravo::RavosAdminClient);
    try {
        // Open signals failure by throwing; a refused login returns false.
        client->Open("127.0.0.1", port);
        if (!client->AdminLogin(AdminPassword()))
            return nullptr;
    } catch (const Ravo::RavosAdminClientException&) {
        return nullptr;
    }
    return client;
}

}  // namespace korva_bench
