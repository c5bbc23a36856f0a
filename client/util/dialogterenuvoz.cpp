/*
 * Lists the field server's vehicle rows chosen by a date period form and a vehicle filter form.
 * Lets the user import them into the station server and delete them from the field server, all
 * through a FieldImport object on dbTP() and dbTeren(). Every action builds its selection text
 * with selection(). When the unit code is needed and none is set, that action stops with a
 * message. FieldImport's signals drive the progress bar and the tree log. The importing flag keeps
 * a refresh, import or deletion from starting while per-row events run.
 */
#include "client/util/dialogterenuvoz.h"

#include <QDebug>
#include <QLayout>
#include <QMessageBox>
#include <QSettings>

#include "client/dialoglogin.h"
#include "client/formdateperiod.h"
#include "client/formsysmsg.h"
#include "client/formvehfilter.h"
#include "client/globals.h"
#include "client/util.h"
#include "client/util/fieldimport.h"
#include "client/utilview.h"
#include "ui_dialogterenuvoz.h"

namespace {

bool adminUser()
{
    // True only when a login dialog exists and reports an admin.
    return loginDialog() && loginDialog()->isAdmin();
}

int limitFor(bool admin)
{
    // Admins list and import up to 300 rows, others 100.
    return admin ? 300 : 100;
}

}  // namespace

DialogTerenUvoz::DialogTerenUvoz(QWidget* parent) : QDialog(parent), ui(new Ui::DialogTerenUvoz)
{
    Q_INIT_RESOURCE(dialogterenuvoz);
    Q_INIT_RESOURCE(formvehfilter);
    ui->setupUi(this);
    ui->pushButtonImport->setEnabled(false);
    ui->toolButtonExp->hide();
    // It has no parent at first; the layout reparents it to the dialog, which deletes it.
    formMsg = new FormSysMsg(nullptr);
    ui->verticalLayoutMsg->addWidget(formMsg);
    datePeriod = new FormDatePeriod(this);
    vehFilter = new FormVehFilter(this);
    ui->horizontalLayoutTab1->addWidget(vehFilter);
    // Both forms are children of the dialog but are deleted explicitly in the destructor before
    // ui.
    ui->verticalLayoutTab2->addWidget(datePeriod);
    // The forms went into pages that the tab widget keeps hidden, which Qt
    // does not lay out: lay them out now and tell the layouts above, so that
    // the dialog opens wide enough for the forms.
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        ui->tabWidget->widget(i)->layout()->activate();
    ui->tabWidget->updateGeometry();
    ui->splitter->updateGeometry();
    // Hidden until FieldImport::started shows it; finished hides it again.
    ui->progressBar->hide();
    readGeometry();
    ui->tabWidget->setCurrentIndex(0);
    ui->tab->hide();
    // The deletion can run before any refresh; it uses the refresh's limit.
    rowLimit = limitFor(adminUser());
    unitCode = 0;
    // Without a configured unit, hasUnit is false and unitCode stays 0. Every unit-bound selection
    // then comes back null.
    hasUnit = unitCodeSetting(&unitCode);
    work = new FieldImport(dbTP(), dbTeren(), this);
    connect(work, &FieldImport::started, this, [this](int total) {
        // The total becomes the bar's maximum; progress indices run from 0 to total minus 1.
        ui->progressBar->setMaximum(total);
        ui->progressBar->show();
    });
    connect(work, &FieldImport::progress, this, &DialogTerenUvoz::onWorkProgress);
    connect(work, &FieldImport::finished, ui->progressBar, &QWidget::hide);
    connect(work, &FieldImport::duplicate, this,
            [this](const QString& repno, const QAny& fieldRow, const QAny& stationRow) {
                // The field and station rows go into one tree entry under TEREN and BAZA.
                QAny both(QAny::Hash);
                both.insert(QStringLiteral("TEREN"), fieldRow);
                both.insert(QStringLiteral("BAZA"), stationRow);
                addTreeLog(both, ui->treeWidget, QStringLiteral("DUPLIKAT - ") + repno, 100);
            });
    connect(work, &FieldImport::missing, this, [this](const QString& repno, const QAny& fieldRow) {
        addTreeLog(fieldRow, ui->treeWidget, QStringLiteral("Ni vozila v terenski bazi %1!").arg(repno), 200);
    });
    connect(work, &FieldImport::failed, this,
            [this](FieldImport::Problem problem, const QString& repno, const QAny& data) {
                // Only CheckFailed has its own text; BadId, FetchFailed and InsertFailed share the
                // import text.
                const QString text = problem == FieldImport::Problem::CheckFailed
                                         ? QStringLiteral("Napaka pri preverjanju %1!").arg(repno)
                                         : QStringLiteral("Napaka pri uvozu %1!").arg(repno);
                reportError(text, data);
            });
}

DialogTerenUvoz::~DialogTerenUvoz()
{
    // The forms go before ui; formMsg is left to its parent.
    writeGeometry();
    delete vehFilter;
    delete datePeriod;
    delete ui;
}

QString DialogTerenUvoz::gcClause(QString where)
{
    // Adds " and gc=N" to a where, or makes "where gc=N" from an empty one.
    return FieldImport::gcClause(where, unitCode);
}

