/*
 * Checks how device profiles are looked up, measured and stored. The built-in table is pinned by
 * order and by screen width ratio, and its entries then serve as the valid starting point for most
 * other tests, which copy one, change a single field and look at the outcome. Stored profiles pass
 * through profile_from_json and profile_to_json. Bad input has two outcomes there: an unusable
 * scale or launch delay falls back to a default, while a wrong structure or an impossible pixel
 * size throws std::invalid_argument.
 */
#include <gtest/gtest.h>

#include "device_profile.h"
#include "log_capture.h"

using namespace vexmir;

// Rows are compared by position, so reordering the built-in profiles fails this test even when
// their contents are unchanged.
TEST(DeviceProfile, BuiltinTableOrderAndRatios) {
    struct Expected {
        const char* key;
        double ratio;
    };
    const Expected table[] = {
        {"ayn_thor", 0.565260},
        {"rg_ds", 1.0},
        {"pocket_ds", 0.655627},
        {"odin3_rds", 1.090909},
        {"odin2_rds", 1.090909},
        {"odin2_portal_rds", 1.272727},
        {"odin2_mini_rds", 0.909091},
        {"rp6_rds", 1.0},
        {"rp5_rds", 1.0},
        {"rpg2_rds", 1.0},
        {"rp4p_rds", 0.854648},
        {"rp4_rds", 0.854648},
    };
    // Must stop the test on a mismatch, since the loop indexes both tables with the same counter.
    ASSERT_EQ(BUILTIN_PROFILES.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].key);
        EXPECT_EQ(BUILTIN_PROFILES[i].first, table[i].key);
        auto ratio = BUILTIN_PROFILES[i].second.get_screen_width_ratio();
        ASSERT_TRUE(ratio.has_value());
        // The table holds ratios rounded to six decimals, so the tolerance is half a unit of the
        // sixth: 0.565260 stands for 0.56525983.
        EXPECT_NEAR(*ratio, table[i].ratio, 5e-7);
    }
    EXPECT_DOUBLE_EQ(*find_builtin_profile("ayn_thor")->get_screen_width_ratio(),
                     0.5652598330961612);
    // Compared exactly, not within a tolerance: this profile has to give 1.0 without any rounding
    // residue.
    EXPECT_EQ(*find_builtin_profile("rp5_rds")->get_screen_width_ratio(), 1.0);
    EXPECT_EQ(find_builtin_profile("ayn_thor")->display_name(), "AYN Thor (Built-In)");
    EXPECT_EQ(find_builtin_profile("odin2_rds")->display_name(), "Odin2");
    // An unknown key gives a null pointer. The lines above dereference without a check because
    // their keys were just confirmed by the table.
    EXPECT_EQ(find_builtin_profile("nope"), nullptr);
}

TEST(DeviceProfile, NonPositiveSizesGiveNoRatio) {
    DeviceProfile base = *find_builtin_profile("ayn_thor");
    // Works on a fresh copy for each call, so every expectation below has exactly one bad field
    // and the changes do not add up.
    auto with = [&](auto change) {
        DeviceProfile p = base;
        change(p);
        return p.get_screen_width_ratio();
    };
    // EXPECT_FALSE tests whether the optional is empty; a ratio of 0.0 would still count as
    // present and fail.
    EXPECT_FALSE(with([](DeviceProfile& p) { p.top_screen_size = 0; }));
    EXPECT_FALSE(with([](DeviceProfile& p) { p.bottom_screen_size = -3; }));
    EXPECT_FALSE(with([](DeviceProfile& p) { p.top_screen_width = 0; }));
    EXPECT_FALSE(with([](DeviceProfile& p) { p.bottom_screen_height = -1; }));
}

TEST(DeviceProfile, JsonRoundTripKeepsFieldOrderAndDefaults) {
    // The nickname and both extra argument lists are left out on purpose: they are the optional
    // fields and must read as empty. Some numbers are whole where others have a decimal point, and
    // both forms are accepted.
    Json stored = Json::parse(R"({"name": "X", "top_display_id": "0", "bottom_display_id": "3",
        "top_screen_width": 800, "top_screen_height": 600, "bottom_screen_width": 640,
        "bottom_screen_height": 480, "top_screen_size": 5.0, "bottom_screen_size": 4,
        "flipped_screens": false, "screen_launch_delay": 2, "default_ui_scale": 0.5})");
    DeviceProfile p = profile_from_json(stored);
    EXPECT_EQ(p.nickname, "");
    EXPECT_TRUE(p.extra_scrcpy_args_top.empty());
    EXPECT_TRUE(p.extra_scrcpy_args_bottom.empty());
    EXPECT_EQ(p.screen_launch_delay, 2);

    Json written = profile_to_json(p);
    // The key names are collected in written order, so the comparison covers the order and not
    // just the set. The three fields missing from the input appear at the end, written out with
    // their defaults.
    std::vector<std::string> keys;
    for (const auto& [k, _] : written.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "name", "top_display_id", "bottom_display_id", "top_screen_width",
                        "top_screen_height", "bottom_screen_width", "bottom_screen_height",
                        "top_screen_size", "bottom_screen_size", "flipped_screens",
                        "screen_launch_delay", "default_ui_scale", "nickname",
                        "extra_scrcpy_args_top", "extra_scrcpy_args_bottom"}));
    EXPECT_EQ(profile_from_json(written), p);
}

