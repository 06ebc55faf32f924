#pragma once
// The record of a dual-screen device's two displays and launch settings, and the built-in table.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_file.h"
#include "value_bounds.h"

namespace vexmir {

// A device's two displays. top_display_id is the one the device lists first (its internal
// screen), bottom_display_id the other; the top_screen_* and bottom_screen_* sizes describe the
// screens the top and bottom windows show. flipped_screens puts the internal display in the
// bottom window; the user's swap exchanges the two windows once more.
struct DeviceProfile {
    std::string name;
    std::string top_display_id;
    std::string bottom_display_id;
    int top_screen_width = 0;
    int top_screen_height = 0;
    int bottom_screen_width = 0;
    int bottom_screen_height = 0;
    double top_screen_size = 0;
    double bottom_screen_size = 0;
    bool flipped_screens = false;
    double screen_launch_delay = 0;
    double default_ui_scale = 0;
    std::string nickname;
    std::vector<std::string> extra_scrcpy_args_top;
    std::vector<std::string> extra_scrcpy_args_bottom;

    // Physical width of the bottom display over that of the top one, so both mirror windows
    // show the device at one physical scale. Absent when a size or diagonal is not positive.
    std::optional<double> get_screen_width_ratio() const;
    // nickname when set, else name: what lists and log lines show.
    const std::string& display_name() const { return nickname.empty() ? name : nickname; }

    bool operator==(const DeviceProfile&) const = default;
};

// Bounds of a stored profile's values: anything beyond them comes from damage or hand edits and
// would overflow the window sizes worked out from it.
inline constexpr int MAX_SCREEN_PIXELS = 100000;  // a screen's width or height

// One display as a mirror window shows it.
struct ScreenSpec {
    std::string display_id;
    int width = 0;
    int height = 0;
    double diagonal = 0;
    bool operator==(const ScreenSpec&) const = default;
};

struct ScreenPair {
    ScreenSpec top;
    ScreenSpec bottom;
};

// What the top and bottom windows show, each display with its own pixel size and diagonal: the
// internal display in the bottom window when the profile is flipped, exchanged once more by the
// user's swap.
ScreenPair arrange_screens(const DeviceProfile& profile, bool swap_screens);

// The profile with flipped_screens set to `flipped`; each display keeps its own pixel size and
// diagonal, so the windows exchange them when the flag changes.
DeviceProfile with_flipped(DeviceProfile profile, bool flipped);

using ProfileEntry = std::pair<std::string, DeviceProfile>;

// The profiles that ship with the program, keyed and in table order.
extern const std::vector<ProfileEntry> BUILTIN_PROFILES;

// The built-in row of a key, or nullptr.
const DeviceProfile* find_builtin_profile(const std::string& key);

// The fifteen fields as a JSON object in field order.
Json profile_to_json(const DeviceProfile& profile);
// A profile from a stored object. Throws std::invalid_argument when the value is not an object,
// lacks a required field, has a member that is no field, or holds a value of the wrong type or
// outside the bounds above.
DeviceProfile profile_from_json(const Json& value);

}  // namespace vexmir
