// The copy of the station's tables to the field server, without any window:
// reads go through the station link, writes through the field link. Rows go
// to the field server 51 INSERTs to one statement text, each text inside a
// savepoint, so that a text that fails part-way leaves nothing behind; its
// rows are then sent one by one to find the refused ones. Progress and
// failures are reported through signals; the stop request is a flag looked
// at between tables and blocks. GUI thread (blocking calls on the links).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "center/qany.h"

class DataBaseSer;

class TableSync : public QObject {
    Q_OBJECT
public:
    // Rows to one statement text, and what a field transaction of the sync
    // holds; the text is cut earlier when it grows past kBatchChars.
    static const int kBatchRows = 51;
    static const int kBatchChars = 128 * 1024;

    enum class Outcome { Complete, Stopped, Failed };
    struct Result {
        Outcome outcome = Outcome::Complete;
        int failedRows = 0;  // rows the field server refused
        QString error;       // what ended a failed run
        // The tables a failed or stopped run left short or empty on the
        // field: the one under way, then those made afresh but not filled.
        QStringList shortTables;
        // A run that copied everything: not stopped, nothing failed or refused.
        bool whole() const { return outcome == Outcome::Complete && failedRows == 0; }
    };

    TableSync(DataBaseSer* station, DataBaseSer* field, QObject* parent = nullptr);

    // Every table of korvaL and korvaG made afresh on the field and filled.
    Result syncTables();
    // The station's korvaL.logs appended to the field's, in pages of 10000.
    Result copyLogs();
    // One table of db, in pages of 5000 rows, into the same-named table of
    // the field (inside a transaction already open on the field link, when
    // there is one).
    void copyLongTable(const QString& db, const QString& table);
    // The results tables, then the korvaL and korvaG tables with their rows.
    Result copyAll();

    void requestStop() { stop_ = true; }
    void clearStop() { stop_ = false; }
    bool stopRequested() const { return stop_; }
    const Result& lastResult() const { return result_; }
    // Rows per statement text; 1 sends every row alone (for comparisons).
    void setBatchRows(int rows) { batchRows_ = rows < 1 ? 1 : rows; }

signals:
    // The progress display: a new maximum with the value at 1, one step, n
    // steps, a phase title (one step as well), the text beside the title,
    // and the bar filled.
    void progressStarted(int max);
    void progressStepped();
    void progressAdded(int n);
    void phaseStarted(const QString& title);
    void phaseText(const QString& text);
    void progressFinished();
    // Rows from..to (numbered from 1) of a table of total rows are on the
    // field; a refused row's number is left out.
    void rowsCopied(const QString& table, int from, int to, int total);
    // A long table borrows the bar with its own maximum and gives it back.
    void longTableStarted(int max);
    void longTableEnded();
    // The station's schema rows of a database, under the label.
    void schemaRead(const QAny& rows, const QString& label);
    // Figures for someone looking into the copy (debug mode).
    void debugMessage(const QString& text);
    void resultsCounted(qint64 station, qint64 field);
    // A failure that ended the run, or rows refused.
    void failure(const QString& text);

private:
    struct DbTexts;
    enum class RowCall { Exec, Insert };
    // Called for rows first..last that went in, and for a refused row.
    using InsertedFn = std::function<void(int first, int last)>;
    using RefusedFn = std::function<void(int row)>;

    void startRun();
    Result finishRun(bool complete);
    bool syncDatabase(const DbTexts& texts);
    bool runCopyAll();
    bool copyResults();
    bool copyWhole(const QString& db, const QString& table, bool countFailed);
    bool recreateSchema(const QString& db, bool events);
    // Rows [0, count) into table; with commitEvery > 0 "commit" and "begin"
    // follow every commitEvery-th inserted row. False when the run ended.
    bool insertRows(const QString& table, const QAny& rows, RowCall call, int commitEvery,
                    const InsertedFn& inserted, const RefusedFn& refused);
    // One statement text of the rows first..last; false in *refused when
    // the field server refused it (nothing of it stays). False: run ended.
    bool insertBatch(const QStringList& statements, bool* accepted);
    // One row alone, in a savepoint of its own inside a transaction. False
    // in *accepted when refused; false: the run ended.
    bool insertOne(const QString& table, const QAny& row, const QString& sql, RowCall call, bool* accepted);
    bool checkStop();

    bool stationRead(const QString& sql, const QString& what, QAny& rows);
    bool stationCount(const QString& sql, const QString& what, qint64& n);
    bool fieldLost();
    bool fieldBegin();
    bool fieldCommit();
    // A refusal took the field's whole transaction with it (unless the link
    // was lost): the run ends. Always false.
    bool transactionGone();
    // text, followed by the sentence that names the tables left short.
    void endWithFailure(const QString& text);
    QStringList shortTables() const;
    void reportFailedRows();
    bool ended() const { return stop_ || failed_; }

    DataBaseSer* station_;
    DataBaseSer* field_;
    Result result_;
    bool stop_ = false;
    bool failed_ = false;
    int failedRows_ = 0;
    bool inTransaction_ = false;
    int batchRows_ = kBatchRows;
    QString tableUnderWay_;  // the table being copied, whole only once done
    QStringList unfilled_;   // made afresh by the schema step, not yet filled
};
