// The file transfer window: its layout, the two panes with their listings and navigation, the
// device pane's folder/rename/delete actions and the status line. Transfers and previews live
// in their own files.

#include "files/file_transfer_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "files/file_transfer_prompts.h"
#include "files/transfer_buttons.h"
#include "logging.h"
#include "platform_compat.h"
#include "qt_text.h"
#include "text.h"
#include "ui_constants.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// The settings member that remembers the "Show hidden files" choice.
constexpr char SHOW_HIDDEN_KEY[] = "show_hidden_files";

// A dot-file or dot-folder, hidden unless the user asks for them.
bool is_hidden_name(const std::string& name) { return !name.empty() && name.front() == '.'; }

auto log() { return logging::get("file_transfer_dialog"); }

// Info leaves the switch and shares the last return. Without a default case the compiler can warn
// when a new kind is not handled.
const char* kind_colour(StatusKind kind) {
    switch (kind) {
        case StatusKind::Success:
            return SUCCESS_COLOUR;
        case StatusKind::Warning:
            return WARNING_COLOUR;
        case StatusKind::Error:
            return DANGER_COLOUR;
        case StatusKind::Info:
            break;
    }
    return TEXT_COLOUR;
}

}  // namespace

// Carries a call from a task's thread to the window's thread. The window is the context object, so
// Qt drops a queued call if the window is destroyed before its turn, and `w` is valid whenever the
// call runs. Calls posted by one thread run in the order they were posted. The window must still
// exist while a task posts, which holds because its tasks are stopped and waited for before it is
// gone.
void TransferContext::ui(std::function<void(FileTransferDialog&)> call) const {
    QMetaObject::invokeMethod(
        window,
        [w = window, call = std::move(call)] {
            // An exception must not escape into Qt's event loop, which does not carry exceptions
            // on; it is logged and the window stays usable.
            try {
                call(*w);
            } catch (const std::exception& e) {
                log()->error("File transfer UI handler failed: {}", e.what());
            }
        },
        Qt::QueuedConnection);
}

// Bundles what a background task needs, so a task captures this instead of reading the window's
// members from its own thread. The window pointer in it serves to post calls back through ui();
// the cast lets a const method hand it out.
TransferContext FileTransferDialog::context() const {
    return {const_cast<FileTransferDialog*>(this), adb_bin_, serial_, timeouts_};
}

// ---- Construction ----

FileTransferDialog::FileTransferDialog(QWidget* parent, std::string adb_bin, std::string serial,
                                       TransferTimeouts timeouts, ConfigManager* settings)
    : QDialog(parent),
      adb_bin_(std::move(adb_bin)),
      serial_(std::move(serial)),
      timeouts_(timeouts),
      settings_(settings) {
    // `settings` may be null; the choice then lasts only as long as the window. A stored value
    // that is not a boolean counts as false.
    if (settings_) {
        const Json remembered = settings_->get(SHOW_HIDDEN_KEY, false);
        show_hidden_ = remembered.is_boolean() && remembered.get<bool>();
    }
    // Closing the window deletes it, so it must be created with new, and a plain pointer to it is
    // no longer valid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("File Transfer - Vexmir"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("fileTransfer");
    setStyleSheet(QString("#fileTransfer { background: %1; }").arg(BG_COLOUR));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    setMinimumSize(PANE_MIN_WIDTH * 2 + 120, 520);
    setSizeGripEnabled(true);
    // Fires after the show() at the end of this constructor. With `this` as context the call is
    // dropped if the window is gone within the 80 ms.
    QTimer::singleShot(80, this, [this] { apply_dark_titlebar(this); });

    // build_header() and build_footer() append to layout(), so this layout has to exist before
    // them, and the order of the calls is the order on screen.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    build_header();

    auto* body = new QWidget;
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(6, 6, 6, 6);
    columns->setSpacing(4);
    local_pane_ = build_pane(FilePane::Side::Local, QDir::homePath().toStdString());
    device_pane_ = build_pane(FilePane::Side::Device, "/storage/emulated/0");
    columns->addWidget(local_pane_, 1);
    columns->addWidget(build_transfer_column(), 0);
    columns->addWidget(device_pane_, 1);
    root->addWidget(body, 1);

    build_preview_strip();
    auto* progress = new QProgressBar;
    // A thousand steps let the bar move by tenths of a percent.
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->setStyleSheet(QString("QProgressBar { background: %1; border: none; } "
                                    "QProgressBar::chunk { background: %2; }")
                                .arg(BORDER_COLOUR, ACCENT_COLOUR));
    auto* progress_row = new QHBoxLayout;
    progress_row->setContentsMargins(8, 2, 8, 2);
    progress_row->addWidget(progress);
    root->addLayout(progress_row);
    progress->hide();
    widgets_.progress = progress;
    build_footer();

    // The listings start last, as they need both panes, and refresh_local() may write to the
    // status label. It fills its pane before it returns, while the other two calls start tasks
    // whose results arrive once the event loop runs.
    refresh_local();
    refresh_device();
    detect_storage_volumes();
    apply_window_icon(this);
    // Named with its class, so the constructor does not run this class's own show(), which also
    // raises the window and takes the focus.
    QDialog::show();
}

