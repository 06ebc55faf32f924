#pragma once
// The application controller: owns one run of the program from launch to stop — the stores, the
// mirror manager, the dock manager with its docking controller, the layout values and the
// control panel — and serves the panel and the profile editor through their host interfaces.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "command_line.h"
#include "config.h"
#include "custom_profile_store.h"
#include "dialogs/device_profile_editor.h"
#include "dialogs/wireless_dialog.h"
#include "dock_manager.h"
#include "docking_controller.h"
#include "mirror/scrcpy_manager.h"
#include "panel/control_panel.h"
#include "panel/panel_host.h"
#include "presets.h"
#include "recovery_pacing.h"

class QTimer;
class QWidget;

namespace vexmir {

// How soon the panel's loop runs again: while nothing is pending, and while a start or a
// connection is under way.
inline constexpr std::chrono::milliseconds IDLE_TICK_INTERVAL{250};
inline constexpr std::chrono::milliseconds BUSY_TICK_INTERVAL{16};
// How long a problem with the device link stays on the status line.
inline constexpr double LINK_STATUS_SECONDS = 30.0;
// What is said while waiting for a device stays until something else is said.
inline constexpr double WAITING_STATUS_SECONDS = 3600.0;
// The panel's note on pure Wayland, where the mirror windows cannot be docked.
inline constexpr char FLOATING_NOTICE[] =
    "Wayland without XWayland: the mirror windows float (docking needs X11)";

// What a restart learns from the device away from the GUI thread: the detection, when no
// device was known, and the displays scrcpy lists.
struct DeviceSurvey {
    std::optional<DeviceDetection> detection;
    std::optional<std::vector<std::string>> displays;
    // The serial number property of a wireless device, when readable.
    std::optional<std::string> serial_number;
};
// How often the GUI thread looks whether the survey is done.
inline constexpr std::chrono::milliseconds SURVEY_POLL_INTERVAL{20};

// Where status messages for the user go: text, kind and seconds to show it.
using StatusSink = std::function<void(const std::string&, StatusKind, double)>;

class Launcher : public PanelHost, public ProfileEditorHost {
  public:
    // Reads the settings, opens the stores, builds the first mirror manager (AYN Thor) and the
    // dock manager of the given kind (which throws when its window system is unreachable). The
    // command line's choices override the settings for this run.
    explicit Launcher(DockKind dock_kind, LaunchOptions options = {});
    // For tests and other window systems: a ready-made dock manager.
    explicit Launcher(std::unique_ptr<DockManager> dock_manager, LaunchOptions options = {});
    ~Launcher() override;
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Runs the program from launch to stop; returns when the program is ending.
    void launch();
    // Builds the control panel (kept in `ui`), makes its window the main window and points the
    // status messages at it.
    ControlPanel& open_control_panel();
    // The control panel's update loop's work: Ctrl+C, a pending connection, ended mirrors, the
    // dock manager's events and the window placement. Wants the next pass soon while a start
    // or a connection is under way, a few times a second otherwise.
    std::chrono::milliseconds tick() override;
    // Saves the layout, stops the mirrors and ends the GUI loop. Does nothing when not running.
    void stop() override;
    // Stops the mirror windows and starts them again on the detected device with its profile
    // and the current scale. The start runs as timed steps of the event loop; a restart asked
    // for while one runs is ignored.
    void restart_scrcpy();
    // True from the request of a mirror start until its last step.
    bool mirrors_starting() const { return survey_.valid() || mirror_start_ != nullptr; }
    // True while ended mirrors are to be started again, or a device is waited for.
    bool recovering() const;
    // The restart the panel's "Restart" and the profile editor's "Load" ask for.
    void restart_app() override;
    // Stores a frame-rate cap (a number, or its text) in the settings and the mirror manager.
    void save_max_fps(const Json& value);
    void set_max_fps(int fps) override;
    // The profile for a device: the command line's, else the remembered one, else the selector's
    // choice, else AYN Thor.
    DeviceProfile resolve_profile_for(const std::string& serial);
    // A custom or built-in profile by its key; absent when no profile has it.
    std::optional<DeviceProfile> profile_by_key(const std::string& key);
    // The profile remembered for a device: by its serial, and for a wireless serial (whose port
    // changes) also by its serial number property; absent when none is remembered.
    std::optional<DeviceProfile> remembered_profile(const std::string& serial);
    // The same with the serial number already read (wireless_serial_number).
    std::optional<DeviceProfile> remembered_profile(const std::string& serial,
                                                    const std::optional<std::string>& number);
    // Replaces the mirror manager with one for the profile.
    void apply_profile(const DeviceProfile& profile);

    // Layout and docking control.
    Layout default_layout() const override;
    // Writes the positions and the scale; failures are logged, not raised.
    void save_layout() override;
    // Writes the scale alone; raises when the file cannot be written.
    void save_scale() override;
    // Creates the container for the mirror windows' sizes, unless one of that size exists.
    void create_container_window();
    // Starts a docking monitor thread, ending the one that runs.
    void start_docking_monitor();
    void toggle_dock() override;
    // Places the docked windows if their placement changed.
    void sync_now();
    void force_sync() override;
    // The container's client area on the screen; absent while undocked or unknown.
    std::optional<WindowGeometry> get_capture_region();
    // The docking state: container, docked flags, monitor.
    DockingController& docking() { return *docking_; }
    const DockingController& docking() const { return *docking_; }

    // Connection orchestration after the wireless dialog: opens it modally and remembers a
    // connection made there (absent when it could not open).
    std::optional<WirelessResult> show_connection_dialog();
    // Restarts the mirrors on a connection made in the dialog; every tick. A connection made
    // while a start runs is picked up once it is over.
    void check_pending_connection();
    // The serial of a connection made in the dialog and not yet picked up.
    const std::optional<std::string>& pending_connection() const { return dialog_connect_ip_; }

