#include "platform/OwnerOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QString>

namespace Platform {

bool CreateOwnerOnlyFile(const QString& path)
{
    // Made with its mode at once: no moment where others could open it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    // A umask that takes the owner's bits too is undone.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

namespace {

const mode_t kOthersWrite = S_IWGRP | S_IWOTH;

OwnerOnlyCheck found(OwnerOnly result, const QString& path, int error = 0)
{
    OwnerOnlyCheck c;
    c.result = result;
    c.path = path;
    if (error)
        c.error = QString::fromLocal8Bit(std::strerror(error));
    return c;
}

// The folder as its parent without links and its own name.
bool splitFolder(const QString& folder, QString* parent, QString* name, OwnerOnlyCheck* failure)
{
    const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    *name = clean.mid(slash + 1);
    if (name->isEmpty() || *name == QLatin1String("..")) {
        *failure = found(OwnerOnly::WrongKind, clean);
        return false;
    }
    const QByteArray above = QFile::encodeName(slash > 0 ? clean.left(slash) : QStringLiteral("/"));
    char resolved[PATH_MAX];
    if (!::realpath(above.constData(), resolved)) {
        *failure = found(OwnerOnly::Failed, QFile::decodeName(above), errno);
        return false;
    }
    *parent = QFile::decodeName(resolved);
    return true;
}

// Every folder from the root down to `parent` (a path without links): none
// may let others put another entry in place of the next, and `parent`, whose
// entry the checked folder is, belongs to the user or root. (The owners of
// the folders further up are not asked for: in a user namespace the system's
// folders belong to an id that stands for anyone outside.)
OwnerOnlyCheck checkFoldersAbove(const QString& parent)
{
    const uid_t self = ::geteuid();
    QString path;
    const QStringList parts = parent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = -1; i < parts.size(); ++i) {
        path = i < 0 ? QStringLiteral("/") : (i == 0 ? QString() : path) + QLatin1Char('/') + parts[i];
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return found(OwnerOnly::Failed, path, errno);
        if (S_ISLNK(st.st_mode))
            return found(OwnerOnly::Link, path);
        if (!S_ISDIR(st.st_mode))
            return found(OwnerOnly::WrongKind, path);
        if (i == parts.size() - 1 && st.st_uid != self && st.st_uid != 0)
            return found(OwnerOnly::OtherOwner, path);
        if ((st.st_mode & kOthersWrite) && !(st.st_mode & S_ISVTX))
            return found(OwnerOnly::OthersMayWrite, path);
    }
    return found(OwnerOnly::Yes, parent);
}

// Opens the folder itself, never a link in its place; -1 with *check set
// when it is no folder of the user's own.
int openOwnFolder(const QString& path, bool narrow, OwnerOnlyCheck* check)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENOENT)
            *check = found(OwnerOnly::Missing, path);
        else if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            *check = found(OwnerOnly::Link, path);
        else if (error == ENOTDIR)
            *check = found(OwnerOnly::WrongKind, path);
        else
            *check = found(OwnerOnly::Failed, path, error);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *check = found(OwnerOnly::Failed, path, errno);
    } else if (st.st_uid != ::geteuid()) {
        *check = found(OwnerOnly::OtherOwner, path);
    } else if ((st.st_mode & 07777) != 0700 && narrow) {
        if (::fchmod(fd, 0700) == 0)
            return fd;
        *check = found(OwnerOnly::Failed, path, errno);
    } else if (st.st_mode & kOthersWrite) {
        *check = found(OwnerOnly::OthersMayWrite, path);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The folder's path without links, once the folders above it are found safe
// (checkFoldersAbove); else what is wrong.
OwnerOnlyCheck folderBelowSafeOnes(const QString& folder)
{
    QString parent, name;
    OwnerOnlyCheck check;
    if (!splitFolder(folder, &parent, &name, &check))
        return check;
    check = checkFoldersAbove(parent);
    if (check.ok())
        check.path = parent + QLatin1Char('/') + name;
    return check;
}

}  // namespace

OwnerOnlyCheck MakeOwnerOnlyFolder(const QString& folder)
{
    OwnerOnlyCheck check = folderBelowSafeOnes(folder);
    if (!check.ok())
        return check;
    const QString path = check.path;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return found(OwnerOnly::Failed, path, errno);
    // 0700 whatever the umask took, and whoever made it: only the user's own
    // folder is narrowed.
    const int fd = openOwnFolder(path, true, &check);
    if (fd < 0)
        return check;
    ::close(fd);
    return found(OwnerOnly::Yes, path);
}

bool ReplaceWithOwnerOnlyFile(const QString& path, bool executable, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const mode_t mode = executable ? 0700 : 0600;
    // A new file: whatever stood there (another's file, a link) is not written through.
    int fd = -1;
    if ((::unlink(name.constData()) != 0 && errno != ENOENT) ||
        (fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)) < 0 ||
        ::fchmod(fd, mode) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

OwnerOnlyCheck CheckOwnerOnlyProgram(const QString& folder, const QString& name)
{
    OwnerOnlyCheck check = folderBelowSafeOnes(folder);
    if (!check.ok())
        return check;
    const QString folderPath = check.path;
    const int dir = openOwnFolder(folderPath, false, &check);
    if (dir < 0)
        return check;
    // Looked up in the folder just checked; nobody else can change its entries.
    const QString path = folderPath + QLatin1Char('/') + name;
    struct stat st;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String(".")) {
        check = found(OwnerOnly::WrongKind, path);
    } else if (::fstatat(dir, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        check = error == ENOENT ? found(OwnerOnly::Missing, path) : found(OwnerOnly::Failed, path, error);
    } else if (S_ISLNK(st.st_mode)) {
        check = found(OwnerOnly::Link, path);
    } else if (!S_ISREG(st.st_mode)) {
        check = found(OwnerOnly::WrongKind, path);
    } else if (st.st_uid != ::geteuid()) {
        check = found(OwnerOnly::OtherOwner, path);
    } else if (st.st_mode & kOthersWrite) {
        check = found(OwnerOnly::OthersMayWrite, path);
    } else {
        check = found(OwnerOnly::Yes, path);
    }
    ::close(dir);
    return check;
}

}  // namespace Platform
