#pragma once
// The program-wide request to end (Ctrl+C, SIGTERM, SIGHUP), and the waits that give way to it.
// The signal handlers only set the flag; the launcher acts on it. While start-up runs on a
// thread inside a ShutdownCutsWaits scope, the outside commands that thread runs (run_command)
// end early once the flag is set, so the program does not sit out a slow adb before it can end.
// Outside such a scope (the clean-up when the program stops) commands run to their end.

#include <atomic>
#include <chrono>

namespace vexmir {

// Set by the signal handlers; never cleared.
extern std::atomic<bool> shutdown_requested;

class ShutdownCutsWaits {
  public:
    // Makes the calling thread's waits end early on a shutdown request while this lives.
    ShutdownCutsWaits();
    ~ShutdownCutsWaits();
    ShutdownCutsWaits(const ShutdownCutsWaits&) = delete;
    ShutdownCutsWaits& operator=(const ShutdownCutsWaits&) = delete;

    // True when a scope lives on the calling thread and shutdown has been requested.
    static bool cut_now();
};

// Sleeps for the duration; false when a shutdown request came before or during it.
bool pause_unless_shutdown(std::chrono::milliseconds duration);

}  // namespace vexmir
