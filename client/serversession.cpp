/*
 * Runs SQL against the server's client databases through an admin JSON-RPC client. Each round trip
 * runs inside an AnswerTimer scope limited to answerTimeoutMs_, and the timer holds the client.
 * Text goes out through encodeSql and results come back as QAny. query returns both the raw result
 * hash ("OLD") and its row list ("NEW"), while queryRows converts a result directly by its
 * concrete type. Insert and update statements are built from a QAny hash with sqlName and
 * sqlQuote; buildUpdateSql first queries table_info to keep only declared columns.
 */
#include "client/serversession.h"

#include <string>

#include "client/answertimer.h"
#include "client/qanyconv.h"
#include "client/sqltext.h"
#include "server/db/DBResult.h"
#include "server/db/JsonDBResult.h"
#include "server/db/TextDBResult.h"
#include "server/client/RavosAdminClient.h"

namespace {

// Statements and queries alike go out as local 8-bit text, so that a value
// a query names matches what a statement stored. A text holding NUL is not
// sent: the server would refuse it, and cutting it would run another statement.
bool encodeSql(const QString& sql, std::string& out)
{
    if (sql.contains(QChar(0)))
        return false;
    const QByteArray bytes = encodeLocal8Bit(sql);
    out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// Columns and values are built in the same loop, so they pair up even though QHash order is
// arbitrary. Every value is quoted as text: a row {"ID": 5} gives the value list '5'. A non-hash
// or empty row gives an empty string.
QString insertText(const QString& table, const QAny& row)
{
    if (row.type() != QAny::Hash)
        return QString();
    const QHash<QString, QAny>* hash = row.toHash();
    if (hash->isEmpty())
        return QString();
    // Written in place: the sync makes one of these a row.
    QString columns;
    QString values;
    for (auto it = hash->constBegin(); it != hash->constEnd(); ++it) {
        if (!columns.isEmpty()) {
            columns += QLatin1Char(',');
            values += QLatin1Char(',');
        }
        columns += sqlName(it.key());
        values += QLatin1Char('\'');
        values += sqlQuote(it.value().toString());
        values += QLatin1Char('\'');
    }
    const QString name = sqlName(table);
    QString sql;
    sql.reserve(name.size() + columns.size() + values.size() + 24);
    sql += QLatin1String("INSERT INTO ");
    sql += name;
    sql += QLatin1String(" (");
    sql += columns;
    sql += QLatin1String(") VALUES (");
    sql += values;
    sql += QLatin1Char(')');
    return sql;
}

}  // namespace

QString buildInsertSql(const QString& table, const QAny& row)
{
    return insertText(table, row);
}

// timer_ receives client_.get(), so client_ must already be built. Members are initialised in
// their declaration order.
ServerSession::ServerSession()
    : client_(new Ravo::RavosAdminClient), timer_(new AnswerTimer(client_.get()))
{
}

ServerSession::~ServerSession()
{
    timer_.reset();  // stops before the client it may cancel goes
}

bool ServerSession::isOpen() const
{
    return client_->IsOpen();
}

bool ServerSession::timedOut() const
{
    return timer_->fired();
}

void ServerSession::dropClosedConnection()
{
    client_->CheckIdle();
}

bool ServerSession::open()
{
    // An open connection returns true without logging in again. Open and login share one timer
    // scope.
    if (client_->IsOpen())
        return true;
    try {
        AnswerTimer::Scope scope(*timer_, answerTimeoutMs_);
        client_->Open(host_.toUtf8().toStdString(), port_);
        // The answer is not looked at: with a wrong password every later
        // call is refused.
        client_->AdminLogin(password_.toUtf8().toStdString());
    } catch (const Ravo::RavosAdminClientException&) {
        return false;
    }
    return true;
}

// The databases are attached only when this call opens the connection itself. If the connection is
// already open, it returns true without attaching, and attached_ is left as it was.
bool ServerSession::attachDatabases()
{
    if (client_->IsOpen())
        return true;
    if (!open())
        return false;
    AnswerTimer::Scope scope(*timer_, answerTimeoutMs_);
    client_->ExecClientDB("attach database 'KorvanetLOC.s3db' as 'korvaL'");
    client_->ExecClientDB("attach database 'Korvanet.s3db' as 'korvaG'");
    client_->ExecClientDB("attach database 'KorvanetRES.s3db' as 'korvaR'");
    attached_ = true;
    return true;
}

bool ServerSession::exec(const QString& sql)
{
    std::string text;
    if (!encodeSql(sql, text))
        return false;
    AnswerTimer::Scope scope(*timer_, answerTimeoutMs_);
    return client_->ExecClientDB(text);
}

// Converts the result hash into a list of hashes keyed by upper-case column name. Cells are read
// row-major, so cell (r, c) sits at r*ncols+c. With nrows 2, ncols 3 and five cells, 5/3 = 1 < 2
// gives Null. Cells beyond nrows*ncols are ignored, and zero or negative counts also give Null.
QAny ServerSession::rowsFromResult(const QAny& result)
{
    if (result.type() != QAny::Hash)
        return QAny(QAny::Null);
    const qint64 nrows = result.value(QStringLiteral("nrows")).toLongLong();
    const qint64 ncols = result.value(QStringLiteral("ncols")).toLongLong();
    if (nrows <= 0 || ncols <= 0)
        return QAny(QAny::Null);
    const QAny schema = result.value(QStringLiteral("schema"));
    const QAny data = result.value(QStringLiteral("data"));
    // Counts that the cells do not bear out are a broken answer, not rows.
    if (schema.type() != QAny::List || data.type() != QAny::List || schema.count() < ncols ||
        data.count() / ncols < nrows)
        return QAny(QAny::Null);
    const QList<QAny>& names = *schema.toList();
    const QList<QAny>& cells = *data.toList();
    QStringList keys;
    for (int c = 0; c < ncols; ++c)
        keys << names[c].toString().toUpper();
    QAny rows(QAny::List);
    rows.toList()->reserve(static_cast<int>(nrows));
    int index = 0;
    for (qint64 r = 0; r < nrows; ++r) {
        QAny row(QAny::Hash);
        row.toHash()->reserve(static_cast<int>(ncols));
        for (int c = 0; c < ncols; ++c, ++index) {
            const QAny& cell = cells[index];
            // A cell is shared with the result object when it is a String.
            row.insert(keys[c], cell.type() == QAny::String ? cell : QAny(cell.toString()));
        }
        rows.append(row);
    }
    return rows;
}

QAny ServerSession::query(const QString& sql)
{
    // A text that cannot be sent still gets both keys, set to Null, so callers can read "NEW"
    // without checking.
    QAny answer(QAny::Hash);
    std::string text;
    if (!encodeSql(sql, text)) {
        answer.insert(QStringLiteral("OLD"), QAny(QAny::Null));
        answer.insert(QStringLiteral("NEW"), QAny(QAny::Null));
        return answer;
    }
    std::unique_ptr<Ravo::DBResult> result;
    {
        // The scope ends before conversion, so the time limit covers only the round trip.
        AnswerTimer::Scope scope(*timer_, answerTimeoutMs_);
        result.reset(client_->QueryClientDB(text));
    }
    // A null result gives OLD as Null, and rowsFromResult then gives Null for NEW as well.
    const QAny old = result ? dbResultToQAny(*result) : QAny(QAny::Null);
    answer.insert(QStringLiteral("OLD"), old);
    answer.insert(QStringLiteral("NEW"), rowsFromResult(old));
    return answer;
}

QAny ServerSession::queryRows(const QString& sql, bool* failed)
{
    *failed = true;
    std::string text;
    if (!encodeSql(sql, text))
        return QAny(QAny::Null);
    std::unique_ptr<Ravo::DBResult> result;
    {
        AnswerTimer::Scope scope(*timer_, answerTimeoutMs_);
        result.reset(client_->QueryClientDB(text));
    }
    // The text-read result is tried first. Any type other than these two gives Null, with failed
    // still true.
    if (Ravo::TextDBResult* text = dynamic_cast<Ravo::TextDBResult*>(result.get()))
        return rowsFromTextResult(*text, failed);
    Ravo::JsonDBResult* json = dynamic_cast<Ravo::JsonDBResult*>(result.get());
    if (!json)
        return QAny(QAny::Null);
    return rowsFromJsonResult(json->json, failed);
}

QString ServerSession::buildInsertSql(const QString& table, const QAny& row)
{
    // Unlike the free buildInsertSql, this one also keeps the text in lastSql_.
    lastSql_ = insertText(table, row);
    return lastSql_;
}

QString ServerSession::buildUpdateSql(const QString& table, const QString& keyColumn, const QAny& row)
{
    if (row.type() != QAny::Hash)
        return QString();
    const int dot = table.indexOf(QLatin1Char('.'));
    const QString bare = dot >= 0 ? table.mid(dot + 1) : table;
    const QAny info = query(QStringLiteral("PRAGMA table_info(%1);").arg(sqlName(bare)));
    QStringList declared;
    const QAny columns = info.value(QStringLiteral("NEW"));
    if (columns.type() == QAny::List) {
        for (const QAny& column : *columns.toList())
            declared << column.value(QStringLiteral("NAME")).toString();
    }
    QString list;
    const QHash<QString, QAny>* hash = row.toHash();
    for (auto it = hash->constBegin(); it != hash->constEnd(); ++it) {
        // Row keys must match declared names exactly, including case. Undeclared keys are dropped,
        // and an empty result makes the method return an empty string.
        if (declared.contains(it.key()))
            list += sqlName(it.key()) + QLatin1String("='") + sqlQuote(it.value().toString()) + QLatin1String("',");
    }
    if (list.isEmpty())
        return QString();
    // Removes the trailing comma: NAME='x',PIN='1', becomes NAME='x',PIN='1'.
    list.chop(1);
    return QStringLiteral("update %1 set %2 where %3='%4'")
        .arg(sqlName(table), list, sqlName(keyColumn), sqlQuote(row.value(keyColumn).toString()));
}

bool ServerSession::insert(const QString& table, const QAny& row)
{
    return exec(buildInsertSql(table, row));
}

bool ServerSession::update(const QString& table, const QString& keyColumn, const QAny& row)
{
    return exec(buildUpdateSql(table, keyColumn, row));
}
