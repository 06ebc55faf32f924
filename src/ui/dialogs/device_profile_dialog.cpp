// The new-profile window: the device's display list fills ids and resolutions, the user types
// the diagonals, and "Save Profile" hands the record to the caller's save callback.

#include "dialogs/device_profile_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "logging.h"
#include "numbers.h"
#include "panel/slider_row.h"
#include "platform_compat.h"
#include "qt_text.h"
#include "ui_constants.h"
#include "value_bounds.h"

namespace vexmir {
namespace {

// Turns a filled-in form into a DeviceProfile and returns it once the caller's callback, if there
// is one, has run without throwing. The constructor pads the display list to two entries, builds
// the widgets and shows the window; run() then waits for it to close. The flip box decides which
// list entry is shown as top and which as bottom. Saving checks the numbers, fills the record,
// calls the callback and closes through accept(), while a failed check or callback leaves the
// window open with a message. done() drops the result unless the close was an accept.
auto log() { return logging::get("device_profile_dialog"); }

constexpr int LABEL_WIDTH = 110;
constexpr int DIAGONAL_ENTRY_WIDTH = 120;

// Self-contained, so the window looks right at launch too, before the panel themes the program.
QString dialog_style() {
    // One arg() call fills the six markers in order, so a new colour goes on the end of the list.
    // The names after # must match the setObjectName() calls in build(), or the rule stops
    // applying. Entries inside a screen panel take the window colour, because the panel itself
    // already has the usual entry colour.
    return QStringLiteral(
               "QDialog { background-color: %1; }"
               "QLineEdit { background-color: %2; color: %4; border: 1px solid %3;"
               " border-radius: 6px; padding: 4px 6px; }"
               "QFrame#screen_panel { background-color: %2; border-radius: 8px; }"
               "QFrame#screen_panel QLineEdit { background-color: %1; }"
               "QCheckBox { color: %4; spacing: 8px; background: transparent; }"
               "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %3;"
               " border-radius: 3px; background-color: %2; }"
               "QCheckBox::indicator:checked { background-color: %5; image: none; }"
               "QCheckBox::indicator:hover { background-color: %6; }"
               "QPushButton#cancel_button { background-color: %2; color: %4;"
               " border: 1px solid %3; border-radius: 6px; padding: 6px 12px; }"
               "QPushButton#cancel_button:hover { background-color: %3; }"
               "QPushButton#save_button { background-color: %5; color: white; border: none;"
               " border-radius: 6px; padding: 6px 12px; }"
               "QPushButton#save_button:hover { background-color: %6; }")
        .arg(BG_COLOUR, PANEL_COLOUR, BORDER_COLOUR, TEXT_COLOUR, ACCENT_COLOUR, ACCENT2_COLOUR);
}

}  // namespace

std::optional<double> parse_positive_number(const QString& text) {
    const auto value = parse_number(text);
    // Zero is refused along with negatives, so "0" and "-2" both come back absent. A NaN compares
    // false here and would pass, so it has to be stopped in parse_number().
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

std::variant<ProfileNumbers, QString> check_profile_numbers(const QString& scale,
                                                            const QString& top_size,
                                                            const QString& bottom_size,
                                                            const QString& scale_example) {
    // The checks stop at the first failure: with "abc" as the scale and both diagonals empty, only
    // the scale message comes back. The scale's range is tested after its sign, so a negative
    // scale gets the "positive number" text and not the range text.
    auto scale_value = parse_positive_number(scale);
    if (!scale_value)
        return QStringLiteral("Default scale must be a positive number (e.g. %1).")
            .arg(scale_example);
    if (!finite_in(*scale_value, GLOBAL_SCALE_MIN, GLOBAL_SCALE_MAX))
        return QStringLiteral("Default scale must be from %1 to %2.")
            .arg(number_text(GLOBAL_SCALE_MIN), number_text(GLOBAL_SCALE_MAX));
    auto top_value = parse_positive_number(top_size);
    if (!top_value) return QStringLiteral("Top screen diagonal must be a positive number.");
    auto bottom_value = parse_positive_number(bottom_size);
    if (!bottom_value) return QStringLiteral("Bottom screen diagonal must be a positive number.");
    return ProfileNumbers{*scale_value, *top_value, *bottom_value};
}

QString resolution_text(int width, int height) {
    return QStringLiteral("%1 \u00d7 %2").arg(width).arg(height);
}

DeviceProfileDialog::DeviceProfileDialog(QWidget* parent, std::string device_name,
                                         std::vector<DisplayInfo> displays,
                                         ProfileSaveCallback on_save)
    : QDialog(parent),
      device_name_(std::move(device_name)),
      displays_(std::move(displays)),
      on_save_(std::move(on_save)) {
    load_calsans();
    // Two entries are the callers' promise; repeating the first keeps a broken promise harmless.
    if (displays_.empty()) displays_.push_back(DisplayInfo{"0", 0, 0});
    // top_display() and bottom_display() index entries 0 and 1 without a check, so the list must
    // have two before build() and refresh_displays() run. An empty list ends up as two entries
    // with id "0" and size 0 by 0.
    if (displays_.size() < 2) displays_.push_back(displays_.front());

    setObjectName(QStringLiteral("device_profile_dialog"));
    setWindowTitle(QStringLiteral("New Device Profile"));
    setStyleSheet(dialog_style());
    setFixedSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    build();
    // Needs the labels and the flip box that build() creates; it puts the first ids and
    // resolutions on the form before the window appears.
    refresh_displays();
    apply_window_icon(this);

    show_modal_centred(this, parent, DIALOG_WIDTH, DIALOG_HEIGHT);
    widgets_.nickname_edit->setFocus();
}

void DeviceProfileDialog::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 16);
    root->setSpacing(10);