    // PanelHost.
    bool is_running() const override { return running; }
    Layout current_layout() const override { return layout; }
    void set_layout(const Layout& value) override { layout = value; }
    double current_scale() const override { return global_scale; }
    void set_scale(double scale) override { global_scale = scale; }
    void set_launch_scale(double scale) override { launch_scale = scale; }
    double applied_scale() const override { return scrcpy->scale; }
    int fps_cap() const override { return max_fps; }
    bool is_docked() const override { return docking_->docked(); }
    std::optional<QRect> capture_region() override;
    DeviceProfile active_profile() const override { return scrcpy->profile; }
    std::optional<std::string> adb_program() const override;
    std::optional<std::string> device_serial() const override;
    std::chrono::milliseconds transfer_stall_timeout() const override;
    PresetStore& preset_store() override { return store; }
    std::optional<WirelessResult> open_wireless_dialog() override;
    void open_profile_editor(QWidget* parent) override;

    // ProfileEditorHost.
    ConfigManager& settings() override { return config; }
    void apply_profile_scale(double scale) override;

    PresetStore store;
    ConfigManager config;
    CustomProfileStore custom_profiles;
    double global_scale = DEFAULT_GLOBAL_SCALE;
    double launch_scale = DEFAULT_GLOBAL_SCALE;
    // Read once at construction; neither changes while the program runs.
    LaunchOptions launch_options;
    LayoutMode layout_mode = LayoutMode::Dual;
    bool swap_screens = false;
    int max_fps = 120;
    std::unique_ptr<ScrcpyManager> scrcpy;
    Layout layout;
    std::unique_ptr<DockManager> dock;
    std::atomic<bool> running{false};
    // The control panel's window while it exists; parent of the wireless dialog.
    QPointer<QWidget> main_window;
    // Status messages for the user; launch points it at the control panel, empty drops them.
    StatusSink status_sink;
    // The control panel, built by launch once the mirrors run. Declared after what it uses, so
    // that it goes first.
    std::unique_ptr<ControlPanel> ui;

  private:
    // Why the mirrors start: the status and log lines at the end differ. Recovery brings back
    // mirrors that ended by themselves, or waits for a device to come.
    enum class StartCause { Launch, Restart, Connection, Recovery };
    // Cleans up on the device after the old mirrors (when asked to), finds the device when none
    // is known and lists its displays, on a worker thread; the start follows once that is done
    // and the old windows' destruction has reached the dock manager. For a recovery, the
    // device is only looked for (look_for_device), on the network too when the pace allows.
    void survey_then_start(StartCause cause, bool clean_up);
    // Takes the survey's outcome and starts the mirrors on the device it found, if any.
    void continue_after_survey();
    // Mirror windows ended while the program runs: says so and brings them back after the
    // back-off.
    void mirrors_ended(const std::vector<EndedMirror>& ended);
    // A recovery in `delay`, unless one is already due.
    void recover_later(std::chrono::milliseconds delay);
    // Ends what is left of the mirrors and looks for the device, to start them again.
    void recover();
    // A start the user asked for (or the stop) takes over from a recovery that is due.
    void end_recovery();
    // The device is away: hides the empty container, says what is wrong once, and looks again
    // soon.
    void keep_waiting(const DeviceSurvey& survey);
    // Makes the container, shows it and starts the monitor, then the first step of the start.
    void start_mirrors(StartCause cause,
                       const std::optional<std::vector<std::string>>& displays = std::nullopt);
    // The single-shot timer of the start's steps, made at first use.
    QTimer& start_timer();
    // Runs the start's next step and times the one after it.
    void advance_mirror_start();
    // Ends the start: says how it went, and with may_retry tries a failed one again after the
    // back-off.
    void finish_mirror_start(const std::optional<std::string>& error, bool may_retry);
    // Ends a start that runs, killing the window on trial (waits for a survey under way); the
    // started ones stay to stop().
    void cancel_mirror_start();
    // Points the mirror manager at the device: its remembered profile (the selector's choice
    // for a device the profile was not chosen for) at the current scale.
    void use_profile_for(const std::string& serial, const std::optional<std::string>& number);
    // Offers to install missing tools; without scrcpy, keeps the notice where to get it.
    void provide_tools();
    void read_settings();
    void build_docking();
    void reset_layout();
    // Logs a problem of the device link and shows it on the status line, or keeps it for the
    // status line until the control panel opens.
    void report_problem(const std::string& text);
    // The problems found before the control panel could show them, oldest first.
    std::vector<std::string> pending_problems_;
    bool floating_ = false;  // pure Wayland: nothing can be docked

    // Where the docking monitor's notices are delivered on the GUI thread; outlives the monitor.
    std::unique_ptr<QObject> gui_context_;
    // Declared after the dock manager and the running flag it uses, so that it goes first.
    std::unique_ptr<DockingController> docking_;
    std::optional<std::string> dialog_connect_ip_;
    // The serial the active profile was chosen for.
    std::optional<std::string> profile_serial_;
    // The mirror start in progress, its cause and the timer of its next step.
    std::future<DeviceSurvey> survey_;
    std::unique_ptr<MirrorStart> mirror_start_;
    StartCause start_cause_ = StartCause::Launch;
    std::unique_ptr<QTimer> start_timer_;
    // Bringing ended mirrors back: the pace, the single-shot timer of the next look, and what
    // was said while waiting for the device (each only once).
    RecoveryPacing recovery_pacing_;
    std::unique_ptr<QTimer> recovery_timer_;
    std::vector<std::string> said_while_waiting_;
    // The serial a connection made in the dialog is announced with.
    std::string connection_serial_;
};

}  // namespace vexmir
