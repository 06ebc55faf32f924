#pragma once
// The application controller: owns one run of the program from launch to stop — the stores, the
// device link, the mirror session, the dock manager with its docking controller, the layout
// values and the control panel — and wires them: what the session and the device link say
// reaches the docking and the panel through their signals, and the panel and the profile editor
// are served through their host interfaces.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "adb/device_link.h"
#include "command_line.h"
#include "config.h"
#include "custom_profile_store.h"
#include "dialogs/device_profile_editor.h"
#include "dialogs/wireless_dialog.h"
#include "dock_manager.h"
#include "docking_controller.h"
#include "mirror/mirror_session.h"
#include "panel/control_panel.h"
#include "panel/panel_host.h"
#include "presets.h"
#include "profile_choice.h"
#include "recording/screen_recorder.h"
#include "status_line.h"

namespace vexmir {

// The panel's note on pure Wayland, where the mirror windows cannot be docked.
inline constexpr char FLOATING_NOTICE[] =
    "Wayland without XWayland: the mirror windows float (docking needs X11)";

class Launcher : public QObject, public PanelHost, public ProfileEditorHost {
  public:
    // Reads the settings, opens the stores, finds adb and scrcpy and builds the device link, the
    // mirror session (AYN Thor until a device says otherwise) and the dock manager of the given
    // kind (which throws when its window system is unreachable). The command line's choices
    // override the settings for this run. Needs the application object.
    explicit Launcher(DockKind dock_kind, LaunchOptions options = {});
    // The same with the dock manager of that kind already made (before the application object,
    // so that an unreachable window system is said as such).
    Launcher(DockKind dock_kind, std::unique_ptr<DockManager> dock_manager,
             LaunchOptions options = {});
    // For tests and other window systems: a ready-made dock manager.
    explicit Launcher(std::unique_ptr<DockManager> dock_manager, LaunchOptions options = {});
    ~Launcher() override;
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Runs the program from launch to stop: the control panel first, then the mirrors, found and
    // started in the background, and the event loop; returns when the program is ending.
    void launch();
    // Builds the control panel and points the status messages at it.
    ControlPanel& open_control_panel();
    // Looks for the device and starts the mirrors on it; the event loop does the rest.
    void start_mirrors();
    // True from launch (or start_mirrors) until stop.
    bool running() const { return running_; }
    // True once stop has ended the mirrors and everything they left behind.
    bool stopped() const { return stopped_; }

    MirrorSession& session() { return *session_; }
    ProfileChoice& profiles() { return *profiles_; }
    StatusLine& status() { return *status_; }
    DeviceLink& device_link() { return *link_; }
    DockingController& docking() { return *docking_; }
    const DockingController& docking() const { return *docking_; }
    DockManager& dock_manager() { return *dock_; }
    // The control panel while it exists.
    ControlPanel* panel() { return panel_.get(); }
    CustomProfileStore& custom_profiles() { return custom_profiles_; }
    LayoutMode layout_mode() const { return layout_mode_; }
    bool swap_screens() const { return swap_screens_; }

    // PanelHost.
    void stop() override;
    Layout current_layout() const override { return layout_; }
    // Positions the user set with the windows as they run now.
    void set_layout(const Layout& value) override {
        layout_ = value;
        layout_sizes_ = {session_->top_size(), session_->bottom_size()};
    }
    void use_preset(const Layout& layout, std::optional<double> scale) override;
    Layout default_layout() const override;
    bool save_layout() override;
    double current_scale() const override { return global_scale_; }
    // A scale the user chose (a slider, a preset) is never fitted to the screen afterwards.
    void set_scale(double scale) override {
        global_scale_ = scale;
        scale_stored_ = true;
    }
    double applied_scale() const override { return session_->scale(); }
    bool save_scale() override;
    int fps_cap() const override { return max_fps_; }
    bool set_max_fps(int fps) override;
    void restart_app() override;
    bool is_docked() const override { return docking_->docked(); }
    void toggle_dock() override;
    void force_sync() override;
    std::optional<QRect> capture_region() override;
    bool keep_above() const override { return docking_->keep_above(); }
    void set_keep_above(bool above) override;
    bool sound_route_available() const override;
    bool voice_chat_mix() const override { return audio_routing_; }
    void set_voice_chat_mix(bool on) override;
    std::string game_output() const override { return session_->game_output(); }
    void set_game_output(const std::string& name) override;
    void list_sound_outputs(std::function<void(std::vector<SoundOutput>)> done) override;
    DeviceProfile active_profile() const override { return session_->profile(); }
    std::optional<std::string> adb_program() const override { return link_->adb_program(); }
    std::optional<std::string> device_serial() const override { return link_->serial(); }
    std::chrono::milliseconds transfer_stall_timeout() const override;
    PresetStore& preset_store() override { return presets_; }
    ConfigManager* settings_store() override { return &config_; }
    std::optional<WirelessResult> open_wireless_dialog() override;
    void open_profile_editor(QWidget* parent) override;
    const Recorder* recorder() const override { return recorder_.get(); }
    void toggle_recording() override;
    void cancel_compose() override { recorder_->cancel_compose(); }

