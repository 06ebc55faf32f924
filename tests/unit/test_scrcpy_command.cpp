// The scrcpy command lines, sizes, bit rates, caps and display choice, built without processes;
// and the readers of scrcpy's own outputs.

#include <gtest/gtest.h>

#include "mirror/mirror_processes.h"
#include "mirror/scrcpy_command.h"
#include "mirror/scrcpy_program.h"

using namespace vexmir;
using Args = std::vector<std::string>;

namespace {

// Fixes the argument lists for the two mirror windows and the reading of the text scrcpy prints.
// input_for feeds a profile, scale, frame cap and display list through the same helpers the
// program uses and packs the results into one input, which the top and bottom command builders
// turn into arguments. One test compares complete lists built on common(); a table test picks
// single values out with option(). The remaining tests hand literal output or profile options to
// the readers, which have to cope with broken, empty and oversized input. profile() dereferences
// its look-up unchecked, so it needs the key of a built-in profile.
DeviceProfile profile(const std::string& key) { return *find_builtin_profile(key); }

ScrcpyCommandInput input_for(const DeviceProfile& p, double scale, int max_fps,
                             const std::vector<std::string>& listed, bool swap,
                             std::vector<std::string> platform_options = {}) {
    // The values are given in the order ScrcpyCommandInput expects. Sizes, rates, caps and
    // displays are worked out separately, so a swap of displays does not touch the other three.
    return {"scrcpy",
            "THOR0001",
            p,
            mirror_window_sizes(p, scale, false),
            mirror_bit_rates(scale),
            mirror_fps_caps(max_fps),
            choose_displays(listed, p, swap),
            std::move(platform_options)};
}

// Holds the arguments both windows start with. The lists are compared element by element, so their
// order is part of the expectation, including the place of the platform options between
// --print-fps and --mouse-bind.
Args common(const std::vector<std::string>& platform_options = {}) {
    Args args = {"scrcpy",
                 "-s",
                 "THOR0001",
                 "--render-driver",
                 "opengl",
                 "--video-codec",
                 "h264",
                 "--video-codec-options=low-latency=1,priority=0,operating-rate=120,"
                 "bitrate-mode=2,complexity=0,i-frame-interval=10,intra-refresh-period=60",
                 "--no-mipmaps",
                 "--no-power-on",
                 "--no-cleanup",
                 "--print-fps"};
    args.insert(args.end(), platform_options.begin(), platform_options.end());
    args.push_back("--mouse-bind=++++");
    return args;
}

// Returns the argument after the first occurrence of name, or an empty string if the name is
// absent or stands last with nothing behind it. It does not find options written as one word with
// an equals sign, such as --gamepad=uhid.
std::string option(const Args& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

}  // namespace

TEST(ScrcpyCommand, ThorDefaultsGiveTheExactCommandLines) {
    // Both rounds expect the same commands apart from the platform options, so those may not
    // disturb anything around them.
    for (const Args& platform : {Args{}, Args{"--window-borderless"}}) {
        SCOPED_TRACE(platform.empty() ? "no platform options" : "borderless");
        DeviceProfile thor = profile("ayn_thor");
        // thor is a copy of the built-in profile, so these extra options stay within this round.
        thor.extra_scrcpy_args_top = {"--turn-screen-off"};
        thor.extra_scrcpy_args_bottom = {"--stay-awake", "--no-control"};
        auto input = input_for(thor, 0.6, 120, {"0", "4"}, false, platform);
        // The top window is 1920 x 1080 times 0.6, which gives 1152 x 648. The bottom one is 1085
        // x 945 at scale 1.0, so 0.6 gives 651 x 567.
        EXPECT_EQ(input.sizes.top, (Size{1152, 648}));
        EXPECT_EQ(input.sizes.bottom, (Size{651, 567}));

        Args top = common(platform);
        // Only the width is passed on, although the input also holds a height. The profile's extra
        // options come last, after everything the program sets itself.
        top.insert(top.end(), {"--display-id", "0", "--window-title", "Vexmir Top Screen",
                               "--window-width", "1152", "--video-bit-rate", "14M", "--max-fps",
                               "120", "--gamepad=uhid", "--turn-screen-off"});
        Args bottom = common(platform);
        // Beside the top window the bottom one is muted and gets no gamepad, so that sound and
        // input are not handled twice. Its frame rate stops at 60 although 120 was asked for.
        bottom.insert(bottom.end(),
                      {"--display-id", "4", "--window-title", "Vexmir Bottom Screen",
                       "--window-width", "651", "--video-bit-rate", "11M", "--no-audio",
                       "--max-fps", "60", "--gamepad=disabled", "--stay-awake", "--no-control"});
        EXPECT_EQ(scrcpy_top_command(input), top);
        EXPECT_EQ(scrcpy_bottom_command(input), bottom);

        // Shown alone, the bottom window plays the sound and takes the gamepad.
        Args alone = common(platform);
        // Compared with the list above, --no-audio is gone and the gamepad is uhid; display,
        // width, bit rate, cap and the profile's own options stay the same.
        alone.insert(alone.end(), {"--display-id", "4", "--window-title", "Vexmir Bottom Screen",
                                   "--window-width", "651", "--video-bit-rate", "11M", "--max-fps",
                                   "60", "--gamepad=uhid", "--stay-awake", "--no-control"});
        EXPECT_EQ(scrcpy_bottom_command(input, true), alone);
    }
}

TEST(ScrcpyCommand, ProfileScaleCapAndDisplayChoice) {
    struct Case {
        const char* name;
        DeviceProfile profile;
        double scale;
        int fps;
        bool swap;
        std::vector<std::string> listed;
        const char* top_display;
        const char* bottom_display;  // "" when no bottom window starts
        Size top_size;
        Size bottom_size;
        const char* top_rate;
        const char* bottom_rate;
        const char* top_fps;
        const char* bottom_fps;
    };
    // Both screens of this profile point to display 0. A second window would show the same
    // picture, so none is expected.
    DeviceProfile same_ids = profile("ayn_thor");
    same_ids.bottom_display_id = "0";
    // Sets the flip on a profile whose other values are known, so that its row differs from the
    // plain swap row only in where the exchange comes from.
    DeviceProfile thor_flipped = profile("ayn_thor");
    thor_flipped.flipped_screens = true;
    const std::vector<std::string> thor = {"0", "4"};
    // A flipped profile and the user's swap cancel each other out: either one alone puts display 4
    // on top, both together put 0 there again. Sizes and rates belong to the window, not to the
    // display, and stay put. In each row with two windows the bottom rate is three quarters of the
    // top one, rounded: 32M gives 24M, 14M gives 11M. The bottom cap is the smaller of the chosen
    // cap and 60, so 90 gives 60 and 30 stays 30.
    const Case cases[] = {
        {"odin2 flipped",
         profile("odin2_rds"),
         0.45,
         120,
         false,
         thor,
         "4",
         "0",
         {864, 486},
         {942, 529},
         "9M",
         "7M",
         "120",
         "60"},
        {"odin2 flipped and swapped",
         profile("odin2_rds"),
         0.45,
         120,
         true,
         thor,
         "0",
         "4",
         {864, 486},
         {942, 529},
         "9M",
         "7M",
         "120",
         "60"},
        {"user swap alone",
         profile("ayn_thor"),
         0.6,
         120,
         true,
         thor,
         "4",
         "0",
         {1152, 648},
         {651, 567},
         "14M",
         "11M",
         "120",
         "60"},
        {"flipped profile alone",
         thor_flipped,
         0.6,
         120,
         false,
         thor,
         "4",
         "0",
         {1152, 648},
         {651, 567},
         "14M",
         "11M",
         "120",
         "60"},
        {"scale 0.2 floors",
         profile("ayn_thor"),
         0.2,
         120,
         false,
         thor,
         "0",
         "4",
         {384, 216},
         {217, 189},
         "8M",
         "6M",
         "120",
         "60"},
        {"scale 1.0",
         profile("ayn_thor"),
         1.0,
         120,
         false,
         thor,
         "0",
         "4",
         {1920, 1080},
         {1085, 945},
         "32M",
         "24M",
         "120",
         "60"},
        {"scale 1.25",
         profile("ayn_thor"),
         1.25,
         120,
         false,
         thor,
         "0",
         "4",
         {2400, 1350},
         {1356, 1181},
         "44M",
         "33M",
         "120",
         "60"},
        {"cap 30",
         profile("ayn_thor"),
         0.6,
         30,
         false,
         thor,
         "0",
         "4",
         {1152, 648},
         {651, 567},
         "14M",
         "11M",
         "30",
         "30"},
        {"cap 90",
         profile("ayn_thor"),
         0.6,
         90,
         false,
         thor,
         "0",
         "4",
         {1152, 648},
         {651, 567},
         "14M",
         "11M",
         "90",
         "60"},
        {"profile ids missing: lowest and highest",
         profile("ayn_thor"),
         0.6,
         120,
         false,
         {"0", "2", "3"},
         "0",
         "3",
         {1152, 648},
         {651, 567},
         "14M",
         "11M",
         "120",
         "60"},
        {"one display only, swap has nothing to exchange",
         profile("ayn_thor"),
         0.6,
         120,
         true,
         {"0"},
         "0",
         "",
         {1152, 648},
         {651, 567},
         "14M",
         "",
         "120",
         ""},
        {"same ids: no bottom",
         same_ids,
         0.6,
         120,
         false,
         thor,
         "0",
         "",
         {1152, 648},
         {651, 567},
         "14M",
         "",
         "120",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = input_for(c.profile, c.scale, c.fps, c.listed, c.swap);
        EXPECT_EQ(input.sizes.top, c.top_size);
        // The bottom size is worked out even in the rows where no bottom window starts.
        EXPECT_EQ(input.sizes.bottom, c.bottom_size);
        Args top = scrcpy_top_command(input);
        EXPECT_EQ(option(top, "--display-id"), c.top_display);
        // Ties the width in the command to the size checked above, so the two cannot drift apart.
        EXPECT_EQ(option(top, "--window-width"), std::to_string(c.top_size.w));
        EXPECT_EQ(option(top, "--video-bit-rate"), c.top_rate);
        EXPECT_EQ(option(top, "--max-fps"), c.top_fps);
        auto bottom = scrcpy_bottom_command(input);
        // An empty string in the row stands for no bottom window. The check is fatal, so a
        // mismatch ends the test at this row.
        ASSERT_EQ(bottom.has_value(), *c.bottom_display != '\0');
        if (bottom) {
            EXPECT_EQ(option(*bottom, "--display-id"), c.bottom_display);
            EXPECT_EQ(option(*bottom, "--window-width"), std::to_string(c.bottom_size.w));
            EXPECT_EQ(option(*bottom, "--video-bit-rate"), c.bottom_rate);
            EXPECT_EQ(option(*bottom, "--max-fps"), c.bottom_fps);
        }
    }
}

TEST(ScrcpyCommand, DisplayChoiceTellsWhereItCameFrom) {
    const DeviceProfile thor = profile("ayn_thor");
    // Both ids of the profile are in the list, so they are used as they are.
    auto from_profile = choose_displays({"0", "4"}, thor, false);
    EXPECT_TRUE(from_profile.from_profile);
    EXPECT_FALSE(from_profile.swapped);
    // The profile's display 4 is not listed, so the lowest and the highest id step in: 0 on top
    // and 5 below. The swap is applied after that, which gives 5 on top and 0 below.
    auto fallback = choose_displays({"0", "2", "5"}, thor, true);
    EXPECT_FALSE(fallback.from_profile);
    EXPECT_TRUE(fallback.swapped);
    EXPECT_EQ(fallback.top, "5");
    EXPECT_EQ(fallback.bottom, "0");
}

TEST(ScrcpyOutput, VersionOfEachRelease) {
    // Only the first two parts of a version are kept, so 3.3.4 reads as 3.3. Numbers too large for
    // an int and a missing second part give no version instead of an exception or a wrapped value.
    // The name must be scrcpy by itself: scrcpy-server 1.0 is passed over and 2.7 on the next line
    // is taken.
    const std::pair<const char*, std::optional<ScrcpyVersion>> cases[] = {
        {"scrcpy 4.1 <https://github.com/Genymobile/scrcpy>\n\nDependencies (compiled / linked):",
         ScrcpyVersion{4, 1}},
        {"scrcpy 3.3.4 <https://github.com/Genymobile/scrcpy>\n", ScrcpyVersion{3, 3}},
        {"scrcpy v1.24\n", ScrcpyVersion{1, 24}},
        {"scrcpy 99999999999.1\n", std::nullopt},
        {"scrcpy 9999999999.0", std::nullopt},
        {"scrcpy 3.99999999999999999999", std::nullopt},
        {"scrcpy-server 1.0\nscrcpy\t2.7\n", ScrcpyVersion{2, 7}},
        {"scrcpy 3.", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, version] : cases)
        EXPECT_EQ(parse_scrcpy_version(output), version) << output;
}

TEST(ScrcpyOutput, DisplayIdsOnceEachByNumber) {
    // The order is by number, not by text, which would put "10" before "4". Display 4 is listed
    // twice but returned once.
    EXPECT_EQ(parse_scrcpy_display_ids("[server] INFO: List of displays:\n"
                                       "    --display-id=10    (800x600)\n"
                                       "    --display-id=4    (1240x1080)\n"
                                       "    --display-id=0    (1920x1080)\n"
                                       "    --display-id=4    (1240x1080)\n"),
              (std::vector<std::string>{"0", "4", "10"}));
    // A number too long for any integer type is still sorted, not a failure.
    EXPECT_EQ(parse_scrcpy_display_ids("--display-id=123456789012345678901234 --display-id=2"),
              (std::vector<std::string>{"2", "123456789012345678901234"}));
    // Ids are compared by value but returned as written, so 0007 keeps its zeros and still sorts
    // as 7. The row of nines has one digit less than the last id and comes before it, although a
    // text comparison would say otherwise. An option without a number adds no id.
    EXPECT_EQ(
        parse_scrcpy_display_ids("--display-id=99999999999999999999999 --display-id=0007 "
                                 "--display-id= --display-id=100000000000000000000000"),
        (std::vector<std::string>{"0007", "99999999999999999999999", "100000000000000000000000"}));
    // An error message in place of a list gives an empty result.
    EXPECT_TRUE(parse_scrcpy_display_ids("ERROR: Could not find any ADB device\n").empty());
}

TEST(ScrcpyCommand, ProfileOptionsScrcpyRemovedAreNamed) {
    // An option is recognised alone or with a value after an equals sign, but its whole name must
    // match: --display-id and --display-orientation are fine although they begin like --display.
    // One message is returned, and with --bit-rate ahead of --no-display it is about --bit-rate.
    // The expected text also names the replacement.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"--turn-screen-off", "--lock-video-orientation=0"},
         "Profile option --lock-video-orientation was removed from scrcpy; use "
         "--capture-orientation instead."},
        {{"--lock-video-orientation"},
         "Profile option --lock-video-orientation was removed from scrcpy; use "
         "--capture-orientation instead."},
        {{"--display=4"},
         "Profile option --display was removed from scrcpy; use --display-id instead."},
        {{"--bit-rate", "8M", "--no-display"},
         "Profile option --bit-rate was removed from scrcpy; use --video-bit-rate instead."},
        {{"--hid-keyboard"},
         "Profile option --hid-keyboard was removed from scrcpy; use --keyboard=uhid instead."},
        {{"--display-id=4", "--video-bit-rate=8M", "--display-orientation=90"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(removed_option_message(args), expected);
}

// Both ways scrcpy 3 and 4 say that no sound server let them play: SDL left to pick its driver,
// and SDL told to use PulseAudio's interface.
TEST(ScrcpyOutput, AMirrorWithoutASoundOutputIsToldApart) {
    // The third row has no line break at its end, so a log that stops in the middle of a line must
    // be recognised as well. "Connection refused" counts together with the audio device; a failed
    // server connection is a different fault.
    const std::pair<const char*, bool> cases[] = {
        {"INFO: Renderer: opengl\nERROR: Could not open audio device: Connection refused\n"
         "ERROR: Demuxer error\n",
         true},
        {"scrcpy 4.1 <https://github.com/Genymobile/scrcpy>\nERROR: Could not initialize SDL "
         "audio: Could not setup connection to PulseAudio\n",
         true},
        {"ERROR: Could not initialize SDL audio: Could not setup connection to PulseAudio", true},
        // Other sound errors and a lost device are not a missing sound server.
        {"ERROR: Audio demuxer error\nWARN: Device disconnected\n", false},
        {"ERROR: Server connection failed\n", false},
        {"", false},
    };
    for (const auto& [log, no_sound] : cases) EXPECT_EQ(sound_output_failed(log), no_sound) << log;
}

TEST(ScrcpyOutput, WhyAMirrorEnded) {
    using Kind = MirrorEndReason::Kind;
    struct Case {
        const char* log;
        int exit_code;
        bool crashed;
        Kind kind;
        const char* text;
    };
    // The rows fix which sign wins. A crash gives Killed whatever the exit code, and exit code 0
    // gives Closed even if the log holds an error. A disconnected device outranks earlier errors.
    // Otherwise the first error line is the text, trimmed of blanks and the carriage return. The
    // icon error is passed over, so if it is the only one, the text falls back to the exit code,
    // as with 3 in the last row.
    const Case cases[] = {
        {"scrcpy 3.3.4 <https://github.com/Genymobile/scrcpy>\nERROR: Could not find any ADB "
         "device\n",
         1, false, Kind::Failed, "ERROR: Could not find any ADB device"},
        {"scrcpy: unrecognized option '--lock-video-orientation=0'\n", 1, false, Kind::Failed,
         "scrcpy: unrecognized option '--lock-video-orientation=0'"},
        // A lost device is named as such, whatever harmless error came before it.
        {"ERROR: Could not load icon: x.png\nINFO: 120 fps\nWARN: Device disconnected\n", 2, false,
         Kind::DeviceLost, "Device disconnected"},
        // The first error tells the cause; what follows is its consequence.
        {"ERROR: Server connection failed\nERROR: Could not open video stream\n"
         "WARN: Killing the server...\n",
         1, false, Kind::Failed, "ERROR: Server connection failed"},
        {"ERROR: Could not load icon: x.png\n  [server] ERROR: Display 9 not found  \r\n", 1, false,
         Kind::Failed, "[server] ERROR: Display 9 not found"},
        {"INFO: Renderer: opengl\nINFO: 60 fps\n", 9, true, Kind::Killed, "scrcpy was killed"},
        {"ERROR: Could not load icon: x.png\nINFO: 60 fps\n", 0, false, Kind::Closed, "closed"},
        {"ERROR: Could not load icon: x.png\n", 3, false, Kind::Failed,
         "scrcpy ended with exit code 3"},
    };
    for (const Case& c : cases) {
        // The log names the row in a failure message, since the cases have no title of their own.
        SCOPED_TRACE(c.log);
        const MirrorEndReason reason = mirror_end_reason(c.log, c.exit_code, c.crashed);
        EXPECT_EQ(reason.kind, c.kind);
        EXPECT_EQ(reason.text, c.text);
    }
    // A log without an error line gives no value rather than an empty string, so the caller can
    // tell that it needs another text.
    EXPECT_EQ(first_error_line("INFO: Renderer: opengl\n"), std::nullopt);
    EXPECT_EQ(screen_name("top"), "Top screen");
    EXPECT_EQ(screen_name("bottom"), "Bottom screen");
}
