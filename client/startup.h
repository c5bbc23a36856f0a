// The client program's start-up: the fixed order of checks before the login
// and the main window, and the checks themselves.
#pragma once

#include <QString>

// The program's main function; the event loop's code after a normal run,
// 0 on every early end.
int qMain(int argc, char** argv);

// The station server answers, or the user picked another one.
bool checkServer();
// The field server on this PC answers, if need be after starting its service.
// With why, a failure's reason goes there: the service command's own error
// output and how it ended.
bool checkLocalServer(QString* why = nullptr);
// A process runs whose executable has that image name ("X.exe" also finds "X").
bool isProcessRunning(const QString& imageName);
