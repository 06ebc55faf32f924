#include "launcher.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "adb/adb.h"
#include "adb/device_link.h"
#include "adb/tool_install.h"
#include "app_folders.h"
#include "dialogs/device_selector.h"
#include "entry_point.h"
#include "logging.h"
#include "mirror/scrcpy_program.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "shutdown_request.h"
#include "system_platform.h"
#include "text.h"
#include "value_bounds.h"

namespace vexmir {

namespace {

auto log() { return logging::get("launcher"); }

constexpr std::chrono::milliseconds SHUTDOWN_POLL_INTERVAL{100};

// The path of one of the settings files in the settings folder.
std::string settings_file(const char* name) { return (app_folders().config / name).string(); }

// Logs the first line of the construction before the stores announce themselves.
std::string announce_construction(const char* first_store_name) {
    log()->info("Initializing Launcher");
    return settings_file(first_store_name);
}

// Settings written by hand may hold "90" or 90.0; the cap is always an integer.
int integer_or(const Json& value, int fallback) {
    auto number = json_number(value);
    return number ? whole_int(*number).value_or(fallback) : fallback;
}

// The serial number property of a wireless device, whose port changes from one connection to
// the next; absent for other serials and when adb cannot tell.
std::optional<std::string> wireless_serial_number(const std::optional<std::string>& adb,
                                                  const std::string& serial) {
    if (!adb || !is_wireless_serial(serial)) return std::nullopt;
    CommandResult prop = Adb(*adb).getprop(serial, "ro.serialno");
    std::string number = prop.ok() ? trim(prop.out) : "";
    if (number.empty()) return std::nullopt;
    return number;
}

}  // namespace

Launcher::Launcher(DockKind dock_kind, LaunchOptions options)
    : store(announce_construction("layout.json")),
      config(settings_file("config.json")),
      custom_profiles(settings_file("custom_profiles.json")),
      launch_options(std::move(options)) {
    read_settings();
    dock = make_dock_manager(dock_kind);
    floating_ = dock_kind == DockKind::Floating;
    build_docking();
}

Launcher::Launcher(std::unique_ptr<DockManager> dock_manager, LaunchOptions options)
    : store(announce_construction("layout.json")),
      config(settings_file("config.json")),
      custom_profiles(settings_file("custom_profiles.json")),
      launch_options(std::move(options)) {
    read_settings();
    dock = std::move(dock_manager);
    build_docking();
}

Launcher::~Launcher() = default;

void Launcher::build_docking() {
    gui_context_ = std::make_unique<QObject>();
    docking_ = std::make_unique<DockingController>(*dock, layout_mode, running, [this] {
        return MirrorGeometry{layout, scrcpy->top_size, scrcpy->bottom_size};
    });
    // A window the monitor docked is placed at once, not at the next idle pass.
    docking_->on_docked([this] {
        QMetaObject::invokeMethod(
            gui_context_.get(), [this] { sync_now(); }, Qt::QueuedConnection);
    });
}

void Launcher::read_settings() {
    global_scale =
        bounded_number(config.get("global_scale", DEFAULT_GLOBAL_SCALE), GLOBAL_SCALE_MIN,
                       GLOBAL_SCALE_MAX, DEFAULT_GLOBAL_SCALE, "global_scale");
    launch_scale = global_scale;
    Json mode = config.get("layout_mode", "DUAL");
    const std::string mode_text = launch_options.layout_mode.value_or(
        mode.is_string() ? mode.get<std::string>() : mode.dump());
    layout_mode = layout_mode_from_text(mode_text);
    log()->info("Initial Layout Mode: {}", mode_text);
    swap_screens = strict_bool(config.get("swap_screens", false), false, "swap_screens");
    log()->info("Swap Screens: {}", bool_text(swap_screens));
    bool audio =
        strict_bool(config.get("discord_audio_routing", true), true, "discord_audio_routing");
    max_fps = allowed_fps(config.get("max_fps", DEFAULT_FPS_CAP), "max_fps");
    log()->info("Max FPS: {}", max_fps);
    scrcpy =
        std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps, std::nullopt, swap_screens);
    reset_layout();
    log()->info("Layout Reset: Top({},{}), Bottom({}, {}) at Scale {}", layout.top.x, layout.top.y,
                layout.bottom.x, layout.bottom.y, float_text(global_scale));
}

