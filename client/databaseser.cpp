/*
 * Implements the link's calls on one ServerSession that it owns and makes again after a lost
 * connection. exec, insert, update and log all go through run, which prepares the session,
 * attaches the databases and tries the statement with pauses between tries, then logs and reports
 * the outcome. query shares that set-up but tries only once. delay and the problem handler both
 * run the event loop, where other calls may drop the session or delete the link, so a generation
 * counter and a QPointer guard everything that follows them.
 */
#include "client/databaseser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdlib>

#include "client/globals.h"
#include "client/logrow.h"
#include "client/serversession.h"
#include "server/client/RavosAdminClient.h"

// processEvents may spend up to 100 ms per pass, so the wait can run past ms by that much; ms of
// zero or less returns at once.
void delay(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

// The session is made here but connects only when a call prepares it; generation_ 1 counts this
// first session.
DataBaseSer::DataBaseSer(QObject* parent, const QString& host, const QString& password)
    : QObject(parent), host_(host), password_(password), session_(new ServerSession),
      generation_(1), port_(ServerSession::kPort), answerTimeoutMs_(answerTimeoutMs())
{
}

DataBaseSer::~DataBaseSer() = default;

// Host, password, port and time-out are applied again on every call, so setPort and
// setAnswerTimeout take effect from the next call on.
ServerSession* DataBaseSer::prepareSession()
{
    if (!session_) {
        session_.reset(new ServerSession);
        ++generation_;
    }
    session_->setHost(host_);
    session_->setPassword(password_);
    session_->setPort(port_);
    session_->setAnswerTimeout(answerTimeoutMs_);
    return session_.get();
}

void DataBaseSer::dropSession()
{
    session_.reset();
}

namespace {

// A function-local static, built on first use, so a handler can be installed before any link
// exists.
DataBaseSer::ProblemHandler& problemHandler()
{
    static DataBaseSer::ProblemHandler handler;
    return handler;
}

}  // namespace

void DataBaseSer::setProblemHandler(ProblemHandler handler)
{
    problemHandler() = std::move(handler);
}

void DataBaseSer::report(Problem::Kind kind, const QString& text)
{
    // A copy: the handler may install another one while it runs.
    const ProblemHandler handler = problemHandler();
    if (handler)
        handler(Problem{kind, host_, text});
}

// Shared body of exec, insert, update and log; quiet skips the logging and reporting, so log's own
// statement never logs or reports itself.
bool DataBaseSer::run(Op op, const QString& sql, const QString& table, const QString& keyColumn,
                      const QAny& row, bool quiet, const QString& logText)
{
    // Watches for this link being deleted while delay or the handler runs the event loop.
    QPointer<DataBaseSer> self(this);
    // Preset so that every early return leaves the call marked as failed.
    lastCallFailed_ = true;
    try {
        ServerSession* session = prepareSession();
        // Taken after prepareSession, which may have raised it by making a new session.
        const quint64 generation = generation_;
        if (!session->attachDatabases()) {
            report(Problem::Unreachable, QStringLiteral("Ni povezave s strežnikom!"));
            return false;
        }
        auto attempt = [&]() {
            switch (op) {
            case Op::Exec:
                return session->exec(sql);
            case Op::Insert:
                if (sql.isEmpty())
                    return session->insert(table, row);
                // With savepoint s1 the text is "ROLLBACK TO s1;", then the INSERT, then "RELEASE
                // s1".
                return session->exec(QStringLiteral("ROLLBACK TO ") + sql + QStringLiteral(";\n") +
                                     session->buildInsertSql(table, row) + QStringLiteral(";\nRELEASE ") + sql);
            case Op::Update:
                return session->update(table, keyColumn, row);
            }
            return false;
        };
        int attempts = 1;
        bool ok = attempt();
        // Four tries at most; attempts counts the tries made, so success on the third try logs 2
        // failed tries.
        while (!ok && attempts < 4) {
            // Pseudo-random and unseeded: links that failed together try
            // again apart, at pauses a test can repeat.
            delay(std::rand() & 127);
            // Another call may have run on this link meanwhile: a link that
            // is gone, or a session it dropped, ends this one as a lost
            // connection does.
            if (!self || !session_ || generation_ != generation)
                return false;
            ok = attempt();
            ++attempts;
        }
        lastCallFailed_ = !ok;
        if (quiet)
            return ok;
        const QString rowText = row.toJson();
        // Only a null logText falls back to the statement; an empty one keeps it out of the log
        // line.
        const QString sqlText = logText.isNull() ? sql : logText;
        if (ok && attempts > 1) {
            const QString failed = QString::number(attempts - 1);
            switch (op) {
            case Op::Exec:
                log(QStringLiteral("TERM DBEXEC.poizkus %1 : %2").arg(failed, sqlText), 2);
                break;
            case Op::Insert:
                log(QStringLiteral("TERM DBINSERT.poizkus %1 : %2 %3").arg(failed, table, rowText), 2);
                break;
            case Op::Update:
                log(QStringLiteral("TERM DBUPDATE.poizkus %1 : %2 %3").arg(failed, table, rowText), 2);
                break;
            }
        } else if (!ok) {
            QString line;
            switch (op) {
            case Op::Exec:
                line = QStringLiteral("TERM DBEXEC.Napaka : %1").arg(sqlText);
                break;
            case Op::Insert:
                line = QStringLiteral("TERM DBINSERT.Napaka : %1 %2").arg(table, rowText);
                break;
            case Op::Update:
                line = QStringLiteral("TERM DBUPDATE.Napaka : %1 %2").arg(table, rowText);
                break;
            }
            // Recovered retries are logged with kind 2 and failures with kind 3; log itself runs
            // statements and so the event loop.
            log(line, 3);
            if (self)
                report(Problem::StatementFailed, line);
        }
        if (self)
            lastCallFailed_ = !ok;
        return ok;
    } catch (const Ravo::RavosAdminClientException& e) {
        if (self) {
            dropSession();
            lastCallFailed_ = true;
            report(Problem::ConnectionLost, QString::fromUtf8(e.what()));
        }
        return false;
    }
}

bool DataBaseSer::exec(const QString& sql, const QString& logText)
{
    return run(Op::Exec, sql, QString(), QString(), QAny(), false, logText);
}

bool DataBaseSer::insert(const QString& table, const QAny& row, const QString& savepoint)
{
    return run(Op::Insert, savepoint, table, QString(), row, false, QString());
}

bool DataBaseSer::update(const QString& table, const QString& keyColumn, const QAny& row)
{
    return run(Op::Update, QString(), table, keyColumn, row, false, QString());
}

QAny DataBaseSer::query(const QString& sql)
{
    QPointer<DataBaseSer> self(this);
    lastCallFailed_ = true;
    try {
        ServerSession* session = prepareSession();
        if (!session->attachDatabases()) {
            // The password stays out of the box.
            report(Problem::Unreachable, QStringLiteral("Ni povezave s strežnikom! \n") + host_);
            // The handler may have deleted the link, so the session is dropped only while it still
            // exists.
            if (self)
                dropSession();
            return QAny(QAny::Null);
        }
        bool failed = true;
        // failed starts true, so it stays a failure unless queryRows clears it.
        const QAny rows = session->queryRows(sql, &failed);
        lastCallFailed_ = failed;
        return rows;
    } catch (const Ravo::RavosAdminClientException& e) {
        if (self) {
            dropSession();
            lastCallFailed_ = true;
            report(Problem::ConnectionLost, QString::fromUtf8(e.what()));
        }
        return QAny(QAny::Null);
    }
}

void DataBaseSer::dropClosedConnection()
{
    if (session_)
        session_->dropClosedConnection();
}

void DataBaseSer::log(const QString& text, int kind)
{
    const bool failed = lastCallFailed_;
    // Runs quietly with the usual four tries, so a failed log row is neither logged nor reported.
    run(Op::Exec, logRowSql(text, kind, QDateTime::currentDateTime()), QString(), QString(), QAny(), true, QString());
    lastCallFailed_ = failed;  // the state of the call it reports on
}
