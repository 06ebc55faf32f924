/*
 * Shows the preset names as a scrolling list whose "Load" and "Delete" buttons are painted rather
 * than built as widgets. One set of geometry helpers places the buttons for painting, clicks,
 * hover and button_rect, so what is drawn and what reacts stay in step. A click reaches the
 * callbacks given to the constructor with the row's name; the list itself changes only through
 * refresh, add and remove. Refresh reads the names through the cache, while add and remove edit
 * the rows directly and invalidate the cache, so that a later read does not return old presets.
 */
#include "panel/preset_list.h"

#include <optional>

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QStackedWidget>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "ui_constants.h"

namespace vexmir {

namespace {

// In pixels: a button of 24 centred in a row of 28 leaves 2 above and 2 below.
constexpr int ROW_HEIGHT = 28;
constexpr int BUTTON_HEIGHT = 24;
constexpr int BUTTON_GAP = 2;
constexpr int LEFT_MARGIN = 6;
constexpr int RIGHT_MARGIN = 4;

// A row's parts within its rectangle: the name, then "Load" and "Delete" at the right end.
QRect button_in(const QRect& row, PresetList::Action action) {
    const int top = row.top() + (row.height() - BUTTON_HEIGHT) / 2;
    // QRect::right() is left + width - 1, so the + 1 gives the true edge: a row 300 wide from x =
    // 0 has right() 299, and "Delete" ends 4 pixels before 300.
    const int delete_left = row.right() + 1 - RIGHT_MARGIN - ROW_DELETE_WIDTH;
    if (action == PresetList::Action::Delete)
        return {delete_left, top, ROW_DELETE_WIDTH, BUTTON_HEIGHT};
    return {delete_left - BUTTON_GAP - ROW_LOAD_WIDTH, top, ROW_LOAD_WIDTH, BUTTON_HEIGHT};
}

// The name gets what the buttons leave over. In a row too narrow for both, the width stops at 0
// instead of going negative.
QRect name_in(const QRect& row) {
    const int right = button_in(row, PresetList::Action::Load).left() - BUTTON_GAP;
    return {row.left() + LEFT_MARGIN, row.top(), std::max(0, right - row.left() - LEFT_MARGIN),
            row.height()};
}

}  // namespace

// Paints each row (the name as much as fits, ended with "…", and the two buttons) and turns a
// click on a button into its action; the whole name is the name's tool tip.
class PresetList::Delegate : public QStyledItemDelegate {
  public:
    // The view becomes the delegate's parent and so deletes it; setItemDelegate alone takes no
    // ownership. Without mouse tracking the viewport would get move events only while a button is
    // held, and the hover colour would not follow the pointer.
    Delegate(QListView* view, std::function<void(const std::string&)> load,
             std::function<void(const std::string&)> remove)
        : QStyledItemDelegate(view),
          view_(view),
          load_(std::move(load)),
          remove_(std::move(remove)) {
        view->viewport()->setMouseTracking(true);
        view->viewport()->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {0, ROW_HEIGHT};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The painter is shared by the rows, so the font and pen set here must be undone before
        // the next one. The base class is not called, so no selection or focus look is drawn.
        painter->save();
        painter->setFont(make_font(12));
        const QString name = index.data().toString();
        painter->setPen(QColor(TEXT_COLOUR));
        const QRect text = name_in(option.rect);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(name, Qt::ElideRight, text.width()));
        paint_button(painter, index, Action::Load, option.rect);
        paint_button(painter, index, Action::Delete, option.rect);
        painter->restore();
    }

    // The view passes mouse events here even though editing is switched off. Only a left-button
    // release on one of the buttons acts; anything else returns false and stays with the view.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QPoint at = mouse->position().toPoint();
        // Copied before the callback runs: a callback that ends in PresetList::remove takes this
        // row out of the model, after which the index must not be read.
        const std::string name = index.data().toString().toStdString();
        if (button_in(option.rect, Action::Load).contains(at)) {
            load_(name);
            return true;
        }
        if (button_in(option.rect, Action::Delete).contains(at)) {
            remove_(name);
            return true;
        }
        return false;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !name_in(option.rect).contains(event->pos()))
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), index.data().toString(), view);
        return true;
    }

  protected:
    // Follows the pointer over the viewport, so that the button under it shows its hover colour.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = view_->indexAt(at);
            std::optional<Action> action;
            for (Action a : {Action::Load, Action::Delete})
                if (index.isValid() && button_in(view_->visualRect(index), a).contains(at))
                    action = a;
            // The buttons do not overlap, so at most one action matches. Over a name or the empty
            // area both parts are cleared together.
            set_hover(action ? QPersistentModelIndex(index) : QPersistentModelIndex(), action);
        } else if (event->type() == QEvent::Leave) {
            // No more moves arrive once the pointer has left, so the last button would otherwise
            // stay lit.
            set_hover({}, std::nullopt);
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

  private:
    void paint_button(QPainter* painter, const QModelIndex& index, Action action,
                      const QRect& row) const {
        const bool hovered = hover_action_ == action && hover_index_ == index;
        const bool load = action == Action::Load;
        const char* colour = load ? (hovered ? PRESET_HOVER_COLOUR : ACCENT_COLOUR)
                                  : (hovered ? DESTRUCTIVE_HOVER_COLOUR : DESTRUCTIVE_COLOUR);
        const QRect button = button_in(row, action);
        painter->fillRect(button, QColor(colour));
        painter->setPen(QColor(TEXT_COLOUR));
        painter->drawText(button, Qt::AlignCenter,
                          load ? QStringLiteral("Load") : QStringLiteral("Delete"));
    }

    // Repaints only the row that loses the hover and the one that gains it, and nothing while the
    // pointer stays on the same button.
    void set_hover(const QPersistentModelIndex& index, std::optional<Action> action) {
        if (index == hover_index_ && action == hover_action_) return;
        if (hover_index_.isValid()) view_->viewport()->update(view_->visualRect(hover_index_));
        hover_index_ = index;
        hover_action_ = action;
        if (index.isValid()) view_->viewport()->update(view_->visualRect(index));
    }

    QListView* view_;
    std::function<void(const std::string&)> load_;
    std::function<void(const std::string&)> remove_;
    // Persistent, so it moves along when rows above are removed, and turns invalid when its own
    // row goes or refresh resets the model; an invalid index matches no painted row.
    QPersistentModelIndex hover_index_;
    std::optional<Action> hover_action_;
};

