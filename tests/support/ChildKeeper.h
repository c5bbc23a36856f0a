// Every process a test program starts, directly or through others (a shell
// script that puts a server in the background, a server that daemonises),
// ends with the test program, however that ends: a crash, an abort or a kill
// on time-out included. Otherwise such a process keeps its port and the
// harness's output pipe, and the harness waits for it.
#pragma once

namespace korva_test {

// Call first thing in main (or from a static initialiser), while the program
// has no thread but the main one. The program forks: the child runs the
// tests; the parent stays behind as the keeper. The keeper is a child
// subreaper, so every orphaned descendant of the tests becomes its child; it
// reaps them as they end. When the test process ends, the keeper kills every
// process left under it and ends with the test's exit status (or its
// signal). The test process gets SIGKILL when the keeper is killed.
// KORVA_TEST_NO_KEEPER=1 in the environment leaves the program alone (for a
// debugger).
void KeepChildrenWithTest();

}  // namespace korva_test
