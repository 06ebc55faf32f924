// The settings file: whatever the file holds, loading it, saving a setting and loading again
// gives the same settings plus the one saved, and the numbers the program reads from them stay
// the same.

#include "config.h"
#include "fuzz_check.h"
#include "numbers.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::scratch_folder() / "config.json";
    fuzz::write_bytes(path, data, size);
    ConfigManager config(path.string());
    const Json first = config.load();
    fuzz::check(first.is_object(), "settings that are not an object");

    config.set("fuzz_marker", 1);
    Json expected = first;
    expected["fuzz_marker"] = 1;
    const Json second = config.load();
    fuzz::check(second == expected, "the settings changed by a save");
    for (const auto& [key, value] : first.items()) {
        // The saved setting itself reads as what was saved (checked above).
        if (key == "fuzz_marker") continue;
        fuzz::check(json_number(value) == json_number(second.at(key)),
                    "a setting reads as another number after a save");
        (void)whole_int(json_number(value).value_or(0));
    }
    return 0;
}
