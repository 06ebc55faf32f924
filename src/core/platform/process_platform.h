#pragma once
// Per-platform process details: creation flags and window options on Windows, niceness and
// signals on POSIX. One implementation file per platform.

#include <QProcess>

#include <string>
#include <vector>

namespace vexmir {

// True on Linux, where the tools can be installed.
bool platform_is_linux();

// The suffix of executable files (".exe" on Windows).
const char* executable_suffix();

// Mirror options only this platform needs (a borderless window on Windows).
std::vector<std::string> platform_mirror_options();

// Applies Windows process creation flags (CREATE_NO_WINDOW); nothing elsewhere.
void apply_creation_flags(QProcess& process, unsigned long flags);

// Makes a child about to start end with this program: on Linux it gets SIGTERM when the program
// dies, however it dies; nothing elsewhere.
void end_with_program(QProcess& process);

// Sets a running child's scheduling niceness; returns an error text or "" on success.
std::string set_niceness(qint64 pid, int niceness);

// Asks a child to end politely (SIGTERM on POSIX; on Windows it ends at once).
void request_terminate(QProcess& process);

}  // namespace vexmir
