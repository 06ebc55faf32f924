#include "launcher.h"

#include <QCoreApplication>
#include <QWidget>

#include <cmath>
#include <cstdio>

#include "control_panel.h"
#include "dialogs/device_selector.h"
#include "dialogs/wireless_dialog.h"
#include "logging.h"
#include "platform/process_platform.h"
#include "platform_compat.h"

namespace vexmir {

std::atomic<bool> _shutdown_requested{false};

namespace {

auto log() { return logging::get("launcher"); }

// Logs the first line of the construction before the stores announce themselves.
const char* announce_construction(const char* first_store_path) {
    log()->info("Initializing Launcher");
    return first_store_path;
}

double number_or(const Json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        try {
            return std::stod(value.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// Settings written by hand may hold "90" or 90.0; the cap is always an integer.
int integer_or(const Json& value, int fallback) {
    return static_cast<int>(number_or(value, fallback));
}

bool truth_of(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return fallback;
}

}  // namespace

Launcher::Launcher(DockKind dock_kind)
    : store(announce_construction("config/layout.json")),
      config("config/config.json"),
      custom_profiles("config/custom_profiles.json") {
    _read_settings();
    dock = make_dock_manager(dock_kind);
}

Launcher::Launcher(std::unique_ptr<DockManager> dock_manager)
    : store(announce_construction("config/layout.json")),
      config("config/config.json"),
      custom_profiles("config/custom_profiles.json") {
    _read_settings();
    dock = std::move(dock_manager);
}

Launcher::~Launcher() { _stop_monitors(); }

void Launcher::_read_settings() {
    global_scale =
        number_or(config.get("global_scale", DEFAULT_GLOBAL_SCALE), DEFAULT_GLOBAL_SCALE);
    launch_scale = global_scale;
    Json mode = config.get("layout_mode", LayoutMode::DUAL);
    layout_mode = mode.is_string() ? mode.get<std::string>() : mode.dump();
    log()->info("Initial Layout Mode: {}", layout_mode);
    swap_screens = truth_of(config.get("swap_screens", false), false);
    log()->info("Swap Screens: {}", bool_text(swap_screens));
    bool audio = truth_of(config.get("discord_audio_routing", true), true);
    max_fps = integer_or(config.get("max_fps", 120), 120);
    log()->info("Max FPS: {}", max_fps);
    scrcpy = std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps);
    _reset_layout();
    log()->info("Layout Reset: Top(0,0), Bottom({}, {}) at Scale {}", bx, by,
                float_text(global_scale));
}

Layout Launcher::get_default_layout() const {
    return Layout{TOP_SCREEN_DEFAULT_X, TOP_SCREEN_DEFAULT_Y,
                  static_cast<int>(scrcpy->top_size.w * HALF - scrcpy->bottom_size.w * HALF),
                  scrcpy->top_size.h};
}

void Launcher::_reset_layout() {
    Layout d = get_default_layout();
    tx = d.tx;
    ty = d.ty;
    bx = d.bx;
    by = d.by;
}

void Launcher::launch() {
    running = true;
    if (!scrcpy->adb_bin || !scrcpy->scrcpy_bin) {
        log()->info("Dependencies (adb or scrcpy) not found. Attempting to install...");
        if (platform_is_linux() && scrcpy->install_adb()) {
            scrcpy->adb_bin = scrcpy->resolve_bin("adb");
            scrcpy->scrcpy_bin = scrcpy->resolve_bin("scrcpy");
        }
        if (!scrcpy->adb_bin || !scrcpy->scrcpy_bin)
            log()->error(
                "Required binaries not found and automatic installation failed/not "
                "supported.");
    }

    std::optional<std::string> serial = scrcpy->detect_device();
    if (serial) {
        _apply_profile(_resolve_profile_for(*serial));
        scrcpy->serial = serial;
        _reset_layout();
        try {
            scrcpy->start_scrcpy(serial, swap_screens);
            log()->info("Started scrcpy with device: {}", *serial);
            _create_container_window();
            _start_docking_monitor();
        } catch (const std::exception& e) {
            log()->error("Failed to start scrcpy: {}", e.what());
        }
    } else {
        log()->info("No device detected at startup. User can connect via the Wireless dialog.");
        std::printf(
            "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n");
        std::fflush(stdout);
    }

    try {
        ui = std::make_unique<ControlPanel>(*this);
        main_window = ui->window;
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
    ui.reset();
}

DeviceProfile Launcher::_resolve_profile_for(const std::string& serial) {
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

void Launcher::_apply_profile(const DeviceProfile& profile) {
    bool audio = truth_of(config.get("discord_audio_routing", true), true);
    scrcpy = std::make_unique<ScrcpyManager>(launch_scale, audio, max_fps, profile);
    log()->info("Active device profile: {}", scrcpy->profile.display_name());
}

void Launcher::tick() {
    if (_shutdown_requested) {
        log()->info("Shutdown requested via signal");
        stop();
        return;
    }
    check_pending_connection();
    dock->process_events();
    _sync_now();
}

void Launcher::_forget_windows() {
    dock->hwnd_top = 0;
    dock->hwnd_bottom = 0;
    _top_docked = false;
    _bottom_docked = false;
}

void Launcher::restart_scrcpy() {
    log()->info("Restarting scrcpy instances...");
    scrcpy->stop();
    {
        std::lock_guard lock(dock_lock);
        docked = false;
        if (WindowId top = dock->hwnd_top) dock->undock_window(top);
        if (WindowId bottom = dock->hwnd_bottom) dock->undock_window(bottom);
        _forget_windows();
    }
    std::optional<std::string> serial = scrcpy->detect_device();
    if (!serial) {
        log()->error("No device found during restart");
        return;
    }
    try {
        scrcpy->start_scrcpy(serial, swap_screens);
        docked = true;
    } catch (const std::exception& e) {
        log()->error("Failed to restart scrcpy: {}", e.what());
    }
}

void Launcher::restart_app() { restart_scrcpy(); }

void Launcher::save_max_fps(const Json& value) {
    max_fps = integer_or(value, max_fps);
    config.set("max_fps", max_fps);
    scrcpy->max_fps = max_fps;
    log()->info("Saved max_fps preference: {}", max_fps);
}

void Launcher::set_max_fps(const Json& value) { save_max_fps(value); }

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
        config.set("tx", tx);
        config.set("ty", ty);
        config.set("bx", bx);
        config.set("by", by);
        config.set("global_scale", global_scale);
        log()->info("Saved configuration (Scale: {})", float_text(global_scale));
    } catch (const std::exception& e) {
        log()->error("Failed to save configuration: {}", e.what());
    }
}

void Launcher::save_scale() { config.set("global_scale", global_scale); }

std::pair<int, int> Launcher::container_size() const {
    if (layout_mode == LayoutMode::TOP) return {scrcpy->top_size.w, scrcpy->top_size.h};
    if (layout_mode == LayoutMode::BOTTOM) return {scrcpy->bottom_size.w, scrcpy->bottom_size.h};
    return {std::max(scrcpy->top_size.w, scrcpy->bottom_size.w + std::abs(bx)),
            scrcpy->top_size.h + scrcpy->bottom_size.h};
}

GeometryTuple Launcher::geometry_tuple() const {
    const ScrcpyManager& m = *scrcpy;
    if (layout_mode == LayoutMode::TOP)
        return {0, 0, 0, 0, m.top_size.w, m.top_size.h, m.top_size.w, m.top_size.h};
    if (layout_mode == LayoutMode::BOTTOM)
        return {0, 0, 0, 0, m.bottom_size.w, m.bottom_size.h, m.bottom_size.w, m.bottom_size.h};
    return {tx, ty, bx, by, m.top_size.w, m.top_size.h, m.bottom_size.w, m.bottom_size.h};
}

void Launcher::_create_container_window() {
    while (scrcpy->top_size.w == 0) {
        std::this_thread::sleep_for(SCRCPY_POLL_INTERVAL);
        if (!running) return;
    }
    auto [w, h] = container_size();
    if (WindowId old = hwnd_container) {
        dock->destroy_container(old);
        hwnd_container = 0;
    }
    hwnd_container = dock->create_container(DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y, w, h);
    if (hwnd_container) enable_dark_titlebar(hwnd_container);
}

void Launcher::_start_docking_monitor() {
    for (auto& m : monitors_) *m.stop = true;
    monitor_wake_.notify_all();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    monitors_.push_back(Monitor{std::thread([this, flag] { _docking_monitor(flag); }), flag});
}

void Launcher::_stop_monitors() {
    for (auto& m : monitors_) *m.stop = true;
    monitor_wake_.notify_all();
    for (auto& m : monitors_)
        if (m.thread.joinable()) m.thread.join();
    monitors_.clear();
}

void Launcher::_docking_monitor(std::shared_ptr<std::atomic<bool>> stop_flag) {
    while (running && !*stop_flag) {
        {
            std::lock_guard lock(dock_lock);
            // A monitor replaced while it waited for the lock makes no further pass.
            if (*stop_flag) return;
            _monitor_pass();
        }
        std::unique_lock wait_lock(monitor_wake_mutex_);
        monitor_wake_.wait_for(wait_lock, DOCKING_MONITOR_TIME_DELAY,
                               [&] { return *stop_flag || !running; });
    }
}

void Launcher::_monitor_pass() {
    WindowId container = hwnd_container;
    if (!container || !docked) return;
    const bool dual = layout_mode == LayoutMode::DUAL;
    const bool shows_top = dual || layout_mode == LayoutMode::TOP;
    const bool shows_bottom = dual || layout_mode == LayoutMode::BOTTOM;
    if (!dock->hwnd_top) {
        if (WindowId found = dock->find_window(TOP_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Top Window: {}", found);
            dock->hwnd_top = found;
            _top_docked = false;
        }
    }
    if (WindowId top = dock->hwnd_top; top && !_top_docked && shows_top) {
        dock->dock_window(top, container);
        _top_docked = true;
        _sync_stale = true;
    }
    if (!dock->hwnd_bottom && shows_bottom) {
        if (WindowId found = dock->find_window(BOTTOM_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Bottom Window: {}", found);
            dock->hwnd_bottom = found;
            _bottom_docked = false;
        }
    }
    if (WindowId bottom = dock->hwnd_bottom; bottom && !_bottom_docked && shows_bottom) {
        dock->dock_window(bottom, container);
        _bottom_docked = true;
        _sync_stale = true;
    }
}

void Launcher::toggle_dock() {
    if (!dock->hwnd_top || !dock->hwnd_bottom) {
        log()->warn("Cannot toggle dock: windows not available");
        return;
    }
    std::lock_guard lock(dock_lock);
    WindowId container = hwnd_container;
    if (docked) {
        log()->info("Undocking windows");
        docked = false;
        _top_docked = false;
        _bottom_docked = false;
        dock->undock_window(dock->hwnd_top);
        dock->undock_window(dock->hwnd_bottom);
        if (container) dock->set_container_visible(container, false);
        log()->info("Windows undocked successfully");
    } else {
        log()->info("Docking windows");
        docked = true;
        _last_sync_params.reset();
        if (container) dock->set_container_visible(container, true);
        dock->dock_window(dock->hwnd_top, container);
        _top_docked = true;
        dock->dock_window(dock->hwnd_bottom, container);
        _bottom_docked = true;
        log()->info("Windows docked successfully");
    }
}

void Launcher::_sync_now() {
    if (!docked || (!dock->hwnd_top && !dock->hwnd_bottom)) return;
    if (_sync_stale.exchange(false)) _last_sync_params.reset();
    GeometryTuple t = geometry_tuple();
    if (_last_sync_params == t) return;
    dock->sync_layout(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], true);
    _last_sync_params = t;
}

void Launcher::force_sync() {
    _last_sync_params.reset();
    _sync_now();
}

std::optional<WindowGeometry> Launcher::get_capture_region() {
    if (!docked) return std::nullopt;
    return dock->get_container_geometry();
}

// ---- Connection orchestration ----

std::optional<std::string> Launcher::show_connection_dialog() {
    std::optional<std::string> result;
    try {
        result = show_wireless_dialog(main_window, scrcpy.get(), &config);
    } catch (const std::exception& e) {
        log()->error("Wireless dialog unavailable: {}", e.what());
        return std::nullopt;
    }
    if (result == "connected" && scrcpy->serial) _dialog_connect_ip = *scrcpy->serial;
    return result;
}

void Launcher::check_pending_connection() {
    if (!_dialog_connect_ip) return;
    std::string serial = *_dialog_connect_ip;
    _dialog_connect_ip.reset();
    log()->info("Processing dialog connection: {}", serial);
    try {
        if (!scrcpy->processes.empty()) {
            scrcpy->stop();
            std::lock_guard lock(dock_lock);
            docked = false;
            _forget_windows();
        }
        scrcpy->start_scrcpy(scrcpy->serial, swap_screens);
        docked = true;
        _last_sync_params.reset();
        _create_container_window();
        _start_docking_monitor();
        log()->info("Connected to {}", *scrcpy->serial);
        if (status_sink) status_sink("Connected to " + serial, "success", 5.0);
    } catch (const std::exception& e) {
        log()->error("Failed to start scrcpy: {}", e.what());
        if (status_sink) status_sink(std::string("Failed: ") + e.what(), "error", 5.0);
    }
}

}  // namespace vexmir
