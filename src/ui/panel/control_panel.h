#pragma once
// The program's main window: a tall dark panel beside the docked mirror windows. It moves the two
// mirror windows inside the container, sets the mirror scale and frame-rate cap, restarts, docks
// and undocks the mirrors, takes screenshots, opens the side windows and keeps layout presets.
// It holds no layout state of its own: the host's values are the truth and every action writes
// them first. It does no work of its own between the user's actions: the host tells it when the
// running state changed (sync_from_host). Everything here runs on the GUI thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <QPointer>
#include <QString>

#include "panel/panel_host.h"
#include "panel/preset_list.h"
#include "panel/recording_row.h"
#include "panel/slider_row.h"

class QCheckBox;
class QComboBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace vexmir {

inline constexpr double SCALE_CHANGE_THRESHOLD = 0.01;
inline constexpr double STATUS_MESSAGE_DURATION = 2.0;
inline constexpr double ERROR_STATUS_DURATION = 3.0;
// Shown where a device action needs adb and none was found.
inline constexpr char NO_ADB_STATUS[] =
    "adb was not found: install adb (Android platform-tools) and restart Vexmir";
inline constexpr char DEFAULT_PRESET_NAME[] = "NewPreset";

inline constexpr int PANEL_WIDTH = 460;
inline constexpr int PANEL_HEIGHT = 920;
inline constexpr int PANEL_MIN_WIDTH = 360;
inline constexpr int PANEL_MIN_HEIGHT = 640;
// Room kept free above and below the panel, and for the window manager's title bar.
inline constexpr int PANEL_SCREEN_MARGIN = 20;
inline constexpr int PANEL_TITLE_BAR_ALLOWANCE = 30;

inline constexpr char RESTART_NOTICE[] = "Restart required to apply scale change";

// Where the panel's frame goes on a screen of the given size: centred in the right third,
// a little above the middle, kept on screen.
Point control_panel_position(int screen_width, int screen_height);
// The panel's height on a screen that tall: its full height where it fits, else what fits with
// its title bar and margins (its content scrolls), even below its usual minimum.
int control_panel_height(int screen_height);

// The panel text of an active profile: its trimmed nickname, else its name.
std::string profile_footer_text(const std::string& name, const std::string& nickname);

// The five slider rows, top to bottom.
enum class PanelSlider { Scale, TopX, TopY, BottomX, BottomY };

class ControlPanel {
  public:
    // What a user sees and clicks, for the code that drives the panel.
    struct Widgets {
        QWidget* window = nullptr;
        QLabel* scale_notice = nullptr;
        QComboBox* fps_menu = nullptr;
        QPushButton* reset_button = nullptr;
        QPushButton* restart_button = nullptr;
        QPushButton* dock_button = nullptr;
        QPushButton* screenshot_button = nullptr;
        QCheckBox* keep_above_check = nullptr;
        // The sound options; null where the system has no sound route.
        QCheckBox* voice_chat_check = nullptr;
        QComboBox* output_menu = nullptr;
        QPushButton* wireless_button = nullptr;
        QPushButton* profiles_button = nullptr;
        QPushButton* file_browser_button = nullptr;
        QLabel* status_label = nullptr;
        QLineEdit* preset_name_edit = nullptr;
        QPushButton* save_preset_button = nullptr;
        QLabel* profile_label = nullptr;
    };

    // Builds the window and its widgets, shows it and arms the update loop; the event loop is
    // not running yet when this returns.
    explicit ControlPanel(PanelHost& host);
    // Deletes the window if it still exists; call outside the window's own event handlers.
    ~ControlPanel();
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Shows a message in the status line for `duration` seconds, replacing any shown one; it
    // shows once the event loop runs again, after what the caller is doing.
    void show_status(const std::string& msg, StatusKind kind = StatusKind::Info,
                     double duration = STATUS_MESSAGE_DURATION);
    // Runs the GUI event loop until end_run.
    void run();
    // Ends the loop of run, if it runs.
    void end_run();
    // The program is ending: the window hides and stays hidden.
    void shut();
    // Captures the docked container into screenshots/vexmir_{stamp}.png.
    void take_screenshot();
    // Asks the host to place the docked windows from the current layout now.
    void force_window_sync();
    // Pushes the host's values into the rows, the footer, the restart notice and the dock
    // button without running any row action.
    void sync_from_host();

    // Shows the host's recorder as it is now (its state, running time, composing progress).
    void sync_recording();
    const RecordingRow& recording_row() const { return *recording_row_; }

    // Rebuilds the preset list from the presets file (read at most every half second).
    void refresh_preset_list();
    // Makes the next list rebuild read the presets file.
    void invalidate_preset_cache();

    // The main window; null once it has been deleted.
    QWidget* window() const { return window_.data(); }
    // The widgets, the slider rows and the preset list.
    const Widgets& widgets() const { return widgets_; }
    SliderRow& slider_row(PanelSlider which);
    const PresetList& preset_list() const { return *preset_list_; }
    // The scale the mirror windows run with; the restart notice shows while the chosen one
    // differs from it.
    double running_scale() const { return running_scale_; }
    // The text the frame-rate menu shows.
    QString fps_text() const;
    // The timer that clears the status line.
    const QTimer* status_timer() const { return status_timer_; }

  private:
    void build_ui();
    void add(QWidget* widget, int above, int below, int left = 16, int right = 16);
    void add_separator(int above, int below);
    void add_section(const QString& text);
    void add_sound_options();
    // Lists the sound outputs in the menu (absent while they are being listed), the chosen one
    // selected, also when it is not connected.
    void show_sound_outputs(const std::optional<std::vector<SoundOutput>>& outputs);
    void add_slider(PanelSlider which, const QString& label, double initial, double min, double max,
                    const char* colour, bool decimals, std::function<void()> changed);
    void place_window();
    void update_scale_notice(double scale);
    // Takes the host's applied scale as the one the mirror windows run with.
    void follow_applied_scale();
    void update_footer();
    void show_status_now(const QString& msg, StatusKind kind, double duration);
    void show_again();

    void on_scale_change();
    void on_layout_change();
    void on_default_layout();
    void on_fps_change(const QString& text);
    void on_restart();
    void on_dock_toggle();
    void on_wireless();
    void on_edit_profiles();
    void on_file_browser();
    void on_close();
    void on_save_preset();
    void on_load_preset(const std::string& name);
    void on_delete_preset(const std::string& name);

    PanelHost& host_;
    QPointer<QWidget> window_;
    Widgets widgets_;
    double running_scale_ = DEFAULT_GLOBAL_SCALE;
    std::unique_ptr<SliderRow> sliders_[5];
    std::unique_ptr<PresetList> preset_list_;
    std::unique_ptr<RecordingRow> recording_row_;
    QVBoxLayout* content_ = nullptr;
    QTimer* status_timer_ = nullptr;
    bool shut_ = false;
    QEventLoop* loop_ = nullptr;
};

}  // namespace vexmir
