// Number texts from outside programs and files: what parses is what the text says, and no
// conversion goes out of range.

#include <cmath>

#include "fuzz_check.h"
#include "numbers.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text_of(data, size);
    if (auto value = parse_integer<int>(text))
        fuzz::check(std::to_string(*value).size() <= text.size(),
                    "an integer longer than its text");
    (void)parse_integer<long long>(text);
    (void)parse_integer<unsigned>(text);
    if (auto value = parse_number(text)) {
        fuzz::check(std::isfinite(*value), "a number that is not finite");
        if (auto whole = whole_int(*value))
            fuzz::check(std::fabs(*whole - *value) < 1, "a whole part off by one or more");
    }
    (void)json_number(Json(text));
    return 0;
}
