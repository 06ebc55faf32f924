// The file transfer window: its layout, the two panes with their listings and navigation, the
// device pane's folder/rename/delete actions, the UI queue and the status line. Transfers and
// previews live in their own files.

#include "files/file_transfer_dialog.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <list>
#include <thread>

#include "logging.h"
#include "platform_compat.h"
#include "text.h"
#include "ui_constants.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The size goes into the style sheet too: the theme's own minimum height would otherwise win
// over a fixed size once the sheet is applied.
QString button_style(const QString& fill, const QString& hover, const QString& text, QSize size) {
    return QString(
               "QPushButton { background: %1; color: %3; border: none; border-radius: 4px; "
               "padding: 0 4px; min-width: %5px; max-width: %5px; min-height: %6px; "
               "max-height: %6px; } QPushButton:hover { background: %2; } "
               "QPushButton:disabled { color: %4; }")
        .arg(fill, hover, text, BORDER_COLOUR)
        .arg(size.width() - 8)
        .arg(size.height());
}

QPushButton* make_button(const QString& text, int width, int height, const QString& fill,
                         const QString& hover, int font_size, const QString& icon = {},
                         int icon_size = 14, const QString& text_colour = "#ffffff") {
    auto* b = new QPushButton(text);
    b->setFixedSize(width, height);
    b->setFont(make_font(font_size));
    b->setStyleSheet(button_style(fill, hover, text_colour, QSize(width, height)));
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty()) {
        if (auto pix = load_icon(icon, icon_size, IconKind::Themed)) {
            b->setIcon(QIcon(*pix));
            b->setIconSize(QSize(icon_size, icon_size));
        }
    }
    return b;
}

QPushButton* quick_button(const QString& text, int width) {
    return make_button(text, width, 22, BG_COLOUR, BORDER_COLOUR, 10, {}, 14, TEXT_COLOUR);
}

QString list_style() {
    return QString(
               "QListWidget { background: %1; color: %2; border: none; border-radius: 6px; "
               "outline: none; } QListWidget::item { height: 24px; border: none; } "
               "QListWidget::item:selected { background: %3; color: #ffffff; } "
               "QScrollBar:vertical { width: 10px; background: %4; border: none; margin: 0; } "
               "QScrollBar::handle:vertical { background: %5; min-height: 20px; } "
               "QScrollBar::handle:vertical:pressed { background: %3; } "
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; } "
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(BG_COLOUR, TEXT_COLOUR, ACCENT_COLOUR, PANEL_COLOUR, BORDER_COLOUR);
}

void add_row(QListWidget* list, const QString& text, const QString& icon, const QString& id) {
    auto* item = new QListWidgetItem(" " + text);
    if (auto pix = load_icon(icon, 16)) item->setIcon(QIcon(*pix));
    item->setData(Qt::UserRole, id);
    list->addItem(item);
}

// A status row: its identifier is never a decimal number, so it never counts as a selection.
void add_status_row(QListWidget* list, const QString& text, const QString& icon) {
    add_row(list, text, icon, QStringLiteral("status"));
}

QString shorten(const QString& name, int keep) {
    return name.size() <= keep + 1 ? name : name.left(keep) + QChar(0x2026);
}

QFrame* panel_bar(int height) {
    auto* bar = new QFrame;
    bar->setFixedHeight(height);
    bar->setObjectName("bar");
    bar->setStyleSheet(QString("#bar { background: %1; }").arg(PANEL_COLOUR));
    return bar;
}

struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex workers_mutex;
std::list<Worker> workers;

}  // namespace

// ---- Background threads and the UI queue ----

void FileTransferThreads::start(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(workers_mutex);
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         &FileTransferThreads::stop_all);
        hooked = true;
    }
    workers.remove_if([](const Worker& w) { return w.done->load(); });  // joins finished ones
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::jthread([work = std::move(work), done](std::stop_token st) {
                           try {
                               work(st);
                           } catch (const std::exception& e) {
                               log()->error("File transfer background task failed: {}", e.what());
                           }
                           done->store(true);
                       }),
                       done});
}

