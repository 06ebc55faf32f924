#pragma once
// One row of the panel's "Screen Layout" section: a caption, a slider and a number box that show
// the same value. Moving the slider or committing the box changes the value and runs the row's
// action; set_value changes it quietly.

#include <functional>
#include <optional>

#include <QString>

class QLineEdit;
class QSlider;
class QWidget;

namespace vexmir {

// Positions a slider can stand at between its two ends.
inline constexpr int SLIDER_STEPS = 10000;

// A finite decimal number as typed, in the user's locale ("0,75" in German) or with a dot;
// surrounding blanks are ignored, group separators are not taken. Absent for anything else.
std::optional<double> parse_number(const QString& text);

// A number as the entries show it: in the user's locale, with `decimals` digits after the
// decimal sign, or the shortest text that reads back to the value when `decimals` is negative.
QString number_text(double value, int decimals = -1);

class SliderRow {
  public:
    // What a row reports to its owner.
    struct Callbacks {
        std::function<void()> changed;         // the user moved the slider or committed the box
        std::function<void()> invalid_number;  // the box held no number; the value is kept
    };

    // A row for values between min and max; with decimals it shows two of them, without it
    // holds whole numbers. The widget is unparented until the caller places it.
    SliderRow(const QString& caption, double min, double max, const char* colour, bool decimals,
              Callbacks callbacks);
    SliderRow(const SliderRow&) = delete;
    SliderRow& operator=(const SliderRow&) = delete;

    // The whole row, for the caller's layout.
    QWidget* widget() const { return widget_; }
    // The value the row shows (rounded to two decimals, or a whole number).
    double value() const { return value_; }
    // Shows a value without running the action; the slider stops at its ends, the box shows
    // the value as it is.
    void set_value(double value);

    // The two inputs, for the code that drives the panel.
    QSlider* slider() const { return slider_; }
    QLineEdit* entry() const { return entry_; }

  private:
    void on_slider_moved(int position);
    void commit_entry();
    QString text_of(double value) const;

    double min_;
    double max_;
    bool decimals_;
    Callbacks callbacks_;
    double value_ = 0.0;
    QWidget* widget_ = nullptr;
    QSlider* slider_ = nullptr;
    QLineEdit* entry_ = nullptr;
};

}  // namespace vexmir
