// Where the server keeps its files and who may read the ones it makes.
#pragma once

#include <string>

namespace Platform {

// The folder of the running executable as the kernel knows it (not as the
// caller spelled it: a program found through PATH has no folder in argv[0]),
// with a trailing '/'; "" when it cannot be read.
std::string ExecutableDir();

// From now on every file and folder the process makes is its owner's alone
// (0600 and 0700).
void RestrictNewFiles();

}  // namespace Platform
