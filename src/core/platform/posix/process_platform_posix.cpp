#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/process_platform.h"

namespace vexmir {

bool platform_is_linux() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

const char* executable_suffix() { return ""; }

std::vector<std::string> platform_mirror_options() { return {}; }

void apply_creation_flags(QProcess&, unsigned long) {}

void end_with_program(QProcess& process) {
#if defined(__linux__)
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: async-signal-safe calls only. A parent that
        // died before the request was made would never send the signal.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    });
#else
    (void)process;
#endif
}

std::string set_niceness(qint64 pid, int niceness) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceness) == 0) return "";
    return std::strerror(errno);
}

void request_terminate(QProcess& process) { process.terminate(); }

}  // namespace vexmir
