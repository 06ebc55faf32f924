#pragma once
// Small text helpers for reading outside programs' output and comparing names.

#include <algorithm>
#include <string>
#include <string_view>

namespace vexmir {

// The text without white space at either end.
inline std::string trim(std::string_view text) {
    constexpr const char* blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// ASCII letters in lower case; other bytes unchanged.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; });
    return out;
}

}  // namespace vexmir
