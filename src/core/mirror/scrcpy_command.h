#pragma once
// The scrcpy command lines of the two mirror windows, built without running anything: window
// sizes from the profile and scale, the display choice, bit rates, frame-rate caps, titles and
// the options this platform needs.

#include <optional>
#include <string>
#include <vector>

#include "device_profile.h"
#include "geometry.h"

namespace vexmir {

inline constexpr const char* DEFAULT_MAX_FPS = "120";
inline constexpr const char* DEFAULT_RENDER_DRIVER = "opengl";
inline constexpr const char* DEFAULT_VIDEO_CODEC = "h264";
inline constexpr const char* SCRCPY_CODEC_OPTIONS =
    "low-latency=1,priority=0,operating-rate=120,bitrate-mode=2,complexity=0,"
    "i-frame-interval=10,intra-refresh-period=60";
inline constexpr double BITRATE_CALC_SCALE_FACTOR = 1.5;
inline constexpr int TOP_BITRATE_SCALE = 32;
inline constexpr int TOP_BITRATE_MINIMUM = 8;
inline constexpr int BOTTOM_BITRATE_SCALE = 24;
inline constexpr int BOTTOM_BITRATE_MINIMUM = 6;
// The bottom window never asks for more frames than this, whatever the top cap.
inline constexpr int BOTTOM_MAX_FPS = 60;
inline constexpr const char* TOP_SCREEN_WINDOW_TITLE = "Vexmir Top Screen";
inline constexpr const char* BOTTOM_SCREEN_WINDOW_TITLE = "Vexmir Bottom Screen";

// Pixel sizes of the two mirror windows, both at one physical scale.
struct MirrorSizes {
    Size top;
    Size bottom;
};

// Top window = the display shown on top times scale; the bottom window's width follows from the
// ratio of physical widths, its height from the bottom display's aspect. The user's swap
// exchanges the displays, so each window keeps the size of the display it shows. Each value is
// cut towards zero. The profile must have a width ratio (get_screen_width_ratio).
MirrorSizes mirror_window_sizes(const DeviceProfile& profile, double scale, bool swap_screens);

// Which display each window shows.
struct DisplayChoice {
    std::string top;
    std::optional<std::string> bottom;  // absent: one window only
    bool from_profile = false;          // both of the profile's ids were listed
    bool swapped = false;               // top and bottom were exchanged
};

// The profile's ids (internal display first) when both are listed, else the first and the last
// listed display (one window when only one is listed); then exchanged when exactly one of the
// profile's flipped_screens and the user's swap is on, as arrange_screens does. `listed` must not
// be empty.
DisplayChoice choose_displays(const std::vector<std::string>& listed, const DeviceProfile& profile,
                              bool swap_screens);

// Video bit rates as scrcpy takes them ("14M"): scale^1.5 times 32 (top) or 24 (bottom),
// truncated, but at least 8 and 6.
struct BitRates {
    std::string top;
    std::string bottom;
};
BitRates mirror_bit_rates(double scale);

// Frame-rate caps as texts: the top window max_fps, the bottom one at most BOTTOM_MAX_FPS.
struct FpsCaps {
    std::string top;
    std::string bottom;
};
FpsCaps mirror_fps_caps(int max_fps);

// Everything a pair of mirror command lines is made of.
struct ScrcpyCommandInput {
    std::string program;  // path of scrcpy
    std::string serial;
    DeviceProfile profile;  // its extra arguments end each command line
    MirrorSizes sizes;
    BitRates bit_rates;
    FpsCaps fps_caps;
    DisplayChoice displays;
    std::vector<std::string> platform_options;  // platform_mirror_options()
};

// The arguments both windows share: program, serial, renderer, codec and its options, then the
// platform's options and the mouse bindings.
std::vector<std::string> scrcpy_common_arguments(const ScrcpyCommandInput& input);

// The top window's full command line (program first). It alone carries the device's audio and
// the gamepad.
std::vector<std::string> scrcpy_top_command(const ScrcpyCommandInput& input);

// The first scrcpy 3.0 major release, which dropped the options 2.x still took as deprecated.
inline constexpr int SCRCPY_REMOVED_OPTIONS_MAJOR = 3;

// The message naming the first option among a profile's extra arguments that scrcpy 3.0 removed
// ("Profile option --bit-rate was removed from scrcpy; use --video-bit-rate instead."); absent
// when none is there. "--display" and "--display=0" count, "--display-id" does not.
std::optional<std::string> removed_option_message(const std::vector<std::string>& extra_args);

// The bottom window's full command line (program first), or absent when there is no bottom
// display or it is the top one. Shown alone, it carries the device's audio and the gamepad.
std::optional<std::vector<std::string>> scrcpy_bottom_command(const ScrcpyCommandInput& input,
                                                              bool alone = false);

}  // namespace vexmir
