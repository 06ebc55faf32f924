#include <sys/resource.h>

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

std::string set_niceness(qint64 pid, int niceness) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceness) == 0) return "";
    return std::strerror(errno);
}

void request_terminate(QProcess& process) { process.terminate(); }

}  // namespace vexmir
