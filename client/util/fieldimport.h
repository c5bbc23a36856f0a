// The field vehicles' work without a window: lists the field server's
// korvaR.testres by a selection, tells whether the selected vehicles are at
// the station, imports them into the station server (skipping those it holds
// by report number, registration and date) and deletes them from the field
// server. Both links are the caller's; what happens on the way is told
// through signals, what came of it through the results. GUI thread only;
// every server call blocks.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "center/qany.h"

class DataBaseSer;

class FieldImport : public QObject {
    Q_OBJECT
public:
    // The listed columns, in the order of the list and its headers.
    static const char kListColumns[];
    static QStringList listColumns();

    // What went wrong with one vehicle of an import.
    enum class Problem {
        CheckFailed,   // the duplicate test failed: not imported, it may be there
        BadId,         // the field row's ID is no number
        FetchFailed,   // the field record could not be read
        InsertFailed,  // the station refused the record
    };
    Q_ENUM(Problem)

    struct Listing {
        QAny rows;            // row hash list; Null for none
        bool failed = false;  // the query failed (rather than found nothing)
    };

    struct ImportResult {
        int total = 0;        // selected rows
        int imported = 0;     // records written at the station
        int duplicates = 0;   // already at the station
        bool readFailed = false;  // the selection could not be read: nothing done
        bool stopped = false;     // a server went away: the rest was left
    };

    // station: the station server's link, field: the field server's; not owned.
    FieldImport(DataBaseSer* station, DataBaseSer* field, QObject* parent = nullptr);

    // where extended by the unit code condition.
    static QString gcClause(const QString& where, int unitCode);
    // "select COLUMNS from korvaR.testres WHERE order by id desc[ limit N]";
    // limit 0 or less: no limit.
    static QString selectedRowsSql(const QString& columns, const QString& where, int limit);

    // The newest limit rows of the selection, with the listed columns.
    Listing list(const QString& where, int limit);
    // Number of rows of the selection; -1 when the count failed.
    qint64 count(const QString& where);
    // Whether every field vehicle of the selection (no row limit: the
    // deletion takes them all) is at the station by REPNO; false also when
    // that cannot be told.
    bool checkImported(const QString& where);
    // Copies the newest limit vehicles of the selection to the station.
    ImportResult importVehicles(const QString& where, int limit);
    // Deletes every field vehicle of the selection; false when the statement
    // failed.
    bool deleteVehicles(const QString& where);

signals:
    // A run over rows begins (total rows) and reaches row index.
    void started(int total);
    void progress(int index);
    void finished();
    // Import: a vehicle the station holds (fieldRow: ID, REPNO, REGNO, TDATE;
    // stationRow: REPNO, REGNO, TDATE).
    void duplicate(const QString& repno, const QAny& fieldRow, const QAny& stationRow);
    // Import: a field vehicle gone between the selection and its fetch.
    void missing(const QString& repno, const QAny& fieldRow);
    // Import: one vehicle not imported; data is the field row or the record.
    void failed(FieldImport::Problem problem, const QString& repno, const QAny& data);

private:
    DataBaseSer* station_;
    DataBaseSer* field_;
};