void FileTransferThreads::stop_all() {
    std::list<Worker> running;
    {
        std::lock_guard lock(workers_mutex);
        running.swap(workers);
    }
    for (auto& w : running) w.thread.request_stop();
    running.clear();  // joins each
}

void UiQueue::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (!closed_) calls_.push_back(std::move(call));
}

std::optional<std::function<void()>> UiQueue::take() {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return std::nullopt;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    return call;
}

void UiQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    calls_.clear();
}

void TransferContext::ui(std::function<void(FileTransferDialog&)> call) const {
    queue->post([w = window, call = std::move(call)] { call(*w); });
}

TransferContext FileTransferDialog::_context() const {
    return {queue_, const_cast<FileTransferDialog*>(this), adb_bin, serial, timeouts_};
}

void FileTransferDialog::_drain_queue() {
    while (auto call = queue_->take()) {
        try {
            (*call)();
        } catch (const std::exception& e) {
            log()->error("File transfer UI handler failed: {}", e.what());
            return;  // the rest waits for the next tick
        }
    }
}

// ---- Construction ----

FileTransferDialog::FileTransferDialog(QWidget* parent, std::string adb_bin_, std::string serial_,
                                       TransferTimeouts timeouts)
    : QDialog(parent),
      adb_bin(std::move(adb_bin_)),
      serial(std::move(serial_)),
      timeouts_(timeouts) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("File Transfer - Vexmir"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("fileTransfer");
    setStyleSheet(QString("#fileTransfer { background: %1; }").arg(BG_COLOUR));
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    setMinimumSize(PANE_MIN_WIDTH * 2 + 120, 520);
    setSizeGripEnabled(true);
    _win_cwd = QDir::homePath().toStdString();
    QTimer::singleShot(80, this, [this] { apply_dark_titlebar(this); });

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    _build_header();

    auto* body = new QWidget;
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(6, 6, 6, 6);
    columns->setSpacing(4);
    columns->addWidget(_build_pane(false), 1);
    columns->addWidget(_build_transfer_column(), 0);
    columns->addWidget(_build_pane(true), 1);
    root->addWidget(body, 1);

    _build_preview_strip();
    progress = new QProgressBar;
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
    _build_footer();

    _refresh_win();
    _refresh_dev();
    const TransferContext ctx = _context();
    FileTransferThreads::start([ctx](std::stop_token st) {
        AdbResult r = _run_adb(ctx.adb_bin, ctx.serial, {"shell", "ls", "/storage/"},
                               ctx.timeouts.listing, [&st] { return st.stop_requested(); });
        if (r.exit_code != 0) return;
        for (const auto& volume : parse_storage_volumes(r.out))
            ctx.ui([volume](FileTransferDialog& w) { w._add_volume_button(volume); });
    });
    apply_window_icon(this);
    QDialog::show();

    queue_timer_ = new QTimer(this);
    queue_timer_->setInterval(UI_QUEUE_INTERVAL_MS);
    connect(queue_timer_, &QTimer::timeout, this, [this] { _drain_queue(); });
    queue_timer_->start();
}

FileTransferDialog::~FileTransferDialog() { queue_->close(); }

void FileTransferDialog::show() {
    QDialog::show();
    raise();
    activateWindow();
    setFocus();
}

