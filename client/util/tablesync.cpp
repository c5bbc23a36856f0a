#include "client/util/tablesync.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>

#include "client/databaseser.h"
#include "client/serversession.h"
#include "client/sqltext.h"

namespace {

bool isSqliteTable(const QString& name)
{
    return name.contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
}

// The station's CREATE statement, aimed at the attached database of the
// same name on the field server.
QString createIn(const QString& db, QString sql)
{
    return sql.replace(QLatin1String("CREATE TABLE "), QLatin1String("CREATE TABLE ") + db + QLatin1Char('.'));
}

// SQLite tells names apart without regard to the case of ASCII letters,
// and only of those.
QString foldName(QString name)
{
    for (QChar& c : name)
        if (c.unicode() < 128)
            c = c.toLower();
    return name;
}

// The sentence naming the tables left short or empty, in Slovenian's
// singular, dual or plural.
QString shortTablesSentence(const QStringList& tables)
{
    switch (tables.size()) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral(" Tabela %1 ni prenesena v celoti.").arg(tables.first());
    case 2:
        return QStringLiteral(" Tabeli %1 in %2 nista preneseni v celoti.").arg(tables.at(0), tables.at(1));
    default:
        return QStringLiteral(" Tabele %1 in %2 niso prenesene v celoti.")
            .arg(tables.mid(0, tables.size() - 1).join(QStringLiteral(", ")), tables.last());
    }
}

const char kLinkLost[] = "Napaka: povezava s terenskim strežnikom je prekinjena!";
const char kWriteRefused[] = "Napaka: zapis na terenski strežnik ni uspel!";

qint64 midOf(const QAny& rows)
{
    bool ok = false;
    const qint64 n = rows.value(0).value(QStringLiteral("MID")).toString().toLongLong(&ok, 10);
    return ok ? n : 0;
}

void processEvents()
{
    QCoreApplication::processEvents();
}

}  // namespace

struct TableSync::DbTexts {
    QString db;
    QString title;
    QStringList skipped;  // upper case
};

TableSync::TableSync(DataBaseSer* station, DataBaseSer* field, QObject* parent)
    : QObject(parent), station_(station), field_(field)
{
}

// ---------------------------------------------------------------------------
// Failures and transactions.

QStringList TableSync::shortTables() const
{
    QStringList tables;
    if (!tableUnderWay_.isEmpty())
        tables << tableUnderWay_;
    for (const QString& table : unfilled_)
        if (table != tableUnderWay_)
            tables << table;
    return tables;
}

void TableSync::endWithFailure(const QString& text)
{
    if (failed_)
        return;  // the first failure ended the run and is the one reported
    failed_ = true;
    result_.shortTables = shortTables();
    result_.error = text + shortTablesSentence(result_.shortTables);
    fieldCommit();  // keeps what was copied, when the field link still stands
    emit progressFinished();
    emit failure(result_.error);
}

void TableSync::reportFailedRows()
{
    if (failedRows_ > 0)
        emit failure(QStringLiteral("Napaka: %1 vrstic ni bilo prenesenih!").arg(failedRows_));
}

bool TableSync::checkStop()
{
    if (stop_)
        emit progressFinished();
    return stop_;
}

bool TableSync::stationRead(const QString& sql, const QString& what, QAny& rows)
{
    rows = station_->query(sql);
    if (!station_->lastCallFailed())
        return true;
    rows = QAny(QAny::Null);
    endWithFailure(QStringLiteral("Napaka: branje %1 s strežnika postaje ni uspelo!").arg(what));
    return false;
}

bool TableSync::stationCount(const QString& sql, const QString& what, qint64& n)
{
    QAny rows;
    if (!stationRead(sql, what, rows))
        return false;
    n = midOf(rows);
    return true;
}

bool TableSync::fieldLost()
{
    // A lost connection drops the link's session; a refused statement keeps it.
    if (field_->hasSession())
        return false;
    inTransaction_ = false;
    endWithFailure(QString::fromUtf8(kLinkLost));
    return true;
}