Layout Launcher::default_layout() const {
    return stacked_layout(scrcpy->top_size, scrcpy->bottom_size);
}

void Launcher::reset_layout() { layout = default_layout(); }

void Launcher::launch() {
    running = true;
    // A start-up dialog (the device selector) does not hold a shutdown request off.
    QTimer modal_closer;
    QObject::connect(&modal_closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && shutdown_requested)
            modal->close();
    });
    modal_closer.start(SHUTDOWN_POLL_INTERVAL);

    std::optional<std::string> serial;
    {
        // A shutdown request cuts the waits for the package manager and for adb short.
        ShutdownCutsWaits cut_waits;
        provide_tools();
        serial = scrcpy->detect_device();
        // A wireless device connected before is looked for on the network, on any port.
        if (const Json ip = config.get("wireless_connect_ip", ""); !serial && ip.is_string())
            serial = scrcpy->reconnect_wireless(ip.get<std::string>());
    }
    if (!scrcpy->adb_bin)
        report_problem(
            "adb not found: install the adb package, or put adb into Vexmir's bin folder.");
    if (!scrcpy->scrcpy_bin)
        report_problem(std::string("scrcpy not found: ") + SCRCPY_NEEDED_NOTICE);
    else if (scrcpy->scrcpy_version.problem)
        report_problem(*scrcpy->scrcpy_version.problem);
    if (serial && !shutdown_requested) {
        const std::optional<ConnectionMode> mode = scrcpy->connection_mode;
        apply_profile(resolve_profile_for(*serial));
        profile_serial_ = serial;
        scrcpy->serial = serial;
        scrcpy->connection_mode = mode;
        reset_layout();
        // The device selector may have been closed by a shutdown request.
        if (!shutdown_requested) start_mirrors(StartCause::Launch);
    } else if (!shutdown_requested) {
        for (const auto& device : scrcpy->unusable_devices)
            if (auto advice = device_state_advice(device)) report_problem(*advice);
        log()->info("No device detected at startup. User can connect via the Wireless dialog.");
        std::printf(
            "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n");
        std::fflush(stdout);
        // A device plugged in later is mirrored without a click.
        if (scrcpy->adb_bin) recover_later(DEVICE_WAIT_POLL);
    }
    if (shutdown_requested) {
        log()->info("Shutdown requested via signal");
        stop();
        return;
    }

    try {
        open_control_panel();
    } catch (const std::exception& e) {
        log()->error("Failed to init control panel UI: {}", e.what());
        stop();
        return;
    }
    // From here on the panel's loop answers a shutdown request, also under a dialog.
    modal_closer.stop();
    try {
        ui->run();
    } catch (const std::exception& e) {
        log()->error("Control panel failed: {}", e.what());
    }
    stop();
    // Out of the event loop now, so the panel can go with its window.
    status_sink = nullptr;
    ui.reset();
}

void Launcher::provide_tools() {
    if (scrcpy->adb_bin && scrcpy->scrcpy_bin) return;
    log()->info("Dependencies (adb or scrcpy) not found. Attempting to install...");
    if (platform_is_linux() &&
        offer_tool_install(config, {!scrcpy->adb_bin, !scrcpy->scrcpy_bin}, PROGRAM_VERSION)) {
        scrcpy->adb_bin = scrcpy->resolve_bin("adb");
        scrcpy->scrcpy_bin = scrcpy->resolve_bin("scrcpy");
    }
    if (!scrcpy->adb_bin || !scrcpy->scrcpy_bin)
        log()->error(
            "Required binaries not found and automatic installation failed/not supported.");
    if (!scrcpy->scrcpy_bin) {
        std::printf("[INFO] %s\n", SCRCPY_NEEDED_NOTICE);
        std::fflush(stdout);
    }
}

