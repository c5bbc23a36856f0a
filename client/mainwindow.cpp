/*
 * Runs the window shown after the login. The constructor registers the window and its message
 * strip in globals, shows the hosts and admin tools only to administrators, lists the newest
 * vehicles from the link the saved mode picks, and schedules an update check. The mode buttons
 * store the mode through setTeren and also write it, with a host, into the sibling program's ini.
 * The table browser runs select * on a checked table name. The destructor unregisters what the
 * constructor registered, so globals do not keep pointers to a destroyed window.
 */
#include "client/mainwindow.h"

#include <QDebug>
#include <QHostInfo>
#include <QInputDialog>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include "client/databaseser.h"
#include "client/dialoglogin.h"
#include "client/dialogsercfg.h"
#include "client/formsysmsg.h"
#include "client/globals.h"
#include "client/update/dialogupdate.h"
#include "client/util/dialogbackup.h"
#include "client/util/dialogterenuvoz.h"
#include "client/util.h"
#include "client/utilview.h"
#include "ui_mainwindow.h"

static void initMainWindowResources()
{
    Q_INIT_RESOURCE(mainwindow);
}

const char* const MainWindow::kFieldColour = "background-color: rgb(170, 255, 0);";
const char* const MainWindow::kStationColour = "background-color: rgb(0, 170, 255);";

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), strip_(nullptr), ui(new Ui::MainWindow)
{
    initMainWindowResources();
    ui->setupUi(this);
    // Created without a parent; addWidget reparents it into the window's widgets, which then
    // delete it.
    strip_ = new FormSysMsg(nullptr);
    ui->verticalLayout->addWidget(strip_);
    // Registered before the first query, so a problem box from a link already has this window as
    // its parent.
    setMainWindow(this);
    setFormSysMsg(strip_);

    ui->labelSerMain->setText(tpHost());
    ui->labelSerTer->setText(terenHost());
    // Without a login dialog the user counts as no administrator, and the server labels and admin
    // buttons stay hidden.
    const bool admin = loginDialog() && loginDialog()->isAdmin();
    ui->labelSerMain->setVisible(admin);
    ui->labelSerTer->setVisible(admin);
    ui->toolButtonSrv->setVisible(admin);
    ui->toolButtonTab->setVisible(admin);
    setWindowTitle(QStringLiteral("Korva3net TerClient Verzija 1.0.1 - 4.Feb.2021"));

    user = QString();
    // The finished tests are limited to the 200 highest ids; the query for vehicles in test has no
    // limit.
    testresQuery = QStringLiteral(
        "select ID,REGNO,REPNO,TDATE,MODEL,MAKE,CATTEGORY from korvaR.testres order by id desc limit 200");
    vintestQuery = QStringLiteral("select ID,REGNO,REPNO,TDATE,MODEL,MAKE,CATTEGORY from korvaR.vintest ");
    // Keys and labels pair by index. ID is fetched but has no key here, so it is not shown as a
    // column.
    columnKeys = QStringList{QStringLiteral("REGNO"), QStringLiteral("REPNO"), QStringLiteral("TDATE"),
                             QStringLiteral("MODEL"), QStringLiteral("MAKE"), QStringLiteral("CATTEGORY")};
    columnLabels = QStringList{QStringLiteral("Reg.Št."),  QStringLiteral("Zapisnik"),
                               QStringLiteral("Datum"),    QStringLiteral("Model"),
                               QStringLiteral("Proizvajalec"), QStringLiteral("Kategorija")};

    // The saved mode decides which server's list is shown first.
    if (isTeren())
        on_pushButtonTeren_clicked();
    else
        on_pushButtonTP_clicked();
    setTerenEnabled();
    // Runs half a second later, from the event loop, once the window has been built.
    QTimer::singleShot(500, this, &MainWindow::onCheckUpdate);
}

MainWindow::~MainWindow()
{
    // The strip dies with the layout; nobody may reach it afterwards.
    if (formSysMsg() == strip_)
        setFormSysMsg(nullptr);
    // Cleared only while globals still hold this window, so a newer registration is left alone.
    if (mainWindow() == this)
        setMainWindowObjects(nullptr, nullptr);
    delete ui;
}

void MainWindow::onCheckUpdate()
{
    checkUpdate();
}

void MainWindow::setTerenEnabled()
{
    // Only the button that switches to the other mode is enabled: in field mode PreklopM, in
    // station mode PreklopT.
    ui->toolButtonPreklopM->setEnabled(isTeren());
    ui->toolButtonPreklopT->setEnabled(!isTeren());
}