// Also serves a window that is already open: showing it again would leave it behind the others, so
// it is raised and activated too.
void FileTransferDialog::show() {
    QDialog::show();
    raise();
    activateWindow();
    setFocus();
}

void FileTransferDialog::build_header() {
    auto* bar = make_panel_bar(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(
        make_label(QStringLiteral("File Transfer"), 18, FontWeight::Bold, ACCENT2_COLOUR));
    row->addStretch(1);
    widgets_.status_label = make_label({}, 12, FontWeight::Normal, TEXT_COLOUR);
    row->addWidget(widgets_.status_label);
    layout()->addWidget(bar);
}

// The side decides which transfer a drop starts: the local pane takes entries dragged from a
// device pane and pulls them, the device pane takes local files and pushes them. The new pane has
// no parent yet; it gets one when its layout takes it in. Capturing `pane` in its own callback is
// sound, since the callback is stored in the pane and goes with it.
FilePane* FileTransferDialog::build_pane(FilePane::Side side, std::string folder) {
    auto* pane = new FilePane(side, std::move(folder));
    pane->setMinimumWidth(PANE_MIN_WIDTH);
    pane->on_selection_changed = [this, pane] { on_selection(*pane); };
    if (side == FilePane::Side::Local) {
        pane->on_navigate = [this](const QString& path) { navigate_local(path); };
        pane->accepts_drop = [](const QMimeData& data) {
            return FilePane::device_drag(data).has_value();
        };
        pane->on_drop = [this](const QMimeData& data) {
            // The drag carries its own source folder, so the pull does not depend on which folder
            // the device pane shows at the drop.
            if (auto drag = FilePane::device_drag(data))
                pull_device_names(drag->folder, drag->names);
        };
        return pane;
    }
    pane->on_navigate = [this](const QString& path) { navigate_device(path); };
    // Files and folders of the computer: from the other pane or the desktop's file manager.
    pane->accepts_drop = [](const QMimeData& data) {
        const QList<QUrl> urls = data.urls();
        // One URL that is no local file, such as a web link, refuses the whole drag. The empty
        // list needs its own test, because all_of is true for it.
        return !urls.isEmpty() &&
               std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    };
    pane->on_drop = [this](const QMimeData& data) {
        QStringList paths;
        for (const QUrl& url : data.urls()) paths << url.toLocalFile();
        push_local_paths(paths);
    };
    auto* folder_button = make_transfer_button(QStringLiteral("Folder"), 76, 24, BORDER_COLOUR,
                                               ACCENT_COLOUR, 11, QStringLiteral("new_folder"));
    auto* rename = make_transfer_button(QStringLiteral("Rename"), 80, 24, BORDER_COLOUR,
                                        ACCENT_COLOUR, 11, QStringLiteral("rename"));
    auto* del = make_transfer_button(QStringLiteral("Delete"), 80, 24, BORDER_COLOUR, DANGER_COLOUR,
                                     11, QStringLiteral("delete"));
    connect(folder_button, &QPushButton::clicked, this, [this] { new_folder(); });
    connect(rename, &QPushButton::clicked, this, [this] { rename_selected(); });
    connect(del, &QPushButton::clicked, this, [this] { delete_selected(); });
    pane->add_footer_button(folder_button);
    pane->add_footer_button(rename);
    pane->add_footer_button(del);
    // Kept so that set_device_actions_busy() can switch the three together.
    widgets_.folder_button = folder_button;
    widgets_.rename_button = rename;
    widgets_.delete_button = del;
    return pane;
}

// Asks the device in the background and posts one call per volume, so the buttons appear in the
// order of the list. Nothing here removes earlier buttons, so a second run would add them again.
void FileTransferDialog::detect_storage_volumes() {
    tasks_.start([ctx = context()](std::stop_token st) {
        const auto volumes = list_storage_volumes(ctx.adb_bin, ctx.serial, ctx.timeouts.listing,
                                                  [&st] { return st.stop_requested(); });
        for (const auto& volume : volumes)
            ctx.ui([volume](FileTransferDialog& w) { w.device_pane_->add_volume_button(volume); });
    });
}

QWidget* FileTransferDialog::build_transfer_column() {
    auto* column = new QWidget;
    // 56 pixels are the 52 of a button plus the margin of 2 on each side.
    column->setFixedWidth(56);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(2, 0, 2, 0);
    v->setSpacing(4);
    v->addStretch(1);
    // A push button sets its icon beside its text, so this one stays empty and a layout inside it
    // stacks a picture above a label.
    auto tall_button = [](const QString& text, const QString& icon, int icon_size, int height,
                          const QString& fill, const QString& hover) {
        auto* b = new QPushButton;
        b->setFixedSize(52, height);
        // Push buttons in a dialog are auto-default, so Enter typed in a path entry could press
        // this one instead of only navigating.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(transfer_button_style(fill, hover, "#ffffff", QSize(52, height)));
        auto* inner = new QVBoxLayout(b);
        inner->setContentsMargins(0, 4, 0, 4);
        inner->setSpacing(2);
        auto* pic = new QLabel;
        pic->setAlignment(Qt::AlignCenter);
        // Picture and label let the mouse through, so a click on either reaches the button below
        // them.
        pic->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (auto pix = load_icon(icon, icon_size, IconKind::Themed)) pic->setPixmap(*pix);
        auto* label = make_label(text, 11, FontWeight::Bold, "#ffffff");
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(pic);
        inner->addWidget(label);
        // The button itself has no text, so screen readers take its name from here.
        b->setAccessibleName(text);
        return b;
    };
    auto* push = tall_button(QStringLiteral("Push"), QStringLiteral("push"), 18, 56, ACCENT_COLOUR,
                             ACCENT2_COLOUR);
    auto* pull = tall_button(QStringLiteral("Pull"), QStringLiteral("pull"), 18, 56, "#1a4a2e",
                             SUCCESS_COLOUR);
    auto* stop = tall_button(QStringLiteral("Stop"), QStringLiteral("stop"), 16, 40, DANGER_COLOUR,
                             "#c0392b");
    connect(push, &QPushButton::clicked, this, [this] { push_selected(); });
    connect(pull, &QPushButton::clicked, this, [this] { pull_selected(); });
    connect(stop, &QPushButton::clicked, this, [this] { cancel_transfer(); });
    v->addWidget(push);
    v->addWidget(pull);
    v->addWidget(stop);
    stop->hide();
    v->addStretch(1);
    widgets_.push_button = push;
    widgets_.pull_button = pull;
    widgets_.stop_button = stop;
    return column;
}

void FileTransferDialog::build_footer() {
    auto* bar = make_panel_bar(28);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->addWidget(make_label("Connected: " + q(serial_), 11, FontWeight::Normal, SUCCESS_COLOUR));
    row->addStretch(1);
    widgets_.show_hidden = new QCheckBox(QStringLiteral("Show hidden files"));
    widgets_.show_hidden->setFont(make_font(11));
    // Set before the signal is connected, so showing the remembered choice starts no refresh and
    // no save.
    widgets_.show_hidden->setChecked(show_hidden_);
    connect(widgets_.show_hidden, &QCheckBox::toggled, this,
            [this](bool show) { set_show_hidden_files(show); });
    row->addWidget(widgets_.show_hidden);
    layout()->addWidget(bar);
}

// Serves both the checkbox and calls from code. show_hidden_ must change before the box does:
// setChecked() may raise the toggled signal, which calls this method again, and that inner call
// then finds the value already set and returns at once.
void FileTransferDialog::set_show_hidden_files(bool show) {
    if (show == show_hidden_) return;
    show_hidden_ = show;
    widgets_.show_hidden->setChecked(show);
    refresh_local();
    refresh_device();
    // Saving comes last, so a failed write leaves the choice in force for this window and only
    // reports the error.
    if (!settings_) return;
    try {
        settings_->set(SHOW_HIDDEN_KEY, show);
    } catch (const std::exception& e) {
        set_status(q("Settings not saved: " + write_failure_cause(e)), StatusKind::Error);
    }
}

// ---- Status ----

void FileTransferDialog::set_status(const QString& message, StatusKind kind) {
    // Widgets may be touched on the window's thread alone, so tasks reach this method through
    // ui().
    widgets_.status_label->setText(message);
    widgets_.status_label->setStyleSheet(
        QString("color: %1; background: transparent;").arg(kind_colour(kind)));
    log()->debug("FileTransfer [{}]: {}", status_kind_text(kind), message.toStdString());
}

// ---- Listings ----

void FileTransferDialog::refresh_local() {
    // Works on the window's thread from start to end, so the rows are complete on return and no
    // listing number is needed as on the device side.
    if (!local_pane_) return;
    FilePane& pane = *local_pane_;
    pane.start_listing();

    // `key` is the name in lower case, made once per entry instead of in each comparison of the
    // sort.
    struct Local {
        std::string name;
        bool dir;
        std::string key;
    };
    std::vector<Local> entries;
    std::error_code ec;
    fs::directory_iterator it(utf8_path(pane.current_folder()), ec);
    // The overloads used here report into `ec` instead of throwing. A folder that cannot be
    // opened, or a read that fails part way, ends the loop, and the check after it shows the error
    // in place of any entries gathered so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A code of its own, so an entry whose type cannot be read counts as a file and does not
        // end the loop.
        std::error_code type_ec;
        const std::string name = path_text(it->path().filename());
        // A pull that never finished left this; while a batch runs it may be that batch's own.
        if (is_transfer_leftover(name) && !TransferBatch::any_running()) {
            std::error_code remove_ec;
            fs::remove_all(it->path(), remove_ec);
            if (!remove_ec) {
                log()->info("Removed partial file: {}", path_text(it->path()));
                continue;
            }
            // A leftover that could not be removed is not skipped: it goes on to the hidden check
            // and is listed like other entries.
            log()->warn("Could not remove partial file {}: {}", path_text(it->path()),
                        remove_ec.message());
            set_status(q("Could not remove unfinished copy " + name + ": " + remove_ec.message()),
                       StatusKind::Error);
        }
        if (!show_hidden_ && is_hidden_name(name)) continue;
        entries.push_back({name, fs::is_directory(it->path(), type_ec),
                           QString::fromStdString(name).toLower().toStdString()});
    }
    if (ec) {
        // Comparing with std::errc matches by meaning, so the system's own error codes for a
        // refused access count too.
        const bool denied = ec == std::errc::permission_denied;
        pane.add_status_row(denied ? QStringLiteral("Access denied") : q(ec.message()),
                            QStringLiteral("warning"));
        return;
    }
    // Folders come first, then names without regard to case: a folder "b" stands before a file
    // "A". Names with equal keys, such as "Readme" and "README", keep the order in which the
    // folder was read.
    std::stable_sort(entries.begin(), entries.end(), [](const Local& a, const Local& b) {
        return a.dir != b.dir ? a.dir : a.key < b.key;
    });
    for (const auto& e : entries) {
        if (e.dir) {
            // The slash belongs to the shown text only; the entry keeps the bare name, because
            // paths are built from it.
            pane.add_entry(e.name, true, q(e.name) + "/", QStringLiteral("folder"));
            continue;
        }
        std::error_code size_ec;
        // Reading the size can fail, for a broken link or a file that has vanished since the loop
        // above. The entry is then listed without a size, which leaves it at -1.
        auto size = fs::file_size(utf8_path(pane.child_path(e.name)), size_ec);
        if (size_ec)
            pane.add_entry(e.name, false, q(e.name), QStringLiteral("file"));
        else
            pane.add_entry(e.name, false,
                           q(e.name + "  (" + format_size(static_cast<long long>(size)) + ")"),
                           q(file_type_icon_name(e.name)), static_cast<long long>(size));
    }
}