void FileTransferDialog::_build_header() {
    auto* bar = panel_bar(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(
        make_label(QStringLiteral("File Transfer"), 18, FontWeight::Bold, ACCENT2_COLOUR));
    row->addStretch(1);
    status_label = make_label({}, 12, FontWeight::Normal, TEXT_COLOUR);
    row->addWidget(status_label);
    layout()->addWidget(bar);
}

QFrame* FileTransferDialog::_build_pane(bool device) {
    auto* pane = new QFrame;
    pane->setObjectName("pane");
    pane->setStyleSheet(QString("#pane { background: %1; border-radius: 8px; }").arg(PANEL_COLOUR));
    pane->setMinimumWidth(PANE_MIN_WIDTH);
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);
    v->addWidget(make_label(device ? QStringLiteral("Device") : QStringLiteral("Local PC"), 14,
                            FontWeight::Bold, device ? TOP_COLOUR : ACCENT2_COLOUR));

    auto* nav = new QHBoxLayout;
    auto* up = make_button(QStringLiteral("Up"), 60, 26, BORDER_COLOUR, ACCENT_COLOUR, 12,
                           QStringLiteral("up"));
    auto* path = new QLineEdit;
    path->setFixedHeight(26);
    path->setFont(make_font(11));
    path->setStyleSheet(QString("QLineEdit { background: %1; border: 1px solid %2; color: %3; }")
                            .arg(BG_COLOUR, BORDER_COLOUR, TEXT_COLOUR));
    auto* go = make_button(QStringLiteral("Go"), 40, 26, ACCENT_COLOUR, ACCENT2_COLOUR, 12);
    nav->addWidget(up);
    nav->addWidget(path, 1);
    nav->addWidget(go);
    v->addLayout(nav);

    auto* quick = new QFrame;
    auto* quick_row = new QHBoxLayout(quick);
    quick_row->setContentsMargins(0, 0, 0, 0);
    quick_row->setSpacing(2);
    if (device) {
        for (const auto& qp : DEVICE_QUICK_PATHS) {
            auto* b = quick_button(q(qp.text), 72);
            connect(b, &QPushButton::clicked, this, [this, p = qp.path] { navigate_dev(q(p)); });
            quick_row->addWidget(b);
        }
        _dev_quick_frame = quick;
        dev_quick_row_ = quick_row;
    } else {
        _add_local_quick_buttons(quick_row);
    }
    quick_row->addStretch(1);
    v->addWidget(quick);

    auto* list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setFont(QFont(QStringLiteral("Consolas"), 11));
    list->setStyleSheet(list_style());
    list->setIconSize(QSize(16, 16));
    list->setUniformItemSizes(true);
    v->addWidget(list, 1);

    auto* footer = new QHBoxLayout;
    auto* sel_label = make_label({}, 11, FontWeight::Normal, TEXT_COLOUR);
    footer->addWidget(sel_label);
    footer->addStretch(1);
    if (device) {
        auto* folder = make_button(QStringLiteral("Folder"), 76, 24, BORDER_COLOUR, ACCENT_COLOUR,
                                   11, QStringLiteral("new_folder"));
        auto* rename = make_button(QStringLiteral("Rename"), 80, 24, BORDER_COLOUR, ACCENT_COLOUR,
                                   11, QStringLiteral("rename"));
        auto* del = make_button(QStringLiteral("Delete"), 80, 24, BORDER_COLOUR, DANGER_COLOUR, 11,
                                QStringLiteral("delete"));
        connect(folder, &QPushButton::clicked, this, [this] { _new_folder(); });
        connect(rename, &QPushButton::clicked, this, [this] { _rename(); });
        connect(del, &QPushButton::clicked, this, [this] { _delete(); });
        footer->addWidget(folder);
        footer->addWidget(rename);
        footer->addWidget(del);
    }
    v->addLayout(footer);

    (device ? dev_list : win_list) = list;
    (device ? dev_path : win_path) = path;
    (device ? dev_sel_label : win_sel_label) = sel_label;
    if (device) {
        connect(up, &QPushButton::clicked, this, [this] { _go_up_dev(); });
        // The device path is taken as typed: only its trailing slashes go.
        auto go_dev = [this] { navigate_dev(dev_path->text()); };
        connect(go, &QPushButton::clicked, this, go_dev);
        connect(path, &QLineEdit::returnPressed, this, go_dev);
    } else {
        connect(up, &QPushButton::clicked, this, [this] { _go_up_win(); });
        auto go_win = [this] { navigate_win(win_path->text()); };
        connect(go, &QPushButton::clicked, this, go_win);
        connect(path, &QLineEdit::returnPressed, this, go_win);
    }
    connect(list, &QListWidget::itemSelectionChanged, this,
            [this, device] { _on_selection(device); });
    connect(
        list, &QListWidget::itemDoubleClicked, this,
        [this, device, list](QListWidgetItem* item) { _on_double_click(device, list->row(item)); });
    return pane;
}

