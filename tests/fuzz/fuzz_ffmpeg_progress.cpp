// Lines of ffmpeg's -progress output: a position is read only from an out_time_us line whose
// value is a whole number of microseconds, never negative.

#include "fuzz_check.h"
#include "recording/recording_plan.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line = fuzz::text_of(data, size);
    if (auto at = progress_position(line)) {
        fuzz::check(line.rfind("out_time_us=", 0) == 0, "a position from another line");
        fuzz::check(at->count() >= 0, "a negative position");
        fuzz::check(line.find_first_not_of("-0123456789", 12) == std::string::npos,
                    "a position from a value that is not a number");
    }
    return 0;
}
