/*
 * Thin wrappers over QFile and QProcess: one adds run permission to a file that exists, the other
 * starts a program given by absolute path, detached. Both report failure through the optional
 * error string.
 */
#include "platform/Process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace Platform {

bool MakeExecutable(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        if (error)
            *error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    const QFileDevice::Permissions run =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // The current bits are ORed with all four execute flags, so a file of 0644 becomes 0755 and
    // nothing is taken away.
    if (!file.setPermissions(file.permissions() | run)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool StartDetached(const QString& program, const QStringList& arguments, QString* error)
{
    // A relative name is refused before QProcess gets it, so the program started is always the one
    // the path names.
    if (!QFileInfo(program).isAbsolute()) {
        if (error)
            *error = QStringLiteral("%1: not an absolute path").arg(program);
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!process.startDetached()) {
        if (error)
            *error = QStringLiteral("%1: cannot be started (%2)").arg(program, process.errorString());
        return false;
    }
    return true;
}

}  // namespace Platform