void FileTransferDialog::_add_local_quick_buttons(QHBoxLayout* row) {
    const QString home = QDir::homePath();
    for (const auto& qp : WINDOWS_QUICK_PATHS) {
        QString path = q(qp.path);
        if (path.startsWith('~')) path = home + path.mid(1);
        path = QDir::cleanPath(path);
        if (!QFileInfo(path).isDir()) continue;
        auto* b = quick_button(q(qp.text), 64);
        connect(b, &QPushButton::clicked, this, [this, path] { navigate_win(path); });
        row->addWidget(b);
    }

    // Drive roots where the system has them; elsewhere "/" and the mount points below it.
    std::vector<std::pair<QString, QString>> roots;  // path, button text
    for (const QFileInfo& drive : QDir::drives()) {
        const QString path = drive.absolutePath();
        if (path == "/") {
            roots.emplace_back("/", "/");
            const QString user = qEnvironmentVariable("USER");
            for (const QString& base :
                 {"/run/media/" + user, "/media/" + user, QString("/media"), QString("/mnt")}) {
                QDir dir(base);
                if (!dir.exists() || !dir.isReadable()) continue;
                for (const QString& name :
                     dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
                    roots.emplace_back(dir.filePath(name), shorten(name, 9));
            }
        } else {
            QString letter = path.left(2);
            roots.emplace_back(QDir::toNativeSeparators(path), letter);
        }
    }
    std::vector<QString> seen;
    for (const auto& [path, text] : roots) {
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        auto* b = quick_button(text, text.size() == 2 && text[1] == ':' ? 36 : 44);
        connect(b, &QPushButton::clicked, this, [this, path] { navigate_win(path); });
        row->addWidget(b);
    }
}

void FileTransferDialog::_add_volume_button(const QuickPath& volume) {
    auto* b = make_button(q(volume.text), 80, 22, "#1a3a1a", "#2d5a2d", 10,
                          QStringLiteral("sdcard"), 12, TEXT_COLOUR);
    connect(b, &QPushButton::clicked, this, [this, p = volume.path] { navigate_dev(q(p)); });
    dev_quick_row_->insertWidget(dev_quick_row_->count() - 1, b);  // before the stretch
}

QWidget* FileTransferDialog::_build_transfer_column() {
    auto* column = new QWidget;
    column->setFixedWidth(56);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(2, 0, 2, 0);
    v->setSpacing(4);
    v->addStretch(1);
    auto tall_button = [](const QString& text, const QString& icon, int icon_size, int height,
                          const QString& fill, const QString& hover) {
        auto* b = new QPushButton;
        b->setFixedSize(52, height);
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(button_style(fill, hover, "#ffffff", QSize(52, height)));
        auto* inner = new QVBoxLayout(b);
        inner->setContentsMargins(0, 4, 0, 4);
        inner->setSpacing(2);
        auto* pic = new QLabel;
        pic->setAlignment(Qt::AlignCenter);
        pic->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (auto pix = load_icon(icon, icon_size, IconKind::Themed)) pic->setPixmap(*pix);
        auto* label = make_label(text, 11, FontWeight::Bold, "#ffffff");
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(pic);
        inner->addWidget(label);
        b->setAccessibleName(text);
        return b;
    };
    push_btn = tall_button(QStringLiteral("Push"), QStringLiteral("push"), 18, 56, ACCENT_COLOUR,
                           ACCENT2_COLOUR);
    pull_btn = tall_button(QStringLiteral("Pull"), QStringLiteral("pull"), 18, 56, "#1a4a2e",
                           SUCCESS_COLOUR);
    stop_btn = tall_button(QStringLiteral("Stop"), QStringLiteral("stop"), 16, 40, DANGER_COLOUR,
                           "#c0392b");
    connect(push_btn, &QPushButton::clicked, this, [this] { _push_selected(); });
    connect(pull_btn, &QPushButton::clicked, this, [this] { _pull_selected(); });
    connect(stop_btn, &QPushButton::clicked, this, [this] { _cancel_transfer(); });
    v->addWidget(push_btn);
    v->addWidget(pull_btn);
    v->addWidget(stop_btn);
    stop_btn->hide();
    v->addStretch(1);
    return column;
}

void FileTransferDialog::_build_footer() {
    auto* bar = panel_bar(28);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->addWidget(make_label("Connected: " + q(serial), 11, FontWeight::Normal, SUCCESS_COLOUR));
    row->addStretch(1);
    layout()->addWidget(bar);
}

// ---- Status ----

void FileTransferDialog::_set_status(const QString& message, const QString& kind) {
    const char* colour = kind == "success"   ? SUCCESS_COLOUR
                         : kind == "error"   ? DANGER_COLOUR
                         : kind == "warning" ? WARNING_COLOUR
                                             : TEXT_COLOUR;
    status_label->setText(message);
    status_label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
    log()->debug("FileTransfer [{}]: {}", kind.toStdString(), message.toStdString());
}

// ---- Listings ----

void FileTransferDialog::_refresh_win() {
    if (!win_list) return;
    win_path->setText(q(_win_cwd));
    win_list->clear();
    _win_sel.clear();
    win_sel_label->clear();
    _win_entries.clear();
    _win_is_dir.clear();

    struct Local {
        std::string name;
        bool dir;
        std::string key;
    };
    std::vector<Local> entries;
    std::error_code ec;
    fs::directory_iterator it(utf8_path(_win_cwd), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = path_text(it->path().filename());
        entries.push_back({name, fs::is_directory(it->path(), type_ec),
                           QString::fromStdString(name).toLower().toStdString()});
    }
    if (ec) {
        const bool denied = ec == std::errc::permission_denied;
        add_status_row(win_list, denied ? QStringLiteral("Access denied") : q(ec.message()),
                       QStringLiteral("warning"));
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Local& a, const Local& b) {
        return a.dir != b.dir ? a.dir : a.key < b.key;
    });
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const QString id = QString::number(i);
        if (e.dir) {
            add_row(win_list, q(e.name) + "/", QStringLiteral("folder"), id);
        } else {
            std::error_code size_ec;
            auto size = fs::file_size(utf8_path(local_child_path(_win_cwd, e.name)), size_ec);
            if (size_ec)
                add_row(win_list, q(e.name), QStringLiteral("file"), id);
            else
                add_row(win_list, q(e.name + "  (" + _fmt_size(static_cast<long long>(size)) + ")"),
                        q(_file_type_icon_name(e.name)), id);
        }
        _win_entries.push_back(e.name);
        _win_is_dir.push_back(e.dir);
    }
}

