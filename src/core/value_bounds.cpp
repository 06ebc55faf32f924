#include "value_bounds.h"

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
    const auto fps = json_whole_int(value);
    if (fps && value.get<double>() == *fps &&
        std::find(ALLOWED_FPS_VALUES.begin(), ALLOWED_FPS_VALUES.end(), *fps) !=
            ALLOWED_FPS_VALUES.end())
        return *fps;
    log()->warn("Value of '{}' is not an offered frame rate, using {}: {}", what, DEFAULT_FPS_CAP,
                value.dump());
    return DEFAULT_FPS_CAP;
}

}  // namespace vexmir
