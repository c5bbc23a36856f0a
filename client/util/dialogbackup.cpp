#include "client/util/dialogbackup.h"

#include <QCloseEvent>
#include <QDate>
#include <QDebug>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include "client/databaseser.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "client/serversession.h"
#include "client/util.h"
#include "client/utilview.h"
#include "ui_dialogbackup.h"

namespace {

bool debugMode()
{
    return loginDialog() && loginDialog()->isDebugMode();
}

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

qint64 midOf(const QAny& rows)
{
    bool ok = false;
    const qint64 n = rows.value(0).value(QStringLiteral("MID")).toString().toLongLong(&ok, 10);
    return ok ? n : 0;
}

const int kBatchRows = 51;  // rows per field transaction of the sync

}  // namespace

struct DialogBackup::DbTexts {
    QString db;
    QString title;
    QStringList skipped;  // upper case
};

DialogBackup::DialogBackup(QWidget* parent) : QDialog(parent), ui(new Ui::DialogBackup), stopRequested(false)
{
    Q_INIT_RESOURCE(dialogbackup);
    ui->setupUi(this);
    // A long phase text wraps beside the stop button rather than squeeze it.
    QToolButton* stop = ui->toolButtonStopBck;
    stop->setMinimumSize(stop->minimumSize().expandedTo(stop->sizeHint()));
    ui->groupBoxPBar->setVisible(true);
    ui->groupBoxPBar->setEnabled(false);
    ui->treeWidget->setVisible(debugMode());
    readGeometry();
    readLastBck();
    if (!(loginDialog() && loginDialog()->isAdmin()))
        setMaximumHeight(190);
}

DialogBackup::~DialogBackup()
{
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
    ui->pushButtonDoBck->setEnabled(false);
    stopRequested = false;
    running_ = true;
    terenDbBck();
    running_ = false;
    // Written after every run, a stopped or failed one too.
    setTerenConfigL(QStringLiteral("MRVLSRV"), QStringLiteral("0"));
    QTimer::singleShot(1500, this, &QWidget::close);
}

void DialogBackup::onEndProgressBar()
{
    ui->groupBoxPBar->setEnabled(false);
}

void DialogBackup::on_toolButtonStopBck_clicked()
{
    stopRequested = true;
    // The run stops only after its current table: the press shows at once.
    ui->toolButtonStopBck->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Progress and settings.

void DialogBackup::progressStart(int max)
{
    ui->progressBar->setMaximum(max);
    ui->progressBar->setValue(1);
    ui->groupBoxPBar->setEnabled(true);
}

void DialogBackup::progressStep()
{
    ui->progressBar->setValue(ui->progressBar->value() + 1);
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
    progressStep();
}

void DialogBackup::setPhaseText(const QString& text)
{
    ui->labelPBar->setText(QStringLiteral("%1 - %2").arg(phaseTitle, text));
    processEvents();
}

void DialogBackup::progressFinish()
{
    ui->progressBar->setValue(ui->progressBar->maximum());
    QTimer::singleShot(500, this, &DialogBackup::onEndProgressBar);
}

bool DialogBackup::checkStop()
{
    if (stopRequested)
        progressFinish();
    return stopRequested;
}

void DialogBackup::readGeometry()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("DialogBackup"));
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
    const QString text =
        settings.value(QStringLiteral("LastBck"), ui->dateEditLastBck->date().toString(Qt::TextDate)).toString();
    ui->dateEditLastBck->setDate(QDate::fromString(text, Qt::TextDate));
}

void DialogBackup::writeLastBck()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Sync"));
    settings.setValue(QStringLiteral("LastBck"), ui->dateEditLastBck->date().toString(Qt::TextDate));
}

// ---------------------------------------------------------------------------
// Failures and transactions.

void DialogBackup::showError(const QString& text)
{
    qDebug().noquote() << "DialogBackup:" << text;
    // The strip writes its messages to the local log itself.
    if (formSysMsg())
        formSysMsg()->onNewMsg(text, 3);
    else if (localDataBase())
        localDataBase()->log(text, 3);
}

void DialogBackup::endWithFailure(const QString& text)
{
    if (failed_)
        return;  // the first failure ended the run and is the one reported
    failed_ = true;
    fieldCommit();  // keeps what was copied, when the field link still stands
    progressFinish();
    showError(text);
}

void DialogBackup::reportFailedRows()
{
    if (failedRows_ > 0)
        showError(QStringLiteral("Napaka: %1 vrstic ni bilo prenesenih!").arg(failedRows_));
}

bool DialogBackup::stationRead(const QString& sql, const QString& what, QAny& rows)
{
    rows = dbTP()->query(sql);
    if (!dbTP()->lastCallFailed())
        return true;
    rows = QAny(QAny::Null);
    endWithFailure(QStringLiteral("Napaka: branje %1 s strežnika postaje ni uspelo!").arg(what));
    return false;
}

