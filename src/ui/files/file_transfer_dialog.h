#pragma once
// The two-pane file manager between the computer and the mirrored device: the left pane browses
// local folders, the right pane the device's folders over adb; "Push" and "Pull" copy the
// selected files into the folder the other pane shows, and a strip below previews the selected
// file. Widgets are touched only on the UI thread: listings, previews and copies run on
// background threads and hand their results over as calls queued on the window. Files and
// folders can also be dragged from one pane to the other, or dropped from the desktop's file
// manager onto the device pane. A result for a
// folder or selection the user has left is dropped; closing the window stops its work.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include "adb/file_transfer_adb.h"
#include "adb/transfer_batch.h"
#include "adb/transfer_plan.h"
#include "config.h"
#include "files/background_tasks.h"
#include "files/file_pane.h"
#include "status_kind.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vexmir {

inline constexpr int DIALOG_WIDTH = 1100;
inline constexpr int DIALOG_HEIGHT = 720;
inline constexpr int PANE_MIN_WIDTH = 360;
inline constexpr int PREVIEW_WIDTH = 220;
inline constexpr int PREVIEW_HEIGHT = 180;

class FileTransferDialog;

// What a background task may use: copies of the window's settings, and the window as the
// context of the calls it queues. The window waits for its tasks before it goes, so it is there
// for every call a task queues; a call still queued when it goes is dropped.
struct TransferContext {
    FileTransferDialog* window;
    std::string adb_bin;
    std::string serial;
    TransferTimeouts timeouts;

    // Queues a call for the window's UI thread; safe from any thread.
    void ui(std::function<void(FileTransferDialog&)> call) const;
};

class FileTransferDialog : public QDialog {
  public:
    // Widgets that the window's own parts and tests reach.
    struct Widgets {
        QLabel* status_label = nullptr;
        QPushButton* push_button = nullptr;
        QPushButton* pull_button = nullptr;
        QPushButton* stop_button = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* folder_button = nullptr;  // the device pane's "Folder", "Rename", "Delete"
        QPushButton* rename_button = nullptr;
        QPushButton* delete_button = nullptr;
        QLabel* thumb = nullptr;       // the picture or icon of the preview box
        QLabel* thumb_text = nullptr;  // the text under it (hidden when there is none)
        QLabel* preview_info = nullptr;
        QCheckBox* show_hidden = nullptr;  // "Show hidden files", for both panes
    };

    // Builds, fills and shows the window; it does not block. Deletes itself when closed, and
    // then stops its background work and waits for it: each task kills its adb child at once.
    // The settings, when given, remember whether hidden files are shown (`show_hidden_files`).
    FileTransferDialog(QWidget* parent, std::string adb_bin, std::string serial,
                       TransferTimeouts timeouts = {}, ConfigManager* settings = nullptr);

    // Raises the window above the others and gives it the keyboard focus.
    void show();

    // The two panes: the computer's folders on the left, the device's on the right.
    FilePane& local_pane() const { return *local_pane_; }
    FilePane& device_pane() const { return *device_pane_; }
    // The header, transfer-column and preview widgets.
    const Widgets& widgets() const { return widgets_; }
    // Whether a push or pull batch is running.
    bool is_transferring() const { return transferring_; }
    // Whether a device pane action (new folder, rename, delete) is running.
    bool is_device_action_running() const { return device_action_running_; }
    // The image the preview box shows (a thumbnail or an icon), if any.
    const std::optional<QImage>& preview_image() const { return preview_image_; }

    // Shows a message in the header in the colour of its kind and logs it at debug level with
    // the kind's word.
    void set_status(const QString& message, StatusKind kind = StatusKind::Info);
    // Whether both panes list names that start with a dot; changing it lists both again and
    // remembers the choice.
    bool shows_hidden_files() const { return show_hidden_; }
    void set_show_hidden_files(bool show);
    // Moves the transfer progress bar, 0 to 1.
    void set_progress(double value);

    // Lists the current local or device folder again.
    void refresh_local();
    void refresh_device();
    // Empties the preview box and restores its hint text.
    void clear_preview();
    // Goes to a local folder (trimmed; refused with a status message when it is none), or to a
    // device folder (taken as typed, without its trailing slashes).
    void navigate_local(const QString& path);
    void navigate_device(const QString& path);

    // The actions of the buttons: "Push", "Pull", "Stop", and the device pane's "Folder",
    // "Rename" and "Delete".
    void push_selected();
    void pull_selected();
    void cancel_transfer();
    // Pushes local files and folders dropped onto the device pane (from the computer pane or
    // the desktop's file manager) into the device folder shown.
    void push_local_paths(const QStringList& paths);
    // Pulls device entries dragged out of the device pane (while it still shows `folder`) into
    // the local folder shown.
    void pull_device_names(const std::string& folder, const std::vector<std::string>& names);
    void new_folder();
    void rename_selected();
    void delete_selected();

  private:
    void build_header();
    FilePane* build_pane(FilePane::Side side, std::string folder);
    QWidget* build_transfer_column();
    void build_preview_strip();
    void build_footer();
    void detect_storage_volumes();

    TransferContext context() const;
    static void fetch_device_listing(const TransferContext& ctx, const std::string& path,
                                     unsigned generation, std::stop_token stop);
    void show_device_listing(const DeviceListing& listing);
    void remove_device_leftovers(const std::vector<std::string>& names);
    // Runs a device pane action on a background thread; the three buttons are busy meanwhile.
    void run_device_action(std::function<void(const TransferContext&, const StopRequest&)> work);
    void set_device_actions_busy(bool busy);
    void on_selection(const FilePane& pane);

    void show_local_preview(const std::string& name);
    void show_device_preview(const std::string& name);
    void set_thumb_icon(const QString& name, const QString& text = {}, int size = 72);
    void apply_thumb(const QImage& image);
    // Runs load on a background thread and shows its image; a newer selection stops it.
    void load_preview(std::function<QImage(const StopRequest&)> load);
    void stop_preview();

    // Looks at what the destination already holds on a background thread, asks about each
    // conflict, then runs the batch on a background thread; the user's Stop and the window's
    // going end either.
    void start_transfer(TransferJob::Direction direction, std::vector<TransferSource> sources,
                        std::string destination);
    void answer_conflicts(const TransferJob& job, const TransferPlan& plan);
    void run_batch(TransferJob job);
    void finish_transfer(const TransferResult& result);

    const std::string adb_bin_;
    const std::string serial_;
    const TransferTimeouts timeouts_;
    ConfigManager* const settings_;
    bool show_hidden_ = false;
    FilePane* local_pane_ = nullptr;
    FilePane* device_pane_ = nullptr;
    Widgets widgets_;
    bool transferring_ = false;
    bool device_action_running_ = false;
    std::optional<QImage> preview_image_;
    unsigned device_listing_generation_ = 0;
    unsigned preview_generation_ = 0;
    std::stop_source transfer_stop_;  // the user's Stop of the running batch
    std::shared_ptr<std::atomic<bool>> preview_stop_;
    // Last, so that it goes first: the tasks end while everything they may reach is there.
    BackgroundTasks tasks_;
};

}  // namespace vexmir
