/*
 * Strict number conversions that report failure as an empty optional. The JSON readers go through
 * the plain ones, so a JSON value meets the same tests as a plain one.
 */
#include "numbers.h"

#include <cmath>

#include "text.h"

namespace vexmir {

std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> finite_in(double value, double low, double high) {
    if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<int> whole_int(double value, int low, int high) {
    if (!std::isfinite(value)) return std::nullopt;
    // Cut before the range test, so 10.9 passes a high of 10 as 10, and -0.5 passes a low of 0 as
    // 0.
    const double whole = std::trunc(value);
    if (whole < low || whole > high) return std::nullopt;
    return static_cast<int>(whole);
}

std::optional<double> json_number(const Json& value) {
    // Infinite bounds leave only the finiteness test.
    if (value.is_number()) return finite_in(value.get<double>(), -HUGE_VAL, HUGE_VAL);
    if (value.is_string()) return parse_number(trim(value.get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<int> json_whole_int(const Json& value, int low, int high) {
    if (!value.is_number()) return std::nullopt;
    return whole_int(value.get<double>(), low, high);
}

}  // namespace vexmir
