/*
 * Builds SQL over korvaR.testres and runs it on two DataBaseSer links. The field link lists,
 * counts, fetches and deletes; the station link checks for existing rows and inserts. Each call
 * blocks, and its success is read from lastCallFailed afterwards. The import walks the selected
 * rows, skips those the station holds by REPNO, REGNO and TDATE, and fetches each full field
 * record. It drops the record's ID and inserts it, with a signal for each skipped or failed row.
 * checkImported and importVehicles frame their loops with started, progress and finished.
 */
#include "client/util/fieldimport.h"

#include <QDebug>

#include "client/databaseser.h"
#include "client/sqltext.h"

// The order is that of the listing's select and of the table headers.
const char FieldImport::kListColumns[] =
    "ID,REGNO,REPNO,TDATE,STIME,ETIME,STATUS,GC,VIN,MODEL,MAKE,CATTEGORY,PYEAR,COMB,COLOR,INSP";

namespace {

// column='value' with the value's quotes doubled; a blank value also
// matches NULL, which a row hash shows as "" too.
QString equalsText(const QString& column, const QString& value)
{
    // An empty value gives "ifnull(repno,'')=''"; "O'Neil" gives "regno='O''Neil'".
    if (value.isEmpty())
        return QStringLiteral("ifnull(%1,'')=''").arg(column);
    return QStringLiteral("%1='%2'").arg(column, sqlQuote(value));
}

// A link that lost its connection makes every further call fail (each
// reported as unreachable), so a long job stops there.
bool connectionLost(DataBaseSer* link)
{
    // A failed call while the session is still held is one row's failure, and the loop goes on.
    return link->lastCallFailed() && !link->hasSession();
}

}  // namespace

QStringList FieldImport::listColumns()
{
    // Split at commas into its 16 names.
    return QString::fromLatin1(kListColumns).split(QLatin1Char(','));
}

FieldImport::FieldImport(DataBaseSer* station, DataBaseSer* field, QObject* parent)
    : QObject(parent), station_(station), field_(field)
{
}

QString FieldImport::gcClause(const QString& where, int unitCode)
{
    // Given "where tdate>x" and 5 it gives "where tdate>x and gc=5"; a nonempty where must already
    // start with "where".
    if (where.isEmpty())
        return QStringLiteral("where gc=%1").arg(unitCode);
    return where + QStringLiteral(" and gc=%1").arg(unitCode);
}

QString FieldImport::selectedRowsSql(const QString& columns, const QString& where, int limit)
{
    // Newest first, so a limit keeps the highest IDs.
    QString sql = QStringLiteral("select %1 from korvaR.testres %2 order by id desc").arg(columns, where);
    if (limit > 0)
        sql += QStringLiteral(" limit %1").arg(limit);
    return sql;
}

FieldImport::Listing FieldImport::list(const QString& where, int limit)
{
    Listing out;
    out.rows = field_->query(selectedRowsSql(QLatin1String(kListColumns), where, limit));
    // failed tells a failed query from an empty result.
    out.failed = field_->lastCallFailed();
    return out;
}

qint64 FieldImport::count(const QString& where)
{
    const QAny rows =
        field_->query(QStringLiteral("select %1 from korvaR.testres %2 ").arg(QStringLiteral("count(id) as CNT"), where));
    // Failure, no row or a count that is not a number all give -1.
    if (field_->lastCallFailed() || rows.count() == 0)
        return -1;
    bool ok = false;
    const qint64 n = rows.value(0).value(QStringLiteral("CNT")).toString().toLongLong(&ok);
    return ok ? n : -1;
}

