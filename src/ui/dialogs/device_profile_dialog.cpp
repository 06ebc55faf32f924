// The new-profile window: the device's display list fills ids and resolutions, the user types
// the diagonals, and "Save Profile" hands the record to the caller's save callback.

#include "dialogs/device_profile_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "logging.h"
#include "platform_compat.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

auto log() { return logging::get("device_profile_dialog"); }

constexpr int LABEL_WIDTH = 110;
constexpr int DIAGONAL_ENTRY_WIDTH = 120;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Self-contained, so the window looks right at launch too, before the panel themes the program.
QString dialog_style() {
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

int floor_div(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

}  // namespace

std::optional<double> parse_positive_number(const QString& text) {
    bool ok = false;
    double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

std::variant<ProfileNumbers, QString> check_profile_numbers(const QString& scale,
                                                            const QString& top_size,
                                                            const QString& bottom_size,
                                                            const QString& scale_example) {
    auto scale_value = parse_positive_number(scale);
    if (!scale_value)
        return QStringLiteral("Default scale must be a positive number (e.g. %1).")
            .arg(scale_example);
    auto top_value = parse_positive_number(top_size);
    if (!top_value) return QStringLiteral("Top screen diagonal must be a positive number.");
    auto bottom_value = parse_positive_number(bottom_size);
    if (!bottom_value) return QStringLiteral("Bottom screen diagonal must be a positive number.");
    return ProfileNumbers{*scale_value, *top_value, *bottom_value};
}

QString resolution_text(int width, int height) {
    return QStringLiteral("%1 \u00d7 %2").arg(width).arg(height);
}

QPoint centred_on_screen(const QWidget* near, int width, int height) {
    QScreen* screen = near ? near->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0};
    const QRect g = screen->geometry();
    return {g.x() + floor_div(g.width() - width, 2), g.y() + floor_div(g.height() - height, 2)};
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
    if (displays_.size() < 2) displays_.push_back(displays_.front());

    setObjectName(QStringLiteral("device_profile_dialog"));
    setWindowTitle(QStringLiteral("New Device Profile"));
    setStyleSheet(dialog_style());
    setFixedSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    _build();
    _refresh_displays();
    apply_window_icon(this);

    move(centred_on_screen(parent, DIALOG_WIDTH, DIALOG_HEIGHT));
    setModal(true);
    show();
    raise();
    activateWindow();
    nickname_entry->setFocus();
    apply_dark_titlebar(this);
}

void DeviceProfileDialog::_build() {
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
    name_value = make_label(q(device_name_), 13, FontWeight::Bold, ACCENT2_COLOUR, this);
    fields->addWidget(name_value, 0, 1);

    fields->addWidget(field_label("Nickname"), 1, 0);
    nickname_entry = new QLineEdit(q(device_name_), this);
    nickname_entry->setFont(make_font(13));
    fields->addWidget(nickname_entry, 1, 1);

    fields->addWidget(field_label("Default scale"), 2, 0);
    scale_entry = new QLineEdit(QString::number(DEFAULT_UI_SCALE), this);
    scale_entry->setFont(make_font(13));
    fields->addWidget(scale_entry, 2, 1);
    root->addLayout(fields);
    root->addWidget(make_separator(this));

    auto* panels = new QHBoxLayout();
    panels->setSpacing(12);
    auto make_panel = [this](const char* title, QLabel*& id_label, QLabel*& resolution_label,
                             QLineEdit*& diagonal_entry) {
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("screen_panel"));
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(12, 10, 12, 12);
        box->setSpacing(4);
        box->addWidget(
            make_label(QString::fromUtf8(title), 13, FontWeight::Bold, ACCENT2_COLOUR, panel));
        id_label = make_label(QString(), 11, FontWeight::Normal, BORDER_COLOUR, panel);
        box->addWidget(id_label);
        resolution_label = make_label(QString(), 11, FontWeight::Normal, TEXT_COLOUR, panel);
        box->addWidget(resolution_label);
        box->addWidget(make_label(QStringLiteral("Diagonal (inches)"), 11, FontWeight::Normal,
                                  TEXT_COLOUR, panel));
        diagonal_entry = new QLineEdit(panel);
        diagonal_entry->setFont(make_font(13));
        diagonal_entry->setFixedWidth(DIAGONAL_ENTRY_WIDTH);
        diagonal_entry->setPlaceholderText(QStringLiteral("e.g. \"5.5\""));
        box->addWidget(diagonal_entry, 0, Qt::AlignLeft);
        return panel;
    };
    panels->addWidget(
        make_panel("Top Screen", top_id_label, top_resolution_label, top_diagonal_entry), 1);
    panels->addWidget(make_panel("Bottom Screen", bottom_id_label, bottom_resolution_label,
                                 bottom_diagonal_entry),
                      1);
    root->addLayout(panels);
    root->addWidget(make_separator(this));

    flip_check = new QCheckBox(QStringLiteral("Internal Screen on Bottom (flip displays)"), this);
    flip_check->setFont(make_font(12));
    connect(flip_check, &QCheckBox::toggled, this, [this] { _refresh_displays(); });
    root->addWidget(flip_check);
    slow_check =
        new QCheckBox(QStringLiteral("Slow device (adds launch delay between screens)"), this);
    slow_check->setFont(make_font(12));
    root->addWidget(slow_check);

    error_label = make_label(QString(), 12, FontWeight::Normal, DANGER_COLOUR, this);
    error_label->setAlignment(Qt::AlignCenter);
    error_label->setWordWrap(true);
    root->addWidget(error_label);
    root->addStretch(1);
    root->addWidget(make_separator(this));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    cancel_button->setFont(make_font(13));
    cancel_button->setAutoDefault(false);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    save_button = new QPushButton(QStringLiteral("Save Profile"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    save_button->setFont(make_font(13, FontWeight::Bold));
    save_button->setAutoDefault(false);
    connect(save_button, &QPushButton::clicked, this, [this] { _on_save(); });
    buttons->addWidget(cancel_button, 1);
    buttons->addWidget(save_button, 1);
    root->addLayout(buttons);
}

const DisplayInfo& DeviceProfileDialog::_top() const {
    return flip_check->isChecked() ? displays_[1] : displays_[0];
}

const DisplayInfo& DeviceProfileDialog::_bottom() const {
    return flip_check->isChecked() ? displays_[0] : displays_[1];
}

void DeviceProfileDialog::_refresh_displays() {
    const DisplayInfo& top = _top();
    const DisplayInfo& bottom = _bottom();
    top_id_label->setText(QStringLiteral("Display ID: %1").arg(q(top.id)));
    top_resolution_label->setText(resolution_text(top.width, top.height));
    bottom_id_label->setText(QStringLiteral("Display ID: %1").arg(q(bottom.id)));
    bottom_resolution_label->setText(resolution_text(bottom.width, bottom.height));
}

void DeviceProfileDialog::_on_save() {
    auto checked = check_profile_numbers(scale_entry->text(), top_diagonal_entry->text(),
                                         bottom_diagonal_entry->text(), QStringLiteral("0.6"));
    if (auto* message = std::get_if<QString>(&checked)) {
        error_label->setText(*message);
        return;
    }
    const ProfileNumbers& numbers = std::get<ProfileNumbers>(checked);

    const DisplayInfo& top = _top();
    const DisplayInfo& bottom = _bottom();
    DeviceProfile profile;
    profile.name = device_name_;
    profile.top_display_id = top.id;
    profile.bottom_display_id = bottom.id;
    profile.top_screen_width = top.width;
    profile.top_screen_height = top.height;
    profile.bottom_screen_width = bottom.width;
    profile.bottom_screen_height = bottom.height;
    profile.top_screen_size = numbers.top_size;
    profile.bottom_screen_size = numbers.bottom_size;
    profile.flipped_screens = flip_check->isChecked();
    profile.screen_launch_delay = slow_check->isChecked() ? SLOW_DEVICE_DELAY : FAST_DEVICE_DELAY;
    profile.default_ui_scale = numbers.scale;
    profile.nickname = nickname_entry->text().trimmed().toStdString();

    log()->info("DeviceProfileDialog: saving new profile '{}'", profile.name);
    try {
        if (on_save_) on_save_(profile);
    } catch (const std::exception& e) {
        log()->error("on_save callback failed: {}", e.what());
        error_label->setText(QStringLiteral("Failed to save: %1").arg(QString::fromUtf8(e.what())));
        return;
    } catch (...) {
        log()->error("on_save callback failed: unknown error");
        error_label->setText(QStringLiteral("Failed to save: unknown error"));
        return;
    }
    result_ = std::move(profile);
    accept();
}

void DeviceProfileDialog::done(int r) {
    if (r != QDialog::Accepted) result_.reset();
    finished_ = true;
    QDialog::done(r);
}

std::optional<DeviceProfile> DeviceProfileDialog::run() {
    if (!finished_) exec();
    return result_;
}

}  // namespace vexmir
