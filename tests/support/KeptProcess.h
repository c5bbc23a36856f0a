// A QProcess whose child is killed when the test that started it ends, a crash
// included, so that no server or script outlives its test.
#pragma once

#include <sys/prctl.h>

#include <csignal>

#include <QProcess>

namespace korva_test {

class KeptProcess : public QProcess {
protected:
    // Runs in the child between fork and exec. The signal follows the thread
    // that forked: tests start their processes from their main thread.
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

}  // namespace korva_test
