#include "platform/HiddenInput.h"

#include <cerrno>
#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace Platform {

namespace {

// Signals that end a program at a terminal; each puts the terminal back first.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// For the signal handler, which has no other way in; set only while echo is off.
termios savedTerminal;
struct sigaction savedActions[kSignalCount];
bool installed[kSignalCount];
volatile sig_atomic_t echoOff = 0;

void WriteErr(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

void RestoreHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (installed[i])
            sigaction(kSignals[i], &savedActions[i], nullptr);
        installed[i] = false;
    }
}

// Async-signal-safe only: the terminal back, the program's own dispositions
// back, and the signal once more, which then takes its course as the handler
// returns.
void RestoreAndRaise(int signal) {
    const int saved = errno;
    if (echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoOff = 0;
        WriteErr("\n", 1);
    }
    RestoreHandlers();
    errno = saved;
    raise(signal);
}

}  // namespace

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
    line->clear();
    termios terminal;
    const bool atTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal) == 0;
    if (atTerminal) {
        savedTerminal = terminal;
        // Handlers first: no moment with echo off and no way back.
        for (int i = 0; i < kSignalCount; ++i) {
            installed[i] = false;
            struct sigaction current;
            if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;  // an ignored signal stays ignored
            struct sigaction action = {};
            action.sa_handler = RestoreAndRaise;
            sigfillset(&action.sa_mask);
            if (sigaction(kSignals[i], &action, &savedActions[i]) == 0)
                installed[i] = true;
        }
        termios quiet = terminal;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
            echoOff = 0;
        WriteErr(prompt.data(), prompt.size());
    }

    bool got = false;
    bool failed = false;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got = true;
        if (c == '\n')
            break;
        line->push_back(c);
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();

    if (atTerminal) {
        // Signals held while the terminal and the handlers go back.
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        if (echoOff) {
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
            echoOff = 0;
            WriteErr("\n", 1);
        }
        RestoreHandlers();
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    return got && !failed;
}

}  // namespace Platform
