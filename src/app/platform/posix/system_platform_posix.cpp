/*
 * Turns SIGINT, SIGTERM and SIGHUP into a callback on the Qt event loop, and looks after standard
 * input's state, the display checks and fatal messages on the console. The signal handler sets
 * shutdown_requested and writes a byte to a pipe; a socket notifier reads the other end and runs
 * the callback. The pipe is made by install_interrupt_handler, so that call has to come before
 * watch_interrupts.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QSysInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "system_platform.h"

namespace vexmir {
namespace {

auto log() { return logging::get("main"); }

// What standard input looked like before the program touched it.
int saved_stdin_flags = -1;
bool stdin_is_terminal = false;
struct termios saved_terminal {};

// N counts the literal's closing zero, so N - 1 bytes go out and no length is computed inside the
// handler.
template <size_t N>
void write_out(const char (&message)[N]) {
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, message, N - 1);
}

// The signal handler's way into the event loop: it writes a byte, the loop reads it.
int interrupt_pipe[2] = {-1, -1};
QSocketNotifier* interrupt_notifier = nullptr;
std::function<void()> interrupt_notify;

void on_shutdown_signal(int signal_number) {
    // Only async-signal-safe calls here; the GUI thread acts on the flag.
    if (signal_number == SIGTERM)
        write_out("\n[INFO] Shutdown requested (SIGTERM)\n");
    else if (signal_number == SIGHUP)
        write_out("\n[INFO] Shutdown requested (SIGHUP)\n");
    else
        write_out("\n[INFO] Shutdown requested (Ctrl+C)\n");
    // Set before the byte is written, so the loop finds the flag already true when it wakes.
    shutdown_requested = true;
    if (interrupt_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(interrupt_pipe[1], &byte, 1);
    }
}

}  // namespace

std::filesystem::path executable_folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

void install_interrupt_handler() {
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the reading loop ends
    // once the pipe is empty. Without a pipe the handler still sets the flag.
    if (interrupt_pipe[0] < 0 && ::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        interrupt_pipe[0] = interrupt_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

void watch_interrupts(std::function<void()> notify) {
    interrupt_notify = std::move(notify);
    if (!interrupt_notify || interrupt_pipe[0] < 0) return;
    if (!interrupt_notifier) {
        interrupt_notifier = new QSocketNotifier(interrupt_pipe[0], QSocketNotifier::Read,
                                                 QCoreApplication::instance());
        QObject::connect(interrupt_notifier, &QSocketNotifier::activated, [] {
            char bytes[16];
            // Drains everything waiting, so three quick signals (three bytes) can end in a single
            // callback.
            while (::read(interrupt_pipe[0], bytes, sizeof bytes) > 0) {
            }
            if (interrupt_notify) interrupt_notify();
        });
    }
    // Catches a signal that came before the callback was set. Its byte may still be in the pipe,
    // so the callback can run again from the loop and must bear that.
    if (shutdown_requested) interrupt_notify();
}

void make_stdin_nonblocking() {
    // tcgetattr fails when input is a pipe or a file; restore_stdin then leaves the terminal
    // settings alone.
    stdin_is_terminal = tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    saved_stdin_flags = fcntl(STDIN_FILENO, F_GETFL);
    if (saved_stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, saved_stdin_flags | O_NONBLOCK);
}

void restore_stdin() {
    // The flags belong to the terminal's open file, which the shell shares after we end.
    if (saved_stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, saved_stdin_flags);
    if (stdin_is_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

std::string instance_key() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset, and DISPLAY wins over WAYLAND_DISPLAY: user 1000 on ":0"
    // gets "1000-_0".
    std::string screen = display && *display ? display : wayland && *wayland ? wayland : "none";
    for (char& c : screen)
        if (c == '/' || c == ':') c = '_';
    return std::to_string(getuid()) + "-" + screen;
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

void prefer_x11_under_xwayland() {
    auto given = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // A platform the user already chose is kept. Qt reads the variable when the application object
    // is built, so a later call has no effect.
    if (given("WAYLAND_DISPLAY") && given("DISPLAY") && !given("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void show_fatal_error(const std::string& title, const std::string& message) {
    const std::string rule(60, '=');
    std::printf("\n%s\nFATAL ERROR: %s\n%s\n%s\n%s\n\n", rule.c_str(), title.c_str(), rule.c_str(),
                message.c_str(), rule.c_str());
    std::fflush(stdout);
}

}  // namespace vexmir
