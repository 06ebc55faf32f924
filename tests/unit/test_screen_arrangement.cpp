// Which display each mirror window shows, with its own pixel size and diagonal, however the
// profile was made: picked by the device selector, remembered in the custom profile file, taken
// from the built-in table, or re-flipped in the editor; combined with the user's swap.

#include <gtest/gtest.h>

#include "adb/device_detection.h"
#include "custom_profile_store.h"
#include "log_capture.h"
#include "mirror/scrcpy_command.h"
#include "temp_dir.h"

using namespace vexmir;

namespace {

// A Retroid Pocket 4 Pro with its add-on screen: the device lists its internal display first.
const DisplayInfo INTERNAL{"0", 1334, 750};
const DisplayInfo EXTERNAL{"4", 1920, 1080};
const ScreenSpec INTERNAL_SCREEN{"0", 1334, 750, 4.7};
const ScreenSpec EXTERNAL_SCREEN{"4", 1920, 1080, 5.5};

// The profile a match gives the selector: its diagonals belong to the windows' screens.
DeviceProfile match(bool flipped) {
    DeviceProfile p = *find_builtin_profile("rp4p_rds");
    p.flipped_screens = flipped;
    p.top_screen_size = flipped ? 5.5 : 4.7;
    p.bottom_screen_size = flipped ? 4.7 : 5.5;
    return p;
}

DeviceProfile picked(bool flipped) {
    return with_listed_displays(match(flipped), INTERNAL, EXTERNAL);
}

DeviceProfile remembered(bool flipped) {
    test::TempDir dir;
    CustomProfileStore store((dir / "custom_profiles.json").string());
    store.save(picked(flipped));
    return store.load_all().front().second;
}

DeviceProfile built_in(bool flipped) {
    // The table's Retroid rows are flipped; an unflipped row is the Thor's kind.
    DeviceProfile p = *find_builtin_profile("rp4p_rds");
    return flipped ? p : with_flipped(p, false);
}

DeviceProfile edited(bool flipped) { return with_flipped(picked(!flipped), flipped); }

}  // namespace

TEST(ScreenArrangement, InternalDisplayIsAtTheBottomWhenFlippedOnEveryPath) {
    struct Path {
        const char* name;
        DeviceProfile (*make)(bool flipped);
    };
    const Path paths[] = {{"selector", picked},
                          {"remembered", remembered},
                          {"built-in", built_in},
                          {"editor", edited}};
    for (const auto& path : paths)
        for (bool flipped : {false, true})
            for (bool swap : {false, true}) {
                SCOPED_TRACE(std::string(path.name) + (flipped ? " flipped" : " unflipped") +
                             (swap ? " swapped" : ""));
                const DeviceProfile profile = path.make(flipped);
                EXPECT_EQ(profile.flipped_screens, flipped);
                const bool internal_on_top = flipped == swap;
                const ScreenPair screens = arrange_screens(profile, swap);
                EXPECT_EQ(screens.top, internal_on_top ? INTERNAL_SCREEN : EXTERNAL_SCREEN);
                EXPECT_EQ(screens.bottom, internal_on_top ? EXTERNAL_SCREEN : INTERNAL_SCREEN);
                const DisplayChoice choice = choose_displays({"0", "4"}, profile, swap);
                EXPECT_EQ(choice.top, screens.top.display_id);
                EXPECT_EQ(choice.bottom, screens.bottom.display_id);
                // Each window is sized for the screen it shows, with or without the swap.
                const MirrorSizes sizes = mirror_window_sizes(profile, 0.5, swap);
                EXPECT_EQ(sizes.top.w, screens.top.width / 2);
                EXPECT_EQ(sizes.top.h, screens.top.height / 2);
                EXPECT_NEAR(double(sizes.bottom.w) / sizes.bottom.h,
                            double(screens.bottom.width) / screens.bottom.height, 0.01);
            }
}

TEST(ScreenArrangement, OldFlippedRecordsWithExchangedIdsShowWhatTheyShowedBefore) {
    // Written by earlier versions with the flip box ticked: the ids already exchanged, each
    // display's size with its id, and the launch exchanged the ids back, so the internal display
    // was shown on top.
    test::TempDir dir;
    const auto file = dir / "custom_profiles.json";
    test::write_file(file.string(), R"({"rp4p_1": {"name": "RP4 Pro", "top_display_id": "4",
        "bottom_display_id": "0", "top_screen_width": 1920, "top_screen_height": 1080,
        "bottom_screen_width": 1334, "bottom_screen_height": 750, "top_screen_size": 5.5,
        "bottom_screen_size": 4.7, "flipped_screens": true, "screen_launch_delay": 0,
        "default_ui_scale": 0.45}})");
    test::LogCapture logs;
    const DeviceProfile read = CustomProfileStore(file.string()).load_all().front().second;
    EXPECT_FALSE(read.flipped_screens);
    const ScreenPair screens = arrange_screens(read, false);
    EXPECT_EQ(screens.top, INTERNAL_SCREEN);
    EXPECT_EQ(screens.bottom, EXTERNAL_SCREEN);
    EXPECT_TRUE(logs.contains("was stored with exchanged display ids"));

    // Records in the current form, and ids that are no numbers, are taken as stored.
    const DeviceProfile current = remembered(true);
    EXPECT_EQ(arrange_screens(current, false).top, EXTERNAL_SCREEN);
    DeviceProfile named = picked(true);
    named.top_display_id = "hdmi";
    CustomProfileStore store((dir / "named.json").string());
    store.save(named);
    EXPECT_EQ(store.load_all().front().second, named);
}
