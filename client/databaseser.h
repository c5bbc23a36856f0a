// The client's link to the databases of one Korva3Server: connects on first
// use and again after a failure, tries a statement up to four times, logs
// repeated and failed statements into korvaL.logs of the same server, and
// turns every failure into false or a Null value. What went wrong is told to
// the process-wide problem handler, which the program installs at start (the
// client shows its box there). GUI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "center/qany.h"

class ServerSession;

class DataBaseSer : public QObject {
    Q_OBJECT
public:
    struct Problem {
        enum Kind {
            Unreachable,      // no connection could be made (or no login)
            ConnectionLost,   // the connection broke inside a call
            StatementFailed,  // a statement refused at every attempt
        };
        Kind kind;
        QString host;
        // Unreachable: the text the user is shown; StatementFailed: the
        // link's log line; ConnectionLost: why, as the client tells it.
        QString text;
    };
    using ProblemHandler = std::function<void(const Problem&)>;
    // Process-wide; none (the default) drops the reports. The handler may
    // run the event loop; the link may be gone when it returns.
    static void setProblemHandler(ProblemHandler handler);

    // The answer time-out is read from the settings; nothing connects yet.
    DataBaseSer(QObject* parent, const QString& host, const QString& password);
    ~DataBaseSer() override;

    // logText stands for the statement in the link's log lines (a statement
    // that carries a secret gives one without it); null: the statement.
    bool exec(const QString& sql, const QString& logText = QString());
    // With a savepoint of an open transaction, every try first goes back to
    // it and the row's text releases it: a try after the transaction (and the
    // savepoint with it) went is refused instead of writing the row outside.
    bool insert(const QString& table, const QAny& row, const QString& savepoint = QString());
    bool update(const QString& table, const QString& keyColumn, const QAny& row);
    // The row hash list; Null for no rows and for any failure alike.
    QAny query(const QString& sql);
    // One korvaL.logs row on this link's server.
    void log(const QString& text, int kind);

    // Before a run of statements: a connection that the server closed while
    // the link was idle (a restart, a broken link) is dropped, so that the
    // run's first call connects anew with the full set-up instead of failing
    // on the dead one. Nothing is sent, so no statement can run twice.
    void dropClosedConnection();

    // Whether the last exec/insert/update/query failed (no connection, lost
    // connection, statement refused, SQL error or broken answer), so that an
    // empty answer can be told from a failed one.
    bool lastCallFailed() const { return lastCallFailed_; }

    QString host() const { return host_; }
    // Port of the server (5010); other values only for tests.
    void setPort(int port) { port_ = port; }
    void setAnswerTimeout(int ms) { answerTimeoutMs_ = ms; }
    // Whether a session (and so maybe a connection) is held.
    bool hasSession() const { return session_ != nullptr; }

signals:
    void sysMsg(QString m, int t);

private:
    enum class Op { Exec, Insert, Update };
    // sql: an Exec's statement; an Insert's savepoint (none: empty).
    bool run(Op op, const QString& sql, const QString& table, const QString& keyColumn, const QAny& row,
             bool quiet, const QString& logText);
    ServerSession* prepareSession();
    void dropSession();
    void report(Problem::Kind kind, const QString& text);

    QString host_;
    QString password_;
    std::unique_ptr<ServerSession> session_;
    quint64 generation_ = 0;  // counts sessions made, so a stale one is noticed
    int port_;
    int answerTimeoutMs_;
    bool lastCallFailed_ = false;
};

// Waits ms milliseconds while the event loop keeps running.
void delay(int ms);
