// The custom profiles file: whatever the file holds, loading it, saving a profile and loading
// again gives the same profiles plus the one saved; each profile also survives being written as
// a record and read back.

#include <algorithm>

#include "custom_profile_store.h"
#include "fuzz_check.h"
#include "mirror/scrcpy_command.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::scratch_folder() / "custom_profiles.json";
    fuzz::write_bytes(path, data, size);
    CustomProfileStore store(path.string());
    const auto first = store.load_all();

    for (const auto& [key, profile] : first) {
        fuzz::check(profile_from_json(profile_to_json(profile)) == profile,
                    "a profile changed by writing and reading its record");
        (void)mirror_window_sizes(profile, profile.default_ui_scale, false);
    }

    DeviceProfile marker = *find_builtin_profile("ayn_thor");
    marker.name = "Fuzz marker";
    const std::string marker_key = store.save(marker);
    auto second = store.load_all();
    auto found = std::find_if(second.begin(), second.end(),
                              [&](const ProfileEntry& entry) { return entry.first == marker_key; });
    fuzz::check(found != second.end() && found->second == marker, "the saved profile is missing");
    second.erase(found);
    fuzz::check(second == first, "the profiles changed by a save");
    return 0;
}