// Starts a listing in the background and returns with the loading row in place. Each request gets
// the next number, and an answer counts only while its number is still the newest.
void FileTransferDialog::refresh_device() {
    if (!device_pane_) return;
    device_pane_->start_listing();
    device_pane_->add_status_row(QStringLiteral("Loading..."), QStringLiteral("loading"));
    // Draws the loading row now instead of at the next pass of the event loop.
    device_pane_->list()->repaint();
    // Raised here and compared in a posted call, both on the window's thread, so it needs no lock;
    // the task carries a copy.
    const unsigned generation = ++device_listing_generation_;
    tasks_.start([ctx = context(), path = device_pane_->current_folder(), generation](
                     std::stop_token st) { fetch_device_listing(ctx, path, generation, st); });
}

// Runs on the task's thread and leaves the widgets to the posted call. If request 4 asks for one
// folder and request 5 for the next, an answer to 4 that arrives last finds 5 as the current
// number and is dropped.
void FileTransferDialog::fetch_device_listing(const TransferContext& ctx, const std::string& path,
                                              unsigned generation, std::stop_token stop) {
    DeviceListing listing = list_device_folder(ctx.adb_bin, ctx.serial, path, ctx.timeouts.listing,
                                               [&stop] { return stop.stop_requested(); });
    ctx.ui([listing = std::move(listing), generation](FileTransferDialog& w) {
        // A listing of a folder the user has since left must not replace the current one.
        if (generation != w.device_listing_generation_) return;
        w.show_device_listing(listing);
    });
}

