#pragma once
// The program's main window: a tall dark panel beside the docked mirror windows. It moves the two
// mirror windows inside the container, sets the mirror scale and frame-rate cap, restarts, docks
// and undocks the mirrors, takes screenshots, opens the side windows and keeps layout presets.
// It holds no layout state of its own: the launcher's fields are the truth and every action
// writes them first. Its 16 ms update loop drains work posted from other threads and drives the
// launcher's tick; show_status is the only operation other threads may call.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "presets.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace vexmir {

class Launcher;

inline constexpr int SCREEN_MIN_POS = -500;
inline constexpr int SCREEN_MAX_POS = 1500;
inline constexpr double GLOBAL_SCALE_MIN = 0.3;
inline constexpr double GLOBAL_SCALE_MAX = 2.5;
inline constexpr double SCALE_CHANGE_THRESHOLD = 0.01;
inline constexpr int UPDATE_INTERVAL_MS = 16;
inline constexpr double STATUS_MESSAGE_DURATION = 2.0;
inline constexpr double ERROR_STATUS_DURATION = 3.0;
inline constexpr double PRESET_CACHE_TIME = 0.5;
inline constexpr char DEFAULT_PRESET_NAME[] = "NewPreset";

// While a slider is dragged the settings file is written at most this often, and once more when
// the drag ends; the windows still follow every movement at once.
inline constexpr int SETTINGS_SAVE_INTERVAL_MS = 300;

inline constexpr int PANEL_WIDTH = 460;
inline constexpr int PANEL_HEIGHT = 920;
inline constexpr int PANEL_MIN_WIDTH = 360;
inline constexpr int PANEL_MIN_HEIGHT = 640;
// Positions a slider can stand at between its two ends.
inline constexpr int SLIDER_STEPS = 10000;

inline constexpr char RESTART_NOTICE[] = "Restart required to apply scale change";
inline constexpr char EMPTY_PRESETS_TEXT[] = "It's so empty in here...";

// Where the panel's frame goes on a screen of the given size: centred in the right third,
// a little above the middle, kept on screen.
std::pair<int, int> control_panel_position(int screen_width, int screen_height);

// The panel text of an active profile: its trimmed nickname, else its name.
std::string profile_footer_text(const std::string& name, const std::string& nickname);

class ControlPanel {
  public:
    // One slider row: the value, the slider position and the number box, and how they map.
    struct SliderRow {
        double real = 0.0;  // two decimals on the scale row, a whole number on the others
        double norm = 0.0;  // 0.0 .. 1.0
        QLineEdit* entry = nullptr;
        QSlider* slider = nullptr;
        std::function<double(double)> to_norm;
        std::function<double(double)> from_norm;
        bool is_float = false;
        double min = 0.0;
        double max = 0.0;
        std::function<void()> action;
    };

    // Builds the window and its widgets, shows it and arms the update loop; the event loop is
    // not running yet when this returns. The launcher's status sink is pointed at show_status.
    explicit ControlPanel(Launcher& launcher);
    // Deletes the window if it still exists; call outside the window's own event handlers.
    ~ControlPanel();
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Shows a message in the status line for `duration` seconds, replacing any shown one.
    // Callable from any thread: it only posts the work to the update loop.
    void show_status(const std::string& msg, const std::string& status_type = "info",
                     double duration = STATUS_MESSAGE_DURATION);
    // Runs the GUI event loop until the launcher's stop ends it.
    void run();
    // Captures the docked container into screenshots/vexmir_{stamp}.png.
    void take_screenshot();
    // Asks the launcher to place the docked windows from the current layout now.
    void force_window_sync();

    // Presets section.
    void refresh_preset_list();
    const Json& get_presets();
    void invalidate_preset_cache();
    void _on_save_preset();
    void _on_load_preset(const std::string& name);
    void _on_delete_preset(const std::string& name);

    // Actions of the widgets.
    void _on_scale_change();
    void _on_layout_change();
    void _on_default_layout();
    void _on_fps_change(const QString& text);
    void _on_restart();
    void _on_dock_toggle();
    void _on_wireless();
    void _on_edit_profiles();
    void _on_file_browser();
    void _on_close();

    // Pushes the launcher's values into the rows, the footer and the restart notice without
    // running any row action.
    void _sync_sliders_from_launcher();
    // One pass of the update loop; re-arms itself while the launcher runs.
    void _update_loop();
    // Writes every settings save held back during a drag.
    void _flush_saves();

    // Queues work for the UI thread's next pass of the update loop; any thread.
    void _post(std::function<void()> work);

    // What the frame-rate menu shows.
    QString fps_text() const;

    Launcher& l;
    QPointer<QWidget> window;
    double _original_scale = 0.6;
    std::map<std::string, SliderRow> _slider_refs;

    QLabel* _title_icon = nullptr;
    QLabel* _scale_notice = nullptr;
    QComboBox* _fps_menu = nullptr;
    QPushButton* _dock_btn = nullptr;
    QPushButton* _reset_btn = nullptr;
    QPushButton* _restart_btn = nullptr;
    QPushButton* _screenshot_btn = nullptr;
    QPushButton* _wireless_btn = nullptr;
    QPushButton* _profiles_btn = nullptr;
    QPushButton* _file_browser_btn = nullptr;
    QLabel* _current_profile_label = nullptr;
    QLabel* _status_label = nullptr;
    QTimer* _status_after_id = nullptr;
    QLineEdit* _preset_name_var = nullptr;
    QPushButton* _save_preset_btn = nullptr;
    QScrollArea* _preset_list_frame = nullptr;
    QScrollArea* _scroll = nullptr;

    // The rows of the preset list as shown; the empty label when there are none.
    struct PresetRow {
        std::string name;
        QLabel* label = nullptr;
        QPushButton* load = nullptr;
        QPushButton* remove = nullptr;
    };
    std::vector<PresetRow> _preset_rows;
    QLabel* _empty_presets_label = nullptr;

  private:
    enum class SaveKind { Layout, Scale };

    void _build_ui();
    QWidget* _separator(int above, int below);
    QLabel* _section(const QString& text);
    void _build_slider(const std::string& attr, const QString& label, double initial, double min,
                       double max, const char* colour, bool is_float, std::function<void()> action);
    void _commit_entry(const std::string& attr);
    void _on_slider_moved(const std::string& attr, int position);
    void _set_row_value(SliderRow& row, double value);
    void _update_scale_notice(double scale);
    void _update_footer();
    void _place_window();
    void _add(QWidget* widget, int above, int below, int left = 16, int right = 16);
    void _show_status_now(const QString& msg, const std::string& status_type, double duration);
    void _show_again();

    void _request_save(SaveKind kind);
    void _write(SaveKind kind);
    bool _dragging() const;

    QVBoxLayout* _content = nullptr;
    QWidget* _status_box = nullptr;
    QWidget* _preset_list_body = nullptr;
    QVBoxLayout* _preset_list_layout = nullptr;
    QTimer* _loop_timer = nullptr;

    std::mutex _ui_queue_mutex;
    std::deque<std::function<void()>> _ui_queue;

    PresetCache _preset_cache;

    std::vector<SaveKind> _pending_saves;
    QTimer* _save_timer = nullptr;
    QElapsedTimer _last_save;
};

}  // namespace vexmir
