#pragma once
// Per-platform process details: creation flags on Windows, niceness and signals on POSIX.

#include <QProcess>

namespace vexmir {

// Applies Windows process creation flags (CREATE_NO_WINDOW); nothing elsewhere.
void apply_creation_flags(QProcess& process, unsigned long flags);

// Sets a running child's scheduling niceness; returns an error text or "" on success.
std::string set_niceness(qint64 pid, int niceness);

// Asks a child to end politely (SIGTERM on POSIX; on Windows it ends at once).
void request_terminate(QProcess& process);

}  // namespace vexmir
