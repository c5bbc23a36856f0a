#include "tests/support/ChildKeeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korva_test {

namespace {

volatile sig_atomic_t g_tests = 0;

// A stop asked of the keeper (Ctrl-C, the harness) goes to the tests, which
// end by it; the keeper then cleans up as after any other end.
void Forward(int sig)
{
    if (g_tests > 0)
        kill(g_tests, sig);
}

// SIGKILL to every process whose parent is this one.
void KillChildren(pid_t self)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char* name = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0;
        if (name && std::sscanf(name + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(proc);
}

[[noreturn]] void Keep(pid_t self, pid_t tests)
{
    g_tests = tests;
    struct sigaction forward {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(sig, &forward, nullptr);

    // Orphans handed over while the tests run are reaped as they end, so a
    // test that waits for one of them to be gone sees it gone.
    int status = 0;
    for (;;) {
        int s = 0;
        const pid_t done = waitpid(-1, &s, 0);
        if (done == tests) {
            status = s;
            break;
        }
        if (done < 0 && errno == ECHILD)
            break;
    }
    // What the tests left, and what that leaves in turn as it dies.
    for (;;) {
        KillChildren(self);
        const pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done > 0)
            continue;
        if (done < 0 && errno == ECHILD)
            break;
        usleep(10 * 1000);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        kill(self, sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

void KeepChildrenWithTest()
{
    static bool asked = false;
    if (asked)
        return;
    asked = true;
    const char* off = std::getenv("KORVA_TEST_NO_KEEPER");
    if (off && *off && std::strcmp(off, "0") != 0)
        return;
    // A test program run again by its own tests (a death test) has a keeper.
    if (std::getenv("KORVA_TEST_KEEPER"))
        return;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return;
    const pid_t self = getpid();
    std::fflush(nullptr);
    const pid_t tests = fork();
    if (tests < 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        return;
    }
    if (tests > 0)
        Keep(self, tests);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self)
        _exit(1);
    setenv("KORVA_TEST_KEEPER", "1", 1);
}

}  // namespace korva_test