void FileTransferDialog::show_device_listing(const DeviceListing& listing) {
    FilePane& pane = *device_pane_;
    // Takes away the loading row before the rows or the error go in.
    pane.clear_rows();
    if (listing.error) {
        pane.add_status_row(q(*listing.error), QStringLiteral("warning"));
        return;
    }
    // The listing gives unfinished copies in a field of their own. They are left alone while any
    // batch runs, since one of them may belong to it.
    if (!listing.leftovers.empty() && !TransferBatch::any_running())
        remove_device_leftovers(listing.leftovers);
    // An empty folder shows no row at all, as on the computer's side.
    for (const auto& e : listing.entries) {
        if (!show_hidden_ && is_hidden_name(e.name)) continue;
        // A negative size means unknown, so the name is then shown without one.
        if (e.is_dir)
            pane.add_entry(e.name, true, q(e.name) + "/", QStringLiteral("folder"));
        else if (e.size < 0)
            pane.add_entry(e.name, false, q(e.name), q(file_type_icon_name(e.name)));
        else
            pane.add_entry(e.name, false, q(e.name + "  (" + format_size(e.size) + ")"),
                           q(file_type_icon_name(e.name)), e.size);
    }
}

void FileTransferDialog::remove_device_leftovers(const std::vector<std::string>& names) {
    // The folder is captured now, on the window's thread; by the time the task runs, the user may
    // have moved to another one.
    tasks_.start(
        [ctx = context(), folder = device_pane_->current_folder(), names](std::stop_token st) {
            // A failed removal does not end the loop, so the later names still get their turn.
            // Each failure is posted to the status line, where the last one stays.
            for (const auto& name : names) {
                const std::string path = device_child_path(folder, name);
                AdbResult r = remove_device_path(ctx.adb_bin, ctx.serial, path, ctx.timeouts.mkdir,
                                                 [&st] { return st.stop_requested(); });
                if (r.ok()) {
                    log()->info("Removed partial file: {}", path);
                    continue;
                }
                const std::string message = r.message_or_exit_code();
                log()->warn("Could not remove partial file {}: {}", path, message);
                ctx.ui([name, message](FileTransferDialog& w) {
                    w.set_status(q("Could not remove unfinished copy " + name + ": " + message),
                                 StatusKind::Error);
                });
            }
        });
}

