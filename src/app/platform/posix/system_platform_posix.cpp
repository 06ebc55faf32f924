#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QString>
#include <QSysInfo>

#include <cstdio>
#include <cstring>

#include "logging.h"
#include "system_platform.h"

namespace vexmir {
namespace {

auto log() { return logging::get("main"); }

void on_interrupt(int) {
    static const char message[] = "\n[INFO] Shutdown requested (Ctrl+C)\n";
    // Only async-signal-safe calls here; the GUI thread acts on the flag at its next tick.
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, message, sizeof message - 1);
    shutdown_requested = true;
}

}  // namespace

std::filesystem::path executable_folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void make_stdin_nonblocking() {
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
}

void log_system_information() {
    struct utsname info {};
    if (uname(&info) == 0) {
        log()->info("System: {} {}", info.sysname, info.release);
        log()->info("Platform: {}-{}-{} ({})", info.sysname, info.release, info.machine,
                    QSysInfo::prettyProductName().toStdString());
    }
}

void check_windows_version() {}

void set_dpi_awareness() {}

void show_fatal_error(const std::string& title, const std::string& message) {
    const std::string rule(60, '=');
    std::printf("\n%s\nFATAL ERROR: %s\n%s\n%s\n%s\n\n", rule.c_str(), title.c_str(), rule.c_str(),
                message.c_str(), rule.c_str());
    std::fflush(stdout);
}

}  // namespace vexmir
