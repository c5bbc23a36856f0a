/*
 * Opens the client's SQLite file on Qt's default connection, creates its CONFIG and logs tables,
 * and attaches a second file as korvaL for log lines. The local logs table is a ring of idx values
 * from 0 below logIndexLimit_, written with INSERT OR REPLACE so that an old row is overwritten
 * once the index wraps; the constructor resumes after the row with the newest ftimestamp. The
 * exec, query, insert and update helpers report failure only as false or a Null QAny; insert binds
 * its values, while update quotes them into the statement text.
 */
#include "client/db.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "client/logrow.h"
#include "client/sqltext.h"
#include "platform/OwnerOnlyFile.h"
#include "platform/Paths.h"

DataBase::DataBase(const QString& dir)
{
    // No connection name is given, so this is the default connection, which the destructor
    // removes.
    database_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    const QString folder = dir.isEmpty() ? Platform::FilesDir() : dir;
    path_ = folder + QDir::separator() + QStringLiteral("korva3TermClient.db");
    logPath_ = folder + QDir::separator() + QStringLiteral("korva3TermClientLog.db");
    qDebug() << path_;
    // Both files are their user's alone (as the settings file is), also
    // where the umask would let others read them; files that exist keep their
    // mode. SQLite gives its journals the mode of their database.
    for (const QString& file : {path_, logPath_})
        if (!Platform::CreateOwnerOnlyFile(file))
            qWarning() << "DataBase: cannot make" << file;
    database_.setDatabaseName(path_);
    // When opening fails, logStore_ stays false and every exec and query returns false or Null
    // because of their isOpen checks.
    if (!database_.open()) {
        qWarning("DataBase::Database() can't open termClient.db");
        return;
    }
    qWarning("DataBase::Database() Korva3termClient.db OK");
    database_.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS CONFIG ([KEY] TEXT  UNIQUE NULL,[VALUE] text  NULL)"));
    database_.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS logs (idx         INTEGER UNIQUE, user        text, "
                                  "ftimestamp  INTEGER, llevel      INTEGER, lgroup      INTEGER, "
                                  "fmessage    TEXT, data        TEXT)"));
    // SQLite takes the bare idx from the row that holds the max. An empty table still yields one
    // row with a NULL idx, which reads as 0, so numbering starts at 1. A newest idx of 99999 gives
    // 100000, which wraps to 0.
    QSqlQuery last(QStringLiteral("SELECT idx,max(ftimestamp) FROM logs"), database_);
    if (last.next()) {
        nextLogIndex_ = last.value(0).toLongLong() + 1;
        if (nextLogIndex_ >= logIndexLimit_)
            nextLogIndex_ = 0;
    }
    // The log lines' own file, in the station's korvaL.logs row layout.
    QSqlQuery attach(database_);
    // The path is bound, so quotes in it need no escaping.
    attach.prepare(QStringLiteral("ATTACH DATABASE ? AS korvaL"));
    attach.addBindValue(logPath_);
    // The log store counts as ready only when both the attach and the table creation succeed.
    logStore_ = attach.exec() &&
                exec(QStringLiteral("CREATE TABLE IF NOT EXISTS korvaL.logs (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "LTIME TEXT, LTYPE TEXT, LTEXT TEXT)"));
    if (!logStore_)
        qWarning() << "DataBase: no log store" << logPath_ << database_.lastError().text();
}

