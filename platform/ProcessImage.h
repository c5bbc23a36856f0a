// Whether a program runs, by the name of its executable: what `tasklist`
// answered on Windows, read from /proc here.
#pragma once

#include <string>

namespace Platform {

// True when the executable's base name is the image name, or the image name
// without its ".exe" ending ("Korva3TerBase.exe" matches "Korva3TerBase" and
// "Korva3TerBase.exe"). Case counts.
bool ImageNameMatches(const std::string& executableBaseName, const std::string& imageName);

// True when some running process's executable matches the image name. The
// full executable path is read (not the 15-character command name); for a
// process whose executable may not be read (another user's), its first
// argument stands in.
bool IsImageRunning(const std::string& imageName);

}  // namespace Platform
