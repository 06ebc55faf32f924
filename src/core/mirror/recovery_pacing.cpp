/*
 * Keeps two independent back-off counters, one for restarts and one for network tries, which share
 * the same doubling rule in delay_after().
 */
#include "mirror/recovery_pacing.h"

#include <algorithm>

namespace vexmir {

std::chrono::seconds RecoveryPacing::delay_after(int count) {
    // Doubling stops well before the shift could overflow.
    const int doublings = std::min(count, 16);
    // Counts 0, 1 and 4 give 1, 2 and 16 s; count 5 would give 32 s and is cut to 30.
    return std::min(RECOVERY_FIRST_DELAY * (1 << doublings), RECOVERY_MAX_DELAY);
}

void RecoveryPacing::started(Clock::time_point now) { up_since_ = now; }

std::chrono::seconds RecoveryPacing::next_restart(Clock::time_point now) {
    if (up_since_ && now - *up_since_ >= RECOVERY_STABLE_RUN) restarts_ = 0;
    // Forgotten once judged, so a start that fails before started() is called cannot be credited
    // with the previous run's length.
    up_since_.reset();
    return delay_after(restarts_++);
}

bool RecoveryPacing::may_try_network(Clock::time_point now) {
    if (next_network_try_ && now < *next_network_try_) return false;
    next_network_try_ = now + delay_after(network_tries_++);
    return true;
}

void RecoveryPacing::device_found() {
    network_tries_ = 0;
    next_network_try_.reset();
}

}  // namespace vexmir
