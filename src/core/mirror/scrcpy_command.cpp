/*
 * Turns a profile, a scale and the list of displays into the argument lists of the two mirror
 * windows. The sizes, display choice, bit rates and frame caps are worked out by separate
 * functions; the caller gathers their results in a ScrcpyCommandInput, from which the top and
 * bottom commands are built on a shared base. No state is kept between calls, so the caller must
 * pass the same swap setting to the sizes and to the display choice, or a window gets the other
 * display's size.
 */
#include "mirror/scrcpy_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "numbers.h"

namespace vexmir {
namespace {

// Each option scrcpy 3.0 removed, with what replaced it.
struct RemovedOption {
    const char* name;
    const char* replacement;
};
// The array's length must match the number of rows: a missing row would leave a null name, which
// the comparison in removed_option_message() would then read.
constexpr std::array<RemovedOption, 10> REMOVED_OPTIONS = {{
    {"--lock-video-orientation", "--capture-orientation"},
    {"--display", "--display-id"},
    {"--bit-rate", "--video-bit-rate"},
    {"--codec", "--video-codec"},
    {"--encoder", "--video-encoder"},
    {"--hid-keyboard", "--keyboard=uhid"},
    {"--forward-all-clicks", "--mouse-bind=++++"},
    {"--rotation", "--display-orientation"},
    {"--display-buffer", "--video-buffer"},
    {"--no-display", "--no-playback"},
}};

}  // namespace

std::optional<std::string> removed_option_message(const std::vector<std::string>& extra_args) {
    for (const std::string& arg : extra_args) {
        // Without an "=" find() returns npos and substr() takes the whole argument. Comparing full
        // names keeps "--display-id" from matching "--display".
        const std::string name = arg.substr(0, arg.find('='));
        for (const auto& removed : REMOVED_OPTIONS)
            if (name == removed.name)
                return "Profile option " + name + " was removed from scrcpy; use " +
                       removed.replacement + " instead.";
    }
    return std::nullopt;
}

MirrorSizes mirror_window_sizes(const DeviceProfile& chosen, double scale, bool swap_screens) {
    // Flipping the profile once more exchanges the two windows' displays with their sizes.
    const DeviceProfile profile =
        swap_screens ? with_flipped(chosen, !chosen.flipped_screens) : chosen;
    MirrorSizes sizes;
    // A size no window can have (from absurd diagonals or scales) reads as 0.
    auto pixels = [](double value) { return whole_int(value).value_or(0); };
    sizes.top.w = pixels(profile.top_screen_width * scale);
    sizes.top.h = pixels(profile.top_screen_height * scale);
    // Built on the already truncated top width, and the height below on the truncated bottom
    // width, so the numbers follow the real window. A 1920x1080 top at scale 0.5 gives 960x540;
    // with a width ratio of 0.6 and a 1240x1080 bottom display, the bottom is 576 wide and 501
    // high.
    sizes.bottom.w = pixels(sizes.top.w * profile.get_screen_width_ratio().value_or(0));
    // Guards the division: a bottom display without a width gives height 0.
    sizes.bottom.h = profile.bottom_screen_width > 0
                         ? pixels(static_cast<double>(sizes.bottom.w) *
                                  profile.bottom_screen_height / profile.bottom_screen_width)
                         : 0;
    return sizes;
}

DisplayChoice choose_displays(const std::vector<std::string>& listed, const DeviceProfile& profile,
                              bool swap_screens) {
    auto is_listed = [&](const std::string& id) {
        return std::find(listed.begin(), listed.end(), id) != listed.end();
    };
    DisplayChoice choice;
    // The profile's ids count only as a pair. If one is not listed, both are dropped for the
    // listing's order.
    if (is_listed(profile.top_display_id) && is_listed(profile.bottom_display_id)) {
        choice.top = profile.top_display_id;
        choice.bottom = profile.bottom_display_id;
        choice.from_profile = true;
    } else if (!listed.empty()) {
        choice.top = listed.front();
        // With three displays listed the middle one is ignored: "0", "2", "4" gives top "0" and
        // bottom "4".
        if (listed.size() >= 2) choice.bottom = listed.back();
    }
    // Two flips cancel each other out. With a single display there is nothing to exchange, and
    // swapped stays false.
    if (profile.flipped_screens != swap_screens && choice.bottom) {
        std::swap(choice.top, *choice.bottom);
        choice.swapped = true;
    }
    return choice;
}

BitRates mirror_bit_rates(double scale) {
    // At scale 0.5 the factor is about 0.354, giving 11M and 8M. At 0.3 it is about 0.164, so 5
    // and 3 are raised to the minimums, 8M and 6M. A product that is no valid whole number also
    // falls back to the minimum.
    const double f = std::pow(scale, BITRATE_CALC_SCALE_FACTOR);
    auto rate = [f](int per_unit, int minimum) {
        return std::to_string(std::max(minimum, whole_int(per_unit * f).value_or(minimum))) + "M";
    };
    return {rate(TOP_BITRATE_SCALE, TOP_BITRATE_MINIMUM),
            rate(BOTTOM_BITRATE_SCALE, BOTTOM_BITRATE_MINIMUM)};
}

FpsCaps mirror_fps_caps(int max_fps) {
    return {std::to_string(max_fps), std::to_string(std::min(max_fps, BOTTOM_MAX_FPS))};
}

std::vector<std::string> scrcpy_common_arguments(const ScrcpyCommandInput& input) {
    std::vector<std::string> args = {
        input.program,         "-s",
        input.serial,          "--render-driver",
        DEFAULT_RENDER_DRIVER, "--video-codec",
        DEFAULT_VIDEO_CODEC,   std::string("--video-codec-options=") + SCRCPY_CODEC_OPTIONS,
        "--no-mipmaps",        "--no-power-on",
        "--no-cleanup",        "--print-fps"};
    args.insert(args.end(), input.platform_options.begin(), input.platform_options.end());
    args.push_back("--mouse-bind=++++");
    return args;
}

std::vector<std::string> scrcpy_top_command(const ScrcpyCommandInput& input) {
    std::vector<std::string> args = scrcpy_common_arguments(input);
    // Only the width goes on the command line; the computed height is not passed.
    args.insert(args.end(),
                {"--display-id", input.displays.top, "--window-title", TOP_SCREEN_WINDOW_TITLE,
                 "--window-width", std::to_string(input.sizes.top.w), "--video-bit-rate",
                 input.bit_rates.top, "--max-fps", input.fps_caps.top, "--gamepad=uhid"});
    args.insert(args.end(), input.profile.extra_scrcpy_args_top.begin(),
                input.profile.extra_scrcpy_args_top.end());
    return args;
}

std::optional<std::vector<std::string>> scrcpy_bottom_command(const ScrcpyCommandInput& input,
                                                              bool alone) {
    const auto& bottom = input.displays.bottom;
    // A second window on the display the top one already shows is refused. This also covers a
    // profile that names the same id twice.
    if (!bottom || *bottom == input.displays.top) return std::nullopt;
    std::vector<std::string> args = scrcpy_common_arguments(input);
    args.insert(args.end(), {"--display-id", *bottom, "--window-title", BOTTOM_SCREEN_WINDOW_TITLE,
                             "--window-width", std::to_string(input.sizes.bottom.w),
                             "--video-bit-rate", input.bit_rates.bottom});
    // The top window carries sound and gamepad when both run, so the bottom one gives them up
    // unless it is alone.
    if (!alone) args.push_back("--no-audio");
    args.insert(args.end(), {"--max-fps", input.fps_caps.bottom,
                             alone ? "--gamepad=uhid" : "--gamepad=disabled"});
    args.insert(args.end(), input.profile.extra_scrcpy_args_bottom.begin(),
                input.profile.extra_scrcpy_args_bottom.end());
    return args;
}

}  // namespace vexmir