void FileTransferDialog::_refresh_dev() {
    if (!dev_list) return;
    dev_path->setText(q(_dev_cwd));
    dev_list->clear();
    _dev_sel.clear();
    dev_sel_label->clear();
    _dev_entries.clear();
    _dev_is_dir.clear();
    add_status_row(dev_list, QStringLiteral("Loading..."), QStringLiteral("loading"));
    dev_list->repaint();
    const unsigned generation = ++dev_listing_generation_;
    FileTransferThreads::start([ctx = _context(), path = _dev_cwd, generation](std::stop_token st) {
        _fetch_dev_listing(ctx, path, generation, st);
    });
}

void FileTransferDialog::_fetch_dev_listing(const TransferContext& ctx, const std::string& path,
                                            unsigned generation, std::stop_token stop) {
    DeviceListing listing = list_device_folder(ctx.adb_bin, ctx.serial, path, ctx.timeouts.listing,
                                               [&stop] { return stop.stop_requested(); });
    ctx.ui([listing = std::move(listing), generation](FileTransferDialog& w) {
        // A listing of a folder the user has since left must not replace the current one.
        if (generation != w.dev_listing_generation_) return;
        if (listing.error)
            w._populate_dev_lb(std::nullopt, listing.error);
        else
            w._populate_dev_lb(listing.entries, std::nullopt);
    });
}

