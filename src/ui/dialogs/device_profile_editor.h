#pragma once
// The window that lists every device profile (built-in and the user's), edits and deletes the
// user's, makes a new one from the connected device, and assigns any of them to the mirrored
// device ("Load"), which is remembered in the settings and restarts the mirror windows. The
// device is read in the background, with "New Profile" saying so meanwhile.

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "config.h"
#include "custom_profile_store.h"
#include "device_profile.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vexmir {

// What the editor needs from the running program to assign a profile to the mirrored device.
class ProfileEditorHost {
  public:
    virtual ~ProfileEditorHost() = default;
    // The serial of the device being mirrored, absent when there is none.
    virtual std::optional<std::string> device_serial() const = 0;
    // The settings store the assignment is written into.
    virtual ConfigManager& settings() = 0;
    // Makes the assigned profile's scale the current one, for the restart that follows.
    virtual void apply_profile_scale(double scale) = 0;
    // Stops and starts the two mirror windows again.
    virtual void restart_app() = 0;
};

inline constexpr int SLOW_DELAY = 3;
inline constexpr int FAST_DELAY = 0;

class DeviceProfileEditorDialog : public QDialog {
  public:
    static constexpr int DIALOG_WIDTH = 520;
    static constexpr int DIALOG_HEIGHT = 780;

    // One listed profile as shown: its key, whether it is the user's, and its buttons (absent
    // where the row has none).
    struct Row {
        std::string key;
        bool custom = false;
        QLabel* label = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* load = nullptr;
        QPushButton* remove = nullptr;
        QLabel* builtin_tag = nullptr;  // "Built-in", where a custom profile has "Edit"
    };

    // The widgets, for the code that drives the editor.
    struct Widgets {
        QLabel* caption_label = nullptr;
        QWidget* form = nullptr;
        QLabel* name_value = nullptr;
        QLineEdit* nickname_entry = nullptr;
        QLineEdit* top_size_entry = nullptr;
        QLineEdit* bottom_size_entry = nullptr;
        QLabel* top_info = nullptr;
        QLabel* bottom_info = nullptr;
        QCheckBox* flipped_check = nullptr;
        QCheckBox* slow_check = nullptr;
        QLineEdit* scale_entry = nullptr;
        QPushButton* save_button = nullptr;
        QLabel* error_label = nullptr;
        QPushButton* new_button = nullptr;
        QPushButton* close_button = nullptr;
    };

    // Builds the window, fills the list and shows it as an application-modal dialog; returns
    // without waiting. Without a host the rows have no "Load" and nothing can be assigned.
    DeviceProfileEditorDialog(QWidget* parent, CustomProfileStore& custom_store,
                              ProfileEditorHost* host);

    // Waits in a nested event loop until the window closes.
    void run();

    // The rows in list order: the built-in table, then the user's profiles in file order (a
    // user profile stored under a built-in key takes that row's place).
    const std::vector<Row>& rows() const { return rows_; }
    // The storage key of the profile in the form, absent while browsing.
    const std::optional<std::string>& editing_key() const { return editing_key_; }
    const Widgets& widgets() const { return widgets_; }

  private:
    void build();
    void refresh_list();
    void add_row(const std::string& key, const DeviceProfile& profile, bool custom);
    void on_edit(const std::string& key, const DeviceProfile& profile);
    void on_save();
    void on_new_profile();
    void on_load(const std::string& key, const DeviceProfile& profile);
    // Remembers the profile for the device (and its serial number), then restarts the mirrors.
    void assign(const std::string& serial, const std::optional<std::string>& number,
                const std::string& key, const DeviceProfile& profile);
    // While the device is read, "New Profile" and "Load" wait.
    void set_reading(bool reading);
    void on_delete(const std::string& key, const std::string& name);
    void show_browsing();
    void set_caption(const QString& text, bool editing);

    CustomProfileStore& store_;
    ProfileEditorHost* host_;
    Widgets widgets_;
    std::optional<std::string> editing_key_;
    std::vector<Row> rows_;
    QVBoxLayout* list_layout_ = nullptr;
    QWidget* list_body_ = nullptr;
    bool reading_ = false;
};

// Opens the editor over the control panel and waits for it.
void show_device_profile_editor(QWidget* parent, CustomProfileStore& custom_store,
                                ProfileEditorHost& host);

}  // namespace vexmir
