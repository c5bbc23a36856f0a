// Files for their owner alone, whatever the umask of the process.
#pragma once

#include <QString>

namespace Platform {

// Makes path an empty file of mode 0600 when nothing is there yet; a file
// that exists is left as it is, its mode too. False when it could not be made.
bool CreateOwnerOnlyFile(const QString& path);

// What a check of a folder or file for this process's user alone found.
enum class OwnerOnly {
    Yes,
    Missing,
    Link,            // a symbolic link, never followed
    WrongKind,       // a file where a folder belongs, or the other way round
    OtherOwner,      // not this process's user's (nor root's, for the folder's parent)
    OthersMayWrite,  // group or others may write it
    Failed,          // the system refused to look; errno's text in error
};

struct OwnerOnlyCheck {
    OwnerOnly result = OwnerOnly::Yes;
    QString path;   // the path the result is about; the checked one when Yes
    QString error;  // the system's reason, for Failed
    bool ok() const { return result == OwnerOnly::Yes; }
};

// Makes folder (its parent must exist) a folder that only this process's
// user can change: mode 0700, for a new one and for one of this user's own
// (an earlier version's may be 0775). Whatever else is there (a link, a
// file, another user's folder) is left alone and reported. The folders above
// it must not let others swap it for another (see CheckOwnerOnlyProgram).
OwnerOnlyCheck MakeOwnerOnlyFolder(const QString& folder);

// Puts an empty file of mode 0700 (executable) or 0600 at path, in place of
// whatever file was there. False, with the reason in *error, when it fails.
bool ReplaceWithOwnerOnlyFile(const QString& path, bool executable, QString* error);

// Whether the program `name` in `folder` can be run as this process's user's
// own: a plain file and its folder, both owned by the user and writable by
// nobody else; the folder's parent owned by the user or root; and no folder
// above writable by others unless sticky (where others cannot rename what is
// not theirs). Nobody else can then change what the path names between the
// check and the start. On Yes, path is the program's path without links,
// the one to start.
OwnerOnlyCheck CheckOwnerOnlyProgram(const QString& folder, const QString& name);

}  // namespace Platform
