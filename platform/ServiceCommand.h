// Starting and stopping a system service through its control command: what
// "sc start|stop" did on Windows. Here the command is a settable command line,
// by default "systemctl start|stop <unit>".
#pragma once

#include <string>

namespace Platform {

// The default command line that starts (or stops) the unit.
std::string DefaultServiceCommand(const std::string& unit, bool start);

// Runs the command line without a shell: words are split at blanks, double
// quotes group a word. Waits up to timeoutMs for the command to end; one still
// running then is killed. Its output goes where this process's goes; with
// errorOutput, its standard error is taken there instead (the first 16 KiB, up
// to the command's end: a process it leaves running in the background does not
// hold the call). Returns the exit code, or -1 when it could not be started,
// was killed or timed out.
int RunServiceCommand(const std::string& commandLine, int timeoutMs, std::string* errorOutput = nullptr);

}  // namespace Platform
