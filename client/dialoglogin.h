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
    bool isDebugMode() const { return debug_; }

    void setAdmin(bool admin) { admin_ = admin; }
    void setDebugMode(bool debug) { debug_ = debug; }
    void setInspector(int id, const QString& name)
    {
        inspectorId_ = id;
        name_ = name;
    }

private:
    bool admin_ = false;
    bool debug_ = false;
    int inspectorId_ = -1;
    QString name_;
};
