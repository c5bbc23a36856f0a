// Stand-in for the login dialog: only the rights that the import dialogs
// read, with setters for tests.
#pragma once

#include <QDialog>
#include <QString>

class DataBaseSer;

class DialogLogin : public QDialog {
    Q_OBJECT
public:
    explicit DialogLogin(QWidget* parent = nullptr, DataBaseSer* db = nullptr);
    ~DialogLogin() override;

    bool isAdmin() const { return admin_; }
    int inspectorId() const { return inspectorId_; }
    QString loginDisplayName() const { return admin_ ? tr("Administrator") : name_; }
    static bool isDebugMode() { return false; }

    void setAdmin(bool admin) { admin_ = admin; }
    void setInspector(int id, const QString& name)
    {
        inspectorId_ = id;
        name_ = name;
    }

private:
    bool admin_ = false;
    int inspectorId_ = -1;
    QString name_;
};