    // ProfileEditorHost.
    ConfigManager& settings() override { return config_; }
    void apply_profile_scale(double scale) override;

  private:
    void read_settings();
    // Where the windows were left: read at construction, kept over a Restart, written at stop.
    void read_placement();
    void note_placement();
    void save_placement();
    // A first start's container: at the largest scale that fits the screen beside the panel when
    // no scale is stored, and wholly on the screen unless a remembered place still is.
    void fit_to_screen();
    // Where the first container of the run goes for that size.
    Point first_container_place(Size size) const;
    void build();
    void reset_layout();
    // Offers to install missing tools in the background, then starts the mirrors; without
    // scrcpy, keeps the notice where to get it.
    void provide_tools();
    // What the session says.
    // A start waits for the device's profile: the command line's or the remembered one, and for
    // a device the profile was not chosen for, the selector's.
    void on_profile_needed(const std::string& serial, const std::optional<std::string>& number);
    // The start goes on with that profile at the current scale.
    void use_profile(const std::string& serial, const DeviceProfile& profile);
    void on_started();
    void on_session_stopped();
    // The device link chose another device (a connection, or a cable after a dropped link).
    void on_device_changed();
    // A start is over: a device change that came during it is taken up now.
    void after_start();
    // Ctrl+C, SIGTERM or SIGHUP.
    void on_interrupt();

    // Records both running mirrors' displays, to be composed as they are docked now.
    void start_recording();
    // Writes the members to the settings; a failure is logged and said once per cause.
    bool save_settings(const Json& members);
    // Brings the panel's rows, footer, notice and dock button in line with the running state.
    void refresh_panel();

    PresetStore presets_;
    ConfigManager config_;
    CustomProfileStore custom_profiles_;
    const LaunchOptions launch_options_;
    double global_scale_ = DEFAULT_GLOBAL_SCALE;
    LayoutMode layout_mode_ = LayoutMode::Dual;
    bool swap_screens_ = false;
    bool audio_routing_ = true;
    std::string game_output_;
    bool keep_above_ = false;
    int max_fps_ = 120;
    // No scale was stored: a first start fits the screen.
    bool scale_stored_ = false;
    bool fitted_ = false;
    // Where the windows were left: the container's client origin, and the floating windows'.
    bool placed_docked_ = true;
    std::optional<Point> container_origin_;
    std::optional<Point> top_origin_;
    std::optional<Point> bottom_origin_;
    Layout layout_;
    // The window sizes the positions were set for: a start with other sizes goes back to the
    // default positions.
    std::pair<Size, Size> layout_sizes_;
    bool floating_ = false;  // pure Wayland: nothing can be docked
    bool running_ = false;
    bool stopped_ = false;

    std::unique_ptr<DeviceLink> link_;
    std::unique_ptr<MirrorSession> session_;
    std::unique_ptr<StatusLine> status_;
    std::unique_ptr<ProfileChoice> profiles_;
    std::unique_ptr<DockManager> dock_;
    std::unique_ptr<DockingController> docking_;

    // The serial the active profile was chosen for.
    std::optional<std::string> profile_serial_;
    // While the wireless dialog is open, a device change waits for it to close.
    bool in_wireless_dialog_ = false;
    bool device_change_pending_ = false;
    // A Restart asked for while the session looked for the device by itself.
    bool restart_pending_ = false;
    // Recording both screens; --record starts it once the mirrors first run.
    std::unique_ptr<Recorder> recorder_;
    bool record_at_start_ = false;
    // The control panel. Declared last, so that it goes first.
    std::unique_ptr<ControlPanel> panel_;
};

}  // namespace vexmir
