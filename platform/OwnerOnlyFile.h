// Files for their owner alone, whatever the umask of the process.
#pragma once

class QString;

namespace Platform {

// Makes path an empty file of mode 0600 when nothing is there yet; a file
// that exists is left as it is, its mode too. False when it could not be made.
bool CreateOwnerOnlyFile(const QString& path);

}  // namespace Platform