ControlPanel& Launcher::open_control_panel() {
    ui = std::make_unique<ControlPanel>(*this);
    main_window = ui->window();
    ControlPanel* panel = ui.get();
    status_sink = [panel](const std::string& text, StatusKind kind, double seconds) {
        panel->show_status(text, kind, seconds);
    };
    if (floating_) status_sink(FLOATING_NOTICE, StatusKind::Warning, LINK_STATUS_SECONDS);
    if (auto notice = config.take_damage_notice())
        pending_problems_.insert(pending_problems_.begin(), *notice);
    if (!pending_problems_.empty()) {
        std::string text;
        for (const auto& problem : pending_problems_) text += (text.empty() ? "" : "\n") + problem;
        pending_problems_.clear();
        status_sink(text, StatusKind::Error, LINK_STATUS_SECONDS);
    }
    return *ui;
}

void Launcher::report_problem(const std::string& text) {
    log()->error(text);
    if (status_sink)
        status_sink(text, StatusKind::Error, LINK_STATUS_SECONDS);
    else if (std::find(pending_problems_.begin(), pending_problems_.end(), text) ==
             pending_problems_.end())
        pending_problems_.push_back(text);
}

std::optional<DeviceProfile> Launcher::remembered_profile(const std::string& serial) {
    return remembered_profile(serial, wireless_serial_number(scrcpy->adb_bin, serial));
}

std::optional<DeviceProfile> Launcher::remembered_profile(
    const std::string& serial, const std::optional<std::string>& number) {
    Json mapping = config.get("device_profiles", Json::object());
    if (!mapping.is_object()) return std::nullopt;
    auto key_for = [&](const std::string& name) -> std::optional<std::string> {
        if (mapping.contains(name) && mapping[name].is_string())
            return mapping[name].get<std::string>();
        return std::nullopt;
    };
    std::optional<std::string> key = key_for(serial);
    // The port of a wireless connection changes each time; the serial number stays.
    if (number && !key) {
        key = key_for(*number);
    } else if (number && key_for(*number) != key) {
        mapping[*number] = *key;
        config.set("device_profiles", mapping);
    }
    if (!key) return std::nullopt;
    std::optional<DeviceProfile> profile = profile_by_key(*key);
    if (profile) log()->info("Using remembered profile '{}' for {}", *key, serial);
    return profile;
}

std::optional<DeviceProfile> Launcher::profile_by_key(const std::string& key) {
    for (const auto& [k, profile] : custom_profiles.load_all())
        if (k == key) return profile;
    if (const DeviceProfile* builtin = find_builtin_profile(key)) return *builtin;
    return std::nullopt;
}

DeviceProfile Launcher::resolve_profile_for(const std::string& serial) {
    if (launch_options.profile_key) {
        if (auto chosen = profile_by_key(*launch_options.profile_key)) {
            log()->info("Using profile '{}' from the command line for {}",
                        *launch_options.profile_key, serial);
            return *chosen;
        }
        report_problem("Profile '" + *launch_options.profile_key +
                       "' from the command line is not known; using the device's own profile.");
    }
    if (auto remembered = remembered_profile(serial)) return *remembered;
    try {
        if (auto chosen = show_device_selector(scrcpy->adb_bin, serial, &custom_profiles, nullptr))
            return *chosen;
    } catch (const std::exception& e) {
        log()->error("Device selector failed: {}", e.what());
    }
    log()->info("Falling back to built-in AYN Thor profile");
    return *find_builtin_profile("ayn_thor");
}

void Launcher::apply_profile(const DeviceProfile& profile) {
    cancel_mirror_start();
    bool audio =
        strict_bool(config.get("discord_audio_routing", true), true, "discord_audio_routing");
    scrcpy = std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps, profile, swap_screens);
    log()->info("Active device profile: {}", scrcpy->profile.display_name());
}

