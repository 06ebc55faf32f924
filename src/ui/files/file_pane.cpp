/*
 * Builds one folder pane and keeps three things in step: the rows of the list widget, the entries
 * they stand for and the names selected among them. A row carries its entry's position as text in
 * its user role, and a change of selection turns those positions back into names, which the drag
 * data and the window's actions read. The pane reads no folder contents itself: clicks, typed
 * paths and drops end in callbacks that the window sets. A listing therefore begins with
 * start_listing() and then adds its rows one by one.
 */
#include "files/file_pane.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "files/transfer_buttons.h"
#include "qt_text.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

// The five colours fill %1 to %5 in the order of the arguments; %3, the accent colour, serves both
// the selected row and the pressed scroll bar handle.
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

// Appends one row, whose item the list then owns. `id` is either a decimal entry position or, for
// a status row, a word that does not parse as a number. Without an icon the row has its text
// alone.
void add_row(QListWidget* list, const QString& text, const QString& icon, const QString& id) {
    auto* item = new QListWidgetItem(" " + text);
    if (auto pix = load_icon(icon, 16)) item->setIcon(QIcon(*pix));
    item->setData(Qt::UserRole, id);
    list->addItem(item);
}

// The entry position a row stands for, or -1 for a status row.
int row_position(const QListWidgetItem* item) {
    // toInt() gives 0 for text that is no number, and 0 is a valid position, so the flag decides:
    // "3" gives 3, "status" gives -1.
    bool is_number = false;
    const int pos = item->data(Qt::UserRole).toString().toInt(&is_number);
    return is_number ? pos : -1;
}

// The device pane's drag format: the folder, then each name, each ended by a NUL byte (which no
// name or path holds).
constexpr char DEVICE_ENTRIES_MIME[] = "application/x-vexmir-device-entries";

// The list of a pane, whose drags and drops the pane decides.
class PaneList : public QListWidget {
  public:
    // The pane is still being built when this runs, so only the reference is kept; its callbacks
    // are looked up at each drag.
    explicit PaneList(const FilePane& pane) : pane_(pane) {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(false);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::CopyAction);
    }

  protected:
    QStringList mimeTypes() const override {
        return {QStringLiteral("text/uri-list"), QString::fromLatin1(DEVICE_ENTRIES_MIME)};
    }
    // The items handed in are ignored: the pane builds the data from its own selection, which
    // leaves status rows out. A null result starts no drag.
    QMimeData* mimeData(const QList<QListWidgetItem*>&) const override { return pane_.drag_data(); }
    // With copy as the single action, a drag out cannot end as a move, after which the view would
    // delete the dragged rows.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    void dragEnterEvent(QDragEnterEvent* e) override { offer(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { offer(e); }
    // The base class's handler is not called, so Qt inserts no rows of its own for what was
    // dropped.
    void dropEvent(QDropEvent* e) override {
        if (!accepts(e)) return e->ignore();
        e->setDropAction(Qt::CopyAction);
        e->accept();
        pane_.on_drop(*e->mimeData());
    }

  private:
    // Refuses a drag that began in this very list, and any drag while the window has not set both
    // callbacks. source() is null for a drag from another program, so that one goes on to
    // accepts_drop.
    bool accepts(const QDropEvent* e) const {
        return e->source() != this && pane_.accepts_drop && pane_.on_drop &&
               pane_.accepts_drop(*e->mimeData());
    }
    // Answers both entering and moving. Copy is set whatever action the drag proposes, for
    // instance a move while Shift is held.
    void offer(QDropEvent* e) {
        if (!accepts(e)) return e->ignore();
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }

    const FilePane& pane_;
};

// Mount points' buttons, and the room a quick button's text leaves for its padding.
constexpr int MOUNT_BUTTON_WIDTH = 64;
constexpr int QUICK_BUTTON_PADDING = 8;

}  // namespace

