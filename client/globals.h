// The client's process-wide objects and its own settings (Korva3TerClient.ini,
// group SERVER). Start-up fills the objects; everything else only reads them.
// GUI thread only.
#pragma once

#include <functional>

#include <QString>

class QApplication;
class QWidget;
class DataBaseSer;
class DataBase;
class DialogLogin;
class MainWindow;
class FormSysMsg;

QApplication* application();
void setApplication(QApplication* app);

DataBaseSer* dbTP();
void setDbTP(DataBaseSer* link);
DataBaseSer* dbTeren();
void setDbTeren(DataBaseSer* link);

DataBase* localDataBase();
void setLocalDataBase(DataBase* db);

DialogLogin* loginDialog();
void setLoginDialog(DialogLogin* dialog);

// Null until the login succeeded. Called as setMainWindow(this) where the
// main window's class is complete; mainWindowWidget() is the same object as
// a QWidget, the parent of the links' message boxes.
MainWindow* mainWindow();
QWidget* mainWindowWidget();
void setMainWindowObjects(MainWindow* window, QWidget* widget);
template <class W>
void setMainWindow(W* window)
{
    setMainWindowObjects(window, window);
}

// The main window's message strip: the main window registers it with
// setFormSysMsg when it builds its form and clears it (null) when it goes.
FormSysMsg* formSysMsg();
void setFormSysMsg(FormSysMsg* strip);

// The display name of the logged-in user, asked of the login dialog. The
// login dialog registers where it comes from; "" while none is registered.
QString loginDisplayName();
void setLoginDisplayNameSource(std::function<QString()> source);

bool isTeren();
void setTeren(bool teren);  // saved at once
void loadTeren();
void saveTeren();

QString serverName();
void setServerName(const QString& name);  // saved at once
void loadServerName();
void saveServerName();

// Administrator password the links send (key ADMINPASS, default "plumb").
// Never traced, logged or shown.
QString adminPassword();
// Longest wait for one server answer in ms (key ANSWERTIMEOUT, in seconds,
// default 30; 0 waits without a limit).
int answerTimeoutMs();

// The station's unit code, the value of korvaR.testres.GC that marks its own
// vehicles (key UNIT, an integer); false, code untouched, when missing or
// not an integer.
bool unitCodeSetting(int* code);

// Copies of the hosts of the two links; "" while a link is not made.
QString tpHost();
QString terenHost();

// One pass of the event loop, for long loops on the GUI thread.
void processEvents();

// The settings file's name, as QSettings opens it.
QString settingsFileName();
