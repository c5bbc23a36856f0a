/*
 * Runs a table copy from the station link (dbTP()) to the field link (dbTeren()) through a
 * TableSync child object. Its signals feed this dialog's slots, which drive a progress bar, a
 * phase label, a debug tree and the message strip. A press of the backup button runs the whole
 * copy synchronously. A whole copy sets today in the last-backup date edit; every run then writes
 * a config value and closes the dialog. The last-backup date and the window geometry are read from
 * the INI settings when the dialog is built and written back when it is destroyed.
 */
#include "client/util/dialogbackup.h"

#include <QCloseEvent>
#include <QDate>
#include <QDebug>
#include <QLocale>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include "client/databaseser.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "client/util.h"
#include "client/util/tablesync.h"
#include "client/utilview.h"
#include "ui_dialogbackup.h"

namespace {

// True only when a login dialog exists and reports debug mode; the tree, debug messages and result
// counts all depend on it.
bool debugMode()
{
    return loginDialog() && loginDialog()->isDebugMode();
}

// LastBck in the English words the client wrote before it set its Slovenian
// locale ("Sun Dec 13 2026"), which no desktop language changes.
const char kLastBckFormat[] = "ddd MMM d yyyy";

QString lastBckText(const QDate& date)
{
    // Writing through QLocale::c() keeps the stored text in the form that lastBckDate tries first.
    return QLocale::c().toString(date, QLatin1String(kLastBckFormat));
}

// That form, the Slovenian one ("ned. dec. 13 2026") and that of the
// desktop's language, which builds since the Slovenian locale have written.
QDate lastBckDate(const QString& text)
{
    // The first locale that yields a valid date wins, so an English text never reaches the
    // Slovenian try.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Slovenian, QLocale::Slovenia)}) {
        const QDate date = locale.toDate(text, QLatin1String(kLastBckFormat));
        if (date.isValid())
            return date;
    }
    // An empty or unreadable text ends here as an invalid date, which readLastBck treats as not
    // read.
    return QDate::fromString(text, Qt::TextDate);
}

}  // namespace

// sync_ is a child of the dialog, so Qt deletes it with the dialog; the connections below route
// every TableSync report to a widget here.
DialogBackup::DialogBackup(QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogBackup), stopRequested(false), sync_(new TableSync(dbTP(), dbTeren(), this))
{
    Q_INIT_RESOURCE(dialogbackup);
    ui->setupUi(this);
    // A long phase text wraps beside the stop button rather than squeeze it.
    QToolButton* stop = ui->toolButtonStopBck;
    // expandedTo keeps any larger minimum set in the form.
    stop->setMinimumSize(stop->minimumSize().expandedTo(stop->sizeHint()));
    ui->groupBoxPBar->setVisible(true);
    // The group stays visible but disabled until progressStart; its enabled state also counts as a
    // run for closeEvent.
    ui->groupBoxPBar->setEnabled(false);
    ui->treeWidget->setVisible(debugMode());
    readGeometry();
    readLastBck();
    // Non-admins get a dialog capped at 190 pixels high.
    if (!(loginDialog() && loginDialog()->isAdmin()))
        setMaximumHeight(190);

    connect(sync_, &TableSync::progressStarted, this, &DialogBackup::progressStart);
    connect(sync_, &TableSync::progressStepped, this, &DialogBackup::progressStep);
    connect(sync_, &TableSync::progressAdded, this, &DialogBackup::progressAdd);
    connect(sync_, &TableSync::phaseStarted, this, &DialogBackup::setPhaseTitle);
    connect(sync_, &TableSync::phaseText, this, &DialogBackup::setPhaseText);
    connect(sync_, &TableSync::progressFinished, this, &DialogBackup::progressFinish);
    connect(sync_, &TableSync::rowsCopied, this, &DialogBackup::showRows);
    connect(sync_, &TableSync::longTableStarted, this, &DialogBackup::borrowProgress);
    connect(sync_, &TableSync::longTableEnded, this, &DialogBackup::giveBackProgress);
    connect(sync_, &TableSync::schemaRead, this,
            [this](const QAny& rows, const QString& label) { addTreeLog(rows, ui->treeWidget, label, 100); });
    connect(sync_, &TableSync::debugMessage, this, [](const QString& text) {
        // Debug messages reach the strip only in debug mode, at level 0.
        if (debugMode() && formSysMsg())
            formSysMsg()->onNewMsg(text, 0);
    });
    connect(sync_, &TableSync::resultsCounted, this, &DialogBackup::showResultsCounted);
    connect(sync_, &TableSync::failure, this, &DialogBackup::showError);
}

