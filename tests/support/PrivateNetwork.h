// Moves the calling thread (and every thread and process it starts afterwards)
// into a network namespace of its own with only loopback up, so that a test
// can use fixed ports and interfaces without meeting other tests. Works where
// the process may make namespaces (inside scripts/in-netns.sh it may).
#pragma once

#include <string>

namespace korva_test {

// False, with the reason in *error, when no namespace could be made; the
// thread then stays where it was.
bool EnterPrivateNetwork(std::string* error = nullptr);

}  // namespace korva_test
