// `dumpsys display | grep mViewports` output: each display read has an id of ASCII digits and
// sizes that are not negative, and the log text of the list can be made.

#include "adb/adb_parser.h"
#include "fuzz_check.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::text_of(data, size);
    const auto displays = parse_display_list(output);
    for (const DisplayInfo& display : displays) {
        fuzz::check(
            !display.id.empty() && display.id.find_first_not_of("0123456789") == std::string::npos,
            "a display id that is not decimal digits");
        fuzz::check(display.width >= 0 && display.height >= 0, "a negative display size");
    }
    (void)format_display_list(displays);
    return 0;
}
