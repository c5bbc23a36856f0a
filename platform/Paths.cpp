/*
 * Puts the client's files in the working directory and leaves the settings name relative, so it
 * lies there too.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QString>

namespace Platform {

QString FilesDir()
{
    return QDir::currentPath();
}

QString SettingsFile(const QString& name)
{
    return name;
}

}  // namespace Platform
