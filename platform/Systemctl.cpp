/*
 * Runs the systemctl program, or one named by an environment setting, with the given arguments,
 * waits for it and returns its exit code, optionally collecting its standard output.
 */
#include "platform/Systemctl.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

std::string SystemctlCommand() {
    const char* value = std::getenv("KORVA_SYSTEMCTL");
    return value && *value ? std::string(value) : std::string("systemctl");
}

// Standard input is /dev/null and standard error is inherited. Output is read to end of file
// before waiting, so a child filling the pipe cannot stall the wait; -1 comes back when spawning
// fails, with errno set, or when the child ended by a signal.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
    std::string program = SystemctlCommand();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on descriptor 1 survives
    // the exec.
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    // posix_spawnp searches PATH, so a bare program name works.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // Closed here, even when spawning failed, so read sees end of file once the child and its
        // descendants close their copies.
        close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            for (;;) {
                ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                output->append(buffer, size_t(n));
            }
        }
        close(pipeFds[0]);
    }
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno.
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Platform
