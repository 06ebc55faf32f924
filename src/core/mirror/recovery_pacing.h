#pragma once
// The pace at which ended mirror windows are brought back: restarts that follow one another
// wait 1, 2, 4 ... 30 s, and a run that lasted long enough starts the count afresh. While the
// device is away, adb's list is looked at every few seconds, but the network (mDNS and
// `adb connect`, which can take seconds of their own) only at the back-off's pace.

#include <chrono>
#include <optional>

namespace vexmir {

inline constexpr std::chrono::seconds RECOVERY_FIRST_DELAY{1};
inline constexpr std::chrono::seconds RECOVERY_MAX_DELAY{30};
// Mirrors that ran this long had recovered: their next end waits the first delay again.
inline constexpr std::chrono::seconds RECOVERY_STABLE_RUN{30};
// How often adb's device list is looked at while waiting for a device.
inline constexpr std::chrono::seconds DEVICE_WAIT_POLL{2};

class RecoveryPacing {
  public:
    using Clock = std::chrono::steady_clock;

    // The mirrors started at `now`.
    void started(Clock::time_point now);
    // The mirrors ended, or failed to start, at `now`: how long to wait before starting them
    // again. Each call without a long run in between doubles the wait, up to the maximum.
    std::chrono::seconds next_restart(Clock::time_point now);
    // Whether a look for the device at `now` may try the network; each try puts the next one
    // a doubled wait later, up to the maximum. The device coming back starts this afresh.
    bool may_try_network(Clock::time_point now);
    // The device is back: the next network try is allowed at once.
    void device_found();
    // The mirrors are back where the user wants them: the next end waits the first delay.
    void reset() { restarts_ = 0; }

  private:
    static std::chrono::seconds delay_after(int count);

    int restarts_ = 0;
    std::optional<Clock::time_point> up_since_;
    int network_tries_ = 0;
    std::optional<Clock::time_point> next_network_try_;
};

}  // namespace vexmir