// The handle is emptied before removeDatabase so that no live copy still holds the connection when
// it is removed.
DataBase::~DataBase()
{
    const QString name = database_.connectionName();
    database_.close();
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

bool DataBase::isOpen() const
{
    return database_.isOpen();
}

void DataBase::log(const QString& text, int kind)
{
    if (!logStore_ || !exec(logRowSql(text, kind, QDateTime::currentDateTime())))
        qWarning().noquote() << "DataBase::log not stored:" << logKindWord(kind) << text;
}

bool DataBase::exec(const QString& sql)
{
    if (!database_.isOpen())
        return false;
    // Success is judged only by the absence of an error on the executed statement.
    const QSqlQuery result = database_.exec(sql);
    return !result.lastError().isValid();
}

QAny DataBase::query(const QString& sql)
{
    QSqlQuery query(database_);
    if (!database_.isOpen() || !query.exec(sql))
        return QAny(QAny::Null);
    return QAny::fromSqlQuery(query);
}

QAny DataBase::queryCodec(const QString& sql, const QString& codecName)
{
    QSqlQuery query(database_);
    if (!database_.isOpen() || !query.exec(sql))
        return QAny(QAny::Null);
    return QAny::fromSqlQueryCodec(query, codecName);
}

bool DataBase::insert(const QString& table, const QAny& row)
{
    if (row.type() != QAny::Hash)
        return false;
    // A table that does not exist yields an empty record, so every key is skipped and the call
    // returns false.
    const QSqlRecord record = database_.record(table);
    QString fields;
    QString values;
    QStringList kept;
    const QHash<QString, QAny>* hash = row.toHash();
    // Only keys that name columns of the table are kept; fields, placeholders and kept grow in the
    // same pass, so positions line up.
    for (auto it = hash->constBegin(); it != hash->constEnd(); ++it) {
        if (record.indexOf(it.key()) < 0)
            continue;
        fields += sqlName(it.key()) + QLatin1Char(',');
        values += QStringLiteral("?,");
        kept << it.key();
    }
    if (kept.isEmpty())
        return false;
    fields.chop(1);
    values.chop(1);
    QSqlQuery query(database_);
    if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(sqlName(table), fields, values)))
        return false;
    // Values are bound by position in kept's order, which matches the column order in the
    // statement.
    for (int i = 0; i < kept.count(); ++i)
        query.bindValue(i, row.value(kept[i]).toVariant());
    if (!query.exec()) {
        qWarning() << "DataBase::insert()" << database_.lastError().text() << query.lastError().text();
        return false;
    }
    return true;
}

bool DataBase::update(const QString& table, const QString& keyField, const QAny& row)
{
    if (row.type() != QAny::Hash)
        return false;
    const QSqlRecord record = database_.record(table);
    QString list;
    const QHash<QString, QAny>* hash = row.toHash();
    for (auto it = hash->constBegin(); it != hash->constEnd(); ++it) {
        // The key column is left out of the SET list and used only in the WHERE clause.
        if (record.indexOf(it.key()) < 0 || it.key() == keyField)
            continue;
        // Every value is written as a quoted text literal after sqlQuote.
        list += sqlName(it.key()) + QLatin1String("='") + sqlQuote(it.value().toString()) + QLatin1String("',");
    }
    // With no column left to set, no statement is run.
    if (list.isEmpty())
        return false;
    list.chop(1);
    return exec(QStringLiteral("update %1 set %2 where %3='%4'")
                    .arg(sqlName(table), list, sqlName(keyField), sqlQuote(row.value(keyField).toString())));
}

bool DataBase::transaction()
{
    return database_.transaction();
}

bool DataBase::commit()
{
    return database_.commit();
}

bool DataBase::logRecord(int level, int group, qint64 timestampMs, const QString& message, const QAny& data)
{
    QSqlQuery query(database_);
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO logs (idx, user,ftimestamp, llevel, lgroup, fmessage, "
                                      "data) VALUES(?,?,?,?,?,?,?)")))
        return false;
    QVariant dataText = QVariant(QString());  // binds SQL NULL
    if (data.type() != QAny::Null) {
        // Non-null data is stored as JSON wrapped as {"data": ...}.
        QAny wrapped(QAny::Hash);
        wrapped.insert(QStringLiteral("data"), data);
        dataText = wrapped.toJson();
    }
    query.bindValue(0, nextLogIndex_);
    query.bindValue(1, QString(QLatin1String("")));
    query.bindValue(2, timestampMs);
    query.bindValue(3, level);
    query.bindValue(4, group);
    query.bindValue(5, message);
    query.bindValue(6, dataText);
    const bool ok = query.exec();
    // The index advances only on success; 99999 becomes 0, and the next write replaces the row
    // with idx 0 through the UNIQUE idx.
    if (ok && ++nextLogIndex_ >= logIndexLimit_)
        nextLogIndex_ = 0;
    return ok;
}

bool DataBase::logEvent(int level, int group, const QString& message)
{
    return logEvent(level, group, message, QAny(QAny::Null));
}

bool DataBase::logEvent(int level, int group, const QString& message, const QAny& data)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Whole seconds times 1000 plus the current millisecond: 1000 s at .250 gives 1000250.
    return logRecord(level, group, now.toSecsSinceEpoch() * 1000 + now.time().msec(), message, data);
}

QAny DataBase::logsSince(qint64 timestampMs)
{
    return query(QStringLiteral("SELECT * FROM logs WHERE ftimestamp > %1 ORDER BY idx").arg(timestampMs));
}

qint64 DataBase::lastLogTime(int id)
{
    if (!database_.isOpen())
        return -1;
    QSqlQuery query(database_);
    // A failed query and a group with no rows both give 0, since max over no rows is NULL.
    if (!query.exec(QStringLiteral("SELECT max(ftimestamp) FROM logs WHERE lgroup=%1").arg(id)) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}