bool TableSync::fieldBegin()
{
    if (inTransaction_)
        return true;
    // "begin" fails only when the field server cannot be reached.
    if (!field_->exec(QStringLiteral("begin"))) {
        inTransaction_ = false;
        endWithFailure(QString::fromUtf8(kLinkLost));
        return false;
    }
    inTransaction_ = true;
    return true;
}

bool TableSync::fieldCommit()
{
    if (!inTransaction_)
        return true;
    inTransaction_ = false;
    // A connection lost here took the batch with it: the next statement
    // would connect anew and go on as if nothing was missing.
    if (!field_->hasSession())
        return !fieldLost();
    if (field_->exec(QStringLiteral("commit")))
        return true;
    // A refused commit leaves the transaction's rows off the field, and the
    // transaction open on the link's connection, where it would keep the
    // field's files from every other writer: undone. The savepoint makes the
    // rollback succeed whether or not the refusal ended the transaction.
    if (!fieldLost()) {
        field_->exec(QStringLiteral("SAVEPOINT sync_undo;\nROLLBACK"));
        if (!fieldLost())
            endWithFailure(QString::fromUtf8(kWriteRefused));
    }
    return false;
}

bool TableSync::transactionGone()
{
    if (!fieldLost()) {
        inTransaction_ = false;
        endWithFailure(QString::fromUtf8(kWriteRefused));
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rows to the field server.

bool TableSync::insertBatch(const QStringList& statements, bool* accepted)
{
    *accepted = false;
    // The savepoint goes on its own, just before the text: the link sends a
    // failed text again, and every try first undoes what an earlier one left
    // (SQLite runs the statements of a text up to the first that fails).
    if (!field_->exec(QStringLiteral("SAVEPOINT sync_batch")))
        return !fieldLost();  // the rows then go one by one
    const QString text = QStringLiteral("ROLLBACK TO sync_batch;\n") + statements.join(QStringLiteral(";\n")) +
                         QStringLiteral(";\nRELEASE sync_batch");
    if (field_->exec(text)) {
        *accepted = true;
        return true;
    }
    if (fieldLost())
        return false;
    // Undone: the rows before the refused one, and the link's log row of the
    // failed text (the rows sent one by one log their own failures).
    if (field_->exec(QStringLiteral("ROLLBACK TO sync_batch;\nRELEASE sync_batch")))
        return true;
    // The savepoint went with the field's whole transaction.
    return transactionGone();
}

bool TableSync::insertOne(const QString& table, const QAny& row, const QString& sql, RowCall call, bool* accepted)
{
    *accepted = false;
    // Outside a transaction there is nothing a refusal could take along.
    if (!inTransaction_ || !field_->exec(QStringLiteral("SAVEPOINT sync_row"))) {
        if (fieldLost())
            return false;
        *accepted = call == RowCall::Insert ? field_->insert(table, row) : field_->exec(sql);
        return *accepted || !fieldLost();
    }
    // Each try first goes back to the savepoint, which fails once the
    // transaction is gone: no try runs the row outside it. The link's log
    // lines name the row alone.
    if (call == RowCall::Exec) {
        const QString text =
            QStringLiteral("ROLLBACK TO sync_row;\n") + sql + QStringLiteral(";\nRELEASE sync_row");
        *accepted = field_->exec(text, sql);
    } else {
        *accepted = field_->insert(table, row, QStringLiteral("sync_row"));
    }
    if (*accepted)
        return true;
    if (fieldLost())
        return false;
    // Kept: the link's log line of the refusal. The savepoint is gone only
    // with the whole transaction.
    if (field_->exec(QStringLiteral("RELEASE sync_row")))
        return true;
    return transactionGone();
}

bool TableSync::insertRows(const QString& table, const QAny& rows, RowCall call, int commitEvery,
                           const InsertedFn& inserted, const RefusedFn& refused)
{
    const int n = rows.count();
    int sinceCommit = 0;
    for (int i = 0; i < n;) {
        // A text never spans a commit.
        int room = batchRows_;
        if (commitEvery > 0)
            room = qMin(room, commitEvery - sinceCommit);
        QStringList statements;
        int chars = 0;
        int end = i;
        while (end < n && statements.size() < room) {
            const QString sql = buildInsertSql(table, rows.value(end));
            if (!statements.isEmpty() && chars + sql.size() > kBatchChars)
                break;
            chars += sql.size();
            statements << sql;
            ++end;
        }
        bool accepted = false;
        if (statements.size() > 1 && !insertBatch(statements, &accepted))
            return false;
        if (accepted) {
            inserted(i, end - 1);
            sinceCommit += end - i;
        } else {
            for (int r = i; r < end; ++r) {
                bool ok = false;
                if (!insertOne(table, rows.value(r), statements.at(r - i), call, &ok))
                    return false;
                if (ok) {
                    inserted(r, r);
                    ++sinceCommit;
                } else {
                    refused(r);
                }
            }
        }
        i = end;
        if (commitEvery > 0 && sinceCommit >= commitEvery) {
            if (!fieldCommit() || !fieldBegin())
                return false;
            sinceCommit = 0;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The sync.

void TableSync::startRun()
{
    // A link whose server restarted, or whose connection broke, since its
    // last use connects anew with the run's first call.
    station_->dropClosedConnection();
    field_->dropClosedConnection();
    tableUnderWay_.clear();
    unfilled_.clear();
    failed_ = false;
    failedRows_ = 0;
    inTransaction_ = false;
    result_ = Result();
}

TableSync::Result TableSync::finishRun(bool complete)
{
    result_.failedRows = failedRows_;
    result_.outcome = failed_ ? Outcome::Failed : complete ? Outcome::Complete : Outcome::Stopped;
    return result_;
}

TableSync::Result TableSync::syncTables()
{
    startRun();
    qDebug() << "LOCAL DB: START";
    bool complete = syncDatabase({QStringLiteral("korvaL"), QStringLiteral("Lokalna Baza"),
                                  {QStringLiteral("LOGS"), QStringLiteral("VIDLOGS"), QStringLiteral("DELVIDLOGS")}});
    if (complete) {
        qDebug() << "LOCAL DB: END";
        complete = syncDatabase({QStringLiteral("korvaG"), QStringLiteral("Korvanet Baza"), {}});
    }
    if (complete) {
        emit progressFinished();
    } else if (stop_ && !failed_) {
        // The tables after the last one copied were made afresh and stay empty.
        result_.shortTables = shortTables();
        if (!result_.shortTables.isEmpty())
            emit failure(QStringLiteral("Sinhronizacija je ustavljena!") + shortTablesSentence(result_.shortTables));
    }
    reportFailedRows();
    qDebug() << "end";
    return finishRun(complete);
}

bool TableSync::syncDatabase(const DbTexts& t)
{
    const QString& db = t.db;
    // Phase A: the schema.
    emit progressStarted(3);
    emit phaseStarted(t.title);
    if (!fieldBegin())
        return false;
    QAny schema;
    if (!stationRead(QStringLiteral("select * from %1.sqlite_master where type ='table'").arg(db),
                     db + QStringLiteral(".sqlite_master"), schema))
        return false;
    emit schemaRead(schema, db + QStringLiteral(".sqlite_master"));
    // A table the field lacks (on the first sync) gets no DROP: it could
    // only fail, be tried again and leave an error row in the fresh log.
    // Where the field's list cannot be read, every table is dropped.
    const QAny fieldTables =
        field_->query(QStringLiteral("select name from %1.sqlite_master where type='table'").arg(db));
    const bool fieldListed = !field_->lastCallFailed();
    if (!fieldListed && fieldLost())
        return false;
    QSet<QString> onField;
    for (int r = 0; r < fieldTables.count(); ++r)
        onField.insert(foldName(fieldTables.value(r).value(QStringLiteral("NAME")).toString()));
    QStringList made;
    for (int r = 0; r < schema.count(); ++r) {
        const QAny row = schema.value(r);
        const QString name = row.value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        emit phaseText(name);
        if ((!fieldListed || onField.contains(foldName(name))) &&
            !field_->exec(QStringLiteral("DROP TABLE ") + sqlName(db + QLatin1Char('.') + name)) && fieldLost())
            return false;
        if (!field_->exec(createIn(db, row.value(QStringLiteral("SQL")).toString())) && fieldLost())
            return false;
        if (!t.skipped.contains(name.toUpper()))
            made << db + QLatin1Char('.') + name;
    }
    if (db == QLatin1String("korvaL"))
        qDebug() << "LOCAL DB: 1";
    if (!fieldCommit())
        return false;
    // From here on the field's tables are empty until their rows are in.
    unfilled_ = made;

    // Phase B: the rows.
    QAny list;
    if (!stationRead(QStringLiteral("select name from %1.sqlite_master where type='table'").arg(db),
                     db + QStringLiteral(".sqlite_master"), list))
        return false;
    emit progressStarted(list.count());
    for (int t2 = 0; t2 < list.count(); ++t2) {
        const QString name = list.value(t2).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name) || t.skipped.contains(name.toUpper()))
            continue;
        const QString table = db + QLatin1Char('.') + name;
        emit phaseText(name);
        QAny rows;
        if (!stationRead(QStringLiteral("select * from ") + sqlName(table), table, rows))
            return false;
        tableUnderWay_ = table;
        if (!field_->exec(QStringLiteral("delete from ") + sqlName(table)) && fieldLost())
            return false;
        if (!fieldBegin())
            return false;
        const int n = rows.count();
        const bool copied = insertRows(
            table, rows, RowCall::Exec, kBatchRows,
            [&](int first, int last) { emit rowsCopied(name, first + 1, last + 1, n); },
            [&](int row) {
                qDebug().noquote() << "dbTeren()->insert ERR: " << name << " ind: " << row;
                ++failedRows_;
            });
        if (!copied)
            return false;
        if (!fieldCommit())
            return false;
        unfilled_.removeOne(table);
        tableUnderWay_.clear();
        emit progressStepped();
        processEvents();
        if (checkStop())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Further copies.

TableSync::Result TableSync::copyLogs()
{
    station_->dropClosedConnection();
    field_->dropClosedConnection();
    tableUnderWay_.clear();
    unfilled_.clear();
    failed_ = false;
    result_ = Result();
    qint64 n = 0;
    if (!stationCount(QStringLiteral("select max(ID) as MID from korvaL.logs"), QStringLiteral("korvaL.logs"), n))
        return finishRun(false);
    emit progressStarted(static_cast<int>(n));
    if (!fieldBegin())
        return finishRun(false);
    // Blocks are committed as they go: a cut leaves the table part copied.
    tableUnderWay_ = QStringLiteral("korvaL.logs");
    const qint64 block = 10000;
    int blocks = 0;
    bool stopped = false;
    for (qint64 offset = 0; offset < n; offset += block) {
        QAny rows;
        if (!stationRead(QStringLiteral("select * from korvaL.logs limit %1 offset %2").arg(block).arg(offset),
                         QStringLiteral("korvaL.logs"), rows))
            return finishRun(false);
        const bool copied = insertRows(
            QStringLiteral("korvaL.logs"), rows, RowCall::Insert, 0, [](int, int) {},
            [&](int) { qDebug().noquote() << "dbTeren()->insert ERR: " << "\"logs\"" << " ind: " << blocks; });
        if (!copied)
            return finishRun(false);
        emit progressAdded(static_cast<int>(block));
        processEvents();
        if (checkStop()) {
            stopped = true;
            break;
        }
        if (++blocks >= 10) {
            if (!fieldCommit() || !fieldBegin())
                return finishRun(false);
            blocks = 0;
        }
    }
    if (!fieldCommit())
        return finishRun(false);
    tableUnderWay_.clear();
    emit progressAdded(static_cast<int>(block));
    emit progressFinished();
    return finishRun(!stopped);
}

void TableSync::copyLongTable(const QString& db, const QString& table)
{
    const QString source = db + QLatin1Char('.') + table;
    qint64 n = 0;
    if (!stationCount(QStringLiteral("SELECT Count(*) as MID FROM ") + sqlName(source), source, n))
        return;
    emit debugMessage(QStringLiteral("dB %1 - %2").arg(table).arg(n));
    emit longTableStarted(static_cast<int>(n / 5000));
    // Inside a caller's transaction the rows join it; the last block is
    // committed here all the same, and the caller's transaction goes on.
    const bool nested = inTransaction_;
    if (!fieldBegin())
        return;
    // Blocks are committed as they go: a cut leaves the table part copied.
    tableUnderWay_ = source;
    const qint64 block = 5000;
    qint64 read = 0;
    qint64 inserted = 0;
    int blocks = 0;
    bool stopped = false;
    for (qint64 offset = 0; offset < n; offset += block) {
        QAny rows;
        if (!stationRead(QStringLiteral("select * from %1 limit 5000 offset %2 ").arg(sqlName(source)).arg(offset),
                         source, rows))
            return;
        read += rows.count();
        const bool copied = insertRows(
            source, rows, RowCall::Insert, 0, [&](int first, int last) { inserted += last - first + 1; },
            [&](int) { ++failedRows_; });
        if (!copied)
            return;
        emit progressStepped();
        processEvents();
        qDebug() << offset;
        if (checkStop()) {
            stopped = true;
            break;
        }
        if (++blocks >= 100) {
            if (!fieldCommit() || !fieldBegin())
                return;
            blocks = 0;
        }
    }
    if (!stopped)
        emit debugMessage(QStringLiteral("toins: %1  nins %2 - yins %3").arg(n).arg(read).arg(inserted));
    if (!fieldCommit())
        return;
    tableUnderWay_.clear();
    if (nested && !fieldBegin())
        return;
    emit longTableEnded();
}

TableSync::Result TableSync::copyAll()
{
    startRun();
    bool complete = runCopyAll();
    // The stop ending keeps what was copied.
    if (!failed_ && !fieldCommit())
        complete = false;
    reportFailedRows();
    qDebug() << "Konec globalne";
    return finishRun(complete);
}

bool TableSync::copyWhole(const QString& db, const QString& table, bool countFailed)
{
    const QString source = db + QLatin1Char('.') + table;
    QAny rows;
    if (!stationRead(QStringLiteral("select * from ") + sqlName(source), source, rows))
        return false;
    // Rows the field already holds are refused there and skipped; into a
    // table made afresh every refused row is a lost one.
    return insertRows(source, rows, RowCall::Insert, 0, [](int, int) {}, [&](int) {
        if (countFailed)
            ++failedRows_;
    });
}

bool TableSync::recreateSchema(const QString& db, bool events)
{
    QAny schema;
    if (!stationRead(QStringLiteral("select * from %1.sqlite_master where type='table'").arg(db),
                     db + QStringLiteral(".sqlite_master"), schema))
        return false;
    for (int r = 0; r < schema.count(); ++r) {
        const QAny row = schema.value(r);
        const QString name = row.value(QStringLiteral("NAME")).toString();
        // SQLite's own tables can be neither dropped nor created.
        if (isSqliteTable(name))
            continue;
        // A table the field lacks is no failure: a failed drop would log a
        // line into the fresh korvaL.logs, whose IDs the copy then needs.
        if (!field_->exec(QStringLiteral("DROP TABLE IF EXISTS ") + sqlName(db + QLatin1Char('.') + name)) &&
            fieldLost())
            return false;
        if (!field_->exec(createIn(db, row.value(QStringLiteral("SQL")).toString())) && fieldLost())
            return false;
        if (events)
            processEvents();
    }
    return true;
}

bool TableSync::copyResults()
{
    qDebug() << "open db 1";
    if (!fieldBegin())
        return false;
    emit progressStarted(5);
    emit phaseStarted(QStringLiteral("Rezultati"));
    qDebug() << "open db 2";
    // Tables the field lacks are made; existing ones keep their rows.
    QAny schema;
    if (!stationRead(QStringLiteral("select * from korvaR.sqlite_master where type='table'"),
                     QStringLiteral("korvaR.sqlite_master"), schema))
        return false;
    for (int r = 0; r < schema.count(); ++r) {
        const QString name = schema.value(r).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        if (!field_->exec(createIn(QStringLiteral("korvaR"), schema.value(r).value(QStringLiteral("SQL")).toString())) &&
            fieldLost())
            return false;
    }
    emit progressStepped();
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("vintest"), false))
        return false;
    emit progressStepped();
    if (!fieldCommit())
        return false;

    qint64 s = 0;
    if (!stationCount(QStringLiteral("select max(ID) as MID from korvaR.testres"), QStringLiteral("korvaR.testres"), s))
        return false;
    const QAny fieldMax = field_->query(QStringLiteral("select max(ID) as MID from korvaR.testres"));
    if (field_->lastCallFailed()) {
        if (!fieldLost())
            endWithFailure(QStringLiteral("Napaka: branje korvaR.testres s terenskega strežnika ni uspelo!"));
        return false;
    }
    const qint64 f = midOf(fieldMax);
    emit resultsCounted(s, f);
    emit progressStarted(static_cast<int>(s / 1000 - f / 1000));
    if (!fieldBegin())
        return false;
    qint64 read = 0;
    qint64 inserted = 0;
    int blocks = 0;
    // Paged by the highest ID read, so that gaps in the IDs neither read a
    // row twice nor skip one.
    for (qint64 start = f; start < s;) {
        QAny rows;
        if (!stationRead(QStringLiteral("select * from korvaR.testres where id>%1 order by id limit 1000").arg(start),
                         QStringLiteral("korvaR.testres"), rows))
            return false;
        if (rows.count() == 0)
            break;
        read += rows.count();
        int counter = 0;
        const bool copied = insertRows(
            QStringLiteral("korvaR.testres"), rows, RowCall::Insert, 0,
            [&](int first, int last) {
                inserted += last - first + 1;
                counter += last - first + 1;
                if (counter > 100) {
                    processEvents();
                    counter = 0;
                }
            },
            [&](int) { ++failedRows_; });
        if (!copied)
            return false;
        start = rows.value(rows.count() - 1).value(QStringLiteral("ID")).toString().toLongLong();
        emit progressStepped();
        processEvents();
        if (checkStop())
            return false;
        if (++blocks >= 10) {
            if (!fieldCommit() || !fieldBegin())
                return false;
            blocks = 0;
        }
    }
    if (!fieldCommit())
        return false;
    emit debugMessage(QStringLiteral("toins: %1  nins %2 - yins %3").arg(s - f).arg(read).arg(inserted));
    emit progressStepped();
    if (!fieldBegin())
        return false;
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("tmpres"), false))
        return false;
    emit progressStepped();
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("ver"), false))
        return false;
    if (!fieldCommit())
        return false;
    return true;
}

