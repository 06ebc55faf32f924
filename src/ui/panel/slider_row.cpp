/*
 * Keeps a slider, a number box and value_ in step. Input arrives two ways: on_slider_moved turns a
 * position into a value, while commit_entry parses and limits the typed number and hands it to
 * set_value; both then run changed. set_value alone is silent, so an owner can load values without
 * triggering its own action. value_ is the reference, because the slider's fixed steps may only
 * approximate it.
 */
#include "panel/slider_row.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>

#include "ui_constants.h"

namespace vexmir {
namespace {

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// A locale's numbers without group separators: "1500", never "1,500" or "1.500".
QLocale ungrouped(QLocale locale) {
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

std::optional<double> parse_number(const QString& text) {
    const QString trimmed = text.trimmed();
    // The user's locale goes first. In German "0.75" fails there, because the dot is a rejected
    // group separator, and the C locale then reads it as 0.75.
    for (const QLocale& locale : {ungrouped(QLocale()), ungrouped(QLocale::c())}) {
        bool ok = false;
        const double value = locale.toDouble(trimmed, &ok);
        if (ok && std::isfinite(value)) return value;
    }
    return std::nullopt;
}

QString number_text(double value, int decimals) {
    return ungrouped(QLocale()).toString(value, 'f',
                                         decimals < 0 ? QLocale::FloatingPointShortest : decimals);
}

SliderRow::SliderRow(const QString& caption, double min, double max, const char* colour,
                     bool decimals, Callbacks callbacks)
    : min_(min), max_(max), decimals_(decimals), callbacks_(std::move(callbacks)) {
    widget_ = new QWidget;
    auto* h = new QHBoxLayout(widget_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    QLabel* label = make_label(caption, 13, FontWeight::Normal, TEXT_COLOUR);
    label->setFixedWidth(90);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, SLIDER_STEPS);
    slider_->setSingleStep(SLIDER_STEPS / 200);
    slider_->setPageStep(SLIDER_STEPS / 20);
    set_slider_colour(slider_, QString::fromLatin1(colour));
    entry_ = new QLineEdit;
    entry_->setFixedWidth(72);
    entry_->setFont(make_font(13));
    h->addWidget(label);
    h->addSpacing(10);
    h->addWidget(slider_, 1);
    h->addSpacing(10);
    h->addWidget(entry_);

    QObject::connect(slider_, &QSlider::valueChanged, widget_,
                     [this](int position) { on_slider_moved(position); });
    QObject::connect(entry_, &QLineEdit::editingFinished, widget_, [this] { commit_entry(); });
}

QString SliderRow::text_of(double value) const { return number_text(value, decimals_ ? 2 : 0); }

void SliderRow::set_value(double value) {
    value_ = decimals_ ? round2(value) : std::trunc(value);
    // The same value leaves the box alone: the user may be typing in it.
    if (entry_->text() != text_of(value_)) entry_->setText(text_of(value_));
    // Needs max_ above min_. In a row from 0 to 200, 50 gives 0.25 and position 2500; 250 stays in
    // value_ while the slider stops at 10000.
    const double norm = std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
    // Without the blocker setValue would enter on_slider_moved, which replaces value_ with the
    // value of the nearest step and runs changed.
    QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(std::lround(norm * SLIDER_STEPS)));
}

void SliderRow::on_slider_moved(int position) {
    const double norm = static_cast<double>(position) / SLIDER_STEPS;
    const double value = min_ + norm * (max_ - min_);
    // An exact half goes to the even neighbour.
    value_ = decimals_ ? round2(value) : std::nearbyint(value);
    entry_->setText(text_of(value_));
    if (callbacks_.changed) callbacks_.changed();
}

void SliderRow::commit_entry() {
    std::optional<double> typed = parse_number(entry_->text());
    if (!typed) {
        entry_->setText(text_of(value_));
        if (callbacks_.invalid_number) callbacks_.invalid_number();
        return;
    }
    double value = decimals_ ? *typed : std::trunc(*typed);
    // The limit is applied here because set_value keeps values beyond the ends. It also rewrites
    // the box: 250 typed in a row from 0 to 200 becomes 200.
    set_value(std::clamp(value, min_, max_));
    if (callbacks_.changed) callbacks_.changed();
}

}  // namespace vexmir
