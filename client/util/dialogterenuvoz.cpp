#include "client/util/dialogterenuvoz.h"

#include <QDebug>
#include <QLayout>
#include <QMessageBox>
#include <QSettings>

#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "client/formdateperiod.h"
#include "client/formsysmsg.h"
#include "client/formvehfilter.h"
#include "client/globals.h"
#include "client/sqltext.h"
#include "client/util.h"
#include "client/utilview.h"
#include "ui_dialogterenuvoz.h"

namespace {

const char kListColumns[] = "ID,REGNO,REPNO,TDATE,STIME,ETIME,STATUS,GC,VIN,MODEL,MAKE,CATTEGORY,PYEAR,COMB,COLOR,INSP";

bool adminUser()
{
    return loginDialog() && loginDialog()->isAdmin();
}

int limitFor(bool admin)
{
    return admin ? 300 : 100;
}

// column='value' with the value's quotes doubled; a blank value also
// matches NULL, which a row hash shows as "" too.
QString equalsText(const QString& column, const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("ifnull(%1,'')=''").arg(column);
    return QStringLiteral("%1='%2'").arg(column, sqlQuote(value));
}

// A link that lost its connection makes every further call fail (each with
// a box), so a long job stops there.
bool connectionLost(DataBaseSer* link)
{
    return link->lastCallFailed() && !link->hasSession();
}

}  // namespace

DialogTerenUvoz::DialogTerenUvoz(QWidget* parent) : QDialog(parent), ui(new Ui::DialogTerenUvoz)
{
    Q_INIT_RESOURCE(dialogterenuvoz);
    Q_INIT_RESOURCE(formvehfilter);
    ui->setupUi(this);
    ui->pushButtonImport->setEnabled(false);
    ui->toolButtonExp->hide();
    formMsg = new FormSysMsg(nullptr);
    ui->verticalLayoutMsg->addWidget(formMsg);
    datePeriod = new FormDatePeriod(this);
    vehFilter = new FormVehFilter(this);
    ui->horizontalLayoutTab1->addWidget(vehFilter);
    ui->verticalLayoutTab2->addWidget(datePeriod);
    // The forms went into pages that the tab widget keeps hidden, which Qt
    // does not lay out: lay them out now and tell the layouts above, so that
    // the dialog opens wide enough for the forms.
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        ui->tabWidget->widget(i)->layout()->activate();
    ui->tabWidget->updateGeometry();
    ui->splitter->updateGeometry();
    ui->progressBar->hide();
    readGeometry();
    ui->tabWidget->setCurrentIndex(0);
    ui->tab->hide();
    // The deletion can run before any refresh; it uses the refresh's limit.
    rowLimit = limitFor(adminUser());
    unitCode = 0;
    hasUnit = unitCodeSetting(&unitCode);
}

DialogTerenUvoz::~DialogTerenUvoz()
{
    writeGeometry();
    delete vehFilter;
    delete datePeriod;
    delete ui;
}

QString DialogTerenUvoz::gcClause(QString where)
{
    if (where.isEmpty())
        return QStringLiteral("where gc=%1").arg(unitCode);
    return where + QStringLiteral(" and gc=%1").arg(unitCode);
}

QString DialogTerenUvoz::selection(bool withUnit)
{
    QString w = datePeriod->where();
    w = vehFilter->where(w);
    if (!withUnit)
        return w.isNull() ? QStringLiteral("") : w;
    if (!hasUnit)
        return QString();
    return gcClause(w);
}

QString DialogTerenUvoz::selectedRowsSql(const QString& columns, const QString& where, bool limited) const
{
    QString sql = QStringLiteral("select %1 from korvaR.testres %2 order by id desc").arg(columns, where);
    if (limited)
        sql += QStringLiteral(" limit %1").arg(rowLimit);
    return sql;
}

void DialogTerenUvoz::setActionsEnabled(bool on)
{
    const bool rows = ui->tableWidget->rowCount() > 0;
    ui->pushButtonRef->setEnabled(on);
    ui->pushButtonImport->setEnabled(on && rows);
    ui->toolButtonDelete->setEnabled(on && rows);
    ui->toolButtonExp->setEnabled(on && rows);
}

void DialogTerenUvoz::reportError(const QString& text, const QAny& data)
{
    formMsg->onNewMsg(text, 3);
    addTreeLog(data, ui->treeWidget, text, 200);
}

