/*
 * Holds a table of built-in two-screen profiles, works out which display goes with which size, and
 * turns profiles into JSON and back. In a profile the sizes go by window position, while the ids
 * stay put and flipped_screens tells arrange_screens to cross them over. with_flipped exchanges
 * the sizes whenever it changes that flag, so that each display keeps its own. profile_from_json
 * accepts just the members that profile_to_json writes, and lets three of them be absent. It does
 * not insist on positive screen sizes; get_screen_width_ratio gives no value for a profile that
 * lacks them.
 */
#include "device_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "numbers.h"

namespace vexmir {
namespace {

// Fills DeviceProfile by position, so the arguments must follow the order in which its members are
// declared. The last two members start empty.
DeviceProfile row(std::string name, std::string top_id, std::string bottom_id, int tw, int th,
                  int bw, int bh, double tsize, double bsize, bool flipped, double delay,
                  double scale, std::string nickname = "") {
    return DeviceProfile{std::move(name),
                         std::move(top_id),
                         std::move(bottom_id),
                         tw,
                         th,
                         bw,
                         bh,
                         tsize,
                         bsize,
                         flipped,
                         delay,
                         scale,
                         std::move(nickname),
                         {},
                         {}};
}

// These names must match the keys in profile_to_json. A key written there but listed in neither
// array would make profile_from_json refuse the program's own records.
constexpr std::array<const char*, 12> REQUIRED_FIELDS = {"name",
                                                         "top_display_id",
                                                         "bottom_display_id",
                                                         "top_screen_width",
                                                         "top_screen_height",
                                                         "bottom_screen_width",
                                                         "bottom_screen_height",
                                                         "top_screen_size",
                                                         "bottom_screen_size",
                                                         "flipped_screens",
                                                         "screen_launch_delay",
                                                         "default_ui_scale"};
constexpr std::array<const char*, 3> OPTIONAL_FIELDS = {"nickname", "extra_scrcpy_args_top",
                                                        "extra_scrcpy_args_bottom"};

}  // namespace

// In the flipped rows the first size still belongs to the top window, which shows the second id:
// with ids "0" and "4" and diagonals 5.5 and 7, display 4 is on top with 5.5. The vector is filled
// at program start, so initializers of globals in other source files must not rely on it.
const std::vector<ProfileEntry> BUILTIN_PROFILES = {
    {"ayn_thor", row("AYN Thor", "0", "4", 1920, 1080, 1240, 1080, 6, 3.92, false, 0, 0.6,
                     "AYN Thor (Built-In)")},
    {"rg_ds", row("TrebleDroid vanilla", "0", "2", 640, 480, 640, 480, 4, 4, false, 3, 1.25)},
    {"pocket_ds", row("Pocket DS", "0", "3", 1920, 1080, 1024, 768, 7, 5, false, 0, 0.45)},
    {"odin3_rds", row("Odin3", "0", "4", 1920, 1080, 1920, 1080, 5.5, 6, true, 0, 0.45)},
    {"odin2_rds", row("Odin2", "0", "4", 1920, 1080, 1920, 1080, 5.5, 6, true, 0, 0.45)},
    {"odin2_portal_rds",
     row("Odin2 Portal", "0", "4", 1920, 1080, 1920, 1080, 5.5, 7, true, 0, 0.45)},
    {"odin2_mini_rds", row("Odin2 Mini", "0", "4", 1920, 1080, 1920, 1080, 5.5, 5, true, 0, 0.45)},
    {"rp6_rds", row("Retroid Pocket 6", "0", "4", 1920, 1080, 1920, 1080, 5.5, 5.5, true, 0, 0.45)},
    {"rp5_rds", row("Retroid Pocket 5", "0", "4", 1920, 1080, 1920, 1080, 5.5, 5.5, true, 0, 0.45)},
    {"rpg2_rds",
     row("Retroid Pocket G2", "0", "4", 1920, 1080, 1920, 1080, 5.5, 5.5, true, 0, 0.45)},
    {"rp4p_rds",
     row("Retroid Pocket 4 Pro", "0", "4", 1920, 1080, 1334, 750, 5.5, 4.7, true, 0, 0.45)},
    {"rp4_rds", row("Retroid Pocket 4", "0", "4", 1920, 1080, 1334, 750, 5.5, 4.7, true, 0, 0.45)},
};

// The pointer leads into the table itself, so the caller must not delete it; an unknown key gives
// null.
const DeviceProfile* find_builtin_profile(const std::string& key) {
    for (const auto& [k, profile] : BUILTIN_PROFILES)
        if (k == key) return &profile;
    return nullptr;
}

std::optional<double> DeviceProfile::get_screen_width_ratio() const {
    // Written as !(x > 0) and not x <= 0 so that a NaN diagonal is refused as well. Past this
    // check none of the divisions below has a zero divisor.
    if (top_screen_width <= 0 || top_screen_height <= 0 || bottom_screen_width <= 0 ||
        bottom_screen_height <= 0 || !(top_screen_size > 0) || !(bottom_screen_size > 0))
        return std::nullopt;
    // Pixels along the diagonal divided by its length give the density. The conversion to double
    // comes before the multiplication because the square of a width above 46340 does not fit a
    // 32-bit int.
    double top_ppi = std::sqrt(double(top_screen_width) * top_screen_width +
                               double(top_screen_height) * top_screen_height) /
                     top_screen_size;
    double bottom_ppi = std::sqrt(double(bottom_screen_width) * bottom_screen_width +
                                  double(bottom_screen_height) * bottom_screen_height) /
                        bottom_screen_size;
    double top_physical_width = top_screen_width / top_ppi;
    double bottom_physical_width = bottom_screen_width / bottom_ppi;
    // For 1920x1080 at 6 over 1240x1080 at 3.92, the densities are about 367 and 419, the widths
    // about 5.23 and 2.96, and the ratio about 0.57.
    return bottom_physical_width / top_physical_width;
}

// The flag crosses only the ids. Ids "0" and "4" with flipped_screens set give display 4 the top
// size and display 0 the bottom size.
ScreenPair arrange_screens(const DeviceProfile& p, bool swap_screens) {
    ScreenPair pair{{p.flipped_screens ? p.bottom_display_id : p.top_display_id, p.top_screen_width,
                     p.top_screen_height, p.top_screen_size},
                    {p.flipped_screens ? p.top_display_id : p.bottom_display_id,
                     p.bottom_screen_width, p.bottom_screen_height, p.bottom_screen_size}};
    // Unlike the flag, this moves id and size together, so a display keeps its size and only
    // changes its place.
    if (swap_screens) std::swap(pair.top, pair.bottom);
    return pair;
}

// The ids are left alone on purpose, since arrange_screens crosses them by the flag. If display 0
// is 1920x1080 on top and display 4 is 1240x1080, flipping puts 1240x1080 in the top fields, and
// arrange_screens then pairs it with display 4. Asking for the current state changes nothing, and
// flipping back restores the profile.
DeviceProfile with_flipped(DeviceProfile p, bool flipped) {
    if (p.flipped_screens != flipped) {
        std::swap(p.top_screen_width, p.bottom_screen_width);
        std::swap(p.top_screen_height, p.bottom_screen_height);
        std::swap(p.top_screen_size, p.bottom_screen_size);
        p.flipped_screens = flipped;
    }
    return p;
}

// The optional members are written even when empty, so a saved record has the full set of fields.
Json profile_to_json(const DeviceProfile& p) {
    Json j = Json::object();
    j["name"] = p.name;
    j["top_display_id"] = p.top_display_id;
    j["bottom_display_id"] = p.bottom_display_id;
    j["top_screen_width"] = p.top_screen_width;
    j["top_screen_height"] = p.top_screen_height;
    j["bottom_screen_width"] = p.bottom_screen_width;
    j["bottom_screen_height"] = p.bottom_screen_height;
    j["top_screen_size"] = p.top_screen_size;
    j["bottom_screen_size"] = p.bottom_screen_size;
    j["flipped_screens"] = p.flipped_screens;
    // Whole seconds are stored as integers, as the profile dialog writes them.
    if (p.screen_launch_delay == std::floor(p.screen_launch_delay))
        j["screen_launch_delay"] = static_cast<long long>(p.screen_launch_delay);
    else
        j["screen_launch_delay"] = p.screen_launch_delay;
    j["default_ui_scale"] = p.default_ui_scale;
    j["nickname"] = p.nickname;
    j["extra_scrcpy_args_top"] = p.extra_scrcpy_args_top;
    j["extra_scrcpy_args_bottom"] = p.extra_scrcpy_args_bottom;
    return j;
}

namespace {

// A number member that must be finite and lie in [low, high].
double number_field(const Json& record, const char* field, double low, double high) {
    const Json& member = record.at(field);
    std::optional<double> number;
    // A member of another type leaves number empty, so wrong type and wrong range end in the same
    // message, which names the field and shows its value.
    if (member.is_number()) number = finite_in(member.get<double>(), low, high);
    if (!number)
        throw std::invalid_argument(std::string("field '") + field +
                                    "' is no number in range: " + member.dump());
    return *number;
}

// A screen's width or height in pixels: a number whose whole part lies in [0, MAX_SCREEN_PIXELS].
int pixel_field(const Json& record, const char* field) {
    const Json& member = record.at(field);
    // Zero passes here, but get_screen_width_ratio gives no value for such a profile.
    auto pixels = json_whole_int(member, 0, MAX_SCREEN_PIXELS);
    if (!pixels)
        throw std::invalid_argument(std::string("field '") + field +
                                    "' is no pixel count in range: " + member.dump());
    return *pixels;
}

}  // namespace

// Checks run from the outside in: object, required names, unknown names, then values. Each refusal
// is thrown as std::invalid_argument, so a caller can skip one bad record and go on with the next.
DeviceProfile profile_from_json(const Json& value) {
    if (!value.is_object()) throw std::invalid_argument("profile record is not an object");
    for (const char* field : REQUIRED_FIELDS)
        if (!value.contains(field))
            throw std::invalid_argument(std::string("missing required field '") + field + "'");
    for (const auto& [member, _] : value.items()) {
        // A generic lambda, because the two arrays differ in length and so in type. member is a
        // std::string, so the comparison is by text and not by pointer.
        auto known = [&](const auto& fields) {
            return std::find(fields.begin(), fields.end(), member) != fields.end();
        };
        if (!known(REQUIRED_FIELDS) && !known(OPTIONAL_FIELDS))
            throw std::invalid_argument("unexpected field '" + member + "'");
    }
    try {
        DeviceProfile p;
        p.name = value.at("name").get<std::string>();
        // Ids must be JSON strings: "4" is taken, while the number 4 raises a type error that the
        // handler below turns into a refusal.
        p.top_display_id = value.at("top_display_id").get<std::string>();
        p.bottom_display_id = value.at("bottom_display_id").get<std::string>();
        p.top_screen_width = pixel_field(value, "top_screen_width");
        p.top_screen_height = pixel_field(value, "top_screen_height");
        p.bottom_screen_width = pixel_field(value, "bottom_screen_width");
        p.bottom_screen_height = pixel_field(value, "bottom_screen_height");
        // The infinite bounds leave only the demand for a finite number, so zero or a negative
        // diagonal still gets through at this point.
        p.top_screen_size = number_field(value, "top_screen_size", -HUGE_VAL, HUGE_VAL);
        p.bottom_screen_size = number_field(value, "bottom_screen_size", -HUGE_VAL, HUGE_VAL);
        p.flipped_screens = value.at("flipped_screens").get<bool>();
        p.screen_launch_delay = bounded_number(value.at("screen_launch_delay"), 0, MAX_LAUNCH_DELAY,
                                               0, "screen_launch_delay");
        p.default_ui_scale =
            bounded_number(value.at("default_ui_scale"), GLOBAL_SCALE_MIN, GLOBAL_SCALE_MAX,
                           DEFAULT_GLOBAL_SCALE, "default_ui_scale");
        // An absent optional member takes the empty default, but one that is present with the
        // wrong type is refused like any other.
        p.nickname = value.value("nickname", std::string());
        p.extra_scrcpy_args_top = value.value("extra_scrcpy_args_top", std::vector<std::string>{});
        p.extra_scrcpy_args_bottom =
            value.value("extra_scrcpy_args_bottom", std::vector<std::string>{});
        return p;
    } catch (const Json::exception& e) {
        // A value of the wrong JSON type cannot be held by the typed record.
        throw std::invalid_argument(std::string("bad field value: ") + e.what());
    }
}

}  // namespace vexmir
