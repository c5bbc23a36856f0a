// Server discovery: sweeps the own /24 for hosts that accept on port 5010,
// lists them, and takes the one the user clicks (or the only one found, when
// automatic taking is allowed) as the station server.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QListWidgetItem;
namespace Ui {
class DialogSerCfg;
}

class DialogSerCfg : public QDialog {
    Q_OBJECT

public:
    DialogSerCfg(QWidget* parent, bool noAutoPick);
    ~DialogSerCfg() override;

    // Where a taken server name goes (setServerName of the client); set once
    // at start-up. Without it a pick is only signalled.
    static void setPickHandler(std::function<void(const QString&)> handler);

    // The hardware address the address-resolution table lists for the
    // address, or ""; lists the servers found in that table too.
    QString getMacForIP(const QString& address);
    // The sweep variant that lists servers from the address-resolution table.
    void arpScan();

    // False until a server was taken; read by the start-up after exec().
    bool picked;

signals:
    void serverPicked(const QString& name);

private slots:
    void onTimer();
    void on_toolButton_clicked();
    void on_listWidget_itemClicked(QListWidgetItem* item);

private:
    void setBusy(bool idle);
    void stepProgress();
    void scanServers();
    void autoPick();

    Ui::DialogSerCfg* ui;
    bool noAutoPick;
};

// The first three numbers of the own address ("10.1.2" for "10.1.2.3"), or
// "192.168.0" when it is not of four parts.
QString sweepPrefix(const QString& ownAddress);
