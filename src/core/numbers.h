#pragma once
// Numbers read from outside programs and hand-edited files: parsed without exceptions and
// converted only when they fit, so what does not fit reads as unknown instead of wrapping,
// throwing or overflowing.

#include <charconv>
#include <climits>
#include <concepts>
#include <optional>
#include <string_view>

#include "json_file.h"

namespace vexmir {

// The whole text as a decimal integer of the type ("042" is 42); nothing for an empty text, a
// sign on an unsigned type, anything after the digits, or a value the type cannot hold.
template <std::integral Int>
std::optional<Int> parse_integer(std::string_view text) {
    Int value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The whole text as a finite decimal number ("90", "0.75", "1e3"); nothing otherwise ("nan",
// "inf", "1e400", "", "12abc").
std::optional<double> parse_number(std::string_view text);

// The value when it is finite and lies in [low, high].
std::optional<double> finite_in(double value, double low, double high);

// The value's whole part (towards zero) when the value is finite and that part lies in
// [low, high].
std::optional<int> whole_int(double value, int low = INT_MIN, int high = INT_MAX);

// A JSON number, or a JSON text holding one (blanks around it allowed), as a finite double;
// nothing for anything else.
std::optional<double> json_number(const Json& value);

// A JSON number (a text does not count) whose whole part lies in [low, high].
std::optional<int> json_whole_int(const Json& value, int low = INT_MIN, int high = INT_MAX);

}  // namespace vexmir
