/*
 * Copies a text while escaping the bytes that should not reach a log or screen raw. printable asks
 * utf8_sequence_length about each position in turn: a good sequence is copied whole, anything else
 * is escaped one byte at a time.
 */
#include "text.h"

#include <cstdio>

namespace vexmir {
namespace {

// Length of the well-formed UTF-8 sequence starting the text (1 to 4), or 0 when there is none.
size_t utf8_sequence_length(std::string_view text) {
    // The text must not be empty, as its first byte is read at once.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xc0 and 0xc1 (overlong) and bytes above 0xf4 cannot start a
        // sequence.
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end is refused without reading past
    // it.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

}  // namespace

std::string printable(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        const size_t length = utf8_sequence_length(text);
        const bool control = c < 0x20 || c == 0x7f;
        // A carriage return is escaped even when line breaks are kept.
        const bool kept_break = keep_line_breaks && (c == '\n' || c == '\t');
        if (length == 0 || (control && !kept_break)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            // Just one byte is dropped, so good text after a bad byte survives: 0xc3 followed by A
            // gives \xc3A.
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace vexmir