// ---- Navigation and selection ----

void FileTransferDialog::navigate_local(const QString& raw) {
    // A path that is no folder leaves the pane's folder and rows as they are and only sets the
    // status.
    const QString path = raw.trimmed();
    if (!QFileInfo(path).isDir()) {
        set_status("Not a directory: " + path, StatusKind::Error);
        return;
    }
    // Makes the path absolute and resolves "..", which go_up() and child_path() build on: with
    // /home/u as the working folder, "docs/../pics" becomes "/home/u/pics".
    local_pane_->set_current_folder(
        QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString());
    clear_preview();
    refresh_local();
}

void FileTransferDialog::navigate_device(const QString& raw) {
    // Trailing slashes are cut so that go_up() finds the real parent: in "/sdcard/" the last slash
    // would only lead to "/sdcard" again. Both "/" and an empty text end up as "/".
    std::string path = raw.toStdString();
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Whether the folder exists is not checked here; if it cannot be listed, the listing's error
    // appears as a row.
    device_pane_->set_current_folder(path.empty() ? "/" : path);
    clear_preview();
    refresh_device();
}

// Previews a single selected file; no selection, several entries or a folder clear the preview.
// Emptying a list that has a selection reports here as well, so a refresh also drops the old
// preview.
void FileTransferDialog::on_selection(const FilePane& pane) {
    const std::string file = pane.single_selected_file();
    if (file.empty())
        clear_preview();
    else if (pane.side() == FilePane::Side::Device)
        show_device_preview(file);
    else
        show_local_preview(file);
}