bool TableSync::runCopyAll()
{
    if (!copyResults())
        return false;

    // The local tables; those holding LOGS go in pages.
    emit progressStarted(3);
    emit phaseStarted(QStringLiteral("Lokalna Baza"));
    if (!fieldBegin() || !recreateSchema(QStringLiteral("korvaL"), true))
        return false;
    qDebug() << "Pol Lokalne";
    QAny names;
    if (!stationRead(QStringLiteral("select name from korvaL.sqlite_master where type='table'"),
                     QStringLiteral("korvaL.sqlite_master"), names))
        return false;
    emit progressStarted(names.count());
    for (int t = 0; t < names.count(); ++t) {
        const QString name = names.value(t).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        if (name.contains(QLatin1String("LOGS"), Qt::CaseInsensitive)) {
            copyLongTable(QStringLiteral("korvaL"), name);
            if (failed_)
                return false;
            continue;
        }
        qDebug().noquote() << "TABELA: " << QStringLiteral("\"%1\"").arg(name);
        if (!copyWhole(QStringLiteral("korvaL"), name, true))
            return false;
        emit progressStepped();
        processEvents();
        if (checkStop())
            return false;
    }
    emit progressFinished();
    if (!fieldCommit())
        return false;
    qDebug() << "Konec Lokalne";

    // The global tables.
    emit progressStarted(3);
    emit phaseStarted(QStringLiteral("Korvanet Baza"));
    if (!fieldBegin() || !recreateSchema(QStringLiteral("korvaG"), false))
        return false;
    if (!stationRead(QStringLiteral("select name from korvaG.sqlite_master where type='table'"),
                     QStringLiteral("korvaG.sqlite_master"), names))
        return false;
    emit progressStarted(names.count());
    for (int t = 0; t < names.count(); ++t) {
        const QString name = names.value(t).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        if (!copyWhole(QStringLiteral("korvaG"), name, true))
            return false;
        emit progressStepped();
        processEvents();
        if (checkStop())
            return false;
    }
    emit progressFinished();
    return true;
}
