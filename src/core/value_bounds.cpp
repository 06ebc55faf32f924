/*
 * Checks user-supplied JSON values and turns each into a plain double, bool or int. A value that
 * fails its check is logged with its label and JSON text, then replaced by the caller's fallback
 * or, for frame rates, by a fixed default.
 */
#include "value_bounds.h"

#include <cmath>

#include "logging.h"
#include "numbers.h"

namespace vexmir {
namespace {
auto log() { return logging::get("config"); }
}  // namespace

double bounded_number(const Json& value, double low, double high, double fallback,
                      std::string_view what) {
    if (value.is_number())
        if (auto number = finite_in(value.get<double>(), low, high)) return *number;
    log()->warn("Value of '{}' is not a number from {} to {}, using {}: {}", what, low, high,
                fallback, value.dump());
    return fallback;
}

bool strict_bool(const Json& value, bool fallback, std::string_view what) {
    if (value.is_boolean()) return value.get<bool>();
    log()->warn("Value of '{}' is not true or false, using {}: {}", what, fallback, value.dump());
    return fallback;
}

int allowed_fps(const Json& value, std::string_view what) {
    // "90" gives 90, while 59.5 fails the floor test and 0 the lower bound, so both become 120.
    // The range is tested before the cast, which is undefined for a double outside int's range.
    const std::optional<double> number = json_number(value);
    if (number && *number == std::floor(*number) && *number >= MIN_FPS_CAP &&
        *number <= MAX_FPS_CAP)
        return static_cast<int>(*number);
    log()->warn("Value of '{}' is not a frame rate from {} to {}, using {}: {}", what, MIN_FPS_CAP,
                MAX_FPS_CAP, DEFAULT_FPS_CAP, value.dump());
    return DEFAULT_FPS_CAP;
}

}  // namespace vexmir
