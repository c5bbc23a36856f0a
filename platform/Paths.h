// Where the client keeps its files: the working directory, which its menu
// entry sets (the program itself lies where its users cannot write). The
// settings file is named without a folder and so lies there too.
#pragma once

class QString;

namespace Platform {

QString FilesDir();
QString SettingsFile(const QString& name);

}  // namespace Platform