bool DialogBackup::stationCount(const QString& sql, const QString& what, qint64& n)
{
    QAny rows;
    if (!stationRead(sql, what, rows))
        return false;
    n = midOf(rows);
    return true;
}

QString DialogBackup::fieldLostText() const
{
    const QString text = QStringLiteral("Napaka: povezava s terenskim strežnikom je prekinjena!");
    // The table under way holds only the rows of its committed batches.
    if (tableUnderWay_.isEmpty())
        return text;
    return text + QStringLiteral(" Tabela %1 ni prenesena v celoti.").arg(tableUnderWay_);
}

bool DialogBackup::fieldLost()
{
    // A lost connection drops the link's session; a refused statement keeps it.
    if (dbTeren()->hasSession())
        return false;
    inTransaction_ = false;
    endWithFailure(fieldLostText());
    return true;
}

bool DialogBackup::fieldBegin()
{
    if (inTransaction_)
        return true;
    // "begin" fails only when the field server cannot be reached.
    if (!dbTeren()->exec(QStringLiteral("begin"))) {
        inTransaction_ = false;
        endWithFailure(fieldLostText());
        return false;
    }
    inTransaction_ = true;
    return true;
}

bool DialogBackup::fieldCommit()
{
    if (!inTransaction_)
        return true;
    inTransaction_ = false;
    // A connection lost here took the batch with it: the next statement
    // would connect anew and go on as if nothing was missing.
    if (!dbTeren()->hasSession())
        return !fieldLost();
    return dbTeren()->exec(QStringLiteral("commit")) || !fieldLost();
}

// ---------------------------------------------------------------------------
// The sync.

void DialogBackup::dropClosedConnections()
{
    // A link whose server restarted, or whose connection broke, since its
    // last use connects anew with the run's first call.
    dbTP()->dropClosedConnection();
    dbTeren()->dropClosedConnection();
}

void DialogBackup::terenDbBck()
{
    dropClosedConnections();
    tableUnderWay_.clear();
    failed_ = false;
    failedRows_ = 0;
    inTransaction_ = false;
    qDebug() << "LOCAL DB: START";
    bool complete = syncDatabase({QStringLiteral("korvaL"), QStringLiteral("Lokalna Baza"),
                                  {QStringLiteral("LOGS"), QStringLiteral("VIDLOGS"), QStringLiteral("DELVIDLOGS")}});
    if (complete) {
        qDebug() << "LOCAL DB: END";
        complete = syncDatabase({QStringLiteral("korvaG"), QStringLiteral("Korvanet Baza"), {}});
    }
    if (complete) {
        progressFinish();
        // A copy that lost rows is not a complete one.
        if (failedRows_ == 0)
            ui->dateEditLastBck->setDate(QDate::currentDate());
    }
    reportFailedRows();
    qDebug() << "end";
}

bool DialogBackup::syncDatabase(const DbTexts& t)
{
    const QString& db = t.db;
    // Phase A: the schema.
    progressStart(3);
    setPhaseTitle(t.title);
    if (!fieldBegin())
        return false;
    QAny schema;
    if (!stationRead(QStringLiteral("select * from %1.sqlite_master where type ='table'").arg(db),
                     db + QStringLiteral(".sqlite_master"), schema))
        return false;
    addTreeLog(schema, ui->treeWidget, db + QStringLiteral(".sqlite_master"), 100);
    for (int r = 0; r < schema.count(); ++r) {
        const QAny row = schema.value(r);
        const QString name = row.value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        setPhaseText(name);
        if (!dbTeren()->exec(QStringLiteral("DROP TABLE ") + sqlName(db + QLatin1Char('.') + name)) && fieldLost())
            return false;
        if (!dbTeren()->exec(createIn(db, row.value(QStringLiteral("SQL")).toString())) && fieldLost())
            return false;
    }
    if (db == QLatin1String("korvaL"))
        qDebug() << "LOCAL DB: 1";
    if (!fieldCommit())
        return false;

    // Phase B: the rows.
    QAny list;
    if (!stationRead(QStringLiteral("select name from %1.sqlite_master where type='table'").arg(db),
                     db + QStringLiteral(".sqlite_master"), list))
        return false;
    progressStart(list.count());
    for (int t2 = 0; t2 < list.count(); ++t2) {
        const QString name = list.value(t2).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name) || t.skipped.contains(name.toUpper()))
            continue;
        const QString table = db + QLatin1Char('.') + name;
        setPhaseText(name);
        QAny rows;
        if (!stationRead(QStringLiteral("select * from ") + sqlName(table), table, rows))
            return false;
        tableUnderWay_ = table;
        if (!dbTeren()->exec(QStringLiteral("delete from ") + sqlName(table)) && fieldLost())
            return false;
        if (!fieldBegin())
            return false;
        int batch = 0;
        const int n = rows.count();
        for (int i = 0; i < n; ++i) {
            if (!dbTeren()->exec(buildInsertSql(table, rows.value(i)))) {
                qDebug().noquote() << "dbTeren()->insert ERR: " << name << " ind: " << i;
                if (fieldLost())
                    return false;
                ++failedRows_;
                continue;
            }
            if (++batch >= kBatchRows) {
                if (!fieldCommit() || !fieldBegin())
                    return false;
                batch = 0;
            }
            setPhaseText(QStringLiteral("%1 %2/%3").arg(name).arg(i + 1).arg(n));
        }
        if (!fieldCommit())
            return false;
        tableUnderWay_.clear();
        progressStep();
        processEvents();
        if (checkStop())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Further copies.

