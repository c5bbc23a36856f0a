// The client's side of one Korva3Server's administrator interface: connects
// and logs in on demand, attaches the three station files, runs statements
// and queries and turns query answers into row hashes.
//
// A row hash list is a QAny List with one Hash per row, keyed by the
// upper-cased column names, every cell a String (SQL NULL as ""); a result
// without rows is Null.
#pragma once

#include <memory>

#include <QString>

#include "center/qany.h"

namespace Ravo {
class RavosAdminClient;
}
class AnswerTimer;

class ServerSession {
public:
    static const int kPort = 5010;

    ServerSession();
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    void setHost(const QString& host) { host_ = host; }
    void setPassword(const QString& password) { password_ = password; }
    void setPort(int port) { port_ = port; }
    // Longest wait for one answer; 0 or less: no limit.
    void setAnswerTimeout(int ms) { answerTimeoutMs_ = ms; }
    bool isAttached() const { return attached_; }
    QString lastSql() const { return lastSql_; }
    bool isOpen() const;
    // True when the answer time-out cancelled a call of this session.
    bool timedOut() const;

    // Closes a connection that the server closed while the session was
    // idle, so that the next call connects anew (connect, protocol check,
    // login, attaches). Sends nothing.
    void dropClosedConnection();
    // Connect, protocol check and login when not connected. False when it
    // failed; a connection made stays open.
    bool open();
    // As open, plus the three attach statements, once per connection.
    // The next four let the administrator client's exceptions through.
    bool attachDatabases();
    bool exec(const QString& sql);
    // A Hash: "OLD" the whole result object, "NEW" the row hash list.
    QAny query(const QString& sql);
    // The row hash list alone, built straight from the answer; failed tells
    // an error answer or a broken result from one without rows.
    QAny queryRows(const QString& sql, bool* failed);
    bool insert(const QString& table, const QAny& row);
    bool update(const QString& table, const QString& keyColumn, const QAny& row);

    QString buildInsertSql(const QString& table, const QAny& row);
    QString buildUpdateSql(const QString& table, const QString& keyColumn, const QAny& row);

    // The row hash list of a query-result object already in QAny form; Null
    // for no rows, an error answer or a result of the wrong shape.
    static QAny rowsFromResult(const QAny& result);

private:
    std::unique_ptr<Ravo::RavosAdminClient> client_;
    std::unique_ptr<AnswerTimer> timer_;
    QString host_;
    QString password_;
    int port_ = kPort;
    int answerTimeoutMs_ = 30000;
    bool attached_ = false;
    QString lastSql_;
};

// "INSERT INTO table (k1,k2) VALUES ('v1','v2')" in the hash's key order,
// quotes doubled in values; "" when row is not a Hash or has no member.
QString buildInsertSql(const QString& table, const QAny& row);
