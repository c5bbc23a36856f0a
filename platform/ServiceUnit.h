// systemd units of the services the framework installs: names, unit file text,
// and the settings that say where units live. Text is UTF-8 throughout.
#pragma once

#include <string>

namespace Platform {

// Settings, read from the environment with these defaults:
//   KORVA_SERVICE_UNIT_DIR     /etc/systemd/system  (where units are written)
//   KORVA_SERVICE_RUNTIME_DIR  /run                 (base of the runtime folders)
std::string ServiceUnitFolder();
std::string ServiceRuntimeBase();

// The name escaped as `systemd-escape` does ("/" to "-", everything but
// alphanumerics, ":", "_" and a "." that does not lead to "\xNN"), with ".service".
// Empty when the name is empty or the unit name would pass systemd's 255 bytes.
std::string ServiceUnitName(const std::string& name);

// The service's runtime folder name, one path component free of the characters a
// unit file treats specially: "_" doubled, every byte the unit name escapes as
// "_xx" in hex. Distinct names give distinct folders.
std::string ServiceRuntimeFolderName(const std::string& name);

// <runtime base>/<runtime folder name>/control
std::string ServiceControlSocketPath(const std::string& name);

// One word of ExecStart, double-quoted, with backslash escapes for "\", "\"" and
// control characters, "%" as "%%" and "$" as "$$", so that systemd runs exactly
// this path.
std::string QuoteExecWord(const std::string& word);

struct ServiceUnit {
    std::string description;
    std::string execPath;
    std::string user;  // empty: root
    std::string runtimeFolder;
};

std::string ServiceUnitText(const ServiceUnit& unit);

// Reads back what ServiceUnitText wrote (Description= and the first word of
// ExecStart=). False when the file cannot be read.
bool ReadServiceUnit(const std::string& path, ServiceUnit* unit);

// Writes the file whole or not at all (a temporary file renamed into place).
// False with errno set on failure.
bool WriteServiceUnit(const std::string& path, const std::string& text);

// The running program's absolute path.
std::string ExecutablePath();

// True when a local user of that name exists.
bool UserExists(const std::string& user);

}  // namespace Platform