    root->addWidget(make_label(QStringLiteral("New Device Profile"), 20, FontWeight::Bold,
                               ACCENT2_COLOUR, this));
    root->addWidget(make_separator(this));

    auto* fields = new QGridLayout();
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(8);
    fields->setColumnStretch(1, 1);
    auto field_label = [this](const char* text) {
        QLabel* label =
            make_label(QString::fromUtf8(text), 13, FontWeight::Normal, TEXT_COLOUR, this);
        label->setFixedWidth(LABEL_WIDTH);
        return label;
    };
    fields->addWidget(field_label("Device Name"), 0, 0);
    widgets_.name_label = make_label(q(device_name_), 13, FontWeight::Bold, ACCENT2_COLOUR, this);
    fields->addWidget(widgets_.name_label, 0, 1);

    fields->addWidget(field_label("Nickname"), 1, 0);
    widgets_.nickname_edit = new QLineEdit(q(device_name_), this);
    widgets_.nickname_edit->setFont(make_font(13));
    fields->addWidget(widgets_.nickname_edit, 1, 1);

    fields->addWidget(field_label("Default scale"), 2, 0);
    widgets_.scale_edit = new QLineEdit(number_text(DEFAULT_UI_SCALE), this);
    widgets_.scale_edit->setFont(make_font(13));
    fields->addWidget(widgets_.scale_edit, 2, 1);
    root->addLayout(fields);
    root->addWidget(make_separator(this));

    auto* panels = new QHBoxLayout();
    panels->setSpacing(12);
    // Builds one screen's panel and hands its three changing widgets back through the pointer
    // references, so one body fills both the top and the bottom members of widgets_. The title and
    // the "Diagonal" caption are not kept, as nothing changes them later.
    auto make_panel = [this](const char* title, QLabel*& id_label, QLabel*& resolution_label,
                             QLineEdit*& diagonal_edit) {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("screen_panel"));
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(12, 10, 12, 12);
        box->setSpacing(4);
        box->addWidget(
            make_label(QString::fromUtf8(title), 13, FontWeight::Bold, ACCENT2_COLOUR, panel));
        id_label = make_label(QString(), 11, FontWeight::Normal, MUTED_TEXT_COLOUR, panel);
        box->addWidget(id_label);
        resolution_label = make_label(QString(), 11, FontWeight::Normal, TEXT_COLOUR, panel);
        box->addWidget(resolution_label);
        box->addWidget(make_label(QStringLiteral("Diagonal (inches)"), 11, FontWeight::Normal,
                                  TEXT_COLOUR, panel));
        diagonal_edit = new QLineEdit(panel);
        diagonal_edit->setFont(make_font(13));
        diagonal_edit->setFixedWidth(DIAGONAL_ENTRY_WIDTH);
        diagonal_edit->setPlaceholderText(QStringLiteral("e.g. \"5.5\""));
        box->addWidget(diagonal_edit, 0, Qt::AlignLeft);
        return panel;
    };
    panels->addWidget(make_panel("Top Screen", widgets_.top_id_label, widgets_.top_resolution_label,
                                 widgets_.top_diagonal_edit),
                      1);
    panels->addWidget(make_panel("Bottom Screen", widgets_.bottom_id_label,
                                 widgets_.bottom_resolution_label, widgets_.bottom_diagonal_edit),
                      1);
    root->addLayout(panels);
    root->addWidget(make_separator(this));

    widgets_.flip_check =
        new QCheckBox(QStringLiteral("Internal Screen on Bottom (flip displays)"), this);
    widgets_.flip_check->setFont(make_font(12));
    // Flipping only rewrites the id and resolution labels. The typed diagonals stay where they
    // are, because here they belong to the top and bottom screen and not to a display.
    connect(widgets_.flip_check, &QCheckBox::toggled, this, [this] { refresh_displays(); });
    root->addWidget(widgets_.flip_check);
    widgets_.slow_check = new QCheckBox(QString::fromLatin1(SLOW_DEVICE_TEXT), this);
    widgets_.slow_check->setFont(make_font(12));
    root->addWidget(widgets_.slow_check);

    widgets_.error_label = make_label(QString(), 12, FontWeight::Normal, DANGER_COLOUR, this);
    widgets_.error_label->setAlignment(Qt::AlignCenter);
    widgets_.error_label->setWordWrap(true);
    root->addWidget(widgets_.error_label);
    // Takes up the spare height of the fixed-size window, which keeps the buttons at the bottom
    // and leaves room for a wrapped error message.
    root->addStretch(1);
    root->addWidget(make_separator(this));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    widgets_.cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    widgets_.cancel_button->setObjectName(QStringLiteral("cancel_button"));
    widgets_.cancel_button->setFont(make_font(13));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
    // would then click one of them. With this off on both buttons, Enter neither cancels nor
    // saves.
    widgets_.cancel_button->setAutoDefault(false);
    connect(widgets_.cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    widgets_.save_button = new QPushButton(QStringLiteral("Save Profile"), this);
    widgets_.save_button->setObjectName(QStringLiteral("save_button"));
    widgets_.save_button->setFont(make_font(13, FontWeight::Bold));
    widgets_.save_button->setAutoDefault(false);
    connect(widgets_.save_button, &QPushButton::clicked, this, [this] { on_save(); });
    buttons->addWidget(widgets_.cancel_button, 1);
    buttons->addWidget(widgets_.save_button, 1);
    root->addLayout(buttons);
}

