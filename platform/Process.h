// Starting another program and making a downloaded file runnable.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// Gives the owner, group and others the right to run the file (keeps the
// other permission bits). False, with the reason in *error, when it fails.
bool MakeExecutable(const QString& path, QString* error);

// Starts `program` (an absolute path) with these arguments in the current
// working directory, detached: it runs on after this process ends. False,
// with the reason in *error, when the program could not be started.
bool StartDetached(const QString& program, const QStringList& arguments, QString* error);

}  // namespace Platform
