#pragma once
// Start-up services that differ per operating system: the program's folder, the interrupt
// signals, standard input, the instance key, the system information, the Windows checks and the
// fatal error box.

#include <filesystem>
#include <functional>
#include <string>

#include "shutdown_request.h"

namespace vexmir {

// The folder that holds the program's executable (absolute).
std::filesystem::path executable_folder();

// Ctrl+C prints "\n[INFO] Shutdown requested (Ctrl+C)" and sets shutdown_requested; on POSIX
// systems SIGTERM and SIGHUP do the same with their own name in the line.
void install_interrupt_handler();

// From now on calls `notify` after each interrupt (replacing the one given before; empty stops
// it): on POSIX systems from the calling thread's event loop, woken through a pipe that the signal
// handler writes; on Windows from the console's own thread. An interrupt that came before is
// passed on at once.
void watch_interrupts(std::function<void()> notify);

// Switches standard input to non-blocking mode where the platform has it, first remembering
// its flags and terminal settings for restore_stdin; failures are ignored.
void make_stdin_nonblocking();

// Gives standard input back the flags and terminal settings make_stdin_nonblocking found.
void restore_stdin();

// True when a window system is there to show a message box on.
bool display_available();

// Names this user's instances on this display apart from other users' and displays'.
std::string instance_key();

// Logs "System: ..." and "Platform: ..." lines.
void log_system_information();

// Windows only: the Windows 10 warning; nothing elsewhere.
void check_windows_version();

// Windows only: system DPI awareness; nothing elsewhere.
void set_dpi_awareness();

// Under XWayland (WAYLAND_DISPLAY and DISPLAY both set) sends Qt to its X11 plugin
// (QT_QPA_PLATFORM=xcb) unless the user chose a plugin, so that the panel's placement and the
// screen capture work as on X11. Before the QApplication is made; nothing on Windows.
void prefer_x11_under_xwayland();

// A message box on Windows; elsewhere the framed console text.
void show_fatal_error(const std::string& title, const std::string& message);

}  // namespace vexmir
