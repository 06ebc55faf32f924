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

// Outside programs' text made safe to log or show: control characters (terminal escape codes
// among them), DEL and bytes that are not well-formed UTF-8 become "\\xNN"; line breaks and tabs
// stay when `keep_line_breaks`. Well-formed UTF-8 text comes back unchanged.
std::string printable(std::string_view text, bool keep_line_breaks = false);

// True when the text holds a control character, i.e. is not one clean line of text.
inline bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// ASCII letters in lower case; other bytes unchanged.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; });
    return out;
}

}  // namespace vexmir
