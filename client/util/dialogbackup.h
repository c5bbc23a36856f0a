// The table sync dialog: copies the station's local (korvaL) and global
// (korvaG) tables to the field server, with a progress group and a stop
// button, and the further copies of the log table and the results database.
// Reads go through dbTP(), writes through dbTeren(). GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "center/qany.h"

namespace Ui {
class DialogBackup;
}
class DataBaseSer;

class DialogBackup : public QDialog {
    Q_OBJECT
public:
    explicit DialogBackup(QWidget* parent = nullptr);
    ~DialogBackup() override;

    void terenDbBck();
    void progressStart(int max);
    void progressStep();
    void progressAdd(int n);
    void setPhaseTitle(const QString& title);
    void setPhaseText(const QString& text);
    void progressFinish();
    bool checkStop();
    void readGeometry();
    void writeGeometry();
    void readLastBck();
    void writeLastBck();

    void terenLogs();
    void copyLongTable(QString db, QString table);
    void openDb();

    // Whether the last run ended on a failure: a station read or the field
    // link failed, or rows were not copied.
    bool lastRunFailed() const { return failed_ || failedRows_ > 0; }
    int failedRows() const { return failedRows_; }

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void on_pushButtonDoBck_clicked();
    void onEndProgressBar();
    void on_toolButtonStopBck_clicked();

private:
    struct DbTexts;
    bool syncDatabase(const DbTexts& texts);
    bool runOpenDb();
    bool copyResults();
    bool copyWhole(const QString& db, const QString& table, bool countFailed);
    bool recreateSchema(const QString& db, bool events);

    void dropClosedConnections();
    // A station read; false (and the run ended) when it failed.
    bool stationRead(const QString& sql, const QString& what, QAny& rows);
    // The first row's MID as an int; false when the read failed.
    bool stationCount(const QString& sql, const QString& what, qint64& n);
    // After a failed field call: true (and the run ended) when the link is gone.
    bool fieldLost();
    bool fieldBegin();
    // False when the field link was lost on the commit (the run has ended).
    bool fieldCommit();
    QString fieldLostText() const;
    void endWithFailure(const QString& text);
    void reportFailedRows();
    void showError(const QString& text);
    bool ended() const { return stopRequested || failed_; }

    Ui::DialogBackup* ui;
    bool stopRequested;
    QString phaseTitle;
    bool running_ = false;
    bool failed_ = false;
    int failedRows_ = 0;
    bool inTransaction_ = false;
    QString tableUnderWay_;  // the table being copied, whole only once done
};
