#pragma once
// The application controller: owns one run of the program from launch to stop — the stores, the
// mirror manager, the dock manager, the layout values and the control panel — and the docking
// monitor thread that embeds the mirror windows into the container.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "custom_profile_store.h"
#include "dock_manager.h"
#include "mirror/scrcpy_manager.h"
#include "presets.h"

class QWidget;

namespace vexmir {

class ControlPanel;

namespace LayoutMode {
inline constexpr const char* DUAL = "DUAL";
inline constexpr const char* TOP = "TOP";
inline constexpr const char* BOTTOM = "BOTTOM";
}  // namespace LayoutMode

inline constexpr int TOP_SCREEN_DEFAULT_X = 0;
inline constexpr int TOP_SCREEN_DEFAULT_Y = 0;
inline constexpr double DEFAULT_GLOBAL_SCALE = 0.6;
inline constexpr double HALF = 0.5;
inline constexpr int DEFAULT_CONTAINER_X = 100;
inline constexpr int DEFAULT_CONTAINER_Y = 100;
inline constexpr std::chrono::milliseconds SCRCPY_POLL_INTERVAL{100};
inline constexpr std::chrono::milliseconds DOCKING_MONITOR_TIME_DELAY{1000};
inline constexpr int ALLOWED_FPS_VALUES[] = {30, 60, 90, 120};

// Set by the Ctrl+C handler, acted on by the next tick.
extern std::atomic<bool> _shutdown_requested;

struct Layout {
    int tx = 0, ty = 0, bx = 0, by = 0;
    bool operator==(const Layout&) const = default;
};

using GeometryTuple = std::array<int, 8>;

class Launcher {
  public:
    // Reads the settings, opens the stores, builds the first mirror manager (AYN Thor) and the
    // dock manager of the given kind (which throws when its window system is unreachable).
    explicit Launcher(DockKind dock_kind);
    // For tests and other window systems: a ready-made dock manager.
    explicit Launcher(std::unique_ptr<DockManager> dock_manager);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Runs the program from launch to stop; returns when the program is ending.
    void launch();
    // Per-frame work, called every 16 ms by the control panel's update loop.
    void tick();
    // Saves the layout, stops the mirrors and ends the GUI loop. Does nothing when not running.
    void stop();
    void restart_scrcpy();
    void restart_app();
    Layout get_default_layout() const;
    void save_max_fps(const Json& value);
    void set_max_fps(const Json& value);
    DeviceProfile _resolve_profile_for(const std::string& serial);
    void _apply_profile(const DeviceProfile& profile);

    // Layout and docking control.
    void save_layout();
    void save_scale();
    void _create_container_window();
    // Starts a docking monitor thread, ending the one that runs.
    void _start_docking_monitor();
    void toggle_dock();
    void _sync_now();
    void force_sync();
    std::optional<WindowGeometry> get_capture_region();
    // Container client size for the current mode and window sizes.
    std::pair<int, int> container_size() const;
    GeometryTuple geometry_tuple() const;

    // Connection orchestration after the wireless dialog.
    std::optional<std::string> show_connection_dialog();
    void check_pending_connection();

    PresetStore store;
    ConfigManager config;
    CustomProfileStore custom_profiles;
    double global_scale = DEFAULT_GLOBAL_SCALE;
    double launch_scale = DEFAULT_GLOBAL_SCALE;
    // Read once at construction; neither changes while the program runs.
    std::string layout_mode = LayoutMode::DUAL;
    bool swap_screens = false;
    int max_fps = 120;
    std::unique_ptr<ScrcpyManager> scrcpy;
    int tx = 0, ty = 0, bx = 0, by = 0;
    std::unique_ptr<DockManager> dock;
    std::atomic<bool> running{false};
    std::atomic<bool> docked{true};
    std::atomic<WindowId> hwnd_container{0};
    std::mutex dock_lock;
    std::optional<std::string> _dialog_connect_ip;
    std::atomic<bool> _top_docked{false};
    std::atomic<bool> _bottom_docked{false};
    QWidget* main_window = nullptr;
    // Status messages (text, type, seconds) for the control panel, which sets it; empty drops them.
    std::function<void(const std::string&, const std::string&, double)> status_sink;
    // The control panel, built by launch once the mirrors run; its window is main_window.
    // Declared after what it uses, so that it goes first.
    std::unique_ptr<ControlPanel> ui;

  private:
    struct Monitor {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void _read_settings();
    void _docking_monitor(std::shared_ptr<std::atomic<bool>> stop_flag);
    void _monitor_pass();
    void _forget_windows();
    void _stop_monitors();
    void _reset_layout();

    // Last geometry given to the dock manager; only the GUI thread touches it. The monitor asks
    // for a fresh placement through _sync_stale instead.
    std::optional<GeometryTuple> _last_sync_params;
    std::atomic<bool> _sync_stale{false};

    std::vector<Monitor> monitors_;
    std::mutex monitor_wake_mutex_;
    std::condition_variable monitor_wake_;
};

}  // namespace vexmir
