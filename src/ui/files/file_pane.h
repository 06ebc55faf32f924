#pragma once
// One pane of the file transfer window, used twice: the local pane browses the computer's
// folders, the device pane the device's folders over adb. From top to bottom: its title, "Up",
// the path entry and "Go", a row of quick-path buttons, the list of entries (several can be
// selected) and a footer with the selection count. The pane knows its folder, its entries and
// the selected names; listing a folder, what navigation does and what a drop sends are the
// window's business, which it learns of through the callbacks. Dragging selected rows out gives
// the local pane's files as `text/uri-list`, the device pane's entries in a format of this
// program's own (device paths cannot be handed to another program).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QList>
#include <QString>

#include "adb/file_transfer_adb.h"

class QHBoxLayout;
class QMimeData;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vexmir {

class FilePane : public QFrame {
  public:
    enum class Side { Local, Device };

    struct Entry {
        std::string name;
        bool is_dir = false;
        long long size = -1;  // bytes; -1 when unknown
    };

    // Builds the pane for one side, showing `folder`; the local pane adds its quick paths, drive
    // roots and mount points, the device pane the device's quick paths.
    FilePane(Side side, std::string folder, QWidget* parent = nullptr);

    // Called with the path to go to: the path entry's text on "Go" or Enter (as typed), the
    // parent folder on "Up", a folder entry on a double click, a quick button's path.
    std::function<void(const QString& path)> on_navigate;
    // Called after every change of the selection.
    std::function<void()> on_selection_changed;
    // Whether a drag's data may be dropped here, and what to do with it once dropped.
    std::function<bool(const QMimeData& data)> accepts_drop;
    std::function<void(const QMimeData& data)> on_drop;

    // The device entries a drag out of a device pane carries: the folder and the names.
    struct DeviceDrag {
        std::string folder;
        std::vector<std::string> names;
    };
    static std::optional<DeviceDrag> device_drag(const QMimeData& data);
    // The drag data of the selected entries (a new object the caller owns), or null.
    QMimeData* drag_data() const;

    // Which side the pane browses.
    Side side() const { return side_; }
    // The folder shown, as UTF-8 text; setting it lists nothing by itself.
    const std::string& current_folder() const { return folder_; }
    void set_current_folder(std::string folder) { folder_ = std::move(folder); }
    // The folder's entries by row position; status rows have none.
    const std::vector<Entry>& entries() const { return entries_; }
    // Names of the selected entries, in row order.
    const std::vector<std::string>& selection() const { return selection_; }
    // The one selected entry when it is a file, else empty.
    std::string single_selected_file() const;
    // The full path (local or device) of an entry of the current folder.
    std::string child_path(const std::string& name) const;

    // Selects the entries with these names at once, as a user's clicks would; false when a name
    // is not listed (nothing is selected then).
    bool select(const std::vector<std::string>& names);
    // Asks to go to the parent folder; nothing at a root.
    void go_up();

    // Puts the folder into the path entry and empties the rows, the entries and the selection.
    void start_listing();
    // Empties the rows and the entries, keeping the path entry.
    void clear_rows();
    // Appends an entry row: its identifier is its position among the entries.
    void add_entry(const std::string& name, bool is_dir, const QString& text, const QString& icon,
                   long long size = -1);
    // Appends a status row ("Loading...", "(empty)", an error), which is never part of a selection.
    void add_status_row(const QString& text, const QString& icon);

    // Adds a quick-path button at the end of the quick row.
    void add_quick_button(const QString& text, int width, const QString& path);
    // Adds a storage-volume button (SD card, USB drive) at the end of the quick row.
    void add_volume_button(const QuickPath& volume);
    // Adds a button at the right end of the footer.
    void add_footer_button(QPushButton* button);

    // The list of rows, the path entry and the selection count label.
    QListWidget* list() const { return list_; }
    QLineEdit* path_edit() const { return path_edit_; }
    QLabel* selection_label() const { return selection_label_; }
    // The quick-row buttons, left to right.
    QList<QPushButton*> quick_buttons() const;

  private:
    void add_local_quick_buttons();
    void add_device_quick_buttons();
    void update_selection();
    void open_row(int row);
    std::vector<int> selected_positions() const;

    const Side side_;
    std::string folder_;
    std::vector<Entry> entries_;
    std::vector<std::string> selection_;
    QListWidget* list_ = nullptr;
    QLineEdit* path_edit_ = nullptr;
    QLabel* selection_label_ = nullptr;
    QHBoxLayout* quick_row_ = nullptr;
    QHBoxLayout* footer_row_ = nullptr;
};

}  // namespace vexmir