DialogBackup::~DialogBackup()
{
    // Runs on every destruction, so a dialog closed without a run still stores its shown date
    // unless writeLastBck finds it unchanged and unread.
    writeLastBck();
    writeGeometry();
    delete ui;
}

void DialogBackup::closeEvent(QCloseEvent* event)
{
    // A close inside a run would leave it copying into a hidden dialog.
    if (running_ || ui->groupBoxPBar->isEnabled())
        event->ignore();
    else
        event->accept();
}

void DialogBackup::on_pushButtonDoBck_clicked()
{
    // The button is never re-enabled here: the dialog closes after the run.
    ui->pushButtonDoBck->setEnabled(false);
    stopRequested = false;
    // Both stop flags are cleared: the dialog's own, read by checkStop, and TableSync's.
    sync_->clearStop();
    running_ = true;
    // Blocks until the copy returns; the bar is painted meanwhile by repaint and processEvents.
    terenDbBck();
    running_ = false;
    // Written after every run, a stopped or failed one too.
    setTerenConfigL(QStringLiteral("MRVLSRV"), QStringLiteral("0"));
    // progressFinish's 500 ms timer was started earlier and fires first, disabling the group, so
    // closeEvent then accepts. If the group is still enabled, the close is ignored and the dialog
    // stays open.
    QTimer::singleShot(1500, this, &QWidget::close);
}

void DialogBackup::onEndProgressBar()
{
    ui->groupBoxPBar->setEnabled(false);
}

void DialogBackup::on_toolButtonStopBck_clicked()
{
    stopRequested = true;
    sync_->requestStop();
    // The run stops only after its current table: the press shows at once.
    ui->toolButtonStopBck->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Progress and settings.

void DialogBackup::progressStart(int max)
{
    ui->progressBar->setMaximum(max);
    // It starts at 1 rather than 0, so the first step shows at once.
    ui->progressBar->setValue(1);
    ui->groupBoxPBar->setEnabled(true);
}

void DialogBackup::progressStep()
{
    ui->progressBar->setValue(ui->progressBar->value() + 1);
    // repaint paints at once without running the event loop.
    ui->groupBoxPBar->repaint();
}

void DialogBackup::progressAdd(int n)
{
    ui->progressBar->setValue(ui->progressBar->value() + n);
    ui->groupBoxPBar->repaint();
}

void DialogBackup::setPhaseTitle(const QString& title)
{
    phaseTitle = title;
    ui->labelPBar->setText(title);
    // Each new phase also counts as one step on the bar.
    progressStep();
}

void DialogBackup::setPhaseText(const QString& text)
{
    // For example, title "Tables" and text "T 3/10" show "Tables - T 3/10". Before any
    // setPhaseTitle the title part is empty.
    ui->labelPBar->setText(QStringLiteral("%1 - %2").arg(phaseTitle, text));
    // Letting events through here is what lets a stop press arrive during the blocking run.
    processEvents();
}

void DialogBackup::progressFinish()
{
    // The bar is filled at once; the group is disabled half a second later.
    ui->progressBar->setValue(ui->progressBar->maximum());
    QTimer::singleShot(500, this, &DialogBackup::onEndProgressBar);
}

bool DialogBackup::checkStop()
{
    // A requested stop also finishes the bar.
    if (stopRequested)
        progressFinish();
    return stopRequested;
}

void DialogBackup::readGeometry()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("DialogBackup"));
    // The current geometry is the default, so with no stored value the form's own size is kept.
    restoreGeometry(settings.value(QStringLiteral("geometry"), saveGeometry()).toByteArray());
}

