#pragma once
// The two-pane file manager between the computer and the mirrored device: the left pane browses
// local folders, the right pane the device's folders over adb; "Push" and "Pull" copy the
// selected files into the folder the other pane shows, and a strip below previews the selected
// file. Widgets are touched only on the UI thread: listings, previews and copies run on
// background threads and hand their results over through the window's queue, drained every
// 50 ms. A result for a folder or selection the user has left is dropped, and a closed window
// drops everything still arriving.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QString>

#include "adb/file_transfer_adb.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vexmir {

inline constexpr int DIALOG_WIDTH = 1100;
inline constexpr int DIALOG_HEIGHT = 720;
inline constexpr int PANE_MIN_WIDTH = 360;
inline constexpr int PREVIEW_WIDTH = 220;
inline constexpr int PREVIEW_HEIGHT = 180;
inline constexpr int UI_QUEUE_INTERVAL_MS = 50;

// Background threads of the file transfer windows. They outlive a closed window (whose results
// they then drop) but not the program: at exit each is asked to stop, which kills its adb child
// at once, and is joined.
class FileTransferThreads {
  public:
    static void start(std::function<void(std::stop_token)> work);
    // Asks every thread to stop and waits for them; the application calls it when it quits.
    static void stop_all();
};

// Calls posted from any thread for the window's UI thread. Once the window is gone the queue is
// closed and further posts are dropped.
class UiQueue {
  public:
    void post(std::function<void()> call);
    std::optional<std::function<void()>> take();
    void close();

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool closed_ = false;
};

// Time limits of the adb runs; tests shorten them.
struct TransferTimeouts {
    std::chrono::milliseconds listing = ADB_LS_TIMEOUT;
    std::chrono::milliseconds push = ADB_PUSH_TIMEOUT;
    std::chrono::milliseconds pull = ADB_PULL_TIMEOUT;
    std::chrono::milliseconds mkdir = ADB_MKDIR_TIMEOUT;
    std::chrono::milliseconds preview = ADB_PREVIEW_TIMEOUT;
};

class FileTransferDialog;

// What a background thread may use: copies of the window's settings and its queue. The window
// pointer is dereferenced only inside posted calls, which run on the UI thread while it lives.
struct TransferContext {
    std::shared_ptr<UiQueue> queue;
    FileTransferDialog* window;
    std::string adb_bin;
    std::string serial;
    TransferTimeouts timeouts;

    // Posts a call for the window's UI thread; safe from any thread, dropped once it is closed.
    void ui(std::function<void(FileTransferDialog&)> call) const;
};

class FileTransferDialog : public QDialog {
  public:
    // Builds, fills and shows the window; it does not block. Deletes itself when closed.
    FileTransferDialog(QWidget* parent, std::string adb_bin, std::string serial,
                       TransferTimeouts timeouts = {});
    ~FileTransferDialog() override;

    // Raises the window above the others and gives it the keyboard focus.
    void show();

    void _set_status(const QString& message, const QString& kind = "info");
    // The transfer progress bar, 0 to 1.
    void _set_progress(double value);
    void _refresh_win();
    void _refresh_dev();
    void _clear_preview();
    void _show_preview_win(const std::string& name);
    void _show_preview_dev(const std::string& name);

    // Navigation, also used by the quick buttons, "Up", "Go" and double clicks.
    void navigate_win(const QString& path);
    void navigate_dev(const QString& path);
    void _go_up_win();
    void _go_up_dev();

    // Device pane actions and transfers.
    void _new_folder();
    void _rename();
    void _delete();
    void _push_selected();
    void _pull_selected();
    void _cancel_transfer();

    const std::string adb_bin;
    const std::string serial;

    // State read by tests and by the window's own handlers (UI thread only).
    std::string _win_cwd;
    std::string _dev_cwd = "/storage/emulated/0";
    std::vector<std::string> _win_entries, _dev_entries;
    std::vector<bool> _win_is_dir, _dev_is_dir;
    std::vector<std::string> _win_sel, _dev_sel;
    bool _transferring = false;
    std::optional<QImage> _preview_image;

    // Widgets tests drive.
    QLabel* status_label = nullptr;
    QListWidget* win_list = nullptr;
    QListWidget* dev_list = nullptr;
    QLineEdit* win_path = nullptr;
    QLineEdit* dev_path = nullptr;
    QLabel* win_sel_label = nullptr;
    QLabel* dev_sel_label = nullptr;
    QPushButton* push_btn = nullptr;
    QPushButton* pull_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* thumb = nullptr;       // the picture or icon of the preview box
    QLabel* thumb_text = nullptr;  // the text under it (hidden when there is none)
    QLabel* preview_info = nullptr;
    QFrame* _dev_quick_frame = nullptr;

  private:
    using CopyLoop = void (*)(const TransferContext&, const std::vector<std::string>&,
                              const std::string&, const StopRequest&);

    void _build_header();
    QFrame* _build_pane(bool device);
    QWidget* _build_transfer_column();
    void _build_preview_strip();
    void _build_footer();
    void _add_local_quick_buttons(QHBoxLayout* row);
    void _add_volume_button(const QuickPath& volume);
    void _detect_sd_cards();
    void _drain_queue();

    TransferContext _context() const;
    static void _fetch_dev_listing(const TransferContext& ctx, const std::string& path,
                                   unsigned generation, std::stop_token stop);
    void _populate_dev_lb(const std::optional<std::vector<DeviceEntry>>& entries,
                          const std::optional<std::string>& error);
    void _on_selection(bool device);
    void _on_double_click(bool device, int row);
    std::vector<int> _selected_positions(QListWidget* list) const;

    void _set_thumb_icon(const QString& name, const QString& text = {}, int size = 72);
    void _apply_thumb(const QImage& image);
    // Runs load on a background thread and shows its image, unless the selection moved on.
    void _load_preview(std::function<QImage(std::stop_token)> load);

    void _start_transfer(const QString& label, CopyLoop loop, std::vector<std::string> sources,
                         std::string destination);
    void _finish_transfer();
    static void _transfer_worker(const TransferContext& ctx, CopyLoop loop,
                                 const std::vector<std::string>& sources,
                                 const std::string& destination, const StopRequest& stop);
    static void _do_push(const TransferContext& ctx, const std::vector<std::string>& files,
                         const std::string& device_folder, const StopRequest& stop);
    static void _do_pull(const TransferContext& ctx, const std::vector<std::string>& paths,
                         const std::string& local_folder, const StopRequest& stop);

    const TransferTimeouts timeouts_;
    std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
    QTimer* queue_timer_ = nullptr;
    unsigned dev_listing_generation_ = 0;
    unsigned preview_generation_ = 0;
    std::shared_ptr<std::atomic<bool>> _cancel_flag;
    QHBoxLayout* dev_quick_row_ = nullptr;
};

// One line of text from the user: the text typed, trimmed, after "OK" or Enter; nothing after
// "Cancel" or the close button. Constructing it shows it and waits for the answer.
class _InputDialog : public QDialog {
  public:
    _InputDialog(QWidget* parent, const QString& title, const QString& prompt);
    std::optional<QString> get() const { return answer_; }

  private:
    std::optional<QString> answer_;
};

// Yes only when the user chose "Delete"; "Cancel" and the close button give no.
class _ConfirmDialog : public QDialog {
  public:
    _ConfirmDialog(QWidget* parent, const QString& title, const QString& message);
    bool get() const { return answer_; }

  private:
    bool answer_ = false;
};

}  // namespace vexmir