// quick_row_ must exist, with its stretch, before the quick buttons go in. The window sets the
// callbacks after this constructor, so each handler tests its callback when it fires.
FilePane::FilePane(Side side, std::string folder, QWidget* parent)
    : QFrame(parent), side_(side), folder_(std::move(folder)) {
    const bool device = side == Side::Device;
    // The style selects by this name, so the background and the rounding reach the pane's own
    // frame and not the widgets inside it.
    setObjectName("pane");
    setStyleSheet(QString("#pane { background: %1; border-radius: 8px; }").arg(PANEL_COLOUR));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);
    v->addWidget(make_label(device ? QStringLiteral("Device") : QStringLiteral("Local PC"), 14,
                            FontWeight::Bold, device ? TOP_COLOUR : ACCENT2_COLOUR));

    auto* nav = new QHBoxLayout;
    auto* up = make_transfer_button(QStringLiteral("Up"), 60, 26, BORDER_COLOUR, ACCENT_COLOUR, 12,
                                    QStringLiteral("up"));
    path_edit_ = new QLineEdit;
    path_edit_->setFixedHeight(26);
    path_edit_->setFont(make_font(11));
    path_edit_->setStyleSheet(
        QString("QLineEdit { background: %1; border: 1px solid %2; color: %3; }")
            .arg(BG_COLOUR, BORDER_COLOUR, TEXT_COLOUR));
    auto* go =
        make_transfer_button(QStringLiteral("Go"), 40, 26, ACCENT_COLOUR, ACCENT2_COLOUR, 12);
    nav->addWidget(up);
    nav->addWidget(path_edit_, 1);
    nav->addWidget(go);
    v->addLayout(nav);

    auto* quick = new QFrame;
    quick_row_ = new QHBoxLayout(quick);
    quick_row_->setContentsMargins(0, 0, 0, 0);
    quick_row_->setSpacing(2);
    // This stretch stays the last item of the row: it keeps the buttons to the left, and new ones
    // go in at count() - 1, just before it.
    quick_row_->addStretch(1);
    if (device)
        add_device_quick_buttons();
    else
        add_local_quick_buttons();
    v->addWidget(quick);

    list_ = new PaneList(*this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFont(QFont(QStringLiteral("Consolas"), 11));
    list_->setStyleSheet(list_style());
    list_->setIconSize(QSize(16, 16));
    // The style gives each row the same height, so the view can measure one and reuse the result,
    // which keeps long folders quick to lay out.
    list_->setUniformItemSizes(true);
    v->addWidget(list_, 1);

    footer_row_ = new QHBoxLayout;
    selection_label_ = make_label({}, 11, FontWeight::Normal, TEXT_COLOUR);
    footer_row_->addWidget(selection_label_);
    // Buttons added to the footer later come after this stretch and so sit at the right edge.
    footer_row_->addStretch(1);
    v->addLayout(footer_row_);

    // Both sides take the path as typed here; the window decides what to make of it.
    auto go_to_entry = [this] {
        if (on_navigate) on_navigate(path_edit_->text());
    };
    connect(up, &QPushButton::clicked, this, [this] { go_up(); });
    connect(go, &QPushButton::clicked, this, go_to_entry);
    connect(path_edit_, &QLineEdit::returnPressed, this, go_to_entry);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { update_selection(); });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open_row(list_->row(item)); });
}

// The selection holds names alone, so the entry is looked up again to tell a file from a folder.
std::string FilePane::single_selected_file() const {
    if (selection_.size() != 1) return {};
    for (const auto& e : entries_)
        if (e.name == selection_.front()) return e.is_dir ? std::string() : e.name;
    return {};
}

// Joins onto folder_ as it is now. Work that runs later must take the path beforehand, since the
// user may have changed folder by then.
std::string FilePane::child_path(const std::string& name) const {
    return side_ == Side::Device ? device_child_path(folder_, name)
                                 : local_child_path(folder_, name);
}

