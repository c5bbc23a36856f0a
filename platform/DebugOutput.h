// Debug traces of code that knows no Qt (server/): one line to Qt's debug
// output, where a program's message handler (or stderr) takes it.
#pragma once

namespace Platform {

void DebugLine(const char* text);

}  // namespace Platform
