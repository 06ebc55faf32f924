// The layout presets file: whatever the file holds, loading it, saving a preset and loading
// again gives the same presets plus the one saved, and each preset moves the windows the same.

#include "fuzz_check.h"
#include "presets.h"

using namespace vexmir;

namespace {

bool same_layout(const PresetLayout& a, const PresetLayout& b) {
    return a.tx == b.tx && a.ty == b.ty && a.bx == b.bx && a.by == b.by &&
           a.global_scale == b.global_scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::scratch_folder() / "layout.json";
    fuzz::write_bytes(path, data, size);
    PresetStore store(path.string());
    const Json first = store.load_all();
    fuzz::check(first.is_object(), "presets that are not an object");
    for (const auto& [name, preset] : first.items()) (void)PresetStore::validate_preset_name(name);

    const Json marker = make_preset_data({1, 2}, {3, 4}, 0.5);
    store.save_preset("Fuzz marker", marker);
    Json expected = first;
    expected["Fuzz marker"] = marker;
    const Json second = store.load_all();
    fuzz::check(second == expected, "the presets changed by a save");
    for (const auto& [name, preset] : first.items())
        if (name != "Fuzz marker")
            fuzz::check(same_layout(preset_layout_from_json(preset),
                                    preset_layout_from_json(second.at(name))),
                        "a preset moves the windows differently after a save");
    (void)PresetStore::validate_preset_name(fuzz::text_of(data, size));
    return 0;
}
