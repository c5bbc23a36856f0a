/*
 * Builds the names, paths and unit file text of installed systemd services, and reads unit files
 * back and writes them to disk. A service name is turned two ways: into a unit name with
 * systemd-escape style escaping, and into a runtime folder name with an underscore scheme that,
 * joined to the runtime base, gives the control socket path. ServiceUnitText quotes ExecStart
 * through QuoteExecWord and neutralises specifiers in the description, and ReadServiceUnit undoes
 * those escapes line by line. Folder locations come from environment settings, read on each call.
 */
#include "platform/ServiceUnit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace Platform {

namespace {

// systemd's limit on a unit name, checked after ".service" is added.
constexpr size_t kUnitNameMax = 255;

std::string Setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so the fallback is returned.
    return value && *value ? std::string(value) : std::string(fallback);
}

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Kept as it is in a unit name; '/' is handled apart.
bool KeptInUnitName(unsigned char c, bool first) {
    // A '.' is kept except as the first byte, so an escaped name never starts with a dot.
    return IsAlnum(c) || c == ':' || c == '_' || (c == '.' && !first);
}

// Lowercase hex digits indexed by a nibble: kHex[c >> 4] and kHex[c & 15] give the two digits of a
// byte.
const char kHex[] = "0123456789abcdef";

}  // namespace

std::string ServiceUnitFolder() { return Setting("KORVA_SERVICE_UNIT_DIR", "/etc/systemd/system"); }

std::string ServiceRuntimeBase() { return Setting("KORVA_SERVICE_RUNTIME_DIR", "/run"); }

// Example: "web/api server" gives "web-api\x20server.service". The limit counts escaped bytes: 62
// bytes that all need escaping give 248 plus 8, 256, and an empty result.
std::string ServiceUnitName(const std::string& name) {
    if (name.empty())
        return std::string();
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/') {
            out += '-';
        } else if (KeptInUnitName(c, i == 0)) {
            out += char(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += ".service";
    return out.size() <= kUnitNameMax ? out : std::string();
}

// Unlike the unit name, '/' is escaped too, so the result stays one path component; there is no
// length limit, and an empty name gives an empty string. Doubling '_' keeps names apart: "a_2f"
// gives "a__2f" while "a/" gives "a_2f".
std::string ServiceRuntimeFolderName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '_') {
            out += "__";
        } else if (KeptInUnitName(c, i == 0)) {
            out += char(c);
        } else {
            out += '_';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ServiceControlSocketPath(const std::string& name) {
    return ServiceRuntimeBase() + "/" + ServiceRuntimeFolderName(name) + "/control";
}

// Bytes from 0x80 up pass unchanged, so UTF-8 stays as it is. Example: /opt/a b$ becomes "/opt/a
// b$$" with its quotes; the blank needs no escape inside them.
std::string QuoteExecWord(const std::string& word) {
    std::string out = "\"";
    for (unsigned char c : word) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string ServiceUnitText(const ServiceUnit& unit) {
    // One line, no specifiers: a description cannot reach other settings.
    std::string description;
    // Control characters, line feeds among them, become blanks, keeping the text on its
    // Description= line; '%' is doubled so systemd expands no specifier.
    for (unsigned char c : unit.description) {
        if (c == '%')
            description += "%%";
        else
            description += c < 0x20 || c == 0x7f ? ' ' : char(c);
    }
    // RuntimeDirectory and User are written as given, without escaping.
    std::string text = "[Unit]\nDescription=" + description + "\n\n[Service]\nType=simple\nExecStart=" +
                       QuoteExecWord(unit.execPath) + "\nRuntimeDirectory=" + unit.runtimeFolder + "\n";
    // Without a User= line systemd runs the service as root.
    if (!unit.user.empty())
        text += "User=" + unit.user + "\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// *unit is reset first, so keys absent from the file stay empty; a key given twice keeps its last
// value. Keys match only at the start of a line, so section headers and other settings are
// skipped.
bool ReadServiceUnit(const std::string& path, ServiceUnit* unit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    *unit = ServiceUnit();
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 12, "Description=") == 0) {
            std::string d;
            for (size_t i = 12; i < line.size(); ++i) {
                d += line[i];
                // Undoes the doubling: "50%% done" reads back as "50% done", the first '%' kept
                // and the second skipped.
                if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%')
                    ++i;
            }
            unit->description = d;
        } else if (line.compare(0, 10, "ExecStart=") == 0 && line.size() > 11 && line[10] == '"') {
            std::string w;
            for (size_t i = 11; i < line.size() && line[i] != '"'; ++i) {
                char c = line[i];
                if (c == '\\' && i + 1 < line.size()) {
                    char e = line[++i];
                    // \xNN takes the next two characters as hex, the form QuoteExecWord writes for
                    // control bytes.
                    if (e == 'x' && i + 2 < line.size()) {
                        w += char(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
                        i += 2;
                    } else {
                        w += e;
                    }
                } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
                    w += c;
                    ++i;
                } else {
                    w += c;
                }
            }
            unit->execPath = w;
        } else if (line.compare(0, 5, "User=") == 0) {
            unit->user = line.substr(5);
        } else if (line.compare(0, 17, "RuntimeDirectory=") == 0) {
            unit->runtimeFolder = line.substr(17);
        }
    }
    return true;
}

bool WriteServiceUnit(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target, so rename replaces the target in one step; an
    // existing file of that name is truncated and reused.
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            unlink(temp.c_str());
            // A write returning 0 may leave errno 0, which becomes EIO.
            errno = e ? e : EIO;
            return false;
        }
        done += size_t(n);
    }
    // fsync comes before rename so the contents are on disk before the name points at them; errno
    // is saved before unlink can change it.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temp.c_str());
        errno = e;
        return false;
    }
    return true;
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no NUL and truncates silently, so a result that fills the buffer counts as
    // failure and gives an empty string.
    if (n <= 0 || size_t(n) >= buffer.size())
        return std::string();
    return std::string(buffer.data(), size_t(n));
}

bool UserExists(const std::string& user) {
    if (user.empty())
        return false;
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwnam_r returns 0 with found null when the user does not exist, which gives false; an
    // entry too large for 16 KiB also gives false.
    return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

}  // namespace Platform
