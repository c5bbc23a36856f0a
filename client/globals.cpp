/*
 * Keeps the client's process-wide pointers in file-local variables behind getters and setters,
 * which neither own nor delete what they hold. It also reads and writes the client's own settings
 * file, group SERVER, opening a fresh QSettings for every access. The field-mode flag and the
 * server name are cached: load functions fill the cache from the file, and set functions change it
 * and write it at once.
 */
#include "client/globals.h"

#include <QCoreApplication>
#include <QSettings>

#include "client/databaseser.h"
#include "platform/Paths.h"

namespace {

QApplication* g_application = nullptr;
DataBaseSer* g_dbTP = nullptr;
DataBaseSer* g_dbTeren = nullptr;
DataBase* g_localDataBase = nullptr;
DialogLogin* g_loginDialog = nullptr;
MainWindow* g_mainWindow = nullptr;
QWidget* g_mainWidget = nullptr;
FormSysMsg* g_formSysMsg = nullptr;
// While empty, loginDisplayName returns "" instead of calling it.
std::function<QString()> g_loginName;
bool g_teren = false;
QString g_serverName;

const char* const kGroup = "SERVER";

// Opens the file anew on each call, so a value changed on disk is seen at the next read. It gives
// defaultValue when the key is missing.
QVariant readKey(const char* key, const QVariant& defaultValue)
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    const QVariant value = settings.value(QLatin1String(key), defaultValue);
    settings.endGroup();
    return value;
}

void writeKey(const char* key, const QVariant& value)
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QLatin1String(key), value);
    settings.endGroup();
    // sync writes the file before returning, so the next readKey, or another program, sees the
    // value.
    settings.sync();
}

}  // namespace

QString settingsFileName()
{
    return Platform::SettingsFile(QStringLiteral("Korva3TerClient.ini"));
}

QApplication* application() { return g_application; }
void setApplication(QApplication* app) { g_application = app; }
DataBaseSer* dbTP() { return g_dbTP; }
void setDbTP(DataBaseSer* link) { g_dbTP = link; }
DataBaseSer* dbTeren() { return g_dbTeren; }
void setDbTeren(DataBaseSer* link) { g_dbTeren = link; }
DataBase* localDataBase() { return g_localDataBase; }
void setLocalDataBase(DataBase* db) { g_localDataBase = db; }
DialogLogin* loginDialog() { return g_loginDialog; }
void setLoginDialog(DialogLogin* dialog) { g_loginDialog = dialog; }
MainWindow* mainWindow() { return g_mainWindow; }
QWidget* mainWindowWidget() { return g_mainWidget; }
void setMainWindowObjects(MainWindow* window, QWidget* widget)
{
    g_mainWindow = window;
    g_mainWidget = widget;
}
FormSysMsg* formSysMsg() { return g_formSysMsg; }
void setFormSysMsg(FormSysMsg* strip) { g_formSysMsg = strip; }

QString loginDisplayName()
{
    return g_loginName ? g_loginName() : QString();
}

void setLoginDisplayNameSource(std::function<QString()> source)
{
    g_loginName = std::move(source);
}

bool isTeren() { return g_teren; }

void setTeren(bool teren)
{
    g_teren = teren;
    saveTeren();
}

void loadTeren()
{
    g_teren = readKey("TEREN", false).toBool();
}

void saveTeren()
{
    writeKey("TEREN", g_teren);
}

QString serverName() { return g_serverName; }

void setServerName(const QString& name)
{
    g_serverName = name;
    saveServerName();
}

void loadServerName()
{
    // Falls back to the built-in host when NAME is missing.
    g_serverName = readKey("NAME", QStringLiteral("192.168.0.111")).toString();
}

void saveServerName()
{
    writeKey("NAME", g_serverName);
}

QString adminPassword()
{
    return readKey("ADMINPASS", QStringLiteral("plumb")).toString();
}

// A value that is not a number, or is negative, gives 30000. Larger values are capped at one day:
// 100000 s gives 86400000 ms, which still fits an int, and 0 gives 0.
int answerTimeoutMs()
{
    bool ok = false;
    const int seconds = readKey("ANSWERTIMEOUT", 30).toInt(&ok);
    if (!ok || seconds < 0)
        return 30000;
    return seconds > 86400 ? 86400 * 1000 : seconds * 1000;
}

bool unitCodeSetting(int* code)
{
    // Surrounding blanks are trimmed, so " 12 " gives 12. A null code pointer still reports
    // whether the setting is valid.
    const QString text = readKey("UNIT", QString()).toString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && code)
        *code = value;
    return ok;
}

// A link that is not set gives "" rather than a host.
QString tpHost() { return g_dbTP ? g_dbTP->host() : QString(); }
QString terenHost() { return g_dbTeren ? g_dbTeren->host() : QString(); }

void processEvents()
{
    QCoreApplication::processEvents();
}
