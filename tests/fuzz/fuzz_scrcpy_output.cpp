// `scrcpy --version` and `scrcpy --list-displays` output: a version is read only from digits in
// the text, and the display ids come back once each, in ascending numeric order.

#include "fuzz_check.h"
#include "mirror/scrcpy_program.h"

using namespace vexmir;

namespace {

// Numeric order of decimal texts of any length.
bool numerically_before(const std::string& a, const std::string& b) {
    auto strip = [](const std::string& id) {
        auto first = id.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : id.substr(first);
    };
    const std::string x = strip(a), y = strip(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::text_of(data, size);
    if (auto version = parse_scrcpy_version(output)) {
        fuzz::check(version->major >= 0 && version->minor >= 0, "a negative version");
        fuzz::check(output.find("scrcpy") != std::string::npos, "a version without its name");
    }
    const auto ids = parse_scrcpy_display_ids(output);
    for (size_t i = 0; i < ids.size(); ++i) {
        fuzz::check(!ids[i].empty() && ids[i].find_first_not_of("0123456789") == std::string::npos,
                    "a display id that is not decimal digits");
        fuzz::check(output.find("--display-id=" + ids[i]) != std::string::npos,
                    "a display id that is not in the output");
        if (i > 0) fuzz::check(!numerically_before(ids[i], ids[i - 1]), "display ids out of order");
    }
    return 0;
}