// Each variant differs from a valid profile in one way, so the exception can only come from that
// change. An unknown field is refused and not ignored, and so is a document that is not an object.
TEST(DeviceProfile, RejectsMissingAndUnknownFields) {
    Json good = profile_to_json(*find_builtin_profile("rp5_rds"));
    Json missing = good;
    missing.erase("flipped_screens");
    Json extra = good;
    extra["colour"] = "blue";
    Json wrong_type = good;
    wrong_type["top_screen_width"] = "wide";
    EXPECT_THROW(profile_from_json(missing), std::invalid_argument);
    EXPECT_THROW(profile_from_json(extra), std::invalid_argument);
    EXPECT_THROW(profile_from_json(wrong_type), std::invalid_argument);
    EXPECT_THROW(profile_from_json(Json::array()), std::invalid_argument);
}

// A stored scale or launch delay no run can use reads as the default, with a warning.
TEST(DeviceProfile, ScaleAndDelayOutsideTheirRangesReadAsDefaults) {
    struct Case {
        const char* field;
        Json value;
        double read;
    };
    // Both limits are inclusive: 0.3 and 2.5 are kept while 0.29 and 2.51 are not, and a delay of
    // 10 is kept while 10.5 is not. A number written as a string is not converted, even when its
    // value would fit.
    const Case cases[] = {
        {"default_ui_scale", 0, DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", -1, DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", 1e308, DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", "0.8", DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", 2.51, DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", 0.29, DEFAULT_GLOBAL_SCALE},
        {"default_ui_scale", 0.3, 0.3},
        {"default_ui_scale", 2.5, 2.5},
        {"screen_launch_delay", 10.5, 0},
        {"screen_launch_delay", -1, 0},
        {"screen_launch_delay", 1e19, 0},
        {"screen_launch_delay", "3", 0},
        {"screen_launch_delay", 10, 10},
    };
    const Json good = profile_to_json(*find_builtin_profile("rp5_rds"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
        test::LogCapture logs;
        Json edited = good;
        edited[c.field] = c.value;
        const DeviceProfile read = profile_from_json(edited);
        // Picks the member that matches the edited field, so one table can serve both.
        const double got = std::string(c.field) == "default_ui_scale" ? read.default_ui_scale
                                                                      : read.screen_launch_delay;
        EXPECT_EQ(got, c.read);
        // A warning is due exactly when the value read differs from the stored one. A stored 2.51
        // must be logged, whereas 2.5 must pass silently.
        EXPECT_EQ(logs.contains(std::string("Value of '") + c.field), got != c.value);
    }
}

// Sizes have no default to fall back on, so these throw. 4294967297 is 2^32 + 1 and would turn
// into a plausible 1 if cut to 32 bits; it is given both as a floating-point and as an integer
// JSON number.
TEST(DeviceProfile, ValuesNoWindowCanUseAreRejected) {
    // Hand-edited numbers that would wrap or overflow once converted.
    const std::pair<const char*, Json> cases[] = {
        {"top_screen_width", 4294967297.0},
        {"top_screen_width", Json(4294967297ULL)},
        {"top_screen_width", 1e10},
        {"bottom_screen_height", -1},
        {"bottom_screen_width", MAX_SCREEN_PIXELS + 1},
    };
    const Json good = profile_to_json(*find_builtin_profile("rp5_rds"));
    for (const auto& [field, value] : cases) {
        SCOPED_TRACE(std::string(field) + " = " + value.dump());
        Json edited = good;
        edited[field] = value;
        EXPECT_THROW(profile_from_json(edited), std::invalid_argument);
    }
    // Within the bounds a fraction of a pixel is cut off, as before.
    Json fraction = good;
    // Rounding would give 1081 here.
    fraction["top_screen_width"] = 1080.7;
    // The limit itself is still allowed; the table above has the first value beyond it.
    fraction["top_screen_height"] = MAX_SCREEN_PIXELS;
    EXPECT_EQ(profile_from_json(fraction).top_screen_width, 1080);
    EXPECT_EQ(profile_from_json(fraction).top_screen_height, MAX_SCREEN_PIXELS);
}