void DialogBackup::terenLogs()
{
    dropClosedConnections();
    tableUnderWay_.clear();
    failed_ = false;
    qint64 n = 0;
    if (!stationCount(QStringLiteral("select max(ID) as MID from korvaL.logs"), QStringLiteral("korvaL.logs"), n))
        return;
    progressStart(static_cast<int>(n));
    if (!fieldBegin())
        return;
    const qint64 block = 10000;
    int blocks = 0;
    for (qint64 offset = 0; offset < n; offset += block) {
        QAny rows;
        if (!stationRead(QStringLiteral("select * from korvaL.logs limit %1 offset %2").arg(block).arg(offset),
                         QStringLiteral("korvaL.logs"), rows))
            return;
        for (int i = 0; i < rows.count(); ++i) {
            if (!dbTeren()->insert(QStringLiteral("korvaL.logs"), rows.value(i))) {
                qDebug().noquote() << "dbTeren()->insert ERR: " << "\"logs\"" << " ind: " << blocks;
                if (fieldLost())
                    return;
            }
        }
        progressAdd(static_cast<int>(block));
        processEvents();
        if (checkStop())
            break;
        if (++blocks >= 10) {
            if (!fieldCommit() || !fieldBegin())
                return;
            blocks = 0;
        }
    }
    if (!fieldCommit())
        return;
    progressAdd(static_cast<int>(block));
    progressFinish();
}

void DialogBackup::copyLongTable(QString db, QString table)
{
    const QString source = db + QLatin1Char('.') + table;
    qint64 n = 0;
    if (!stationCount(QStringLiteral("SELECT Count(*) as MID FROM ") + sqlName(source), source, n))
        return;
    if (debugMode() && formSysMsg())
        formSysMsg()->onNewMsg(QStringLiteral("dB %1 - %2").arg(table).arg(n), 0);
    const int notedValue = ui->progressBar->value();
    const int notedMax = ui->progressBar->maximum();
    ui->progressBar->setMaximum(static_cast<int>(n / 5000));
    ui->progressBar->setValue(1);
    progressStep();
    // Inside a caller's transaction the rows join it; the last block is
    // committed here all the same, and the caller's transaction goes on.
    const bool nested = inTransaction_;
    if (!fieldBegin())
        return;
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
        for (int i = 0; i < rows.count(); ++i) {
            ++read;
            if (dbTeren()->insert(source, rows.value(i))) {
                ++inserted;
            } else {
                if (fieldLost())
                    return;
                ++failedRows_;
            }
        }
        progressStep();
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
    if (!stopped && debugMode() && formSysMsg())
        formSysMsg()->onNewMsg(QStringLiteral("toins: %1  nins %2 - yins %3").arg(n).arg(read).arg(inserted), 0);
    if (!fieldCommit())
        return;
    if (nested && !fieldBegin())
        return;
    progressStep();
    ui->progressBar->setValue(notedValue);
    ui->progressBar->setMaximum(notedMax);
}

void DialogBackup::openDb()
{
    dropClosedConnections();
    tableUnderWay_.clear();
    failed_ = false;
    failedRows_ = 0;
    inTransaction_ = false;
    bool complete = runOpenDb();
    // The stop ending keeps what was copied.
    if (!failed_ && !fieldCommit())
        complete = false;
    if (complete) {
        if (failedRows_ == 0)
            ui->dateEditLastBck->setDate(QDate::currentDate());
    }
    reportFailedRows();
    qDebug() << "Konec globalne";
}

bool DialogBackup::copyWhole(const QString& db, const QString& table, bool countFailed)
{
    const QString source = db + QLatin1Char('.') + table;
    QAny rows;
    if (!stationRead(QStringLiteral("select * from ") + sqlName(source), source, rows))
        return false;
    for (int i = 0; i < rows.count(); ++i) {
        // Rows the field already holds are refused there and skipped; into a
        // table made afresh every refused row is a lost one.
        if (dbTeren()->insert(source, rows.value(i)))
            continue;
        if (fieldLost())
            return false;
        if (countFailed)
            ++failedRows_;
    }
    return true;
}