void FileTransferDialog::_populate_dev_lb(const std::optional<std::vector<DeviceEntry>>& entries,
                                          const std::optional<std::string>& error) {
    dev_list->clear();
    _dev_entries.clear();
    _dev_is_dir.clear();
    if (error || !entries) {
        add_status_row(dev_list, q(error.value_or("")), QStringLiteral("warning"));
        return;
    }
    if (entries->empty()) {
        add_status_row(dev_list, QStringLiteral("(empty)"), QStringLiteral("file"));
        return;
    }
    for (size_t i = 0; i < entries->size(); ++i) {
        const auto& e = (*entries)[i];
        const QString id = QString::number(i);
        if (e.is_dir)
            add_row(dev_list, q(e.name) + "/", QStringLiteral("folder"), id);
        else if (e.size < 0)
            add_row(dev_list, q(e.name), q(_file_type_icon_name(e.name)), id);
        else
            add_row(dev_list, q(e.name + "  (" + _fmt_size(e.size) + ")"),
                    q(_file_type_icon_name(e.name)), id);
        _dev_entries.push_back(e.name);
        _dev_is_dir.push_back(e.is_dir);
    }
}

// ---- Navigation and selection ----

void FileTransferDialog::navigate_win(const QString& raw) {
    const QString path = raw.trimmed();
    if (!QFileInfo(path).isDir()) {
        _set_status("Not a directory: " + path, "error");
        return;
    }
    _win_cwd = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString();
    _clear_preview();
    _refresh_win();
}

void FileTransferDialog::navigate_dev(const QString& raw) {
    std::string path = raw.toStdString();
    while (!path.empty() && path.back() == '/') path.pop_back();
    _dev_cwd = path.empty() ? "/" : path;
    _clear_preview();
    _refresh_dev();
}

void FileTransferDialog::_go_up_win() {
    const fs::path current = utf8_path(_win_cwd);
    if (current == current.root_path() || !current.has_parent_path()) return;
    navigate_win(q(path_text(current.parent_path())));
}

void FileTransferDialog::_go_up_dev() {
    std::string path = _dev_cwd;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path == "/") return;
    auto slash = path.rfind('/');
    navigate_dev(slash == 0 || slash == std::string::npos ? QStringLiteral("/")
                                                          : q(path.substr(0, slash)));
}