QString DialogTerenUvoz::selection(bool withUnit)
{
    QString w = datePeriod->where();
    // The period form's where is handed to the vehicle filter, which extends it.
    w = vehFilter->where(w);
    if (!withUnit)
        return w.isNull() ? QStringLiteral("") : w;
    if (!hasUnit)
        return QString();
    return gcClause(w);
}

void DialogTerenUvoz::setActionsEnabled(bool on)
{
    // Import, delete and export need at least one listed row; refresh needs only on.
    const bool rows = ui->tableWidget->rowCount() > 0;
    ui->pushButtonRef->setEnabled(on);
    ui->pushButtonImport->setEnabled(on && rows);
    ui->toolButtonDelete->setEnabled(on && rows);
    ui->toolButtonExp->setEnabled(on && rows);
}

void DialogTerenUvoz::reportError(const QString& text, const QAny& data)
{
    // The error goes both to the strip at level 3 and to the tree with its data.
    formMsg->onNewMsg(text, 3);
    addTreeLog(data, ui->treeWidget, text, 200);
}

void DialogTerenUvoz::onWorkProgress(int index)
{
    ui->progressBar->setValue(index);
    // Only the import keeps the window alive row by row.
    if (!importing)
        return;
    processEvents();
    addTreeLog(QAny(QAny::Null), ui->treeWidget, QStringLiteral("Uvoz - %1").arg(index), 0);
}

void DialogTerenUvoz::on_pushButtonRef_clicked()
{
    // Reached through the event loop during an import, a refresh does nothing.
    if (importing)
        return;
    qDebug() << "void DialogTerenUvoz::on_pushButtonRef_clicked()";
    const bool admin = adminUser();
    rowLimit = limitFor(admin);
    // Admins list every unit without the unit condition; other users need the unit code. rowLimit
    // is refreshed here and reused by the import.
    const QString w = selection(!admin);
    // Null only for a non-admin without a unit code; the old list is cleared.
    if (w.isNull()) {
        clearTable(ui->tableWidget);
        setActionsEnabled(true);
        formMsg->onNewMsg(QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3);
        return;
    }
    qDebug() << "void DialogTerenUvoz::on_pushButtonRef_clicked() 1";
    const FieldImport::Listing listing = work->list(w, rowLimit);
    qDebug().noquote() << "void DialogTerenUvoz::on_pushButtonRef_clicked() 2: " << listing.rows.count();
    const QStringList columns = FieldImport::listColumns();
    // The same names serve as row keys and column headers.
    fillTableFromQAny(listing.rows, ui->tableWidget, columns, columns);
    ui->tableWidget->resizeColumnsToContents();
    if (listing.failed) {
        formMsg->onNewMsg(QStringLiteral("Napaka pri branju vozil s terena!"), 3);
    } else if (ui->groupBoxCount->isChecked()) {
        const qint64 total = work->count(w);
        ui->labelCount->setText(QStringLiteral("%1 od %2")
                                    .arg(ui->tableWidget->rowCount())
                                    .arg(total < 0 ? QStringLiteral("?") : QString::number(total)));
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
    // The import always uses the unit condition, for admins too, and the rowLimit of the last
    // refresh or of construction.
    const QString w = selection(true);
    if (w.isNull()) {
        formMsg->onNewMsg(QStringLiteral("Enota ni nastavljena (UNIT v Korva3TerClient.ini)!"), 3);
        return;
    }
    // Events run per row: no second action may start meanwhile.
    importing = true;
    setActionsEnabled(false);
    // Blocks until every selected row is handled or a link is lost.
    const FieldImport::ImportResult result = work->importVehicles(w, rowLimit);
    if (result.readFailed) {
        formMsg->onNewMsg(QStringLiteral("Napaka pri branju vozil s terena!"), 3);
    } else {
        formMsg->onNewMsg(QStringLiteral("%1 od %2 vozil uvoženih!").arg(result.imported).arg(result.total), 7);
        if (result.duplicates != 0)
            formMsg->onNewMsg(QStringLiteral("%1 Vozil je že v bazi!").arg(result.duplicates), 7);
        if (result.stopped)
            formMsg->onNewMsg(QStringLiteral("Uvoz prekinjen: ni povezave s strežnikom!"), 3);
    }
    importing = false;
    setActionsEnabled(true);
}

bool DialogTerenUvoz::checkImported()
{
    const QString w = selection(true);
    if (w.isNull())
        return false;
    return work->checkImported(w);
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
    // checkImported queries the station per selected row before any question appears. The extra
    // question comes only when not all rows are found.
    if (!checkImported() &&
        msgBox(QStringLiteral("Brisanje vozil"), QStringLiteral("Vozila še niso uvožena!\n\nNadaljujem?"), 4) !=
            QMessageBox::Yes)
        return;
    if (msgBox(QStringLiteral("Brisanje vozil"), QStringLiteral("Trajno izbrišem vozila s terena?"), 4) !=
        QMessageBox::Yes)
        return;
    const bool deleted = work->deleteVehicles(w);
    // The list is refreshed after every deletion, failed or not.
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
    // With no stored value the current geometry stays.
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
