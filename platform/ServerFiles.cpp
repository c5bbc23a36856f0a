/*
 * Finds the running program's folder through /proc/self/exe and narrows the mode of every file the
 * process makes afterwards.
 */
#include "platform/ServerFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Platform {

std::string ExecutableDir()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // A result that fills the whole buffer may be cut short, so the buffer doubles and
        // readlink runs again until the path fits.
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t cut = path.rfind('/');
            return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void RestrictNewFiles()
{
    umask(077);
}

}  // namespace Platform
