// The update check: looks on the update web server for a newer build, downloads
// it into "update/" and hands over to it.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>

namespace Ui {
class DialogUpdate;
}

// The client services the update check uses. fromClient() takes them from the
// running client (station config, local log, login rights, the application);
// tests hand in their own.
struct UpdateEnv {
    std::function<QString(const QString& key)> getConfig;
    std::function<bool(const QString& key, const QString& value)> setConfig;
    std::function<void(const QString& text, int type)> log;
    std::function<bool()> isAdmin;
    std::function<bool()> isDebugMode;
    std::function<void()> quit;

    static UpdateEnv fromClient();
};

// Runs the check once without showing the dialog; true when an update was
// downloaded and started.
bool checkUpdate();

class DialogUpdate : public QDialog
{
    Q_OBJECT

public:
    explicit DialogUpdate(QWidget* parent);
    DialogUpdate(QWidget* parent, const UpdateEnv& env);
    ~DialogUpdate() override;

    bool checkAndUpdate();
    void checkBck();
    bool haveUpdate(QString name);

    // One HTML line of the log pane: the time and the text in the colour.
    static QString msg(Qt::GlobalColor color, const QString& text);

    // Whether the address is a placeholder that names no update server
    // (a host under the reserved top-level name "invalid").
    static bool isPlaceholder(const QString& address);

    // The address as shown: without user:password@.
    static QString shownAddress(const QString& address);

    // Built-in defaults of the UPDINFO value.
    static QString defaultUrl();
    static const char* const kUpdateFileName;

private slots:
    void on_pushButtonDoBck_clicked();
    void onMsg(QString msg);
    void onEnableSave();
    void on_pushButtonUpdate_clicked();
    void on_toolButtonSave_clicked();
    void on_toolButtonLoc_clicked();

private:
    void setUp();

    Ui::DialogUpdate* ui;
    QString url;
    QString user;
    QString password;
    // As stored (read or last saved): they belong to that address's server.
    QString storedUrl;
    QString storedUser;
    QString storedPassword;
    bool onStoredServer = true;  // the address field names the stored server
    bool updateReady = false;

    UpdateEnv env;
    QString downloadedProgram;  // absolute path of the program just downloaded
    bool started = false;
};
