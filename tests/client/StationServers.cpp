/*
 * Runs real Korva3Server processes for client tests and reads their SQLite files directly. A
 * StationServer fills a temporary folder with the fixture script when it is built, keeping any
 * failure as its error text. Start then launches the server on its address at port 5010 and polls
 * the port until it accepts, and Stop or the destructor ends it. The SQL helpers open the station
 * files beside the running server. WriteFieldServiceScript writes a shell script that starts and
 * stops a server in the same way from outside this process.
 */
#include "tests/client/StationServers.h"

#include <sqlite3.h>

#include <cstdio>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTextCodec>
#include <QThread>

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace korva_test {

bool RunFixtureScript(const std::string& dir, const std::vector<std::string>& args)
{
    // The command is the script under the source folder, then the data folder, then the further
    // arguments, e.g. MakeFixture(dir, 3) runs "make-fixture.py DIR --rows 3".
    QStringList all{QStringLiteral(KORVA_SOURCE_DIR "/scripts/make-fixture.py"), QString::fromStdString(dir)};
    for (const std::string& a : args)
        all << QString::fromStdString(a);
    QProcess p;
    p.start(QStringLiteral("python3"), all);
    // True only when the run ends within 120 s with a normal exit and code 0, so a timeout and a
    // crash both give false.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool MakeFixture(const std::string& dir, int extraRows)
{
    return RunFixtureScript(dir, {"--rows", std::to_string(extraRows)});
}

bool AddImportRows(const std::string& dir)
{
    return RunFixtureScript(dir, {"--import-rows"});
}

bool WaitListening(const std::string& address, int port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Each try uses a fresh socket, waits up to 250 ms to connect and pauses 20 ms after a miss.
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QString::fromStdString(address)), static_cast<quint16>(port));
        if (socket.waitForConnected(250)) {
            socket.abort();
            return true;
        }
        socket.abort();
        QThread::msleep(20);
    }
    return false;
}

StationServer::StationServer(const std::string& address, int fixtureRows)
    : address_(address), dir_(new TempDir)
{
    EnsureQtApplication();
    // A fixture failure is not thrown; it is kept in error_, so Start refuses later.
    if (!MakeFixture(dir_->Path(), fixtureRows))
        error_ = "fixture script failed";
    // The process object exists even after a fixture failure, so Stop, Kill and IsRunning always
    // have one to ask.
    process_.reset(new ServerProcess(KORVA3SERVER_BIN, dir_->Path()));
}

StationServer::~StationServer()
{
    Stop();
}

bool StationServer::Start()
{
    if (!error_.empty())
        return false;
    if (!process_->StartRaw({"--bind", address_, "--port", "5010", "--data-dir", dir_->Path()})) {
        error_ = process_->Error();
        return false;
    }
    if (!WaitListening(address_, 5010, 20000)) {
        // The server's stderr goes into the error text to show why it never listened.
        error_ = "server on " + address_ + " does not listen: " + process_->Stderr();
        return false;
    }
    return true;
}

void StationServer::Stop()
{
    // Stop acts only on a running server, so the destructor does nothing after Kill or after a
    // failed Start.
    if (process_ && process_->IsRunning())
        process_->Stop(10000);
}

void StationServer::Kill()
{
    if (process_)
        process_->Kill();
}

bool StationServer::IsRunning()
{
    return process_ && process_->IsRunning();
}

std::string StationServer::DataDir() const
{
    return dir_->Path();
}

std::string StationServer::File(const std::string& name) const
{
    return dir_->File(name);
}

std::vector<std::vector<std::string>> SqlRows(const std::string& file, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    // Read-only opening keeps queries from changing the file. SQLite may allocate a handle even
    // when opening fails, so it is closed on that path too.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    // Reads wait up to 5 s while the server holds a lock, instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    // SQL that fails to prepare gives no rows, the same as a query that matches nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                    row.push_back("<NULL>");
                } else {
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    // The cell is copied by its byte length, so Windows-1250 bytes are kept just
                    // as stored.
                    row.emplace_back(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, i));
                }
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

std::string SqlValue(const std::string& file, const std::string& sql)
{
    const auto rows = SqlRows(file, sql);
    // A failing query also yields "", just as an empty result does.
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

bool SqlRun(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    // Unlike SqlRows this opens the file for writing, and SQLite creates the file when it is
    // missing.
    bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        // sqlite3_exec runs each statement of the text in turn and stops at the first error.
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

std::string W1250(const std::string& utf8)
{
    return QTextCodec::codecForName("Windows-1250")->fromUnicode(QString::fromStdString(utf8)).toStdString();
}

}  // namespace korva_test

namespace korva_test {

bool WriteFieldServiceScript(const std::string& script, const std::string& dataDir, const std::string& address)
{
    FILE* f = fopen(script.c_str(), "w");
    if (!f)
        return false;
    // The server gets its own session through setsid and its output goes to server.out. start
    // waits through up to 400 connection tries, 0.2 s each with 0.05 s pauses, while stop polls
    // with kill -0 until the pid is gone.
    const std::string text =
        "#!/bin/sh\n"
        "dir='" + dataDir + "'\n"
        "case \"$1\" in\n"
        "start) setsid '" KORVA3SERVER_BIN "' --bind " + address + " --port 5010 --data-dir \"$dir\" "
        "</dev/null >\"$dir/server.out\" 2>&1 &\n"
        "  echo $! >\"$dir/server.pid\"\n"
        "  python3 -c 'import socket,time\n"
        "for i in range(400):\n"
        "  try: socket.create_connection((\"" + address + "\",5010),0.2).close(); break\n"
        "  except OSError: time.sleep(0.05)' ;;\n"
        "stop) pid=$(cat \"$dir/server.pid\"); kill \"$pid\"\n"
        "  while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done ;;\n"
        "esac\n";
    // Both the write and fclose must succeed, since errors in buffered output can show only when
    // the file is closed.
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

}  // namespace korva_test
