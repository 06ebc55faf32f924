/*
 * Forks and executes a background program and returns its pid at once, leaving waiting and killing
 * to the caller. argv is built before the fork, so the child need not allocate memory. A program
 * that cannot be executed shows only as exit status 127.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vexmir::test {

pid_t spawn_quiet(const std::vector<std::string>& args, int close_fd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
        }
        if (close_fd >= 0) close(close_fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace vexmir::test