// Reads back what drag_data() wrote for a device pane. Bytes after the last NUL are dropped, and a
// folder with no name after it gives nothing. Three parts "/sdcard", "a.txt" and "b" become the
// folder "/sdcard" and two names.
std::optional<FilePane::DeviceDrag> FilePane::device_drag(const QMimeData& data) {
    if (!data.hasFormat(DEVICE_ENTRIES_MIME)) return std::nullopt;
    const QByteArray bytes = data.data(DEVICE_ENTRIES_MIME);
    std::vector<std::string> parts;
    for (qsizetype start = 0, end; (end = bytes.indexOf('\0', start)) >= 0; start = end + 1)
        parts.emplace_back(bytes.constData() + start, static_cast<size_t>(end - start));
    if (parts.size() < 2) return std::nullopt;
    return DeviceDrag{parts.front(), {parts.begin() + 1, parts.end()}};
}

QMimeData* FilePane::drag_data() const {
    if (selection_.empty()) return nullptr;
    auto* data = new QMimeData;
    if (side_ == Side::Local) {
        QList<QUrl> urls;
        for (const auto& name : selection_) urls << QUrl::fromLocalFile(q(child_path(name)));
        data->setUrls(urls);
        return data;
    }
    // The last name needs its NUL as well: device_drag() takes a part only when it finds the end
    // of it.
    QByteArray bytes = QByteArray::fromStdString(folder_) + '\0';
    for (const auto& name : selection_) bytes += QByteArray::fromStdString(name) + '\0';
    data->setData(DEVICE_ENTRIES_MIME, bytes);
    return data;
}

// Gathers the rows of all names first and applies them in one call, so a missing name returns
// before the list is touched. An empty `names` clears the selection.
bool FilePane::select(const std::vector<std::string>& names) {
    QItemSelection wanted;
    for (const auto& name : names) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.name == name; });
        if (it == entries_.end()) return false;
        const int pos = static_cast<int>(it - entries_.begin());
        // Status rows take up rows too, so a row's number need not equal an entry's position and
        // the rows are searched for it.
        for (int row = 0; row < list_->count(); ++row) {
            if (row_position(list_->item(row)) != pos) continue;
            const QModelIndex index = list_->model()->index(row, 0);
            wanted.select(index, index);
        }
    }
    // The change reaches update_selection() through the list's own signal, just as a click does.
    list_->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    return true;
}

void FilePane::go_up() {
    if (!on_navigate) return;
    if (side_ == Side::Local) {
        const std::filesystem::path current = utf8_path(folder_);
        // The parent of "/" is "/" again, hence the test against the root; a relative name such as
        // "docs" has no parent to go to.
        if (current == current.root_path() || !current.has_parent_path()) return;
        on_navigate(q(path_text(current.parent_path())));
        return;
    }
    // Cuts the text at the last slash: "/storage/emulated/0" gives "/storage/emulated", while
    // "/storage", with its only slash at position 0, gives "/".
    std::string path = folder_;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path == "/") return;
    const auto slash = path.rfind('/');
    on_navigate(slash == 0 || slash == std::string::npos ? QStringLiteral("/")
                                                         : q(path.substr(0, slash)));
}

// The new folder must be set before this call. The selected names go too, or child_path() would
// join names of the old folder to the new one.
void FilePane::start_listing() {
    path_edit_->setText(q(folder_));
    clear_rows();
    selection_.clear();
    selection_label_->clear();
}

// Rows and entries are emptied together, because a row's identifier is an index into entries_. The
// list goes first, so a selection change it reports still finds the entries its rows refer to.
void FilePane::clear_rows() {
    list_->clear();
    entries_.clear();
}

// The row is added before the entry, as its identifier is the count so far: with two entries
// present the row gets "2" and the entry then lands at index 2.
void FilePane::add_entry(const std::string& name, bool is_dir, const QString& text,
                         const QString& icon, long long size) {
    add_row(list_, text, icon, QString::number(entries_.size()));
    entries_.push_back({name, is_dir, size});
}

void FilePane::add_status_row(const QString& text, const QString& icon) {
    add_row(list_, text, icon, QStringLiteral("status"));
}

