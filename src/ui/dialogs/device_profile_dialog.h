#pragma once
// The modal window in which a connected device that no profile describes becomes a new
// DeviceProfile: display ids and resolutions come from the device's own display list, so the
// user only types the two physical diagonals and may change nickname, scale and two switches.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QDialog>
#include <QPoint>

#include "adb/device_detection.h"
#include "device_profile.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vexmir {

inline constexpr double DEFAULT_UI_SCALE = 0.5;
inline constexpr int SLOW_DEVICE_DELAY = 3;
// The slow-device choice, worded the same in both profile windows.
inline constexpr char SLOW_DEVICE_TEXT[] = "Slow device (3 s launch delay between screens)";
inline constexpr int FAST_DEVICE_DELAY = 0;

// Stores a profile the dialog built; reports a failure by throwing, whose message is shown.
using ProfileSaveCallback = std::function<void(const DeviceProfile&)>;

// The text trimmed and read as a finite decimal number greater than 0; absent otherwise.
// Infinity and NaN are refused: a diagonal or scale of either breaks the window sizes.
std::optional<double> parse_positive_number(const QString& text);

// The scale and the two diagonals typed into a profile form, checked in that order.
struct ProfileNumbers {
    double scale = 0;
    double top_size = 0;
    double bottom_size = 0;
};
// The three numbers, or the message for the first one that is not a positive number (or, for
// the scale, lies outside the slider's range). The scale
// message names an example value (the two forms suggest different ones).
std::variant<ProfileNumbers, QString> check_profile_numbers(const QString& scale,
                                                            const QString& top_size,
                                                            const QString& bottom_size,
                                                            const QString& scale_example);

// "{width} × {height}", the multiplication sign between single blanks.
QString resolution_text(int width, int height);

class DeviceProfileDialog : public QDialog {
  public:
    static constexpr int DIALOG_WIDTH = 480;
    static constexpr int DIALOG_HEIGHT = 580;

    // Builds the window and shows it at once as an application-modal dialog; returns without
    // waiting. The display list must hold at least two entries (callers check it).
    DeviceProfileDialog(QWidget* parent, std::string device_name, std::vector<DisplayInfo> displays,
                        ProfileSaveCallback on_save);

    // Waits in a nested event loop until the window closes; the saved profile, or absent when
    // the user cancelled or closed the window. Called once.
    std::optional<DeviceProfile> run();

    // The saved profile so far (absent until "Save Profile" succeeded).
    const std::optional<DeviceProfile>& saved_profile() const { return result_; }

    // The form's fields, display lines and buttons, for code that drives it like a user.
    struct Widgets {
        QLabel* name_label = nullptr;
        QLineEdit* nickname_edit = nullptr;
        QLineEdit* scale_edit = nullptr;
        QLabel* top_id_label = nullptr;
        QLabel* top_resolution_label = nullptr;
        QLabel* bottom_id_label = nullptr;
        QLabel* bottom_resolution_label = nullptr;
        QLineEdit* top_diagonal_edit = nullptr;
        QLineEdit* bottom_diagonal_edit = nullptr;
        QCheckBox* flip_check = nullptr;
        QCheckBox* slow_check = nullptr;
        QLabel* error_label = nullptr;
        QPushButton* cancel_button = nullptr;
        QPushButton* save_button = nullptr;
    };
    const Widgets& widgets() const { return widgets_; }

  protected:
    // Every way of closing ends here; anything but a successful save leaves no result.
    void done(int r) override;

  private:
    void build();
    void refresh_displays();
    void on_save();
    const DisplayInfo& top_display() const;
    const DisplayInfo& bottom_display() const;

    std::string device_name_;
    std::vector<DisplayInfo> displays_;
    ProfileSaveCallback on_save_;
    Widgets widgets_;
    std::optional<DeviceProfile> result_;
    bool finished_ = false;
};

}  // namespace vexmir