std::vector<int> FileTransferDialog::_selected_positions(QListWidget* list) const {
    std::vector<int> positions;
    for (auto* item : list->selectedItems()) {
        bool is_number = false;
        const int pos = item->data(Qt::UserRole).toString().toInt(&is_number);
        if (is_number) positions.push_back(pos);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

void FileTransferDialog::_on_selection(bool device) {
    auto& names = device ? _dev_entries : _win_entries;
    auto& flags = device ? _dev_is_dir : _win_is_dir;
    auto& selection = device ? _dev_sel : _win_sel;
    selection.clear();
    bool single_file = false;
    for (int pos : _selected_positions(device ? dev_list : win_list)) {
        if (pos >= static_cast<int>(names.size())) continue;
        selection.push_back(names[pos]);
        single_file = !flags[pos];
    }
    (device ? dev_sel_label : win_sel_label)
        ->setText(selection.empty() ? QString() : QString("%1 selected").arg(selection.size()));
    if (selection.size() == 1 && single_file) {
        if (device)
            _show_preview_dev(selection.front());
        else
            _show_preview_win(selection.front());
    } else {
        _clear_preview();
    }
}

void FileTransferDialog::_on_double_click(bool device, int row) {
    QListWidget* list = device ? dev_list : win_list;
    if (row < 0 || row >= list->count()) return;
    bool is_number = false;
    const int pos = list->item(row)->data(Qt::UserRole).toString().toInt(&is_number);
    const auto& names = device ? _dev_entries : _win_entries;
    const auto& flags = device ? _dev_is_dir : _win_is_dir;
    if (!is_number || pos >= static_cast<int>(names.size()) || !flags[pos]) return;
    if (device)
        navigate_dev(q(device_child_path(_dev_cwd, names[pos])));
    else
        navigate_win(q(local_child_path(_win_cwd, names[pos])));
}

// ---- Device pane actions ----

void FileTransferDialog::_new_folder() {
    auto name =
        _InputDialog(this, QStringLiteral("New Folder"), QStringLiteral("Folder name:")).get();
    if (!name || name->isEmpty()) return;
    const std::string path = device_child_path(_dev_cwd, name->toStdString());
    AdbResult r =
        _run_adb(adb_bin, serial, {"shell", "mkdir -p " + shell_quote(path)}, timeouts_.mkdir);
    if (r.exit_code == 0) {
        _set_status("Created " + *name, "success");
        _refresh_dev();
    } else {
        _set_status("mkdir failed: " + q(trim(r.err)), "error");
    }
}

void FileTransferDialog::_rename() {
    if (_dev_sel.empty()) {
        _set_status("Select a file or folder to rename", "warning");
        return;
    }
    if (_dev_sel.size() > 1) {
        _set_status("Select only one item to rename", "warning");
        return;
    }
    const std::string old_name = _dev_sel.front();
    auto answer =
        _InputDialog(this, QStringLiteral("Rename"), "New name for '" + q(old_name) + "':").get();
    if (!answer || answer->isEmpty() || answer->toStdString() == old_name) return;
    const std::string new_name = answer->toStdString();
    AdbResult r = _run_adb(adb_bin, serial,
                           {"shell", "mv " + shell_quote(device_child_path(_dev_cwd, old_name)) +
                                         " " + shell_quote(device_child_path(_dev_cwd, new_name))},
                           timeouts_.mkdir);
    if (r.exit_code == 0) {
        _set_status(q("Renamed '" + old_name + "' -> '" + new_name + "'"), "success");
        _refresh_dev();
    } else {
        _set_status("Rename failed: " + q(trim(r.err)), "error");
    }
}

void FileTransferDialog::_delete() {
    if (_dev_sel.empty()) {
        _set_status("Select file(s) or folder(s) to delete", "warning");
        return;
    }
    const std::vector<std::string> names = _dev_sel;
    const QString subject =
        names.size() == 1 ? "'" + q(names.front()) + "'" : QString("%1 items").arg(names.size());
    if (!_ConfirmDialog(
             this, QStringLiteral("Confirm Delete"),
             "Permanently delete " + subject + " from the device?\nThis cannot be undone.")
             .get())
        return;
    std::vector<std::string> failures;
    for (const auto& name : names) {
        AdbResult r = _run_adb(
            adb_bin, serial, {"shell", "rm -rf " + shell_quote(device_child_path(_dev_cwd, name))},
            timeouts_.mkdir);
        if (r.exit_code != 0) {
            std::string error = trim(r.err);
            failures.push_back(name + ": " +
                               (error.empty() ? fmt::format("exit {}", r.exit_code) : error));
        }
    }
    if (!failures.empty()) {
        _set_status("Delete failed: " + q(failures.front()), "error");
        log()->error("Device delete errors: {}", list_text(failures));
    } else if (names.size() > 1) {
        _set_status(QString("Deleted %1 item(s)").arg(names.size()), "success");
    } else {
        _set_status("Deleted '" + q(names.front()) + "'", "success");
    }
    _refresh_dev();
}

}  // namespace vexmir
