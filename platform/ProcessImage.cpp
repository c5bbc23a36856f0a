/*
 * Scans /proc for a process whose executable base name matches an image name. IsImageRunning walks
 * each numeric entry and stops at the first match. ExecutableBaseName reads the entry's exe link,
 * dropping a trailing " (deleted)", or else the first NUL-ended word of its cmdline.
 * ImageNameMatches then compares that name, also accepting an image name that differs only by a
 * trailing ".exe".
 */
#include "platform/ProcessImage.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

namespace Platform {

namespace {

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's base name, or "" when neither link nor arguments can be read.
std::string ExecutableBaseName(const std::string& pid)
{
    char target[PATH_MAX];
    // One byte is held back, and readlink does not add a terminator, so the returned length alone
    // bounds the string.
    const ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<size_t>(length));
        // A program whose file was replaced while it runs.
        static const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return BaseName(path);
    }
    // When the link cannot be read, the first argument up to its NUL is used; a file that cannot
    // be read gives an empty name, which matches nothing.
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return BaseName(first);
}

}  // namespace

bool ImageNameMatches(const std::string& executableBaseName, const std::string& imageName)
{
    if (imageName.empty() || executableBaseName.empty())
        return false;
    if (executableBaseName == imageName)
        return true;
    static const std::string exe = ".exe";
    // For "app.exe" the stem "app" must equal the base name; an image name of just ".exe" is not
    // longer than the suffix and fails.
    return imageName.size() > exe.size() && imageName.compare(imageName.size() - exe.size(), exe.size(), exe) == 0
           && executableBaseName == imageName.substr(0, imageName.size() - exe.size());
}

bool IsImageRunning(const std::string& imageName)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        // Only process directories start with a digit, so entries such as self or sys are skipped.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        if (ImageNameMatches(ExecutableBaseName(name), imageName)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace Platform
