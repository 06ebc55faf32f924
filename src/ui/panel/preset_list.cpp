#include "panel/preset_list.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "ui_constants.h"

namespace vexmir {

namespace {

// A label that shows as much of its text as fits and ends it with "…", so that a long preset name
// leaves its row's buttons in place; the whole name is in the tool tip.
class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(const QString& text) : full_(text) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
        setText(text);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
    }

  private:
    QString full_;
};

}  // namespace

PresetList::PresetList(const PresetStore& store, std::function<void(const std::string&)> load,
                       std::function<void(const std::string&)> remove)
    : cache_(store), load_(std::move(load)), remove_(std::move(remove)) {
    frame_ = new QScrollArea;
    frame_->setFixedHeight(180);
    frame_->setWidgetResizable(true);
    frame_->setFrameShape(QFrame::NoFrame);
    frame_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame_->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; border-radius: 6px; }")
            .arg(PANEL_COLOUR));
    auto* body = new QWidget;
    set_panel_surface(body);
    list_layout_ = new QVBoxLayout(body);
    list_layout_->setContentsMargins(0, 4, 0, 4);
    list_layout_->setSpacing(0);
    list_layout_->addStretch(1);
    frame_->setWidget(body);
}

QWidget* PresetList::widget() const { return frame_; }

const Json& PresetList::presets() { return cache_.get_presets(); }

void PresetList::invalidate_cache() { cache_.invalidate_preset_cache(); }

void PresetList::clear() {
    // The rows go at the next turn of the event loop: this may run inside one of their buttons.
    for (const Row& row : rows_) {
        QWidget* line = row.label->parentWidget();
        line->hide();
        list_layout_->removeWidget(line);
        line->deleteLater();
    }
    rows_.clear();
    if (empty_label_) {
        empty_label_->hide();
        list_layout_->removeWidget(empty_label_);
        empty_label_->deleteLater();
        empty_label_ = nullptr;
    }
}

void PresetList::refresh() {
    clear();
    const Json& all = presets();
    if (all.empty()) {
        empty_label_ = make_label(QString::fromLatin1(EMPTY_PRESETS_TEXT), 18, FontWeight::Normal,
                                  MUTED_TEXT_COLOUR);
        empty_label_->setAlignment(Qt::AlignCenter);
        empty_label_->setContentsMargins(0, 10, 0, 10);
        list_layout_->insertWidget(0, empty_label_);
        return;
    }
    int index = 0;
    for (const auto& [name, value] : all.items()) {
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(6, 2, 4, 2);
        h->setSpacing(0);
        Row row;
        row.name = name;
        row.label = new ElidedLabel(QString::fromStdString(name));
        style_label(row.label, 12, FontWeight::Normal, TEXT_COLOUR);
        row.label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row.load = new QPushButton(QStringLiteral("Load"));
        row.load->setFont(make_font(12));
        row.load->setFixedWidth(60);
        set_button_colours(row.load, ACCENT_COLOUR, PRESET_HOVER_COLOUR);
        row.remove = new QPushButton(QStringLiteral("Delete"));
        row.remove->setFont(make_font(12));
        row.remove->setFixedWidth(64);
        set_button_colours(row.remove, DESTRUCTIVE_COLOUR, DESTRUCTIVE_HOVER_COLOUR);
        h->addWidget(row.label, 1);
        h->addSpacing(2);
        h->addWidget(row.load);
        h->addSpacing(2);
        h->addWidget(row.remove);
        const std::string key = name;
        QObject::connect(row.load, &QPushButton::clicked, frame_, [this, key] { load_(key); });
        QObject::connect(row.remove, &QPushButton::clicked, frame_, [this, key] { remove_(key); });
        list_layout_->insertWidget(index++, line);
        rows_.push_back(row);
    }
}

}  // namespace vexmir
