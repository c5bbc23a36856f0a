/*
 * Runs a service start or stop command line as a child with a time limit, optionally keeping up to
 * 16 KiB of its standard error. SplitWords cuts the line into words, and posix_spawnp starts the
 * first word, found through PATH, with its signal state reset. The parent polls waitpid and drains
 * the standard-error pipe through TakeAvailable as it goes. A spawn failure, timeout or death by
 * signal gives -1; otherwise the result is the command's exit status.
 */
#include "platform/ServiceCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace Platform {

namespace {

// Double quotes keep spaces and tabs inside one word and are dropped; there is no escape. a "b c"
// d gives a, b c and d, and "" alone gives one empty word.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

const size_t kErrorOutputLimit = 16 * 1024;

// Takes what the pipe holds now, up to the limit; the rest is read and
// dropped. False once every writer has closed it.
bool TakeAvailable(int fd, std::string* out)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return false;
        // EAGAIN means the non-blocking pipe is empty for now: true, and the descriptor stays
        // open.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        // room is zero once 16384 bytes are held, so later reads still empty the pipe but add
        // nothing.
        const size_t room = kErrorOutputLimit - std::min(out->size(), kErrorOutputLimit);
        out->append(buffer, std::min(static_cast<size_t>(n), room));
    }
}

}  // namespace

std::string DefaultServiceCommand(const std::string& unit, bool start)
{
    return std::string("systemctl ") + (start ? "start " : "stop ") + unit;
}

int RunServiceCommand(const std::string& commandLine, int timeoutMs, std::string* errorOutput)
{
    if (errorOutput)
        errorOutput->clear();
    std::vector<std::string> words = SplitWords(commandLine);
    if (words.empty())
        return -1;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // The command starts with default signal handling and nothing blocked,
    // whatever this process has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The command's standard error into a pipe of ours, when it is wanted.
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // If the pipe cannot be made, the command runs with its standard error unchanged and
    // errorOutput stays empty.
    if (errorOutput && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        // The command writes with blocking calls, whatever the reading end does.
        fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) & ~O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno; any nonzero value ends the
    // call with -1.
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end is closed at once, so the read end reports end-of-file once the child
    // and anything holding its standard error have exited.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    // Closes the read end on every return path below.
    struct ReadEnd {
        int fd;
        ~ReadEnd()
        {
            if (fd >= 0)
                close(fd);
        }
    } readEnd{pipeFds[0]};
    if (failed != 0)
        return -1;

    // A timeoutMs of 0 or less gives a deadline already past, so a child not yet exited is killed
    // on the first pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // EINTR tries again; any other waitpid error returns -1 at once.
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // After SIGKILL the child is reaped so no zombie stays, and what it wrote so far is
            // collected before -1 is returned.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (readEnd.fd >= 0)
                TakeAvailable(readEnd.fd, errorOutput);
            return -1;
        }
        // Reading as it comes keeps a talkative command from filling the pipe.
        if (readEnd.fd >= 0) {
            pollfd p = {readEnd.fd, POLLIN, 0};
            // TakeAvailable returning false means every writer has closed; the read end is closed
            // and the loop goes on with plain 5 ms sleeps.
            if (poll(&p, 1, 5) > 0 && !TakeAvailable(readEnd.fd, errorOutput)) {
                close(readEnd.fd);
                readEnd.fd = -1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Output written just before the exit is collected once more after the reap.
    if (readEnd.fd >= 0)
        TakeAvailable(readEnd.fd, errorOutput);
    // A command ended by a signal gives -1, the same as a spawn failure or timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Platform
