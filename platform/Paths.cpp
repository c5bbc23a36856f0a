#include "platform/Paths.h"

#include <QCoreApplication>
#include <QString>

namespace Platform {

QString ApplicationDir()
{
    return QCoreApplication::applicationDirPath();
}

QString SettingsFile(const QString& name)
{
    return name;
}

}  // namespace Platform
