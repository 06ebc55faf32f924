/*
 * Runs the pair of mirror windows for one device: it finds the programs, picks the device,
 * launches the windows and ends them again. begin_start() checks everything, sets up the sound
 * route and builds both command lines, then returns a MirrorStart that has launched nothing yet;
 * repeated advance() calls launch the top window, the bottom one and a final check. Both classes
 * share the manager's process list, from which take_ended_mirrors() reports ends and which
 * end_mirrors() stops. Device calls such as detect_device() and connect_wireless() set the serial
 * that later starts use.
 */
#include "mirror/scrcpy_manager.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "adb/adb_parser.h"
#include "logging.h"
#include "mirror/audio_router.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "program_finder.h"
#include "shutdown_request.h"

namespace vexmir {
namespace {

auto log() { return logging::get("scrcpy_manager"); }

// max_fps comes from settings that may hold a number, a numeric string or garbage; what is no
// whole number of frames reads as 0.
int fps_from(const Json& value) {
    auto number = json_number(value);
    return number ? whole_int(*number).value_or(0) : 0;
}

}  // namespace

ScrcpyManager::ScrcpyManager(std::optional<double> scale_value, bool discord_audio_routing,
                             const Json& max_fps_value, std::optional<DeviceProfile> profile_value,
                             bool swap)
    : swap_screens(swap) {
    profile = profile_value ? *profile_value : *find_builtin_profile("ayn_thor");
    // The bottom window's width is computed from this ratio, so a profile without one is replaced
    // before the scale default and the sizes are taken from it.
    if (!profile.get_screen_width_ratio()) {
        log()->error(
            "Profile '{}' has a zero or negative screen size; falling back to the built-in "
            "AYN Thor profile",
            profile.display_name());
        profile = *find_builtin_profile("ayn_thor");
    }
    max_fps = fps_from(max_fps_value);
    // Covers garbage as well as zero and negative numbers: a text such as "abc" reads as 0 and
    // becomes 120.
    if (max_fps <= 0) max_fps = *parse_integer<int>(DEFAULT_MAX_FPS);
    scale = scale_value ? *scale_value : profile.default_ui_scale;
    log()->info(
        "Initializing ScrcpyManager (profile={}, scale={}, audio=True, discord_audio_routing={}, "
        "max_fps={})",
        profile.name, float_text(scale), bool_text(discord_audio_routing), max_fps);
    // Creating the router loads nothing; the route is built in begin_start(). Elsewhere a null
    // router means that sound is not routed.
    if (discord_audio_routing && platform_is_linux())
        audio_router = std::make_unique<AudioRouter>();

    // Needs the final profile, scale and swap setting, so it must come after all three are
    // settled.
    size_windows();

    scrcpy_bin = resolve_bin("scrcpy");
    if (scrcpy_bin)
        log()->info("scrcpy binary found: {}", *scrcpy_bin);
    else
        log()->warn("scrcpy binary not found");
    adb_bin = resolve_bin("adb");
    if (adb_bin)
        log()->info("adb binary found: {}", *adb_bin);
    else
        log()->warn("adb binary not found");
    // Comes after the adb lookup because the version check is given adb's path as well.
    if (scrcpy_bin) scrcpy_version = check_scrcpy_version(*scrcpy_bin, adb_bin);
}

ScrcpyManager::~ScrcpyManager() {
    // Children still tracked here are ended without ceremony; stop() is the polite way.
    kill_mirror_processes(processes);
}

std::optional<std::string> ScrcpyManager::resolve_bin(const std::string& name) const {
    ProgramLookup lookup = find_program(name);
    if (!lookup.path)
        log()->warn("Binary '{}' not found in local bin or system PATH", name);
    else if (lookup.place == ProgramPlace::SearchPath)
        log()->info("Found {} in system PATH: {}", name, *lookup.path);
    else
        log()->info("Found {} in local bin folder: {}", name, *lookup.path);
    return lookup.path;
}

std::vector<std::string> ScrcpyManager::get_displays(const std::string& device_serial) {
    // A missing scrcpy gives the same empty list as a device without displays; begin_start()
    // checks for the program before it asks.
    if (!scrcpy_bin) return {};
    return list_scrcpy_displays(*scrcpy_bin, device_serial, adb_bin);
}

std::vector<QProcess*> ScrcpyManager::start_scrcpy(
    const std::optional<std::string>& device_serial) {
    std::unique_ptr<MirrorStart> start = begin_start(device_serial);
    // advance() returns how long to wait before the next call, and nothing once the start is over,
    // whether it worked or failed. This thread sleeps through the waits.
    while (auto wait = start->advance())
        if (!pause_unless_shutdown(*wait)) {
            log()->info("Mirror start cut short: shutdown requested");
            // Windows launched before the shutdown request are returned, not ended. They stay in
            // the process list, where stop() finds them.
            return start->started();
        }
    if (start->error()) throw std::runtime_error(*start->error());
    return start->started();
}

std::unique_ptr<MirrorStart> ScrcpyManager::begin_start(
    const std::optional<std::string>& device_serial, std::optional<WindowOrigins> origins,
    const std::optional<std::vector<std::string>>& listed_displays) {
    log()->info(log_rule());
    log()->info("Starting scrcpy instances (Swap Screens: {})", bool_text(swap_screens));
    log()->info(log_rule());
    // The serial is remembered even if a later check refuses the start, and a call without one
    // reuses it.
    if (device_serial) serial = device_serial;
    if (!serial) {
        log()->error("Cannot start scrcpy: No device serial provided");
        throw std::runtime_error("No device serial provided to ScrcpyManager.start_scrcpy");
    }
    if (!scrcpy_bin) {
        log()->error("Cannot start scrcpy: scrcpy binary not found");
        throw std::runtime_error("scrcpy binary not found");
    }
    // A version that could not be read does not block the start here. The checks that throw all
    // come before the sound route is set up, so a refused start leaves no route behind.
    if (scrcpy_version.version && scrcpy_too_old(*scrcpy_version.version)) {
        log()->error("Cannot start scrcpy: {}", *scrcpy_version.problem);
        throw std::runtime_error(*scrcpy_version.problem);
    }
    // An unknown version is treated like 3.0 or later, so removed options are refused for it too.
    if (!scrcpy_version.version || scrcpy_version.version->major >= SCRCPY_REMOVED_OPTIONS_MAJOR)
        for (const auto* extra :
             {&profile.extra_scrcpy_args_top, &profile.extra_scrcpy_args_bottom})
            if (auto removed = removed_option_message(*extra)) {
                log()->error("Cannot start scrcpy: {}", *removed);
                throw std::runtime_error(*removed);
            }

    // A caller that already has the list passes it in and saves a run of scrcpy.
    std::vector<std::string> displays = listed_displays ? *listed_displays : get_displays(*serial);
    if (displays.empty()) {
        log()->warn("No displays detected via --list-displays. Falling back to default ID 0.");
        // choose_displays() needs at least one entry. With this single "0" no bottom window is
        // started, unless the profile names "0" for both, which scrcpy_bottom_command() refuses as
        // well.
        displays = {"0"};
    }
    const DisplayChoice choice = choose_displays(displays, profile, swap_screens);
    if (choice.from_profile)
        log()->info("Using profile display IDs: top={}, bottom={}", profile.top_display_id,
                    profile.bottom_display_id);
    if (choice.swapped) log()->info("Swapping screen order (profile.flipped_screens / user swap).");
    if (displays.size() == 1)
        log()->warn("Only one display detected. Dual screen mode might not work as expected.");

    ExtraEnvironment env;
    if (audio_router) {
        // An absent result is no error: the mirrors start all the same, without the route's
        // variables.
        env = audio_router->setup();
        if (env) {
            std::string vars;
            for (const auto& [k, v] : *env) vars += (vars.empty() ? "" : ", ") + k + "=" + v;
            log()->info("Discord audio routing active ({})", vars);
        }
    }
    // Merged after the route's variables, so on an equal name the value from here wins.
    for (const auto& [name, value] : scrcpy_environment(adb_bin)) {
        if (!env) env.emplace();
        (*env)[name] = value;
    }

    // The values are given by position and must keep the field order of ScrcpyCommandInput. The
    // profile is copied in, so a later configure() does not alter these commands.
    const ScrcpyCommandInput input{*scrcpy_bin,
                                   *serial,
                                   profile,
                                   MirrorSizes{top_size, bottom_size},
                                   mirror_bit_rates(scale),
                                   mirror_fps_caps(max_fps),
                                   choice,
                                   platform_mirror_options()};
    log()->info("Video bitrates - Top: {}, Bottom: {}", input.bit_rates.top,
                input.bit_rates.bottom);
    log()->info("FPS caps - Top: {}, Bottom: {}", input.fps_caps.top, input.fps_caps.bottom);

    std::vector<std::string> top_cmd = scrcpy_top_command(input);
    std::optional<std::vector<std::string>> bottom_cmd = scrcpy_bottom_command(input);
    // The positions are added behind the profile's extra arguments, so they come last on both
    // command lines.
    if (origins) {
        auto place = [](std::vector<std::string>& cmd, Point at) {
            cmd.insert(cmd.end(),
                       {"--window-x", std::to_string(at.x), "--window-y", std::to_string(at.y)});
        };
        place(top_cmd, origins->top);
        if (bottom_cmd) place(*bottom_cmd, origins->bottom);
    }
    log()->info("Starting TOP window ({}) on Display {}", TOP_SCREEN_WINDOW_TITLE, choice.top);
    log()->debug(join_command(top_cmd.front(), {top_cmd.begin() + 1, top_cmd.end()}));
    std::optional<MirrorLaunch> bottom;
    if (bottom_cmd) bottom = MirrorLaunch{*bottom_cmd, "bottom", env, scrcpy_retry_count};
    // The longer of the fixed delay and the profile's own is used, in seconds. It is cut to whole
    // milliseconds below: 1.5 becomes 1500.
    const double wait = std::max(std::chrono::duration<double>(DISPLAY_INIT_DELAY).count(),
                                 profile.screen_launch_delay);
    return std::make_unique<MirrorStart>(
        *this, MirrorLaunch{top_cmd, "top", env, scrcpy_retry_count}, std::move(bottom),
        choice.bottom.value_or(""), std::chrono::milliseconds(static_cast<long long>(wait * 1000)));
}

void ScrcpyManager::size_windows() {
    // Works from the fields as they are now, so it must run again after a change to the profile,
    // the scale or the swap setting.
    const MirrorSizes sizes = mirror_window_sizes(profile, scale, swap_screens);
    top_size = sizes.top;
    bottom_size = sizes.bottom;
}

void ScrcpyManager::configure(const DeviceProfile& new_profile, double new_scale) {
    // Changes what the next start uses. Windows that are already running keep their size, and a
    // MirrorStart already made keeps its commands.
    profile = new_profile;
    scale = new_scale;
    size_windows();
    log()->info("Mirror windows set up for profile {} at scale {}", profile.name,
                float_text(scale));
}

// Holds a reference to the manager, which must outlive it. first_new_ marks where this start's
// windows begin in the process list, so the final check leaves older entries alone; the list must
// not shrink while the start is under way.
MirrorStart::MirrorStart(ScrcpyManager& manager, MirrorLaunch top,
                         std::optional<MirrorLaunch> bottom, std::string bottom_display,
                         std::chrono::milliseconds bottom_delay)
    : manager_(manager),
      top_(std::move(top)),
      bottom_(std::move(bottom)),
      bottom_display_(std::move(bottom_display)),
      bottom_delay_(bottom_delay),
      first_new_(manager.processes.size()) {}

MirrorStart::~MirrorStart() = default;

std::optional<std::chrono::milliseconds> MirrorStart::fail(const std::string& message) {
    // With the step set to Over, further advance() calls return nothing and launch nothing.
    // Windows that already started stay in the process list.
    step_ = Step::Over;
    error_ = message;  // may be the window start's own text, so taken before it goes
    window_.reset();
    return std::nullopt;
}

// Does as much as it can without waiting, then returns the wait due before the next call. The
// steps run Top, Bottom, Check, Over, and Bottom is left out when there is no bottom command.
std::optional<std::chrono::milliseconds> MirrorStart::advance() {
    const MirrorProcessList list{manager_.processes, manager_.log_files};
    switch (step_) {
        case Step::Top:
        case Step::Bottom: {
            const bool top = step_ == Step::Top;
            if (!window_) {
                if (!top) {
                    log()->info("Starting BOTTOM window ({}) on Display {}",
                                BOTTOM_SCREEN_WINDOW_TITLE, bottom_display_);
                    const auto& cmd = bottom_->command;
                    log()->debug(join_command(cmd.front(), {cmd.begin() + 1, cmd.end()}));
                }
                // Made on the first call of a step and kept across its waits, so later calls carry
                // on with the same launch and do not start a second process.
                window_ = std::make_unique<MirrorWindowStart>(top ? top_ : *bottom_, list);
            }
            if (auto wait = window_->advance()) return wait;
            if (window_->failed()) return fail(window_->error());
            started_.push_back(window_->started());
            // Must be cleared, or the Bottom step would take the finished top start for its own.
            window_.reset();
            if (top && manager_.audio_router && top_.environment)
                manager_.audio_router->move_stream_of(manager_.processes.back().pid);
            if (top && bottom_) {
                log()->info("Waiting {}s before starting bottom window",
                            float_text(std::chrono::duration<double>(bottom_delay_).count()));
                // The step moves on before the wait is returned, so the call after the delay
                // starts the bottom window.
                step_ = Step::Bottom;
                return bottom_delay_;
            }
            if (top) log()->info("Skipping bottom window (only 1 display found or same ID)");
            step_ = Step::Check;
            // No wait is due before the final check, so it runs within the same call.
            return advance();
        }
        case Step::Check:
            // Set first so that the check runs once, whatever its outcome.
            step_ = Step::Over;
            // A window may have lived through its first check and died while the next one started.
            for (size_t i = first_new_; i < manager_.processes.size(); ++i)
                if (MirrorProcess& mirror = manager_.processes[i]; mirror_ended(mirror)) {
                    // Marked as reported because the error already tells of this end;
                    // take_ended_mirrors() then leaves it out.
                    mirror.end_reported = true;
                    const std::string message = mirror_end_message(mirror);
                    log()->error("Scrcpy {} window ended during start: {}", mirror.label, message);
                    return fail(message);
                }
            for (size_t i = first_new_; i < manager_.processes.size(); ++i)
                log()->info("Scrcpy {} window started successfully (PID: {})",
                            manager_.processes[i].label, manager_.processes[i].pid);
            return std::nullopt;
        case Step::Over:
            break;
    }
    return std::nullopt;
}

// Reports each end once. Ended entries are marked but stay in the list until end_mirrors() clears
// things up, so indexes into it remain valid.
std::vector<EndedMirror> ScrcpyManager::take_ended_mirrors() {
    std::vector<EndedMirror> ended;
    for (auto& mirror : processes)
        if (!mirror.end_reported && mirror_ended(mirror)) {
            mirror.end_reported = true;
            ended.push_back({mirror.label, mirror_end_message(mirror)});
        }
    return ended;
}

bool ScrcpyManager::end_mirrors() {
    log()->info(log_rule());
    log()->info("Stopping ScrcpyManager");
    log()->info(log_rule());
    // Done before the check for an empty list, so a route whose windows never started is removed
    // too.
    if (audio_router) audio_router->teardown();
    if (processes.empty()) {
        log()->info("No scrcpy processes to stop");
        return false;
    }
    stop_mirror_processes(processes);
    // The logs are let go after the processes that write to them have been stopped.
    log_files.clear();
    return true;
}

void ScrcpyManager::stop() {
    // With no mirrors to stop, the device is not touched at all.
    if (!end_mirrors()) return;
    if (!serial || !adb_bin) {
        if (!serial) log()->debug("Skipping device cleanup: no serial");
        if (!adb_bin) log()->debug("Skipping device cleanup: no ADB binary");
    } else {
        clean_up_device(Adb(*adb_bin), *serial);
    }
    log()->info("ScrcpyManager stopped successfully");
    log()->info(log_rule());
}

void ScrcpyManager::set_device(const std::string& device_serial, ConnectionMode mode) {
    serial = device_serial;
    connection_mode = mode;
}

std::optional<std::string> ScrcpyManager::detect_device() {
    log()->info("Starting ADB device detection");
    // A known serial is returned as it is, without asking adb whether the device is still there.
    if (serial) {
        log()->debug("Device already detected: {}", *serial);
        return serial;
    }
    if (!adb_bin) {
        log()->error("Cannot detect device: ADB binary not found");
        return std::nullopt;
    }
    DeviceDetection found = detect_first_device(Adb(*adb_bin));
    use_detection(found);
    return found.serial;
}

void ScrcpyManager::use_detection(const DeviceDetection& found) {
    // The list of unusable devices is replaced by each detection, while the serial changes only if
    // a usable device was found.
    unusable_devices = found.unusable;
    if (found.serial) set_device(*found.serial, connection_mode_of(*found.serial));
}

bool ScrcpyManager::connect_wireless(const std::string& ip_address, int port) {
    if (!adb_bin) {
        log()->error("Cannot connect wireless: ADB binary not found");
        return false;
    }
    const std::string target = ip_address + ":" + std::to_string(port);
    // A failed connection leaves the earlier serial and mode as they were.
    if (!connect_device(Adb(*adb_bin), target)) return false;
    set_device(target, ConnectionMode::Wireless);
    return true;
}

std::optional<std::string> ScrcpyManager::reconnect_wireless(const std::string& host) {
    if (host.empty() || !adb_bin) return std::nullopt;
    log()->info("Looking for the wireless device at {}", host);
    const Adb adb(*adb_bin);
    const std::optional<std::string> address = find_wireless_address(adb, host);
    // Both the lookup and the connection must succeed before the current device is changed.
    if (!address || !connect_device(adb, *address)) return std::nullopt;
    set_device(*address, ConnectionMode::Wireless);
    return serial;
}

bool ScrcpyManager::pair_wireless(const std::string& ip_address, int pairing_port,
                                  const std::string& pairing_code) {
    // Cleared first, so that the early return below does not leave the problem of an earlier
    // attempt standing.
    wireless_problem.reset();
    if (!adb_bin) {
        log()->error("Cannot pair wireless: ADB binary not found");
        return false;
    }
    PairResult result =
        pair_device(Adb(*adb_bin), ip_address + ":" + std::to_string(pairing_port), pairing_code);
    wireless_problem = result.problem;
    // Pairing does not choose the device: the serial is set by a later connect_wireless() or
    // detection.
    return result.paired;
}

bool ScrcpyManager::disconnect_wireless(const std::optional<std::string>& target_value) {
    if (!adb_bin) {
        log()->error("Cannot disconnect wireless: ADB binary not found");
        return false;
    }
    // Taken as a copy, so it stays valid when the serial is reset below.
    const std::optional<std::string> target = target_value ? target_value : serial;
    if (!target || !is_wireless_serial(target)) {
        log()->info("No wireless connection to disconnect");
        // Having no wireless device to disconnect counts as success.
        return true;
    }
    if (!disconnect_device(Adb(*adb_bin), *target)) return false;
    // The current device is forgotten only if it is the one just disconnected; disconnecting
    // another address leaves it in place.
    if (target == serial) {
        serial.reset();
        connection_mode.reset();
    }
    return true;
}

}  // namespace vexmir
