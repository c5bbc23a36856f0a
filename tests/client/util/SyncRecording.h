// The field link of the table sync tests through a relay that records every
// request, and the statements read back from the record.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/databaseser.h"
#include "tests/client/StationServers.h"
#include "tests/support/ObjectFramer.h"

namespace korva_test {

// Forwards connections from 127.0.0.3:5010 to 127.0.0.2:5010 and keeps the
// SQL of every request the client sends, in order; other requests as their
// method name in angle brackets ("<AdminLogin>"), without their parameters.
class RecordingRelay {
public:
    RecordingRelay() : thread_([this] { Run(); }) {}
    ~RecordingRelay()
    {
        stop_ = true;
        thread_.join();
    }
    bool Listening() const { return listening_; }
    // Connections being forwarded; one whose server went is closed at once.
    int OpenConnections() const { return open_; }
    // Called in the relay's thread with each recorded entry before it is
    // forwarded; true cuts that connection there instead (both ends closed,
    // the server stays up). Set before the client connects.
    void CutWhen(std::function<bool(const std::string&)> cut) { cut_ = std::move(cut); }
    std::vector<std::string> Sql()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sql_;
    }

private:
    struct Pair {
        int client;
        int server;
        ObjectFramer framer;
    };

    static sockaddr_in Address(const char* ip)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5010);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

    // False when the connection is to be cut before this piece goes on.
    bool Record(Pair& p, const char* data, ssize_t n)
    {
        for (ssize_t i = 0; i < n; ++i) {
            if (!p.framer.Feed(data[i]))
                continue;
            // Text goes out as Windows-1250 bytes; the parser wants UTF-8.
            const QByteArray utf8 =
                QTextCodec::codecForName("Windows-1250")->toUnicode(QByteArray::fromStdString(p.framer.Take())).toUtf8();
            const QJsonObject o = QJsonDocument::fromJson(utf8).object();
            const QString method = o.value(QStringLiteral("method")).toString();
            const bool sql = method == QLatin1String("ExecClientDB") || method == QLatin1String("QueryClientDB");
            const std::string entry = sql ? o.value(QStringLiteral("params")).toArray().at(0).toString().toStdString()
                                          : "<" + method.toStdString() + ">";
            if (cut_ && cut_(entry))
                return false;
            std::lock_guard<std::mutex> lock(mutex_);
            sql_.push_back(entry);
        }
        return true;
    }

    void Run()
    {
        // Close-on-exec, as the client's own: a server started later must not
        // hold a relayed connection open after the relay closed it.
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in own = Address("127.0.0.3");
        if (bind(listener, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 || listen(listener, 8) != 0) {
            close(listener);
            return;
        }
        listening_ = true;
        std::vector<Pair> pairs;
        char buffer[65536];
        while (!stop_) {
            open_ = static_cast<int>(pairs.size());
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in field = Address("127.0.0.2");
                if (connect(server, reinterpret_cast<sockaddr*>(&field), sizeof field) == 0) {
                    pairs.push_back({client, server, ObjectFramer()});
                } else {
                    close(client);
                    close(server);
                }
                continue;
            }
            for (size_t k = 0; k < pairs.size(); ++k) {
                Pair& p = pairs[k];
                bool closed = false;
                for (int side = 0; side < 2 && !closed; ++side) {
                    const pollfd& f = fds[1 + 2 * k + side];
                    if (!(f.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = read(f.fd, buffer, sizeof buffer);
                    if (n <= 0) {
                        closed = true;
                        break;
                    }
                    if (side == 0 && !Record(p, buffer, n)) {
                        closed = true;
                        break;
                    }
                    const int to = side == 0 ? p.server : p.client;
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t w = write(to, buffer + done, n - done);
                        if (w <= 0) {
                            closed = true;
                            break;
                        }
                        done += w;
                    }
                }
                if (closed) {
                    close(p.client);
                    close(p.server);
                    pairs.erase(pairs.begin() + k);
                    break;  // the poll set no longer matches
                }
            }
        }
        for (Pair& p : pairs) {
            close(p.client);
            close(p.server);
        }
        close(listener);
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> listening_{false};
    std::atomic<int> open_{0};
    std::function<bool(const std::string&)> cut_;
    std::mutex mutex_;
    std::vector<std::string> sql_;
    std::thread thread_;
};

// The statements of one request's SQL text, split at the semicolons outside
// quotes (the sync sends its rows many to a text).
inline std::vector<std::string> Statements(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            out.push_back(current);
            current.clear();
            continue;
        }
        if (!(current.empty() && c == '\n'))
            current += c;
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

// Every statement the field link sent, in order.
inline std::vector<std::string> AllStatements(const std::vector<std::string>& sql)
{
    std::vector<std::string> out;
    for (const std::string& entry : sql)
        for (const std::string& s : Statements(entry))
            out.push_back(s);
    return out;
}

// Per transaction on the field link, the number of statements starting
// with prefix that stayed (a "ROLLBACK TO" takes back those since its
// savepoint, a failed request leaves none); false in *balanced when a begin came inside an open
// transaction or the last one stayed open.
inline std::vector<int> Transactions(const std::vector<std::string>& sql, const std::string& prefix, bool* balanced)
{
    std::vector<int> counts;
    std::vector<int> savepoints;  // the count at each open savepoint
    bool open = false;
    *balanced = true;
    int n = 0;
    // A failed request is sent again at once, and a last failed try is
    // followed by the link's log row of it: neither left anything.
    std::vector<std::string> ran;
    for (size_t k = 0; k < sql.size(); ++k) {
        const std::string next = k + 1 < sql.size() ? sql[k + 1] : std::string();
        const bool failed = next == sql[k] || (next.compare(0, 24, "INSERT INTO korvaL.logs(") == 0 &&
                                               next.find(".Napaka : ") != std::string::npos);
        if (!failed)
            ran.push_back(sql[k]);
    }
    for (const std::string& s : AllStatements(ran)) {
        if (s == "begin") {
            if (open)
                *balanced = false;
            open = true;
            n = 0;
        } else if (s == "commit") {
            if (n > 0)
                counts.push_back(n);
            open = false;
            savepoints.clear();
        } else if (s.compare(0, 10, "SAVEPOINT ") == 0) {
            savepoints.push_back(n);
        } else if (s.compare(0, 12, "ROLLBACK TO ") == 0) {
            if (!savepoints.empty())
                n = savepoints.back();
        } else if (s.compare(0, 8, "RELEASE ") == 0) {
            if (!savepoints.empty())
                savepoints.pop_back();
        } else if (s.compare(0, prefix.size(), prefix) == 0) {
            ++n;
        }
    }
    if (open)
        *balanced = false;
    return counts;
}

// A name in SQL's double quotes.
inline std::string Quoted(const std::string& name)
{
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

inline bool HasTable(const std::string& file, const std::string& table)
{
    return SqlValue(file, "select count(*) from sqlite_master where type='table' and name='" + table + "'") == "1";
}

// The rows of a table in rowid order; a NULL travels as the empty text.
// Of korvaL.config the MRVLSRV row, which the sync writes afterwards, is left out.
inline std::vector<std::vector<std::string>> Rows(const std::string& file, const std::string& table)
{
    auto rows = SqlRows(file, table == "config" ? "select * from config where KEY<>'MRVLSRV' order by KEY"
                                                : "select * from " + Quoted(table) + " order by rowid");
    for (auto& row : rows)
        for (auto& cell : row)
            if (cell == "<NULL>")
                cell.clear();
    return rows;
}

// The two servers of the sync tests: the station with the sync fixture on
// 127.0.0.1, the field on 127.0.0.2, the recording relay in front of the
// field, and a link to each (the field's through the relay).
class SyncServers {
protected:
    // fixtureArgs go to the fixture script; beforeStart runs once the
    // station's files are written, before either server starts.
    void StartSyncServers(const std::vector<std::string>& fixtureArgs, const std::function<void()>& beforeStart)
    {
        station.reset(new StationServer("127.0.0.1"));
        field.reset(new StationServer("127.0.0.2"));
        ASSERT_TRUE(RunFixtureScript(station->DataDir(), fixtureArgs));
        if (beforeStart)
            beforeStart();
        ASSERT_TRUE(station->Start()) << station->Error();
        ASSERT_TRUE(field->Start()) << field->Error();
        relay.reset(new RecordingRelay);
        ASSERT_TRUE(WaitListening("127.0.0.3", 5010, 5000));
        tp.reset(new DataBaseSer(nullptr, "127.0.0.1", adminPassword()));
        teren.reset(new DataBaseSer(nullptr, "127.0.0.3", adminPassword()));
    }
    std::string Loc(StationServer& s) { return s.File("KorvanetLOC.s3db"); }
    std::string Glob(StationServer& s) { return s.File("Korvanet.s3db"); }

    std::unique_ptr<StationServer> station;
    std::unique_ptr<StationServer> field;
    std::unique_ptr<RecordingRelay> relay;
    std::unique_ptr<DataBaseSer> tp;
    std::unique_ptr<DataBaseSer> teren;
};

}  // namespace korva_test
