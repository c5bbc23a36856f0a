// The two servers of the field client's tests: the station server on
// 127.0.0.1:5010 and the field server on 127.0.0.2:5010, each a real
// Korva3Server with its own temporary data folder holding the three station
// files that scripts/make-fixture.py makes. Tests that use it must run inside
// a network namespace (make test does) and one at a time (port 5010).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korva_test {

class ServerProcess;
class TempDir;

class StationServer {
public:
    StationServer(const std::string& address, int fixtureRows = 0);
    ~StationServer();

    bool Start();
    // SIGTERM and wait; SIGKILL.
    void Stop();
    void Kill();
    bool IsRunning();
    const std::string& Address() const { return address_; }
    std::string DataDir() const;
    // A station file of this server: "KorvanetLOC.s3db" and so on.
    std::string File(const std::string& name) const;
    const std::string& Error() const { return error_; }

private:
    std::string address_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ServerProcess> process_;
    std::string error_;
};

// Rows of a query run with SQLite directly on a file; each cell the raw bytes
// of the text ("<NULL>" for SQL NULL).
std::vector<std::vector<std::string>> SqlRows(const std::string& file, const std::string& sql);
// The one value of a one-row, one-column query; "" for none.
std::string SqlValue(const std::string& file, const std::string& sql);
bool SqlRun(const std::string& file, const std::string& sql);

// Windows-1250 bytes of UTF-8 text, to compare raw cells.
std::string W1250(const std::string& utf8);

// Runs scripts/make-fixture.py on dir with the further arguments.
bool RunFixtureScript(const std::string& dir, const std::vector<std::string>& args);
// Runs the fixture script into dir. extraRows more testres rows.
bool MakeFixture(const std::string& dir, int extraRows = 0);
// Adds the import dialog's field vehicles (IDs 201-205) to dir's files.
bool AddImportRows(const std::string& dir);

// A field-service script: "sh SCRIPT start" starts a Korva3Server on
// address:5010 over dataDir in the background and returns once the port is
// open (as a Type=notify unit does), writing its pid to dataDir/server.pid;
// "sh SCRIPT stop" ends that server and waits for it.
bool WriteFieldServiceScript(const std::string& script, const std::string& dataDir, const std::string& address);

// True when something accepts on address:port within the time.
bool WaitListening(const std::string& address, int port, int timeoutMs);

}  // namespace korva_test
