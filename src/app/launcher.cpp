#include "launcher.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "adb/tool_install.h"
#include "app_folders.h"
#include "dialogs/device_selector.h"
#include "entry_point.h"
#include "logging.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "system_platform.h"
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

Launcher::Launcher(std::unique_ptr<DockManager> dock_manager)
    : store(announce_construction("layout.json")),
      config(settings_file("config.json")),
      custom_profiles(settings_file("custom_profiles.json")) {
    read_settings();
    dock = std::move(dock_manager);
    build_docking();
}

Launcher::~Launcher() = default;

void Launcher::build_docking() {
    docking_ = std::make_unique<DockingController>(*dock, layout_mode, running, [this] {
        return MirrorGeometry{layout, scrcpy->top_size, scrcpy->bottom_size};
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
    scrcpy = std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps);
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
        apply_profile(resolve_profile_for(*serial));
        scrcpy->serial = serial;
        reset_layout();
        // The device selector may have been closed by a shutdown request.
        if (!shutdown_requested) {
            try {
                scrcpy->start_scrcpy(serial, swap_screens);
                log()->info("Started scrcpy with device: {}", *serial);
                create_container_window();
                start_docking_monitor();
            } catch (const std::exception& e) {
                log()->error("Failed to start scrcpy: {}", e.what());
                report_problem(e.what());
            }
        }
    } else if (!shutdown_requested) {
        for (const auto& device : scrcpy->unusable_devices)
            if (auto advice = device_state_advice(device)) report_problem(*advice);
        log()->info("No device detected at startup. User can connect via the Wireless dialog.");
        std::printf(
            "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n");
        std::fflush(stdout);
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

DeviceProfile Launcher::resolve_profile_for(const std::string& serial) {
    Json mapping = config.get("device_profiles", Json::object());
    if (mapping.is_object() && mapping.contains(serial) && mapping[serial].is_string()) {
        std::string key = mapping[serial].get<std::string>();
        auto customs = custom_profiles.load_all();
        for (const auto& [k, profile] : customs)
            if (k == key) {
                log()->info("Using remembered profile '{}' for {}", key, serial);
                return profile;
            }
        if (const DeviceProfile* builtin = find_builtin_profile(key)) {
            log()->info("Using remembered profile '{}' for {}", key, serial);
            return *builtin;
        }
    }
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
    bool audio =
        strict_bool(config.get("discord_audio_routing", true), true, "discord_audio_routing");
    scrcpy = std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps, profile);
    log()->info("Active device profile: {}", scrcpy->profile.display_name());
}

void Launcher::tick() {
    if (shutdown_requested) {
        log()->info("Shutdown requested via signal");
        stop();
        return;
    }
    check_pending_connection();
    for (const auto& ended : scrcpy->take_ended_mirrors()) report_problem(ended);
    dock->process_events();
    if (dock->take_close_request()) docking_->close_container();
    sync_now();
}

void Launcher::restart_scrcpy() {
    log()->info("Restarting scrcpy instances...");
    scrcpy->stop();
    docking_->release_windows();
    std::optional<std::string> serial = scrcpy->detect_device();
    if (!serial) {
        log()->error("No device found during restart");
        for (const auto& device : scrcpy->unusable_devices)
            if (auto advice = device_state_advice(device)) report_problem(*advice);
        return;
    }
    try {
        scrcpy->start_scrcpy(serial, swap_screens);
        docking_->set_docked(true);
    } catch (const std::exception& e) {
        log()->error("Failed to restart scrcpy: {}", e.what());
        report_problem(e.what());
    }
}

void Launcher::restart_app() { restart_scrcpy(); }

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
    try {
        result = run_wireless_dialog(main_window, scrcpy.get(), &config);
    } catch (const std::exception& e) {
        log()->error("Wireless dialog unavailable: {}", e.what());
        return std::nullopt;
    }
    if (result == WirelessResult::Connected && scrcpy->serial) dialog_connect_ip_ = *scrcpy->serial;
    return result;
}

void Launcher::check_pending_connection() {
    if (!dialog_connect_ip_) return;
    std::string serial = *dialog_connect_ip_;
    dialog_connect_ip_.reset();
    log()->info("Processing dialog connection: {}", serial);
    try {
        if (!scrcpy->processes.empty()) {
            scrcpy->stop();
            docking_->forget_windows();
        }
        scrcpy->start_scrcpy(scrcpy->serial, swap_screens);
        docking_->set_docked(true);
        docking_->invalidate_placement();
        create_container_window();
        start_docking_monitor();
        log()->info("Connected to {}", *scrcpy->serial);
        if (status_sink) status_sink("Connected to " + serial, StatusKind::Success, 5.0);
    } catch (const std::exception& e) {
        log()->error("Failed to start scrcpy: {}", e.what());
        if (status_sink) status_sink(std::string("Failed: ") + e.what(), StatusKind::Error, 5.0);
    }
}

}  // namespace vexmir
