// What the audio route reads from pactl: the default source of `pactl info`, and its own modules
// in `pactl list short modules` with the microphone an earlier run mixed.

#include "fuzz_check.h"
#include "mirror/pulse/audio_router.h"
#include "text.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::text_of(data, size);
    if (auto source = parse_default_source(output))
        fuzz::check(!source->empty() && *source == trim(*source), "an untrimmed default source");
    if (auto source = parse_mixed_source(output)) {
        fuzz::check(!source->empty(), "an empty source name");
        fuzz::check(source->find(".monitor") == std::string::npos, "a monitor taken as a source");
    }
    for (const auto& [id, line] : parse_own_modules(output)) {
        fuzz::check(!id.empty(), "a module without an id");
        fuzz::check(line.rfind(id, 0) == 0, "a module line that does not start with its id");
    }
    return 0;
}