bool FieldImport::checkImported(const QString& where)
{
    // The same rows as the delete statement: no row limit.
    const QAny rows = field_->query(selectedRowsSql(QStringLiteral("ID,REPNO"), where, 0));
    // A failed read gives false before started, so no progress signals follow.
    if (field_->lastCallFailed())
        return false;
    const int total = rows.count();
    emit started(total);
    bool all = true;
    for (int i = 0; i < total; ++i) {
        emit progress(i);
        const QString repno = rows.value(i).value(QStringLiteral("REPNO")).toString();
        const QAny found =
            station_->query(QStringLiteral("select repno from korvaR.testres where %1").arg(equalsText(QStringLiteral("repno"), repno)));
        if (found.count() == 0) {
            all = false;
            // The loop stops at the first REPNO the station does not return; finished is still
            // emitted.
            break;
        }
    }
    emit finished();
    return all;
}

FieldImport::ImportResult FieldImport::importVehicles(const QString& where, int limit)
{
    ImportResult result;
    const QString sql = selectedRowsSql(QStringLiteral("ID,REPNO,REGNO,TDATE"), where, limit);
    qDebug().noquote() << "IMPORT SQL: " << QStringLiteral("\"%1\"").arg(sql);
    // A link whose server restarted since its last use connects anew here,
    // not on its first failed call.
    field_->dropClosedConnection();
    station_->dropClosedConnection();
    // When this read fails, the result returns before started, so no progress signals are emitted.
    const QAny rows = field_->query(sql);
    if (field_->lastCallFailed()) {
        result.readFailed = true;
        return result;
    }
    result.total = rows.count();
    emit started(result.total);
    for (int i = 0; i < result.total; ++i) {
        emit progress(i);
        const QAny row = rows.value(i);
        const QString repno = row.value(QStringLiteral("REPNO")).toString();
        const QString regno = row.value(QStringLiteral("REGNO")).toString();
        const QString tdate = row.value(QStringLiteral("TDATE")).toString();

        // All three values must match, with blanks matching NULL as equalsText builds them.
        const QAny same = station_->query(QStringLiteral("select repno,regno,tdate from korvaR.testres where %1 and %2 and %3")
                                              .arg(equalsText(QStringLiteral("repno"), repno),
                                                   equalsText(QStringLiteral("regno"), regno),
                                                   equalsText(QStringLiteral("tdate"), tdate)));
        if (station_->lastCallFailed()) {
            // Unknown whether it is there: importing it could make a copy.
            emit failed(Problem::CheckFailed, repno, row);
            if (connectionLost(station_)) {
                result.stopped = true;
                break;
            }
            continue;
        }
        if (same.count() > 0) {
            ++result.duplicates;
            // Clones are handed out, so receivers keep rows independent of this loop.
            emit duplicate(repno, row.clone(), same.value(0).clone());
            continue;
        }
        bool idOk = false;
        const qlonglong id = row.value(QStringLiteral("ID")).toString().toLongLong(&idOk);
        if (!idOk) {
            emit failed(Problem::BadId, repno, row);
            continue;
        }
        // The parsed number is put in unquoted, which is why a non-numeric ID is turned away
        // first.
        const QAny fetched = field_->query(QStringLiteral("select * from korvaR.testres where ID=%1").arg(id));
        if (field_->lastCallFailed()) {
            emit failed(Problem::FetchFailed, repno, row);
            if (connectionLost(field_)) {
                result.stopped = true;
                break;
            }
            continue;
        }
        if (fetched.count() == 0) {
            emit missing(repno, row);
            continue;
        }
        QAny record = fetched.value(0).clone();
        // The station record is inserted without the field server's ID.
        record.remove(QStringLiteral("ID"));
        if (station_->insert(QStringLiteral("korvaR.testres"), record)) {
            ++result.imported;
        } else {
            emit failed(Problem::InsertFailed, repno, record);
            if (connectionLost(station_)) {
                result.stopped = true;
                break;
            }
        }
    }
    // Also emitted after a break on a lost link.
    emit finished();
    return result;
}

bool FieldImport::deleteVehicles(const QString& where)
{
    // An empty where deletes every row of the table; the dialog always passes the unit condition.
    return field_->exec(QStringLiteral("delete from korvaR.testres %1 ").arg(where));
}