void FilePane::add_quick_button(const QString& text, int width, const QString& path) {
    auto* b = make_quick_button(text, width);
    // A name wider than the button ends in "…" instead of being cut at both sides; the tool tip
    // says where the button goes.
    const int room = width - QUICK_BUTTON_PADDING;
    // A width of 72 leaves 64 pixels for the text; a name that fits comes back unchanged.
    b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, room));
    b->setToolTip(path);
    connect(b, &QPushButton::clicked, this, [this, path] {
        if (on_navigate) on_navigate(path);
    });
    quick_row_->insertWidget(quick_row_->count() - 1, b);  // before the stretch
}

void FilePane::add_volume_button(const QuickPath& volume) {
    auto* b = make_transfer_button(q(volume.text), 80, 22, "#1a3a1a", "#2d5a2d", 10,
                                   QStringLiteral("sdcard"), 12, TEXT_COLOUR);
    connect(b, &QPushButton::clicked, this, [this, path = q(volume.path)] {
        if (on_navigate) on_navigate(path);
    });
    quick_row_->insertWidget(quick_row_->count() - 1, b);
}

void FilePane::add_footer_button(QPushButton* button) { footer_row_->addWidget(button); }

// The stretch is a layout item without a widget, so the cast gives null and it is passed over.
QList<QPushButton*> FilePane::quick_buttons() const {
    QList<QPushButton*> buttons;
    for (int i = 0; i < quick_row_->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(quick_row_->itemAt(i)->widget())) buttons << b;
    return buttons;
}

void FilePane::add_device_quick_buttons() {
    for (const auto& qp : DEVICE_QUICK_PATHS) add_quick_button(q(qp.text), 72, q(qp.path));
}

void FilePane::add_local_quick_buttons() {
    const QString home = QDir::homePath();
    for (const auto& qp : WINDOWS_QUICK_PATHS) {
        QString path = q(qp.path);
        // Only a leading tilde is replaced: with the home folder /home/u, "~/Music" becomes
        // "/home/u/Music".
        if (path.startsWith('~')) path = home + path.mid(1);
        path = QDir::cleanPath(path);
        if (QFileInfo(path).isDir()) add_quick_button(q(qp.text), 64, path);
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
                    roots.emplace_back(dir.filePath(name), name);
            }
        } else {
            // On Windows "C:/" becomes the path "C:\" with the button text "C:".
            roots.emplace_back(QDir::toNativeSeparators(path), path.left(2));
        }
    }
    // With USER unset, "/media/" and "/media" list the same folders, so a path can come up twice;
    // the first button for it stays.
    std::vector<QString> seen;
    for (const auto& [path, text] : roots) {
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        add_quick_button(text, text.size() == 2 && text[1] == ':' ? 36 : MOUNT_BUTTON_WIDTH, path);
    }
}

// selectedItems() promises no row order, so the positions are sorted here; status rows drop out as
// -1.
std::vector<int> FilePane::selected_positions() const {
    std::vector<int> positions;
    for (auto* item : list_->selectedItems())
        if (int pos = row_position(item); pos >= 0) positions.push_back(pos);
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Calls the window last, so its handler reads the finished names and count.
void FilePane::update_selection() {
    selection_.clear();
    for (int pos : selected_positions())
        if (pos < static_cast<int>(entries_.size())) selection_.push_back(entries_[pos].name);
    selection_label_->setText(selection_.empty() ? QString()
                                                 : QString("%1 selected").arg(selection_.size()));
    if (on_selection_changed) on_selection_changed();
}

// Files and status rows do nothing on a double click. For a folder the pane only reports the full
// path; folder_ changes when the window sets it.
void FilePane::open_row(int row) {
    if (row < 0 || row >= list_->count() || !on_navigate) return;
    const int pos = row_position(list_->item(row));
    if (pos < 0 || pos >= static_cast<int>(entries_.size()) || !entries_[pos].is_dir) return;
    on_navigate(q(child_path(entries_[pos].name)));
}

}  // namespace vexmir