void DialogTerenUvoz::on_pushButtonRef_clicked()
{
    if (importing)
        return;
    qDebug() << "void DialogTerenUvoz::on_pushButtonRef_clicked()";
    const bool admin = adminUser();
    rowLimit = limitFor(admin);
    const QString w = selection(!admin);
    if (w.isNull()) {
        clearTable(ui->tableWidget);
        setActionsEnabled(true);
        formMsg->onNewMsg(QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3);
        return;
    }
    qDebug() << "void DialogTerenUvoz::on_pushButtonRef_clicked() 1";
    DataBaseSer* field = dbTeren();
    const QAny rows = field->query(selectedRowsSql(QLatin1String(kListColumns), w, true));
    const bool failed = field->lastCallFailed();
    qDebug().noquote() << "void DialogTerenUvoz::on_pushButtonRef_clicked() 2: " << rows.count();
    const QStringList columns = QString::fromLatin1(kListColumns).split(QLatin1Char(','));
    fillTableFromQAny(rows, ui->tableWidget, columns, columns);
    ui->tableWidget->resizeColumnsToContents();
    if (failed) {
        formMsg->onNewMsg(QStringLiteral("Napaka pri branju vozil s terena!"), 3);
    } else if (ui->groupBoxCount->isChecked()) {
        const QAny count = field->query(QStringLiteral("select %1 from korvaR.testres %2 ")
                                            .arg(QStringLiteral("count(id) as CNT"), w));
        const QString total = count.count() > 0 ? count.value(0).value(QStringLiteral("CNT")).toString()
                                                : QStringLiteral("?");
        ui->labelCount->setText(QStringLiteral("%1 od %2").arg(ui->tableWidget->rowCount()).arg(total));
    }
    setActionsEnabled(true);
}

void DialogTerenUvoz::on_pushButtonImport_clicked()
{
    if (importing)
        return;
    if (msgBox(QStringLiteral("Uvoz vozil"), QStringLiteral("Uvozim vozila s terena v bazo TP?"), 4) !=
        QMessageBox::Yes)
        return;
    const QString w = selection(true);
    if (w.isNull()) {
        formMsg->onNewMsg(QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3);
        return;
    }
    const QString sql = selectedRowsSql(QStringLiteral("ID,REPNO,REGNO,TDATE"), w, true);
    qDebug().noquote() << "IMPORT SQL: " << QStringLiteral("\"%1\"").arg(sql);

    DataBaseSer* field = dbTeren();
    DataBaseSer* station = dbTP();
    // Events run per row: no second action may start meanwhile.
    importing = true;
    setActionsEnabled(false);
    // A link whose server restarted since its last use connects anew here,
    // not on its first failed call.
    field->dropClosedConnection();
    station->dropClosedConnection();
    const QAny rows = field->query(sql);
    if (field->lastCallFailed()) {
        formMsg->onNewMsg(QStringLiteral("Napaka pri branju vozil s terena!"), 3);
        importing = false;
        setActionsEnabled(true);
        return;
    }
    const int total = rows.count();
    int imported = 0;
    int duplicates = 0;
    bool stopped = false;
    ui->progressBar->setMaximum(total);
    ui->progressBar->show();
    for (int i = 0; i < total; ++i) {
        ui->progressBar->setValue(i);
        processEvents();
        addTreeLog(QAny(QAny::Null), ui->treeWidget, QStringLiteral("Uvoz - %1").arg(i), 0);
        const QAny row = rows.value(i);
        const QString repno = row.value(QStringLiteral("REPNO")).toString();
        const QString regno = row.value(QStringLiteral("REGNO")).toString();
        const QString tdate = row.value(QStringLiteral("TDATE")).toString();

        const QAny same = station->query(QStringLiteral("select repno,regno,tdate from korvaR.testres where %1 and %2 and %3")
                                             .arg(equalsText(QStringLiteral("repno"), repno),
                                                  equalsText(QStringLiteral("regno"), regno),
                                                  equalsText(QStringLiteral("tdate"), tdate)));
        if (station->lastCallFailed()) {
            // Unknown whether it is there: importing it could make a copy.
            reportError(QStringLiteral("Napaka pri preverjanju %1!").arg(repno), row);
            if (connectionLost(station)) {
                stopped = true;
                break;
            }
            continue;
        }
        if (same.count() > 0) {
            ++duplicates;
            QAny both(QAny::Hash);
            both.insert(QStringLiteral("TEREN"), row.clone());
            both.insert(QStringLiteral("BAZA"), same.value(0).clone());
            addTreeLog(both, ui->treeWidget, QStringLiteral("DUPLIKAT - ") + repno, 100);
            continue;
        }
        bool idOk = false;
        const qlonglong id = row.value(QStringLiteral("ID")).toString().toLongLong(&idOk);
        if (!idOk) {
            reportError(QStringLiteral("Napaka pri uvozu %1!").arg(repno), row);
            continue;
        }
        const QAny fetched = field->query(QStringLiteral("select * from korvaR.testres where ID=%1").arg(id));
        if (field->lastCallFailed()) {
            reportError(QStringLiteral("Napaka pri uvozu %1!").arg(repno), row);
            if (connectionLost(field)) {
                stopped = true;
                break;
            }
            continue;
        }
        if (fetched.count() == 0) {
            addTreeLog(row, ui->treeWidget, QStringLiteral("Ni vozila v terenski bazi %1!").arg(repno), 200);
            continue;
        }
        QAny record = fetched.value(0).clone();
        record.remove(QStringLiteral("ID"));
        if (station->insert(QStringLiteral("korvaR.testres"), record)) {
            ++imported;
        } else {
            reportError(QStringLiteral("Napaka pri uvozu %1!").arg(repno), record);
            if (connectionLost(station)) {
                stopped = true;
                break;
            }
        }
    }
    formMsg->onNewMsg(QStringLiteral("%1 od %2 vozil uvoženih!").arg(imported).arg(total), 7);
    if (duplicates != 0)
        formMsg->onNewMsg(QStringLiteral("%1 Vozil je že v bazi!").arg(duplicates), 7);
    if (stopped)
        formMsg->onNewMsg(QStringLiteral("Uvoz prekinjen: ni povezave s strežnikom!"), 3);
    ui->progressBar->hide();
    importing = false;
    setActionsEnabled(true);
}

