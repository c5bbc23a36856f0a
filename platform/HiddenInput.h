// A line of secret input, such as a password, from standard input.
#pragma once

#include <string>

namespace Platform {

// Reads one line from standard input into *line (without its line end, and
// without a carriage return before it). When standard input is a terminal, the
// prompt goes to standard error first and the terminal does not echo while the
// line is typed; its settings come back on every way out, a signal that ends
// the program (Ctrl-C) included. False when nothing could be read (end of
// input at once, or a read error). Not for two threads at once.
bool ReadHiddenLine(const std::string& prompt, std::string* line);

}  // namespace Platform