// ---- Device pane actions ----

void FileTransferDialog::run_device_action(
    std::function<void(const TransferContext&, const StopRequest&)> work) {
    // The buttons are disabled before the task starts and enabled again by the call posted after
    // `work`, so `work` has to return normally. Posted calls keep their order: the result that
    // `work` reports comes first, then the refresh, which also runs after a failed action because
    // the device may have changed all the same.
    set_device_actions_busy(true);
    tasks_.start([ctx = context(), work = std::move(work)](std::stop_token st) {
        work(ctx, [&st] { return st.stop_requested(); });
        ctx.ui([](FileTransferDialog& w) {
            w.set_device_actions_busy(false);
            w.refresh_device();
        });
    });
}

void FileTransferDialog::set_device_actions_busy(bool busy) {
    // The three actions test this flag themselves, so a call that does not come from the buttons
    // is refused too.
    device_action_running_ = busy;
    for (QPushButton* b : {widgets_.folder_button, widgets_.rename_button, widgets_.delete_button})
        b->setEnabled(!busy);
}

void FileTransferDialog::new_folder() {
    if (device_action_running_) return;
    auto name =
        InputDialog(this, QStringLiteral("New Folder"), QStringLiteral("Folder name:")).answer();
    // No answer and an empty name both end here without a message.
    if (!name || name->isEmpty()) return;
    // The full path is fixed before the task starts, so changing folder meanwhile does not put the
    // new folder somewhere else.
    run_device_action([path = device_pane_->child_path(name->toStdString()), name = *name](
                          const TransferContext& ctx, const StopRequest& stop) {
        AdbResult r = make_device_folder(ctx.adb_bin, ctx.serial, path, ctx.timeouts.mkdir, stop);
        ctx.ui([r, name](FileTransferDialog& w) {
            if (r.ok())
                w.set_status("Created " + name, StatusKind::Success);
            else
                w.set_status("mkdir failed: " + q(r.message()), StatusKind::Error);
        });
    });
}

