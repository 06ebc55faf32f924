#pragma once
// Start-up services that differ per operating system: the program's folder, the interrupt
// flag, standard input, the system information, the Windows checks and the fatal error box.

#include <atomic>
#include <filesystem>
#include <string>

namespace vexmir {

// The folder that holds the program's executable (absolute).
std::filesystem::path executable_folder();

// Set by the Ctrl+C handler; the launcher acts on it at its next tick.
extern std::atomic<bool> shutdown_requested;

// Ctrl+C prints "\n[INFO] Shutdown requested (Ctrl+C)" and sets shutdown_requested.
void install_interrupt_handler();

// Switches standard input to non-blocking mode where the platform has it; failures are ignored.
void make_stdin_nonblocking();

// Logs "System: ..." and "Platform: ..." lines.
void log_system_information();

// Windows only: the Windows 10 warning; nothing elsewhere.
void check_windows_version();

// Windows only: system DPI awareness; nothing elsewhere.
void set_dpi_awareness();

// A message box on Windows; elsewhere the framed console text.
void show_fatal_error(const std::string& title, const std::string& message);

}  // namespace vexmir