bool DialogBackup::recreateSchema(const QString& db, bool events)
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
        if (!dbTeren()->exec(QStringLiteral("DROP TABLE IF EXISTS ") + sqlName(db + QLatin1Char('.') + name)) &&
            fieldLost())
            return false;
        if (!dbTeren()->exec(createIn(db, row.value(QStringLiteral("SQL")).toString())) && fieldLost())
            return false;
        if (events)
            processEvents();
    }
    return true;
}

bool DialogBackup::copyResults()
{
    qDebug() << "open db 1";
    if (!fieldBegin())
        return false;
    progressStart(5);
    setPhaseTitle(QStringLiteral("Rezultati"));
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
        if (!dbTeren()->exec(createIn(QStringLiteral("korvaR"), schema.value(r).value(QStringLiteral("SQL")).toString())) &&
            fieldLost())
            return false;
    }
    progressStep();
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("vintest"), false))
        return false;
    progressStep();
    if (!fieldCommit())
        return false;

    qint64 s = 0;
    if (!stationCount(QStringLiteral("select max(ID) as MID from korvaR.testres"), QStringLiteral("korvaR.testres"), s))
        return false;
    const QAny fieldMax = dbTeren()->query(QStringLiteral("select max(ID) as MID from korvaR.testres"));
    if (dbTeren()->lastCallFailed()) {
        if (!fieldLost())
            endWithFailure(QStringLiteral("Napaka: branje korvaR.testres s terenskega strežnika ni uspelo!"));
        return false;
    }
    const qint64 f = midOf(fieldMax);
    if (debugMode()) {
        setWindowTitle(QStringLiteral("%1 - %2").arg(s).arg(f));
        if (formSysMsg())
            formSysMsg()->onNewMsg(QStringLiteral("dB %1 - BCK %2").arg(s).arg(f), 0);
    }
    progressStart(static_cast<int>(s / 1000 - f / 1000));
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
        int counter = 0;
        for (int i = 0; i < rows.count(); ++i) {
            const QAny row = rows.value(i);
            ++read;
            if (dbTeren()->insert(QStringLiteral("korvaR.testres"), row)) {
                ++inserted;
            } else {
                if (fieldLost())
                    return false;
                ++failedRows_;
            }
            if (++counter > 100) {
                processEvents();
                counter = 0;
            }
        }
        start = rows.value(rows.count() - 1).value(QStringLiteral("ID")).toString().toLongLong();
        progressStep();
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
    if (debugMode() && formSysMsg())
        formSysMsg()->onNewMsg(QStringLiteral("toins: %1  nins %2 - yins %3").arg(s - f).arg(read).arg(inserted), 0);
    progressStep();
    if (!fieldBegin())
        return false;
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("tmpres"), false))
        return false;
    progressStep();
    if (!copyWhole(QStringLiteral("korvaR"), QStringLiteral("ver"), false))
        return false;
    if (!fieldCommit())
        return false;
    return true;
}

bool DialogBackup::runOpenDb()
{
    if (!copyResults())
        return false;

    // The local tables; those holding LOGS go in pages.
    progressStart(3);
    setPhaseTitle(QStringLiteral("Lokalna Baza"));
    if (!fieldBegin() || !recreateSchema(QStringLiteral("korvaL"), true))
        return false;
    qDebug() << "Pol Lokalne";
    QAny names;
    if (!stationRead(QStringLiteral("select name from korvaL.sqlite_master where type='table'"),
                     QStringLiteral("korvaL.sqlite_master"), names))
        return false;
    progressStart(names.count());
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
        progressStep();
        processEvents();
        if (checkStop())
            return false;
    }
    progressFinish();
    if (!fieldCommit())
        return false;
    qDebug() << "Konec Lokalne";

    // The global tables.
    progressStart(3);
    setPhaseTitle(QStringLiteral("Korvanet Baza"));
    if (!fieldBegin() || !recreateSchema(QStringLiteral("korvaG"), false))
        return false;
    if (!stationRead(QStringLiteral("select name from korvaG.sqlite_master where type='table'"),
                     QStringLiteral("korvaG.sqlite_master"), names))
        return false;
    progressStart(names.count());
    for (int t = 0; t < names.count(); ++t) {
        const QString name = names.value(t).value(QStringLiteral("NAME")).toString();
        if (isSqliteTable(name))
            continue;
        if (!copyWhole(QStringLiteral("korvaG"), name, true))
            return false;
        progressStep();
        processEvents();
        if (checkStop())
            return false;
    }
    progressFinish();
    return true;
}