PresetList::PresetList(const PresetStore& store, std::function<void(const std::string&)> load,
                       std::function<void(const std::string&)> remove)
    : cache_(store) {
    frame_ = new QStackedWidget;
    // Room for six rows of 28 pixels and part of a seventh; longer lists scroll.
    frame_->setFixedHeight(180);
    frame_->setObjectName(QStringLiteral("presetList"));
    frame_->setStyleSheet(
        QStringLiteral("#presetList { background-color: %1; border-radius: 6px; }"
                       "#presetList QListView { background: transparent; border: none; }")
            .arg(PANEL_COLOUR));
    model_ = new QStringListModel(frame_);
    view_ = new QListView;
    view_->setModel(model_);
    view_->setUniformItemSizes(true);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    // QStringListModel items are editable by default, so a double click would otherwise open an
    // editor on the name.
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    delegate_ = new Delegate(view_, std::move(load), std::move(remove));
    view_->setItemDelegate(delegate_);
    empty_label_ = make_label(QString::fromLatin1(EMPTY_PRESETS_TEXT), 18, FontWeight::Normal,
                              MUTED_TEXT_COLOUR);
    empty_label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_label_->setContentsMargins(0, 14, 0, 10);
    frame_->addWidget(view_);
    frame_->addWidget(empty_label_);
    // The list starts without rows; refresh or add switches to the view.
    frame_->setCurrentWidget(empty_label_);
}

QWidget* PresetList::widget() const { return frame_; }

const Json& PresetList::presets() { return cache_.get_presets(); }

void PresetList::invalidate_cache() { cache_.invalidate_preset_cache(); }

// Replaces all rows with the names the cache returns, in its order. After the presets have
// changed, the cache must be invalidated first, or this may show the old names.
void PresetList::refresh() {
    QStringList names;
    const Json& all = presets();
    names.reserve(static_cast<qsizetype>(all.size()));
    for (const auto& [name, value] : all.items()) names.push_back(QString::fromStdString(name));
    model_->setStringList(names);
    show_rows_or_empty();
}

// The cache is dropped even when the name is already listed, since its values may have changed. A
// new name goes last; a known one gets no second row.
void PresetList::add(const std::string& name) {
    cache_.invalidate_preset_cache();
    const QString text = QString::fromStdString(name);
    if (model_->stringList().contains(text)) return;
    const int row = model_->rowCount();
    model_->insertRows(row, 1);
    model_->setData(model_->index(row), text);
    show_rows_or_empty();
}

// Takes out the row only; the preset itself is not deleted here. An unknown name gives -1 and
// leaves the rows as they are.
void PresetList::remove(const std::string& name) {
    cache_.invalidate_preset_cache();
    const int row = static_cast<int>(model_->stringList().indexOf(QString::fromStdString(name)));
    if (row >= 0) model_->removeRows(row, 1);
    show_rows_or_empty();
}

void PresetList::show_rows_or_empty() {
    frame_->setCurrentWidget(model_->rowCount() > 0 ? static_cast<QWidget*>(view_) : empty_label_);
}

// The rows as listed now, without consulting the cache.
std::vector<std::string> PresetList::names() const {
    std::vector<std::string> out;
    for (const QString& name : model_->stringList()) out.push_back(name.toStdString());
    return out;
}

// In viewport coordinates, so it shifts with scrolling; a row that does not exist gives a null
// rectangle.
QRect PresetList::button_rect(int row, Action action) const {
    const QModelIndex index = model_->index(row);
    if (!index.isValid()) return {};
    return button_in(view_->visualRect(index), action);
}

}  // namespace vexmir
