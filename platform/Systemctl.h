// Runs the service manager's command-line tool. Which program that is is a
// setting: KORVA_SYSTEMCTL in the environment, `systemctl` (searched on PATH)
// when unset. Arguments go to the program as they are, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace Platform {

std::string SystemctlCommand();

// Exit status of `systemctl <arguments>` (-1 when it could not be run or did not
// exit normally); its standard output in *output when asked for. Its standard
// error goes to ours; its standard input is /dev/null.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

}  // namespace Platform
