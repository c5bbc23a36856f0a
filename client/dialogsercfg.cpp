/*
 * Finds station servers by probing port kServerPort on every host of the own /24, or from the
 * address-resolution table in arpScan, and lists the hosts that answer. A click, or autoPick when
 * exactly one host is found, passes the address to the shared pick handler and to serverPicked,
 * then closes the dialog. setBusy swaps the progress bar and the refresh button around each scan.
 */
#include "client/dialogsercfg.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include "client/serverprobe.h"
#include "platform/ArpTable.h"
#include "ui_dialogsercfg.h"

namespace {

constexpr quint16 kServerPort = 5010;

// A function-local static, so one handler is shared by every dialog and kept for the program's
// life; it stays empty until setPickHandler is called.
std::function<void(const QString&)>& pickHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

}  // namespace

// The form's icon lives in a static library: its resources are registered by hand.
static void initDialogSerCfgResources()
{
    Q_INIT_RESOURCE(dialogsercfg);
}

QString sweepPrefix(const QString& ownAddress)
{
    const QStringList parts = ownAddress.split(".", Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return "192.168.0";
    return QString("%1.%2.%3").arg(parts[0], parts[1], parts[2]);
}

DialogSerCfg::DialogSerCfg(QWidget* parent, bool noAutoPick)
    : QDialog(parent), picked(false), ui(new Ui::DialogSerCfg), noAutoPick(noAutoPick)
{
    // Runs before setupUi, which loads the form's icon from these resources.
    initDialogSerCfgResources();
    ui->setupUi(this);
    setBusy(false);
    // The first sweep runs once the dialog is on screen inside exec().
    QTimer::singleShot(50, this, &DialogSerCfg::onTimer);
}

DialogSerCfg::~DialogSerCfg()
{
    delete ui;
}

void DialogSerCfg::setPickHandler(std::function<void(const QString&)> handler)
{
    pickHandler() = std::move(handler);
}

void DialogSerCfg::onTimer()
{
    scanServers();
}

void DialogSerCfg::on_toolButton_clicked()
{
    // scanServers only appends to the list, so without this a rescan would list hosts twice.
    ui->listWidget->clear();
    scanServers();
}

void DialogSerCfg::on_listWidget_itemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString name = item->text();
    if (pickHandler())
        pickHandler()(name);
    // close() makes exec() return Rejected even after a pick, so the start-up learns of the pick
    // from this flag.
    picked = true;
    emit serverPicked(name);
    close();
}

void DialogSerCfg::setBusy(bool idle)
{
    ui->checkBoxAll->setVisible(false);
    ui->toolButton->setVisible(idle);
    ui->progressBar->setVisible(!idle);
}

void DialogSerCfg::stepProgress()
{
    ui->progressBar->setValue(ui->progressBar->value() + 1);
}

void DialogSerCfg::scanServers()
{
    setBusy(false);
    networkData();
    const QString own = localServerAddress();
    const QString prefix = sweepPrefix(own);
    // wait runs 5, 20, 35, 50: a sweep that finds nothing is repeated with the next wait, and the
    // sweep at 50 is the last either way. The own address is probed but never listed.
    for (int wait = 5;; wait += 15) {
        ui->progressBar->setValue(0);
        ui->progressBar->setMaximum(255);
        for (int n = 1; n <= 255; ++n) {
            const QString address = QString("%1.%2").arg(prefix).arg(n);
            ui->progressBar->setValue(n);
            if (probeTcp(address, kServerPort, wait) && address != own)
                ui->listWidget->addItem(address);
            // Repaints the progress bar and keeps the window responsive between the blocking
            // probes.
            QCoreApplication::processEvents();
        }
        if (wait >= 50 || ui->listWidget->count() > 0)
            break;
    }
    setBusy(true);
    autoPick();
}

void DialogSerCfg::autoPick()
{
    // Only a single found host is taken at once; with none or several, the user must click.
    if (!noAutoPick && ui->listWidget->count() == 1)
        on_listWidget_itemClicked(ui->listWidget->item(0));
}

QString DialogSerCfg::getMacForIP(const QString& address)
{
    QString result;
    stepProgress();
    const QString text = QString::fromStdString(Platform::ArpTableText());
    stepProgress();
    qDebug() << "getMacForIP" << text;

    const QStringList lines = text.split("\r\n", Qt::KeepEmptyParts);
    for (const QString& rawLine : lines) {
        qDebug() << "getMacForIP" << rawLine.trimmed();
        QString line = rawLine.trimmed();
        while (line.contains("  "))
            line.replace("  ", " ");
        const QStringList fields = line.split(" ", Qt::KeepEmptyParts);
        if (fields.size() >= 3 && fields[0].contains("192.") && fields[2].startsWith("dyna")) {
            const bool haveServer = probeTcp500(fields[0], kServerPort);
            qDebug() << "getMacForIP" << fields[0] << "  haveSrv:" << (haveServer ? "true" : "false");
            if (haveServer || ui->checkBoxAll->isChecked())
                ui->listWidget->addItem(fields[0]);
        } else {
            qDebug() << "getMacForIP" << fields[0] << " tlen:" << fields.size();
        }
    }

    const QStringList words = text.split(QRegularExpression("\\s+"), Qt::KeepEmptyParts);
    // The answer is the word right after the address in the table text. An empty address skips the
    // search and returns an empty string, which is how arpScan uses this method only to list
    // servers.
    const int at = address.isEmpty() ? -1 : words.indexOf(address);
    if (at >= 0 && at + 1 < words.size())
        result = words[at + 1];
    return result;
}

void DialogSerCfg::arpScan()
{
    setBusy(false);
    ui->progressBar->setValue(0);
    getMacForIP(QString());
    stepProgress();
    networkData();
    stepProgress();
    probeTcp500(localServerAddress(), kServerPort);
    setBusy(true);
    autoPick();
}