// Reads the flip box on each call, so it may only be used after build(). The reference points into
// displays_, which does not change once the constructor has padded it.
const DisplayInfo& DeviceProfileDialog::top_display() const {
    return widgets_.flip_check->isChecked() ? displays_[1] : displays_[0];
}

const DisplayInfo& DeviceProfileDialog::bottom_display() const {
    return widgets_.flip_check->isChecked() ? displays_[0] : displays_[1];
}

void DeviceProfileDialog::refresh_displays() {
    const DisplayInfo& top = top_display();
    const DisplayInfo& bottom = bottom_display();
    widgets_.top_id_label->setText(QStringLiteral("Display ID: %1").arg(q(top.id)));
    widgets_.top_resolution_label->setText(resolution_text(top.width, top.height));
    widgets_.bottom_id_label->setText(QStringLiteral("Display ID: %1").arg(q(bottom.id)));
    widgets_.bottom_resolution_label->setText(resolution_text(bottom.width, bottom.height));
}

void DeviceProfileDialog::on_save() {
    auto checked =
        check_profile_numbers(widgets_.scale_edit->text(), widgets_.top_diagonal_edit->text(),
                              widgets_.bottom_diagonal_edit->text(), QStringLiteral("0.6"));
    // The variant holds either the message or the numbers. On a message nothing has been built or
    // stored yet, and the user can correct the field and press the button again.
    if (auto* message = std::get_if<QString>(&checked)) {
        widgets_.error_label->setText(*message);
        return;
    }
    const ProfileNumbers& numbers = std::get<ProfileNumbers>(checked);

    DeviceProfile profile;
    profile.name = device_name_;
    profile.flipped_screens = widgets_.flip_check->isChecked();
    // The displays go in as listed, whatever the flip box says; the flag is set beforehand, so the
    // profile passed in already carries the user's arrangement. The typed diagonals are written
    // afterwards and therefore stand.
    profile = with_listed_displays(std::move(profile), displays_[0], displays_[1]);
    profile.top_screen_size = numbers.top_size;
    profile.bottom_screen_size = numbers.bottom_size;
    profile.screen_launch_delay =
        widgets_.slow_check->isChecked() ? SLOW_DEVICE_DELAY : FAST_DEVICE_DELAY;
    profile.default_ui_scale = numbers.scale;
    // A nickname of blanks only is stored as an empty text.
    profile.nickname = widgets_.nickname_edit->text().trimmed().toStdString();

    log()->info("DeviceProfileDialog: saving new profile '{}'", profile.name);
    try {
        // An empty std::function would throw when called, so having no callback counts as a
        // successful save. If the callback throws, result_ stays unset and the window stays open
        // with the typed values, ready for another try.
        if (on_save_) on_save_(profile);
    } catch (const std::exception& e) {
        log()->error("on_save callback failed: {}", e.what());
        widgets_.error_label->setText(
            QStringLiteral("Failed to save: %1").arg(QString::fromUtf8(e.what())));
        return;
    } catch (...) {
        log()->error("on_save callback failed: unknown error");
        widgets_.error_label->setText(QStringLiteral("Failed to save: unknown error"));
        return;
    }
    // Must come before accept(), which runs done() and can end the wait in run(); the result has
    // to be in place by then.
    result_ = std::move(profile);
    accept();
}

void DeviceProfileDialog::done(int r) {
    // Cancel, Escape and the title bar's close button arrive as a rejection and clear the result.
    // Both members are settled before QDialog::done(), which sends the finished signals, so a slot
    // connected to those sees the final state.
    if (r != QDialog::Accepted) result_.reset();
    finished_ = true;
    QDialog::done(r);
}

std::optional<DeviceProfile> DeviceProfileDialog::run() {
    // The constructor has already shown the window, so it may have been closed before this call.
    // exec() would then open it a second time; the flag skips the wait and the stored outcome is
    // returned.
    if (!finished_) exec();
    return result_;
}

}  // namespace vexmir
