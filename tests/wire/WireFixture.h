// Shared by the wire tests: a real Korva3Server on 127.0.0.1 in a fresh folder,
// raw-byte clients, and a reader for the rows of its log.db.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.h"

namespace wire {

const char kAdminPassword[] = "plumb";
const char kServicePassword[] = "TQ4WXM";

// One request as the field client writes it; params is JSON text (an array).
inline std::string Request(const std::string& method, const std::string& params, int id) {
    return "{ \"method\": \"" + method + "\", \"params\": " + params + ", \"id\": " + std::to_string(id) + " }";
}

// The server's answers, byte for byte.
inline std::string Result(const std::string& result, int id) {
    return "{ \"result\": " + result + ", \"error\": null, \"id\": " + std::to_string(id) + " }";
}
inline std::string Error(const std::string& error, int id) {
    return "{ \"result\": null, \"error\": \"" + error + "\", \"id\": " + std::to_string(id) + " }";
}

// A JSON string literal of plain text (quotes and backslashes escaped).
inline std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

struct LogRow {
    long long idx;
    long long seq;
    int level;
    int group;
    std::string message;
};

// The log.db rows in the order they were written.
inline std::vector<LogRow> ReadLog(const std::string& path) {
    std::vector<LogRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server's logger may be committing: wait for it rather than read nothing.
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT idx, seq, log_level, log_group, message FROM logs ORDER BY seq", -1,
                               &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 4);
                rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                                sqlite3_column_int(stmt, 2), sqlite3_column_int(stmt, 3),
                                text ? reinterpret_cast<const char*>(text) : ""});
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Whether another process holds a lock on these bytes of the SQLite file
// (asked with F_GETLK, which takes no lock itself): a write lock when
// writeOnly, else any.
inline bool SqliteBytesLocked(const std::string& path, off_t start, off_t length, bool writeOnly) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    const bool held = fcntl(fd, F_GETLK, &probe) == 0 && (writeOnly ? probe.l_type == F_WRLCK : probe.l_type != F_UNLCK);
    ::close(fd);
    return held;
}

// Whether another process runs a statement on the SQLite file: it holds a
// shared lock on it.
inline bool SqliteFileInUse(const std::string& path) {
    return SqliteBytesLocked(path, 0x40000000 + 2, 510, false);  // SQLite's shared byte range
}

// Whether a connection holds SQLite's PENDING lock on the file: a write lock
// on its pending byte.
inline bool SqlitePendingHeld(const std::string& path) {
    return SqliteBytesLocked(path, 0x40000000, 1, true);
}

// Waits for a state, checking it every few milliseconds; the time-out only
// guards against a hang.
inline bool WaitFor(const std::function<bool()>& state, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!state()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(5000);
    }
    return true;
}

// Descriptors of the process whose target starts with the prefix.
inline long long Descriptors(long long pid, const std::string& prefix) {
    long long n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        n += std::filesystem::read_symlink(it->path(), ignored).string().rfind(prefix, 0) == 0;
    }
    return n;
}

// No client connection left: the listener is the one socket, and no
// connection's wake-up descriptor is still held.
inline bool NoConnection(long long pid) {
    return Descriptors(pid, "socket:") == 1 && Descriptors(pid, "anon_inode:[eventfd]") == 0;
}

// How many log.db rows carry exactly this message.
inline size_t CountLogRows(const std::string& path, const std::string& message) {
    size_t n = 0;
    for (const LogRow& r : ReadLog(path))
        n += r.message == message;
    return n;
}

// A server per test, started by the test with the settings it needs.
class ServerWire : public ::testing::Test {
protected:
    // launcher: the command the server runs under (prlimit and its limits).
    void Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& launcher = {}) {
        server.reset(new korva_test::ServerProcess(KORVA3SERVER_BIN));
        server->SetLauncher(launcher);
        ASSERT_TRUE(server->Start(args)) << server->Error();
        // The start's own test connection has gone: tests that count
        // connections or their log rows begin from none.
        ASSERT_TRUE(WaitFor([&] { return NoConnection(server->Pid()); }));
    }
    void TearDown() override {
        if (server && server->IsRunning()) {
            EXPECT_EQ(server->Stop(), 0) << server->Stderr();
        }
    }

    std::unique_ptr<korva_test::RawClient> Connect() {
        std::unique_ptr<korva_test::RawClient> client(new korva_test::RawClient);
        EXPECT_TRUE(client->Connect(server->Port()));
        return client;
    }

    // A connection that has logged in with the given method and password.
    std::unique_ptr<korva_test::RawClient> LoggedIn(const std::string& method, const std::string& password) {
        std::unique_ptr<korva_test::RawClient> client = Connect();
        EXPECT_EQ(client->Call(Request(method, "[ " + Quote(password) + " ]", 1)), Result("true", 1));
        return client;
    }
    std::unique_ptr<korva_test::RawClient> Admin() { return LoggedIn("AdminLogin", kAdminPassword); }

    // How many log.db rows carry exactly this message.
    size_t LogRows(const std::string& message) { return CountLogRows(server->DataFile("log.db"), message); }

    std::unique_ptr<korva_test::ServerProcess> server;
};

// A server per test with the default settings, started before the test body runs.
class WireTest : public ServerWire {
protected:
    void SetUp() override { Start(); }
};

}  // namespace wire
