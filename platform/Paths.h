// Where the client keeps its files: the folder of the executable, and the
// settings file, which is named without a folder and so lies in the working
// directory.
#pragma once

class QString;

namespace Platform {

QString ApplicationDir();
QString SettingsFile(const QString& name);

}  // namespace Platform