void DialogBackup::writeGeometry()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("DialogBackup"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
}

void DialogBackup::readLastBck()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Sync"));
    const QString text = settings.value(QStringLiteral("LastBck")).toString();
    const QDate date = lastBckDate(text);
    if (date.isValid())
        ui->dateEditLastBck->setDate(date);
    // A date it cannot read is left as it is unless a sync replaces it.
    unreadLastBck_ = date.isValid() || text.isEmpty() ? QDate() : ui->dateEditLastBck->date();
}

void DialogBackup::writeLastBck()
{
    const QDate date = ui->dateEditLastBck->date();
    if (unreadLastBck_.isValid() && date == unreadLastBck_)
        return;
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Sync"));
    // Stored in the C-locale form, whichever form was read.
    settings.setValue(QStringLiteral("LastBck"), lastBckText(date));
}

// ---------------------------------------------------------------------------
// The copies, run by TableSync.

bool DialogBackup::lastRunFailed() const
{
    // A run counts as failed when its outcome is Failed or any row failed, even if the outcome was
    // otherwise.
    return sync_->lastResult().outcome == TableSync::Outcome::Failed || sync_->lastResult().failedRows > 0;
}

int DialogBackup::failedRows() const
{
    return sync_->lastResult().failedRows;
}

void DialogBackup::showError(const QString& text)
{
    qDebug().noquote() << "DialogBackup:" << text;
    // The strip writes its messages to the local log itself.
    if (formSysMsg())
        formSysMsg()->onNewMsg(text, 3);
    else if (localDataBase())
        localDataBase()->log(text, 3);
}

void DialogBackup::showRows(const QString& table, int from, int to, int total)
{
    // Row by row, as the rows went in; each text lets events through.
    for (int row = from; row <= to; ++row)
        setPhaseText(QStringLiteral("%1 %2/%3").arg(table).arg(row).arg(total));
}

void DialogBackup::borrowProgress(int max)
{
    // The noted pair holds one borrow at a time, so longTableStarted and longTableEnded alternate.
    notedValue_ = ui->progressBar->value();
    notedMax_ = ui->progressBar->maximum();
    ui->progressBar->setMaximum(max);
    ui->progressBar->setValue(1);
    // Starting at 1 and then stepping once shows 2 of max.
    progressStep();
}

void DialogBackup::giveBackProgress()
{
    // The step lands on the borrowed bar before the noted value and maximum come back.
    progressStep();
    ui->progressBar->setValue(notedValue_);
    ui->progressBar->setMaximum(notedMax_);
}

void DialogBackup::showResultsCounted(qint64 station, qint64 field)
{
    // Counts are shown only in debug mode, as the window title "station - field".
    if (!debugMode())
        return;
    setWindowTitle(QStringLiteral("%1 - %2").arg(station).arg(field));
    if (formSysMsg())
        formSysMsg()->onNewMsg(QStringLiteral("dB %1 - BCK %2").arg(station).arg(field), 0);
}

void DialogBackup::terenDbBck()
{
    // A copy that lost rows is not a complete one.
    if (sync_->syncTables().whole())
        ui->dateEditLastBck->setDate(QDate::currentDate());
}

void DialogBackup::terenLogs()
{
    sync_->copyLogs();
}

void DialogBackup::copyLongTable(QString db, QString table)
{
    sync_->copyLongTable(db, table);
}

void DialogBackup::openDb()
{
    // Like terenDbBck, only a whole copy sets today's date.
    if (sync_->copyAll().whole())
        ui->dateEditLastBck->setDate(QDate::currentDate());
}
