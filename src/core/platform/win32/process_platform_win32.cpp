// Process details on Windows: ".exe" names, the borderless mirror option, creation flags such as
// CREATE_NO_WINDOW, priority classes in place of niceness, and ending a child at once.

#include <windows.h>

#include <string>

#include "platform/process_platform.h"
#include "win32_system.h"

namespace vexmir {

bool platform_is_linux() { return false; }

const char* executable_suffix() { return ".exe"; }

// The mirror windows are embedded without a frame; scrcpy leaves the frame off itself.
std::vector<std::string> platform_mirror_options() { return {"--window-borderless"}; }

void apply_creation_flags(QProcess& process, unsigned long flags) {
    if (flags == 0) return;
    process.setCreateProcessArgumentsModifier(
        [flags](QProcess::CreateProcessArguments* arguments) { arguments->flags |= flags; });
}

// Windows has no parent-death signal; the mirrors are ended by stop().
void end_with_program(QProcess&) {}

std::string set_niceness(qint64 pid, int niceness) {
    return set_process_priority(static_cast<unsigned long>(pid), niceness);
}

// A console-less child sees no polite request, so it is ended at once; when Windows refuses,
// taskkill ends it and its children.
void request_terminate(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid <= 0) return;
    end_process(static_cast<unsigned long>(pid), "(PID: " + std::to_string(pid) + ")");
}

}  // namespace vexmir