void FileTransferDialog::rename_selected() {
    if (device_action_running_) return;
    const auto& selection = device_pane_->selection();
    if (selection.empty()) {
        set_status("Select a file or folder to rename", StatusKind::Warning);
        return;
    }
    if (selection.size() > 1) {
        set_status("Select only one item to rename", StatusKind::Warning);
        return;
    }
    // Copied, because `selection` refers to the pane's own list, which a refresh empties.
    const std::string old_name = selection.front();
    auto answer =
        InputDialog(this, QStringLiteral("Rename"), "New name for '" + q(old_name) + "':").answer();
    // An unchanged name ends quietly; the check further down would find the entry itself and
    // report a clash.
    if (!answer || answer->isEmpty() || answer->toStdString() == old_name) return;
    const std::string new_name = answer->toStdString();
    // A new name is a name in this folder, not a path to somewhere else.
    if (new_name.find('/') != std::string::npos || new_name == "." || new_name == "..") {
        set_status(q("Invalid name: '" + new_name + "' (no '/', not '.' or '..')"),
                   StatusKind::Warning);
        return;
    }
    run_device_action([old_name, new_name, from = device_pane_->child_path(old_name),
                       to = device_pane_->child_path(new_name)](const TransferContext& ctx,
                                                                const StopRequest& stop) {
        // Takes the message by value into the posted call, which may run after `work` has
        // returned.
        auto report = [&ctx](const std::string& message, StatusKind kind) {
            ctx.ui([message, kind](FileTransferDialog& w) { w.set_status(q(message), kind); });
        };
        // There are three outcomes: true stops with a clash, no value means the device could not
        // be asked and stops as well, and only false goes on. Renaming onto an existing file could
        // replace it, so doubt counts as a refusal.
        const std::optional<bool> exists =
            device_path_exists(ctx.adb_bin, ctx.serial, to, ctx.timeouts.mkdir, stop);
        if (exists.value_or(false)) {
            report("A file named '" + new_name + "' already exists", StatusKind::Error);
            return;
        }
        if (!exists) {
            report("Rename failed: could not check for '" + new_name + "'", StatusKind::Error);
            return;
        }
        AdbResult r =
            rename_device_path(ctx.adb_bin, ctx.serial, from, to, ctx.timeouts.mkdir, stop);
        if (r.ok())
            report("Renamed '" + old_name + "' -> '" + new_name + "'", StatusKind::Success);
        else
            report("Rename failed: " + r.message(), StatusKind::Error);
    });
}

void FileTransferDialog::delete_selected() {
    if (device_action_running_) return;
    // A copy, since the names are still needed for the report when the pane's selection may have
    // changed.
    const std::vector<std::string> names = device_pane_->selection();
    if (names.empty()) {
        set_status("Select file(s) or folder(s) to delete", StatusKind::Warning);
        return;
    }
    const QString subject =
        names.size() == 1 ? "'" + q(names.front()) + "'" : QString("%1 items").arg(names.size());
    const auto answer =
        ConfirmDialog(this, QStringLiteral("Confirm Delete"),
                      "Permanently delete " + subject + " from the device?\nThis cannot be undone.")
            .answer();
    // Any answer other than Delete leaves the device untouched.
    if (answer != ConfirmDialog::Answer::Delete) return;
    std::vector<std::string> paths;
    // `paths` runs parallel to `names`: index i is the same entry in both, the path for the device
    // and the name for messages.
    for (const auto& name : names) paths.push_back(device_pane_->child_path(name));
    run_device_action([names, paths](const TransferContext& ctx, const StopRequest& stop) {
        std::vector<std::string> failures;
        // Each entry is tried even after an earlier one failed, and the failures are gathered for
        // one report at the end.
        for (size_t i = 0; i < names.size(); ++i) {
            AdbResult r =
                remove_device_path(ctx.adb_bin, ctx.serial, paths[i], ctx.timeouts.mkdir, stop);
            if (!r.ok()) failures.push_back(names[i] + ": " + r.message_or_exit_code());
        }
        if (!failures.empty()) log()->error("Device delete errors: {}", list_text(failures));
        // The status line shows the first failure only, while the log line above holds them all;
        // success is reported when nothing failed.
        ctx.ui([names, failures](FileTransferDialog& w) {
            if (!failures.empty())
                w.set_status("Delete failed: " + q(failures.front()), StatusKind::Error);
            else if (names.size() > 1)
                w.set_status(QString("Deleted %1 item(s)").arg(names.size()), StatusKind::Success);
            else
                w.set_status("Deleted '" + q(names.front()) + "'", StatusKind::Success);
        });
    });
}

}  // namespace vexmir