void MainWindow::writeTerBaseIni(const QString& host)
{
    // The relative path resolves against the process's current directory.
    QSettings settings(QStringLiteral("../Korva3TerBase/Korva3TerBase.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("SERVER"));
    settings.setValue(QStringLiteral("NAME"), host);
    settings.endGroup();
    settings.beginGroup(QStringLiteral("TEREN"));
    settings.setValue(QStringLiteral("ON"), isTeren());
    settings.endGroup();
    settings.sync();
}

void MainWindow::on_toolButtonPreklopT_clicked()
{
    setTeren(true);
    // In field mode the sibling program is pointed at the local machine.
    writeTerBaseIni(QStringLiteral("127.0.0.1"));
    setTerenEnabled();
}

void MainWindow::on_toolButtonPreklopM_clicked()
{
    setTeren(false);
    // In station mode the sibling gets the station link's host, or "" while that link is not made.
    writeTerBaseIni(tpHost());
    setTerenEnabled();
}

void MainWindow::on_toolButtonImport_clicked()
{
    DialogTerenUvoz* dialog = new DialogTerenUvoz(this);
    dialog->exec();
    delete dialog;
}

void MainWindow::on_toolButtonTabele_clicked()
{
    DialogBackup* dialog = new DialogBackup(this);
    dialog->setModal(true);
    dialog->exec();
    delete dialog;
}

void MainWindow::showVehicles(bool field)
{
    clearTable(ui->tableWidget);
    // The in-test choice switches the source to the vintest table.
    const QString sql = ui->radioButtonInTest->isChecked() ? vintestQuery : testresQuery;
    DataBaseSer* link = field ? dbTeren() : dbTP();
    // Without a link, the table is filled from a Null value.
    const QAny rows = link ? link->query(sql) : QAny(QAny::Null);
    fillTableFromQAny(rows, ui->tableWidget, columnKeys, columnLabels);
    ui->tableWidget->setStyleSheet(QLatin1String(field ? kFieldColour : kStationColour));
    // After the style sheet, which sets the table's font anew.
    ui->tableWidget->resizeColumnsToContents();
}

void MainWindow::on_pushButtonTeren_clicked()
{
    showVehicles(true);
}

void MainWindow::on_pushButtonTP_clicked()
{
    showVehicles(false);
}

void MainWindow::on_toolButtonSrv_clicked()
{
    DialogSerCfg* dialog = new DialogSerCfg(this, true);
    dialog->exec();
    delete dialog;
}

bool MainWindow::isPlainTableName(const QString& name)
{
    // "testres" and "korvaR.testres" match; "a.b.c", "1x" and anything with spaces or semicolons
    // do not.
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    return plain.match(name).hasMatch();
}

void MainWindow::on_toolButtonTab_clicked()
{
    const QString text = QInputDialog::getText(this, QStringLiteral("Tabela"), QStringLiteral("Vnos"),
                                               QLineEdit::Normal, QString());
    if (text.isEmpty())
        return;
    // The text becomes SQL: only a table name, never a statement of its own.
    if (!isPlainTableName(text)) {
        msgBox(QStringLiteral("Tabela"),
               QStringLiteral("Neveljavno ime tabele.\n\nVpišite le ime tabele, po potrebi s shemo "
                              "(npr. korvaR.testres)."),
               3);
        return;
    }
    const QString sql = QStringLiteral("select * from %1").arg(text);
    // Holding Ctrl when the dialog closes reads from the field link instead of the station link.
    const bool field = isCtrlPressed();
    DataBaseSer* link = field ? dbTeren() : dbTP();
    if (!link)
        return;
    const QAny rows = link->query(sql);
    // The failure is reported only when the strip exists, and the table is still filled with
    // whatever came back.
    if (link->lastCallFailed() && strip_)
        strip_->onNewMsg(QStringLiteral("Tabele %1 ni mogoče prebrati.").arg(text), 3);
    fillTableWithHeaders(rows, ui->tableWidget);
    ui->tableWidget->setStyleSheet(QLatin1String(field ? kFieldColour : kStationColour));
    ui->tableWidget->resizeColumnsToContents();
}

// Prints every address of every interface with its netmask.
void MainWindow::alladress()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            qDebug() << entry.ip().toString() + QLatin1Char('/') + entry.netmask().toString();
    }
}

void MainWindow::nadress()
{
    // Prints the host name, then the IP, MAC and netmask of the first non-loopback IPv4 address
    // only, and stops there.
    qDebug() << "Localhost name: " << QHostInfo::localHostName();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                continue;
            qDebug() << "IP = " << ip.toString();
            qDebug() << "MAC = " << iface.hardwareAddress();
            qDebug() << "Netmask = " << entry.netmask().toString();
            return;
        }
    }
}
