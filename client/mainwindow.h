// The window after the login: the latest vehicles of the station or the field
// server, the switch between field and station mode (also told to the sibling
// program Korva3TerBase), the other dialogs, and a table browser for
// administrators.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

class FormSysMsg;
namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setTerenEnabled();
    // Writes ../Korva3TerBase/Korva3TerBase.ini: the sibling's server and
    // the current field mode.
    static void writeTerBaseIni(const QString& host);
    // Whether the table browser takes the text: a plain table name, with at
    // most one schema before it ("korvaR.testres").
    static bool isPlainTableName(const QString& name);

    // Network diagnostics to the debug output.
    void alladress();
    void nadress();

    FormSysMsg* strip() const { return strip_; }

    static const char* const kFieldColour;
    static const char* const kStationColour;

private slots:
    void onCheckUpdate();
    void on_toolButtonPreklopT_clicked();
    void on_toolButtonPreklopM_clicked();
    void on_toolButtonImport_clicked();
    void on_toolButtonTabele_clicked();
    void on_pushButtonTeren_clicked();
    void on_pushButtonTP_clicked();
    void on_toolButtonSrv_clicked();
    void on_toolButtonTab_clicked();

private:
    void showVehicles(bool field);

    FormSysMsg* strip_;
    Ui::MainWindow* ui;
    QString user;
    QString testresQuery;
    QString vintestQuery;
    QStringList columnKeys;
    QStringList columnLabels;
};
