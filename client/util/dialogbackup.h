// The table sync dialog: copies the station's local (korvaL) and global
// (korvaG) tables to the field server, with a progress group and a stop
// button, and the further copies of the log table and the results database.
// The copying itself is TableSync's; the dialog shows its progress and
// results. Reads go through dbTP(), writes through dbTeren(). GUI thread only.
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>

#include "center/qany.h"

namespace Ui {
class DialogBackup;
}
class TableSync;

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
    bool lastRunFailed() const;
    int failedRows() const;

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void on_pushButtonDoBck_clicked();
    void onEndProgressBar();
    void on_toolButtonStopBck_clicked();

private:
    void showError(const QString& text);
    void showRows(const QString& table, int from, int to, int total);
    void borrowProgress(int max);
    void giveBackProgress();
    void showResultsCounted(qint64 station, qint64 field);

    Ui::DialogBackup* ui;
    bool stopRequested;
    QString phaseTitle;
    TableSync* sync_;
    bool running_ = false;
    int notedValue_ = 0;  // the bar's value and maximum while a long table borrows it
    int notedMax_ = 0;
    // The date shown in place of a stored LastBck that could not be read.
    QDate unreadLastBck_;
};