bool DialogTerenUvoz::checkImported()
{
    const QString w = selection(true);
    if (w.isNull())
        return false;
    // The same rows as the delete statement: no row limit.
    DataBaseSer* field = dbTeren();
    const QAny rows = field->query(selectedRowsSql(QStringLiteral("ID,REPNO"), w, false));
    if (field->lastCallFailed())
        return false;
    DataBaseSer* station = dbTP();
    ui->progressBar->setMaximum(rows.count());
    ui->progressBar->show();
    for (int i = 0; i < rows.count(); ++i) {
        ui->progressBar->setValue(i);
        const QString repno = rows.value(i).value(QStringLiteral("REPNO")).toString();
        const QAny found =
            station->query(QStringLiteral("select repno from korvaR.testres where %1").arg(equalsText(QStringLiteral("repno"), repno)));
        if (found.count() == 0) {
            ui->progressBar->hide();
            return false;
        }
    }
    ui->progressBar->hide();
    return true;
}

void DialogTerenUvoz::on_toolButtonDelete_clicked()
{
    if (importing)
        return;
    const QString w = selection(true);
    if (w.isNull()) {
        formMsg->onNewMsg(QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3);
        return;
    }
    if (!checkImported() &&
        msgBox(QStringLiteral("Brisanje vozil"), QStringLiteral("Vozila še niso uvožena!\n\nNadaljujem?"), 4) !=
            QMessageBox::Yes)
        return;
    if (msgBox(QStringLiteral("Brisanje vozil"), QStringLiteral("Trajno izbrišem vozila s terena?"), 4) !=
        QMessageBox::Yes)
        return;
    const bool deleted = dbTeren()->exec(QStringLiteral("delete from korvaR.testres %1 ").arg(w));
    on_pushButtonRef_clicked();
    if (deleted)
        formMsg->onNewMsg(QStringLiteral("Vozila izbrisana!"), 7);
    else
        formMsg->onNewMsg(QStringLiteral("Napaka pri brisanju vozil!"), 3);
}

void DialogTerenUvoz::on_toolButtonExp_clicked()
{
}

void DialogTerenUvoz::readGeometry()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("DialogTerenUvoz"));
    restoreGeometry(settings.value(QStringLiteral("geometry"), saveGeometry()).toByteArray());
    settings.endGroup();
}

void DialogTerenUvoz::writeGeometry()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("DialogTerenUvoz"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.endGroup();
}
