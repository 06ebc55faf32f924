// Outside programs' text made printable before it is logged or shown.

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "logging.h"
#include "text.h"

using namespace vexmir;

// Each case's expected text spells an escape as a literal backslash, x and two lowercase hex
// digits, one group per byte, so a rejected three-byte sequence comes out as three escapes.
TEST(Printable, EscapesWhatATerminalOrALabelWouldMisread) {
    struct Case {
        std::string in;
        bool keep_line_breaks;
        std::string out;
    };
    // The NUL case passes its length, 4, because a string built from the bare literal would end
    // after "a". With line breaks kept, newline and tab pass through but carriage return still
    // becomes \x0d.
    const Case cases[] = {
        {"AYN Thor", false, "AYN Thor"},
        {"Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xae", false,
         "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xae"},
        {"\x1b[31mred\x1b[0m", false, "\\x1b[31mred\\x1b[0m"},
        {std::string("a\0b\x7f", 4), false, "a\\x00b\\x7f"},
        {"one\ntwo\tthree\r", false, "one\\x0atwo\\x09three\\x0d"},
        {"one\ntwo\tthree\r", true, "one\ntwo\tthree\\x0d"},
        // Stray continuation bytes, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF.
        {"\x80x\xc3", false, "\\x80x\\xc3"},
        {"\xc0\xaf", false, "\\xc0\\xaf"},
        {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.in, c.keep_line_breaks), c.out) << c.in;
    EXPECT_TRUE(has_control_characters("a\x1b"));
    // The two bytes of é are negative where char is signed, so a plain "less than 0x20" test would
    // wrongly count them as control characters.
    EXPECT_FALSE(has_control_characters("Caf\xc3\xa9"));
}

TEST(Printable, EveryLogLineIsEscaped) {
    test::LogCapture logs;
    // The escape bytes arrive through the argument, so escaping the format string alone would not
    // catch them.
    logging::get("launcher")->warn("Model: {}\nnext line", "\x1b]0;owned\x07");
    EXPECT_TRUE(logs.contains("Model: \\x1b]0;owned\\x07"));
    EXPECT_TRUE(logs.contains("next line"));
    EXPECT_FALSE(logs.contains("\x1b"));
}