std::chrono::milliseconds Launcher::tick() {
    if (shutdown_requested) {
        log()->info("Shutdown requested via signal");
        // A dialog open on the panel goes too.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        stop();
        return IDLE_TICK_INTERVAL;
    }
    check_pending_connection();
    // A start reports a window that ends during it itself.
    if (!mirrors_starting())
        if (const auto ended = scrcpy->take_ended_mirrors(); !ended.empty()) mirrors_ended(ended);
    dock->process_events();
    if (dock->take_close_request()) docking_->close_container();
    sync_now();
    return mirrors_starting() || dialog_connect_ip_ ? BUSY_TICK_INTERVAL : IDLE_TICK_INTERVAL;
}

void Launcher::restart_scrcpy() {
    if (mirrors_starting()) {
        log()->info("Restart ignored: the mirror windows are still starting");
        return;
    }
    log()->info("Restarting scrcpy instances...");
    end_recovery();
    const bool ended = scrcpy->end_mirrors();
    docking_->release_windows();
    survey_then_start(StartCause::Restart, ended);
}

void Launcher::restart_app() { restart_scrcpy(); }

void Launcher::use_profile_for(const std::string& serial,
                               const std::optional<std::string>& number) {
    std::optional<DeviceProfile> profile = remembered_profile(serial, number);
    // A device the profile was not chosen for (connected after launch) gets one like at launch.
    if (!profile && serial != profile_serial_) profile = resolve_profile_for(serial);
    profile_serial_ = serial;
    const Size top = scrcpy->top_size, bottom = scrcpy->bottom_size;
    launch_scale = global_scale;
    scrcpy->configure(profile.value_or(scrcpy->profile), global_scale);
    log()->info("Active device profile: {}", scrcpy->profile.display_name());
    if (scrcpy->top_size != top || scrcpy->bottom_size != bottom) reset_layout();
}

void Launcher::survey_then_start(StartCause cause, bool clean_up) {
    start_cause_ = cause;
    const bool waiting = cause == StartCause::Recovery;
    // A wireless handheld that went away is looked for where it was reached last.
    std::string host;
    if (waiting && (!scrcpy->serial || is_wireless_serial(scrcpy->serial))) {
        const Json ip = config.get("wireless_connect_ip", "");
        host = ip.is_string() ? ip.get<std::string>() : "";
        if (host.empty() && scrcpy->serial && is_wireless_serial(scrcpy->serial))
            host = scrcpy->serial->substr(0, scrcpy->serial->rfind(':'));
        if (!recovery_pacing_.may_try_network(std::chrono::steady_clock::now())) host.clear();
    }
    survey_ =
        std::async(std::launch::async, [adb = scrcpy->adb_bin, scrcpy_bin = scrcpy->scrcpy_bin,
                                        serial = scrcpy->serial, clean_up, waiting, host] {
            // A shutdown request ends the adb and scrcpy commands here at once.
            ShutdownCutsWaits cut_waits;
            DeviceSurvey survey;
            std::optional<std::string> target = serial;
            if (waiting && adb) {
                survey.detection = look_for_device(Adb(*adb), serial, host);
                target = survey.detection->serial;
            }
            // A device that went away took what the old mirrors left on it.
            if (clean_up && serial && adb && target == serial) clean_up_device(Adb(*adb), *serial);
            if (!waiting && !target && adb) {
                log()->info("Starting ADB device detection");
                survey.detection = detect_first_device(Adb(*adb));
                target = survey.detection->serial;
            }
            if (target && scrcpy_bin)
                survey.displays = list_scrcpy_displays(*scrcpy_bin, *target, adb);
            if (target) survey.serial_number = wireless_serial_number(adb, *target);
            return survey;
        });
    // The old windows' destruction reaches the dock manager meanwhile, and is drained before
    // a new window can be given an id that one of them had.
    start_timer().start(SCRCPY_POLL_INTERVAL);
}

