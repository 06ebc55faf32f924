/*
 * Lets waits end early once shutdown_requested is set, either by polling inside a pause or by
 * asking cut_now within a ShutdownCutsWaits scope.
 */
#include "shutdown_request.h"

#include <algorithm>
#include <thread>

namespace vexmir {

std::atomic<bool> shutdown_requested{false};

namespace {

// Counted per thread so that scopes can nest; other threads' waits are unaffected.
thread_local int cutting_scopes = 0;

constexpr std::chrono::milliseconds PAUSE_SLICE{50};

}  // namespace

ShutdownCutsWaits::ShutdownCutsWaits() { ++cutting_scopes; }

ShutdownCutsWaits::~ShutdownCutsWaits() { --cutting_scopes; }

bool ShutdownCutsWaits::cut_now() { return cutting_scopes > 0 && shutdown_requested; }

bool pause_unless_shutdown(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        if (shutdown_requested) return false;
        // Sleeps at most 50 ms between checks.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(PAUSE_SLICE, end - now));
    }
    return !shutdown_requested;
}

}  // namespace vexmir
