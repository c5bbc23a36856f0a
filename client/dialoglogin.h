// The login before the main window opens: an inspector by password or card
// code, or the administrator by one of the station's two administrator
// passwords. Afterwards it holds who is logged in, with which rights, for
// every other window (loginDialog()). GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "center/qany.h"

class DataBaseSer;
class QCloseEvent;
namespace Ui {
class DialogLogin;
}

class DialogLogin : public QDialog {
    Q_OBJECT
public:
    // db: the station link, not owned. Registers the display name source.
    DialogLogin(QWidget* parent, DataBaseSer* db);
    ~DialogLogin() override;

    // True when the password is the station's (korvaL STATPASS) or the global
    // (korvaG ADMIN) administrator password; sets the administrator rights.
    bool checkAdmin(QString pass);

    bool isLoggedIn() const { return loggedIn; }
    bool isAdmin() const { return adminRight; }
    bool isStatAdmin() const { return statAdmin; }
    bool isGlobalAdmin() const { return globalAdmin; }
    bool isInspectorAdmin() const { return inspectorAdmin; }
    int inspectorId() const { return inspectorId_; }
    // adminRight or globalAdmin or statAdmin.
    bool isAnyAdmin() const;
    // adminRight or globalAdmin or inspectorAdmin.
    bool hasAdminRights() const;
    QAny inspector() const { return inspector_; }

    QString loginDisplayName() const;
    QString firstName() const;
    QString lastName() const;
    QString password() const;

    void saveLoginState();
    void restoreLoginState();

    // Extra diagnostics in other dialogs; off in this build.
    static bool isDebugMode() { return false; }

signals:
    void loginDialogstat(bool on);

public slots:
    // A card reader's code.
    void onHaveRFIDans(QString rfc);

private slots:
    void onLabelTimer();
    void onCloseTimer();
    void on_lineEditPass_returnPressed();
    void on_lineEditUser_returnPressed();
    void on_lineEditPass_textChanged(QString arg1);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void clearLogin();
    void showMsg(const QString& text, bool ok);
    void passwordLogin(const QString& user, const QString& pass, bool quiet);
    void takeInspector(const QAny& row);
    QAny firstRow(const QString& sql);

    Ui::DialogLogin* ui;
    DataBaseSer* db;
    bool loggedIn = false;
    bool adminRight = false;
    bool globalAdmin = false;
    bool inspectorAdmin = false;
    bool statAdmin = false;
    int inspectorId_ = -1;
    QAny inspector_;
};