void Launcher::continue_after_survey() {
    DeviceSurvey survey = survey_.get();
    if (start_cause_ == StartCause::Recovery && !(survey.detection && survey.detection->serial)) {
        keep_waiting(survey);
        return;
    }
    if (survey.detection) scrcpy->use_detection(*survey.detection);
    if (!scrcpy->serial) {
        docking_->release_windows(true);
        log()->error("No device found during restart");
        for (const auto& device : scrcpy->unusable_devices)
            if (auto advice = device_state_advice(device)) report_problem(*advice);
        if (scrcpy->adb_bin) recover_later(DEVICE_WAIT_POLL);
        return;
    }
    if (start_cause_ == StartCause::Recovery) {
        recovery_pacing_.device_found();
        said_while_waiting_.clear();
    }
    use_profile_for(*scrcpy->serial, survey.serial_number);
    start_mirrors(start_cause_, survey.displays);
}

QTimer& Launcher::start_timer() {
    if (!start_timer_) {
        start_timer_ = std::make_unique<QTimer>();
        start_timer_->setSingleShot(true);
        QObject::connect(start_timer_.get(), &QTimer::timeout, [this] {
            if (mirror_start_)
                advance_mirror_start();
            else if (survey_.valid() &&
                     survey_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                start_timer().start(SURVEY_POLL_INTERVAL);
            else if (survey_.valid())
                continue_after_survey();
        });
    }
    return *start_timer_;
}

void Launcher::start_mirrors(StartCause cause,
                             const std::optional<std::vector<std::string>>& displays) {
    start_cause_ = cause;
    if (shutdown_requested) return;
    dock->process_events();
    create_container_window();
    docking_->dock_new_windows();
    start_docking_monitor();
    // The windows open where the container will hold them, not over the panel.
    std::optional<WindowOrigins> origins;
    if (auto area = dock->get_container_geometry())
        origins = WindowOrigins{{area->x + layout.top.x, area->y + layout.top.y},
                                {area->x + layout.bottom.x, area->y + layout.bottom.y}};
    try {
        mirror_start_ = scrcpy->begin_start(scrcpy->serial, origins, displays);
    } catch (const std::exception& e) {
        // A refusal (scrcpy too old, a removed option) is not tried again.
        finish_mirror_start(e.what(), false);
        return;
    }
    advance_mirror_start();
}

void Launcher::advance_mirror_start() {
    if (!mirror_start_) return;
    if (shutdown_requested) {
        cancel_mirror_start();
        return;
    }
    std::optional<std::chrono::milliseconds> wait = mirror_start_->advance();
    docking_->wake_monitor();
    if (wait) {
        start_timer().start(*wait);
        return;
    }
    std::optional<std::string> error = mirror_start_->error();
    mirror_start_.reset();
    finish_mirror_start(error, true);
}

void Launcher::finish_mirror_start(const std::optional<std::string>& error, bool may_retry) {
    switch (start_cause_) {
        case StartCause::Launch:
            if (error) {
                log()->error("Failed to start scrcpy: {}", *error);
                report_problem(*error);
            } else {
                log()->info("Started scrcpy with device: {}", scrcpy->serial.value_or(""));
            }
            break;
        case StartCause::Restart:
            if (error) {
                log()->error("Failed to restart scrcpy: {}", *error);
                report_problem(*error);
            }
            break;
        case StartCause::Connection:
            if (error) {
                log()->error("Failed to start scrcpy: {}", *error);
                if (status_sink) status_sink("Failed: " + *error, StatusKind::Error, 5.0);
            } else {
                log()->info("Connected to {}", scrcpy->serial.value_or(""));
                if (status_sink)
                    status_sink("Connected to " + connection_serial_, StatusKind::Success, 5.0);
            }
            break;
        case StartCause::Recovery:
            if (error) {
                log()->error("Failed to restart scrcpy: {}", *error);
            } else {
                log()->info("Mirrors started again on {}", scrcpy->serial.value_or(""));
                if (status_sink)
                    status_sink("Connected to " + scrcpy->serial.value_or(""), StatusKind::Success,
                                5.0);
            }
            break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!error) {
        recovery_pacing_.started(now);
        return;
    }
    docking_->release_windows(true);
    if (!may_retry || !running) return;
    const std::chrono::seconds delay = recovery_pacing_.next_restart(now);
    log()->info("Trying the mirrors again in {} s", delay.count());
    if (status_sink)
        status_sink(*error + "\nTrying again in " + std::to_string(delay.count()) + " s...",
                    StatusKind::Error, LINK_STATUS_SECONDS);
    recover_later(delay);
}

void Launcher::mirrors_ended(const std::vector<EndedMirror>& ended) {
    std::string text;
    bool top = false, bottom = false;
    for (const auto& mirror : ended) {
        log()->error(mirror.message);
        text += mirror.message + "\n";
        (mirror.label == "top" ? top : bottom) = true;
    }
    if (!running) return;
    // A second end while the first waits for its restart: the restart takes both windows.
    const bool both = (top && bottom) || recovering();
    const std::string screens = both ? "both screens" : top ? "top screen" : "bottom screen";
    if (!recovering()) {
        const std::chrono::seconds delay =
            recovery_pacing_.next_restart(std::chrono::steady_clock::now());
        log()->info("Reconnecting {} in {} s", screens, delay.count());
        recover_later(delay);
    }
    if (status_sink)
        status_sink(text + "Reconnecting " + screens + "...", StatusKind::Warning,
                    LINK_STATUS_SECONDS);
}

bool Launcher::recovering() const { return recovery_timer_ && recovery_timer_->isActive(); }

void Launcher::recover_later(std::chrono::milliseconds delay) {
    if (!recovery_timer_) {
        recovery_timer_ = std::make_unique<QTimer>();
        recovery_timer_->setSingleShot(true);
        QObject::connect(recovery_timer_.get(), &QTimer::timeout, [this] { recover(); });
    }
    if (!recovery_timer_->isActive()) recovery_timer_->start(delay);
}

void Launcher::end_recovery() {
    if (recovery_timer_) recovery_timer_->stop();
    // What replaces the wait's words on the status line; they are said again if it goes on.
    said_while_waiting_.clear();
}

void Launcher::recover() {
    if (!running || shutdown_requested || !scrcpy->adb_bin) return;
    // Not during a start, nor while the user is in a dialog (a connection may be coming).
    if (mirrors_starting() || dialog_connect_ip_ || QApplication::activeModalWidget()) {
        recover_later(DEVICE_WAIT_POLL);
        return;
    }
    const bool ended = !scrcpy->processes.empty() && scrcpy->end_mirrors();
    if (ended) docking_->release_windows();
    survey_then_start(StartCause::Recovery, ended);
}

void Launcher::keep_waiting(const DeviceSurvey& survey) {
    // No black box on the desktop while nothing can be docked.
    if (docking_->docked()) docking_->release_windows(true);
    std::vector<std::string> said;
    if (scrcpy->serial) said.push_back("Waiting for device " + *scrcpy->serial + "...");
    if (survey.detection)
        for (const auto& device : survey.detection->unusable)
            if (auto advice = device_state_advice(device)) said.push_back(*advice);
    if (said != said_while_waiting_) {
        said_while_waiting_ = said;
        std::string text;
        for (const auto& line : said) {
            log()->info(line);
            text += (text.empty() ? "" : "\n") + line;
        }
        if (status_sink && !text.empty())
            status_sink(text, StatusKind::Warning, WAITING_STATUS_SECONDS);
    }
    recover_later(DEVICE_WAIT_POLL);
}

void Launcher::cancel_mirror_start() {
    if (start_timer_) start_timer_->stop();
    if (survey_.valid()) survey_.wait();
    survey_ = {};
    mirror_start_.reset();
}

void Launcher::save_max_fps(const Json& value) {
    max_fps = integer_or(value, max_fps);
    config.set("max_fps", max_fps);
    scrcpy->max_fps = max_fps;
    log()->info("Saved max_fps preference: {}", max_fps);
}

void Launcher::set_max_fps(int fps) { save_max_fps(fps); }

void Launcher::stop() {
    if (!running) return;
    running = false;
    end_recovery();
    cancel_mirror_start();
    save_layout();
    scrcpy->stop();
    try {
        // This may run inside one of the window's own handlers: hide it now, delete it later.
        if (main_window) {
            main_window->hide();
            main_window->deleteLater();
        }
        main_window = nullptr;
    } catch (const std::exception&) {
    }
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

// ---- Layout and docking control ----

void Launcher::save_layout() {
    try {
        config.update({{"tx", layout.top.x},
                       {"ty", layout.top.y},
                       {"bx", layout.bottom.x},
                       {"by", layout.bottom.y},
                       {"global_scale", global_scale}});
        log()->info("Saved configuration (Scale: {})", float_text(global_scale));
    } catch (const std::exception& e) {
        log()->error("Failed to save configuration: {}", e.what());
    }
}

void Launcher::save_scale() { config.set("global_scale", global_scale); }

void Launcher::create_container_window() { docking_->create_container(); }

void Launcher::start_docking_monitor() { docking_->start_monitor(); }

void Launcher::toggle_dock() { docking_->toggle(); }

void Launcher::sync_now() { docking_->sync_now(); }

void Launcher::force_sync() { docking_->force_sync(); }

std::optional<WindowGeometry> Launcher::get_capture_region() { return docking_->capture_region(); }

// ---- Serving the panel and the profile editor ----

std::optional<QRect> Launcher::capture_region() {
    std::optional<WindowGeometry> region = get_capture_region();
    if (!region) return std::nullopt;
    return QRect(region->x, region->y, region->w, region->h);
}

std::optional<std::string> Launcher::adb_program() const {
    return scrcpy ? scrcpy->adb_bin : std::nullopt;
}

std::optional<std::string> Launcher::device_serial() const {
    return scrcpy ? scrcpy->serial : std::nullopt;
}

std::chrono::milliseconds Launcher::transfer_stall_timeout() const {
    const std::optional<double> seconds = json_number(config.get("transfer_stall_timeout", 60));
    if (!seconds || !(*seconds > 0) || *seconds > 86400) return TRANSFER_STALL_TIMEOUT;
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
}

std::optional<WirelessResult> Launcher::open_wireless_dialog() { return show_connection_dialog(); }

void Launcher::open_profile_editor(QWidget* parent) {
    show_device_profile_editor(parent, custom_profiles, *this);
}

void Launcher::apply_profile_scale(double scale) {
    global_scale = scale;
    if (scrcpy) scrcpy->scale = scale;
}

// ---- Connection orchestration ----

std::optional<WirelessResult> Launcher::show_connection_dialog() {
    std::optional<WirelessResult> result;
    // Until the mirror manager gives up its own copy of the device, the dialog works on a link
    // that starts from it and hands the outcome back.
    DeviceLink link(scrcpy->adb_bin);
    link.set_device(scrcpy->serial);
    try {
        result = run_wireless_dialog(main_window, &link, &config);
    } catch (const std::exception& e) {
        log()->error("Wireless dialog unavailable: {}", e.what());
        return std::nullopt;
    }
    scrcpy->serial = link.serial();
    scrcpy->connection_mode = link.connection_mode();
    if (result == WirelessResult::Connected && scrcpy->serial) dialog_connect_ip_ = *scrcpy->serial;
    return result;
}

void Launcher::check_pending_connection() {
    if (!dialog_connect_ip_ || mirrors_starting()) return;
    connection_serial_ = *dialog_connect_ip_;
    dialog_connect_ip_.reset();
    end_recovery();
    log()->info("Processing dialog connection: {}", connection_serial_);
    const bool ended = !scrcpy->processes.empty() && scrcpy->end_mirrors();
    if (ended) docking_->forget_windows();
    survey_then_start(StartCause::Connection, ended);
}

}  // namespace vexmir
