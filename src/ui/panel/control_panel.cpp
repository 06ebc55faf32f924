// The control panel window, its update loop, status line, screenshot and presets section.

#include "panel/control_panel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app_folders.h"
#include "files/file_transfer_dialog.h"
#include "files/file_transfer_prompts.h"
#include "logging.h"
#include "platform_compat.h"
#include "presets.h"
#include "qt_text.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

auto log() { return logging::get("control_panel"); }

// The top-level window; its close request goes to the panel instead of closing it outright.
class PanelWindow : public QWidget {
  public:
    std::function<void()> on_close;

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Accepting only hides the window, which is not set to be deleted on close; the panel's
        // destructor deletes it. The callback then lets the host stop the program.
        event->accept();
        if (on_close) on_close();
    }
};

// Rounds to two decimals: 1.2345 becomes 123.45, then 123, then 1.23.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Info leaves the switch and takes the plain text colour, as would a value outside the
// enumeration.
const char* status_colour(StatusKind kind) {
    switch (kind) {
        case StatusKind::Success:
            return SUCCESS_COLOUR;
        case StatusKind::Error:
            return DANGER_COLOUR;
        case StatusKind::Warning:
            return WARNING_COLOUR;
        case StatusKind::Info:
            break;
    }
    return TEXT_COLOUR;
}

QString colour_sheet(const char* colour) { return QStringLiteral("color: %1;").arg(colour); }

QString dock_text(bool docked) {
    return docked ? QStringLiteral("Undock") : QStringLiteral("Dock");
}

QPushButton* secondary_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(make_font(13));
    set_button_role(button, ButtonRole::Secondary);
    return button;
}

// The layout makes `child` a child of the box, so the box owns it from here on. The box itself has
// no parent until the caller adds it to a layout.
QWidget* padded(QWidget* child, int left, int above, int right, int below) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, above, right, below);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

}  // namespace

// Takes a margin above and below and room for the title bar off the screen height, then caps the
// rest at PANEL_HEIGHT. The lower bound of 1 keeps the size valid when the screen is smaller than
// those allowances.
int control_panel_height(int screen_height) {
    const int fits = screen_height - 2 * PANEL_SCREEN_MARGIN - PANEL_TITLE_BAR_ALLOWANCE;
    return std::max(1, std::min(PANEL_HEIGHT, fits));
}

// Centres the panel in the right third of the screen, above the middle. If a panel were 400 wide,
// a 1920 wide screen would give third = 640 and x = 1280 + 120 = 1400. The result is relative to
// the area passed in, so the caller adds that area's origin.
Point control_panel_position(int screen_width, int screen_height) {
    const int third = screen_width / 3;
    // When the panel is wider than a third, the difference is negative and floor rounds it away
    // from zero. For a 400 wide panel on a 1024 wide screen, third is 341 and -29.5 becomes -30,
    // so x is 652; that would overrun the right edge, and the check below moves it to 604.
    int x = 2 * third + static_cast<int>(std::floor((third - PANEL_WIDTH) / 2.0));
    int y =
        static_cast<int>(std::floor((screen_height - control_panel_height(screen_height)) / 3.5));
    if (x + PANEL_WIDTH > screen_width) x = screen_width - PANEL_WIDTH - 20;
    if (y < 20) y = 20;
    return {x, y};
}

std::string profile_footer_text(const std::string& name, const std::string& nickname) {
    // A nickname of blanks counts as none, and the profile's name is shown instead. A real
    // nickname is shown without its outer blanks.
    QString nick = q(nickname).trimmed();
    return "Active Profile: " + (nick.isEmpty() ? name : nick.toStdString());
}

ControlPanel::ControlPanel(PanelHost& host) : host_(host) {
    log()->info("Initializing Control Panel UI");
    load_calsans();
    // Sets running_scale_ before any slider exists, because update_scale_notice compares with it
    // as soon as the scale changes.
    follow_applied_scale();

    apply_dark_theme();
    // The panel ends the program through the host; a dialog closing while the panel is hidden
    // must not end the event loop on its own.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);

    // Owned here until the panel is complete, so that a failed build leaves no window behind.
    auto owned = std::make_unique<PanelWindow>();
    PanelWindow* win = owned.get();
    window_ = win;
    widgets_.window = win;
    win->setWindowTitle(QStringLiteral("Vexmir Control Panel"));
    win->setAttribute(Qt::WA_StyledBackground, true);
    win->setStyleSheet(QStringLiteral("QWidget#panel { background-color: %1; }").arg(BG_COLOUR));
    win->setObjectName(QStringLiteral("panel"));
    win->setMinimumSize(PANEL_MIN_WIDTH, PANEL_MIN_HEIGHT);
    // Placed before show(), so that the window appears where it belongs instead of jumping there.
    place_window();
    apply_window_icon(win);
    win->on_close = [this] { on_close(); };

    status_timer_ = new QTimer(win);
    // Each start clears the status line once. The timer is a child of the window, so it goes when
    // the window goes.
    status_timer_->setSingleShot(true);
    QObject::connect(status_timer_, &QTimer::timeout, win,
                     [this] { widgets_.status_label->clear(); });

    build_ui();
    win->show();
    apply_dark_titlebar(win);

    // C++ runs no destructor for an object whose constructor threw, so until here `owned` had to
    // delete the window. From now on ~ControlPanel does it, and releasing prevents a second
    // deletion.
    owned.release();
    log()->info("Control UI initialisation finished");
}

// Deleting the window deletes its child widgets and the status timer too. If window_ is already
// null, the delete does nothing.
ControlPanel::~ControlPanel() { delete window_.data(); }

void ControlPanel::place_window() {
    try {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Thrown only to reach the handler below, which gives the window its usual size and leaves
        // the position to the window system.
        if (!screen) throw std::runtime_error("no screen");
        // The free part of the screen, so that the panel's foot is not under a task bar.
        const QRect area = screen->availableGeometry();
        Point at = control_panel_position(area.width(), area.height());
        const int height = control_panel_height(area.height());
        // On a short screen the panel shrinks below its usual minimum and scrolls instead.
        window_->setMinimumHeight(std::min(PANEL_MIN_HEIGHT, height));
        // Must follow the lowering of the minimum height, since Qt does not resize a window below
        // its minimum.
        window_->resize(PANEL_WIDTH, height);
        // The position was worked out as if the free area began at 0,0. With a 40 pixel bar on the
        // left, area.x() is 40 and shifts the panel clear of it.
        window_->move(area.x() + at.x, area.y() + at.y);
    } catch (const std::exception& e) {
        log()->warn("Failed auto control UI placement, using fallback: {}", e.what());
        window_->resize(PANEL_WIDTH, PANEL_HEIGHT);
    }
}

// Dereferences without a check, so the row must have been made by add_slider first. build_ui makes
// the rows for the scale and the four positions.
SliderRow& ControlPanel::slider_row(PanelSlider which) {
    return *sliders_[static_cast<int>(which)];
}

// ---- Widgets ----

void ControlPanel::add(QWidget* widget, int above, int below, int left, int right) {
    // The argument orders differ: add takes above, below, left, right, while padded takes left,
    // above, right, below.
    content_->addWidget(padded(widget, left, above, right, below));
}

void ControlPanel::add_separator(int above, int below) {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(BORDER_COLOUR));
    add(line, above, below);
}

void ControlPanel::add_section(const QString& text) {
    QLabel* heading = make_label(text, 14, FontWeight::Bold, TEXT_COLOUR);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add(heading, 4, 2);
}

void ControlPanel::add_slider(PanelSlider which, const QString& label, double initial, double min,
                              double max, const char* colour, bool decimals,
                              std::function<void()> changed) {
    SliderRow::Callbacks callbacks;
    callbacks.changed = std::move(changed);
    callbacks.invalid_number = [this] { show_status("Invalid number", StatusKind::Error); };
    // sliders_ owns the row object, while its widget goes into the scrolling content. slider_row
    // finds the row only once the last line here has stored it.
    auto row = std::make_unique<SliderRow>(label, min, max, colour, decimals, std::move(callbacks));
    row->set_value(initial);
    add(row->widget(), 3, 3);
    sliders_[static_cast<int>(which)] = std::move(row);
}

// Builds the panel from top to bottom. add() appends to content_, so the order of the calls is the
// order on screen, and content_ must be set before the first of them.
void ControlPanel::build_ui() {
    auto* outer = new QVBoxLayout(window_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea;
    // The body takes the width of the view, so only its height scrolls. This goes with the
    // horizontal bar being off, as wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    // Shares the window's object name, so that the window's "QWidget#panel" rule colours this
    // background as well.
    body->setObjectName(QStringLiteral("panel"));
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Title row.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        QImage logo(icon_path());
        // If the picture cannot be read, the title stands alone, without an empty gap.
        if (!logo.isNull()) {
            auto* icon = new QLabel;
            icon->setPixmap(QPixmap::fromImage(lanczos_resample(logo, 36, 36)));
            icon->setFixedSize(36, 36);
            h->addWidget(icon);
        }
        h->addWidget(
            make_label(QStringLiteral("Vexmir Control Panel"), 22, FontWeight::Bold, TEXT_COLOUR));
        h->addStretch(1);
        add(row, 18, 6);
    }
    add_separator(10, 10);
    add_section(QStringLiteral("Screen Layout"));

    // Slider rows and the restart notice between the scale and the positions.
    add_slider(PanelSlider::Scale, QStringLiteral("Global Scale"), host_.current_scale(),
               GLOBAL_SCALE_MIN, GLOBAL_SCALE_MAX, ACCENT_COLOUR, true,
               [this] { on_scale_change(); });
    widgets_.scale_notice = make_label(QString(), 11, FontWeight::Normal, WARNING_COLOUR);
    widgets_.scale_notice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add(widgets_.scale_notice, 0, 2, 44);
    struct Position {
        PanelSlider which;
        const char* label;
        int value;
        const char* colour;
    };
    const Layout layout = host_.current_layout();
    const Position positions[] = {
        {PanelSlider::TopX, "Top X", layout.top.x, TOP_COLOUR},
        {PanelSlider::TopY, "Top Y", layout.top.y, TOP_COLOUR},
        {PanelSlider::BottomX, "Bottom X", layout.bottom.x, BOTTOM_COLOUR},
        {PanelSlider::BottomY, "Bottom Y", layout.bottom.y, BOTTOM_COLOUR}};
    // The four rows share one handler, because on_layout_change reads all of them back and sends a
    // whole layout.
    for (const auto& p : positions)
        add_slider(p.which, QString::fromLatin1(p.label), p.value, SCREEN_MIN_POS, SCREEN_MAX_POS,
                   p.colour, false, [this] { on_layout_change(); });

    widgets_.reset_button = secondary_button(QStringLiteral("Reset to Default Position"));
    // window_ is the context object here and in the connections below, so Qt drops them when the
    // window is destroyed and no handler runs for a window that is gone.
    QObject::connect(widgets_.reset_button, &QPushButton::clicked, window_,
                     [this] { on_default_layout(); });
    add(widgets_.reset_button, 4, 0);

    add_separator(10, 10);
    add_section(QStringLiteral("Window Config"));

    // Frame rate, restart, dock and screenshot in two equal columns.
    {
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(4);
        g->setVerticalSpacing(8);
        g->setColumnStretch(0, 1);
        g->setColumnStretch(1, 1);

        auto* fps_menu = new QComboBox;
        widgets_.fps_menu = fps_menu;
        fps_menu->setFont(make_font(13));
        fps_menu->view()->setFont(make_font(13));
        for (int fps : ALLOWED_FPS_VALUES) fps_menu->addItem(QStringLiteral("%1 FPS").arg(fps));
        const QString current = QStringLiteral("%1 FPS").arg(host_.fps_cap());
        // findText gives -1 for a cap that is not among the choices. Index -1 selects nothing, and
        // the box then shows its placeholder, which is set to the cap's text.
        int index = fps_menu->findText(current);
        // A saved cap outside the choices is still shown as it is.
        fps_menu->setPlaceholderText(current);
        fps_menu->setCurrentIndex(index);
        // Placeholder text is normally paler; in the usual text colour, a cap outside the list
        // looks like a chosen one.
        QPalette palette = fps_menu->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(TEXT_COLOUR));
        fps_menu->setPalette(palette);
        // `activated` is emitted only when the user picks an entry, so setting the index from code
        // does not call on_fps_change.
        QObject::connect(fps_menu, &QComboBox::activated, window_,
                         [this, fps_menu](int i) { on_fps_change(fps_menu->itemText(i)); });

        widgets_.restart_button = secondary_button(QStringLiteral("Restart"));
        QObject::connect(widgets_.restart_button, &QPushButton::clicked, window_,
                         [this] { on_restart(); });
        widgets_.dock_button = secondary_button(dock_text(host_.is_docked()));
        QObject::connect(widgets_.dock_button, &QPushButton::clicked, window_,
                         [this] { on_dock_toggle(); });
        widgets_.screenshot_button = secondary_button(QStringLiteral("Screenshot"));
        QObject::connect(widgets_.screenshot_button, &QPushButton::clicked, window_,
                         [this] { take_screenshot(); });

        g->addWidget(fps_menu, 0, 0);
        g->addWidget(widgets_.restart_button, 0, 1);
        g->addWidget(widgets_.dock_button, 1, 0);
        g->addWidget(widgets_.screenshot_button, 1, 1);
        add(grid, 8, 8);
    }
    widgets_.keep_above_check = new QCheckBox(QStringLiteral("Always on Top"));
    widgets_.keep_above_check->setFont(make_font(13));
    widgets_.keep_above_check->setToolTip(
        QStringLiteral("Keep the mirror windows above other windows"));
    // Checked before the signal is connected, so that showing the host's state does not send it
    // back to the host.
    widgets_.keep_above_check->setChecked(host_.keep_above());
    QObject::connect(widgets_.keep_above_check, &QCheckBox::toggled, window_,
                     [this](bool on) { host_.set_keep_above(on); });
    add(widgets_.keep_above_check, 0, 8);
    // Wireless and profiles.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        widgets_.wireless_button = secondary_button(QStringLiteral("Wireless"));
        QObject::connect(widgets_.wireless_button, &QPushButton::clicked, window_,
                         [this] { on_wireless(); });
        widgets_.profiles_button = secondary_button(QStringLiteral("Edit Device Profiles"));
        QObject::connect(widgets_.profiles_button, &QPushButton::clicked, window_,
                         [this] { on_edit_profiles(); });
        h->addWidget(widgets_.wireless_button, 1);
        h->addWidget(widgets_.profiles_button, 1);
        add(row, 0, 4);
    }
    widgets_.file_browser_button = secondary_button(QStringLiteral("File Browser"));
    QObject::connect(widgets_.file_browser_button, &QPushButton::clicked, window_,
                     [this] { on_file_browser(); });
    add(widgets_.file_browser_button, 4, 0);

    add_separator(10, 10);
    add_section(QStringLiteral("Recording"));
    recording_row_ = std::make_unique<RecordingRow>([this] { host_.toggle_recording(); },
                                                    [this] { host_.cancel_compose(); });
    // Shows the recorder's present state at once, since a recording may already be running when
    // the panel is built.
    recording_row_->sync(host_.recorder());
    add(recording_row_->widget(), 6, 6);

    if (host_.sound_route_available()) add_sound_options();

    // The status line: its line is kept while empty, so that a message coming and going moves
    // nothing below it.
    widgets_.status_label = make_label(QString(), 12, FontWeight::Normal, TEXT_COLOUR);
    widgets_.status_label->setWordWrap(true);
    // The space gives the label the height of one text line to measure. That height stays as the
    // minimum after the text is cleared.
    widgets_.status_label->setText(QStringLiteral(" "));
    widgets_.status_label->setMinimumHeight(widgets_.status_label->sizeHint().height());
    widgets_.status_label->clear();
    content_->addWidget(padded(widgets_.status_label, 16, 2, 16, 2));

    add_separator(4, 4);
    add_section(QStringLiteral("Presets"));

    // Presets: name box and Save, the heading, the list.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        widgets_.preset_name_edit = new QLineEdit(QString::fromLatin1(DEFAULT_PRESET_NAME));
        widgets_.preset_name_edit->setPlaceholderText(QStringLiteral("Preset name\u2026"));
        widgets_.preset_name_edit->setFont(make_font(13));
        QObject::connect(widgets_.preset_name_edit, &QLineEdit::returnPressed, window_,
                         [this] { on_save_preset(); });
        widgets_.save_preset_button = new QPushButton(QStringLiteral("Save"));
        widgets_.save_preset_button->setFont(make_font(13));
        widgets_.save_preset_button->setFixedWidth(80);
        set_button_colours(widgets_.save_preset_button, ACCENT_COLOUR, PRESET_HOVER_COLOUR);
        QObject::connect(widgets_.save_preset_button, &QPushButton::clicked, window_,
                         [this] { on_save_preset(); });
        h->addWidget(widgets_.preset_name_edit, 1);
        h->addWidget(widgets_.save_preset_button);
        add(row, 4, 4);
    }
    {
        QLabel* heading =
            make_label(QStringLiteral("Saved Presets"), 13, FontWeight::Bold, TEXT_COLOUR);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        add(heading, 10, 2);
    }
    // The list reports clicks only by name; loading and deleting are done by the panel, which also
    // updates the status line.
    preset_list_ = std::make_unique<PresetList>(
        host_.preset_store(), [this](const std::string& name) { on_load_preset(name); },
        [this](const std::string& name) { on_delete_preset(name); });
    add(preset_list_->widget(), 0, 20);
    // Takes up spare height below the list, so that the rows above are not spread apart in a tall
    // window.
    content_->addStretch(1);
    refresh_preset_list();

    // Footer, outside the scrolling area.
    widgets_.profile_label = make_label(QString(), 14, FontWeight::Bold, PROFILE_COLOUR);
    // Has to come after the label is made, because update_footer returns without doing anything
    // while there is none.
    update_footer();
    outer->addWidget(padded(widgets_.profile_label, 16, 10, 16, 5));
}

void ControlPanel::add_sound_options() {
    add_separator(10, 10);
    add_section(QStringLiteral("Sound"));
    auto* mix = new QCheckBox(QStringLiteral("Mix game sound into the microphone"));
    widgets_.voice_chat_check = mix;
    mix->setFont(make_font(13));
    mix->setToolTip(QStringLiteral(
        "For voice chat and streams: while Vexmir runs, the default microphone is your "
        "microphone mixed with the game sound. Vexmir puts your microphone back when it stops."));
    // Set before connecting, so that the host is not told to change the microphone mix merely
    // because the panel was built.
    mix->setChecked(host_.voice_chat_mix());
    QObject::connect(mix, &QCheckBox::toggled, window_,
                     [this](bool on) { host_.set_voice_chat_mix(on); });
    add(mix, 2, 6);

    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(make_label(QStringLiteral("Game sound on"), 13, FontWeight::Normal, TEXT_COLOUR));
    auto* menu = new QComboBox;
    widgets_.output_menu = menu;
    menu->setFont(make_font(13));
    menu->view()->setFont(make_font(13));
    // The box asks for room for about 12 characters instead of its longest entry, so a long device
    // description does not force the panel wider.
    menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    menu->setMinimumContentsLength(12);
    // The outputs are not known yet, so the menu starts with the default and the remembered
    // choice. The list requested below fills it in when it arrives.
    show_sound_outputs(std::nullopt);
    QObject::connect(menu, &QComboBox::activated, window_, [this, menu](int i) {
        // Sends the entry's data, not its text, because the text can be a description or carry the
        // " (not connected)" remark.
        host_.set_game_output(menu->itemData(i).toString().toStdString());
    });
    h->addWidget(menu, 1);
    add(row, 0, 4);
    // The answer may come after the menu is gone. The menu dies with the window, which the panel's
    // destructor deletes, so a null menu also keeps `this` from being used then.
    host_.list_sound_outputs(
        [menu = QPointer<QComboBox>(menu), this](const std::vector<SoundOutput>& outputs) {
            if (menu) show_sound_outputs(outputs);
        });
}

// Rebuilds the menu and keeps the host's choice selected. No value means the outputs are still
// unknown, which differs from an empty list: a remembered "usb" is then shown plainly, but with a
// list that lacks it, as "usb (not connected)". In both cases it stays selectable and the host's
// setting is not changed.
void ControlPanel::show_sound_outputs(const std::optional<std::vector<SoundOutput>>& outputs) {
    QComboBox* menu = widgets_.output_menu;
    const QString chosen = q(host_.game_output());
    menu->clear();
    menu->addItem(QStringLiteral("Default output"), QString());
    for (const SoundOutput& output : outputs.value_or(std::vector<SoundOutput>{})) {
        menu->addItem(q(output.description), q(output.name));
        // The tooltip shows the output's name, which tells apart two outputs with the same
        // description.
        menu->setItemData(menu->count() - 1, q(output.name), Qt::ToolTipRole);
    }
    // Looks the choice up by its stored name, since descriptions need not be unique.
    int index = menu->findData(chosen);
    if (index < 0) {
        // Remembered, but not there now (a headset unplugged): the default plays meanwhile.
        menu->addItem(outputs ? chosen + QStringLiteral(" (not connected)") : chosen, chosen);
        index = menu->count() - 1;
    }
    menu->setCurrentIndex(index);
}

void ControlPanel::update_footer() {
    if (!widgets_.profile_label) return;
    const DeviceProfile p = host_.active_profile();
    widgets_.profile_label->setText(q(profile_footer_text(p.name, p.nickname)));
}

// ---- Slider rows ----

void ControlPanel::sync_from_host() {
    update_footer();
    follow_applied_scale();
    const Layout layout = host_.current_layout();
    // A box the user is typing in is left alone: the typed value follows when it is done.
    auto follow = [this](PanelSlider which, double value) {
        if (!slider_row(which).entry()->hasFocus()) slider_row(which).set_value(value);
    };
    follow(PanelSlider::Scale, host_.current_scale());
    follow(PanelSlider::TopX, layout.top.x);
    follow(PanelSlider::TopY, layout.top.y);
    follow(PanelSlider::BottomX, layout.bottom.x);
    follow(PanelSlider::BottomY, layout.bottom.y);
    const double scale = host_.current_scale();
    // A scale of zero is read as the default, just as in follow_applied_scale, so that zero on
    // both sides shows no restart notice.
    update_scale_notice(scale != 0.0 ? scale : DEFAULT_GLOBAL_SCALE);
    const QString wanted = dock_text(host_.is_docked());
    // The text is set only when it differs, which spares needless layout work when nothing has
    // changed.
    if (widgets_.dock_button->text() != wanted) widgets_.dock_button->setText(wanted);
}

void ControlPanel::update_scale_notice(double scale) {
    const QString text = std::fabs(scale - running_scale_) > SCALE_CHANGE_THRESHOLD
                             ? QString::fromLatin1(RESTART_NOTICE)
                             : QString();
    if (widgets_.scale_notice->text() != text) widgets_.scale_notice->setText(text);
}

// ---- Actions ----

void ControlPanel::on_scale_change() {
    // Dragging gives values with many decimals. The host and the notice both get the rounded one,
    // so they cannot disagree over a tiny remainder.
    double scale = round2(slider_row(PanelSlider::Scale).value());
    host_.set_scale(scale);
    // The settings spare the file while the slider is dragged; a failure is the host's to say.
    host_.save_scale();
    update_scale_notice(scale);
}

void ControlPanel::on_layout_change() {
    auto position = [this](PanelSlider which) {
        // The rows hold doubles while a layout holds whole pixels; the cast drops any fraction.
        return static_cast<int>(slider_row(which).value());
    };
    // Moving one slider sends all four positions. The order matters: the layout is set first, so
    // that both the saving and the window sync that follow use the new values.
    host_.set_layout(Layout{{position(PanelSlider::TopX), position(PanelSlider::TopY)},
                            {position(PanelSlider::BottomX), position(PanelSlider::BottomY)}});
    host_.save_layout();
    force_window_sync();
}

void ControlPanel::on_default_layout() {
    host_.set_layout(host_.default_layout());
    // The new layout is already in use whether or not it can be saved; the success message is held
    // back if saving fails.
    const bool saved = host_.save_layout();
    // The sliders take their new values from the host, which now holds the default layout.
    sync_from_host();
    force_window_sync();
    if (saved) show_status("Position reset to default", StatusKind::Success);
}

// Stops exceptions here, so that a failed sync is logged and the callers can still finish and show
// their own message.
void ControlPanel::force_window_sync() {
    try {
        host_.force_sync();
    } catch (const std::exception& e) {
        log()->error("Force window sync error: {}", e.what());
    }
}

void ControlPanel::on_fps_change(const QString& text) {
    try {
        // Takes the part before the first blank: "60 FPS" gives "60" and then 60. Text without a
        // leading number is logged as an error and changes nothing.
        const QString first = text.trimmed().section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        int fps = first.toInt(&ok);
        if (!ok) throw std::invalid_argument("not a frame rate: " + text.toStdString());
        // When the host returns false, no message is shown from here.
        if (!host_.set_max_fps(fps)) return;
        show_status("FPS set to " + std::to_string(fps) + " - click Restart to apply",
                    StatusKind::Info);
    } catch (const std::exception& e) {
        log()->error("FPS change error: {}", e.what());
    }
}

// Without a selected entry the box shows its placeholder, so this returns what the user sees in
// either case.
QString ControlPanel::fps_text() const {
    const QComboBox* menu = widgets_.fps_menu;
    return menu->currentIndex() >= 0 ? menu->currentText() : menu->placeholderText();
}

void ControlPanel::on_restart() {
    // The notice is painted before the restart's work begins.
    show_status_now(q("Restarting\u2026"), StatusKind::Info, STATUS_MESSAGE_DURATION);
    widgets_.status_label->repaint();
    // The scale notice goes once the restart has taken the new scale (the host says when).
    QTimer::singleShot(0, window_, [this] { host_.restart_app(); });
}

void ControlPanel::follow_applied_scale() {
    const double scale = host_.applied_scale();
    // A scale of zero counts as the default, so running_scale_ can always be compared with what
    // the slider shows.
    running_scale_ = scale != 0.0 ? scale : DEFAULT_GLOBAL_SCALE;
}

void ControlPanel::on_dock_toggle() {
    host_.toggle_dock();
    // Asks the host for the state instead of flipping the text, so the label stays right even if
    // the toggle had no effect.
    widgets_.dock_button->setText(dock_text(host_.is_docked()));
}

void ControlPanel::show_again() {
    // After a stop inside the dialog's loop the window is on its way out.
    if (!window_ || shut_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void ControlPanel::on_wireless() {
    // The panel is out of the way while the dialog is open. Exceptions are caught below so that
    // show_again is reached and the user does not lose the panel.
    window_->hide();
    try {
        std::optional<WirelessResult> outcome = host_.open_wireless_dialog();
        // An empty result equals neither value, so the dialog then ends without a message.
        if (outcome == WirelessResult::Connected)
            show_status("Wireless connected", StatusKind::Success);
        else if (outcome == WirelessResult::Disconnected)
            show_status("Device disconnected", StatusKind::Info);
    } catch (const std::exception& e) {
        log()->error("Wireless dialog failed: {}", e.what());
    }
    show_again();
}

void ControlPanel::on_edit_profiles() {
    window_->hide();
    // As with the wireless dialog, a failure is only logged here, so that the hidden panel comes
    // back afterwards.
    try {
        host_.open_profile_editor(window_);
    } catch (const std::exception& e) {
        log()->error("Device profile editor failed: {}", e.what());
    }
    show_again();
}

void ControlPanel::on_file_browser() {
    const std::optional<std::string> adb = host_.adb_program();
    const std::optional<std::string> serial = host_.device_serial();
    // The adb program is checked before the device, so when both are missing the message is about
    // adb.
    if (!adb) {
        show_status(NO_ADB_STATUS, StatusKind::Error);
        return;
    }
    if (!serial) {
        show_status("Connect a device first", StatusKind::Error);
        return;
    }
    try {
        // Only the stall timeout comes from the host; the other timeouts keep their defaults.
        TransferTimeouts timeouts;
        timeouts.stall = host_.transfer_stall_timeout();
        auto* files =
            new FileTransferDialog(window_.data(), *adb, *serial, timeouts, host_.settings_store());
        // show() returns at once, so the panel stays usable beside the window. Each click that
        // gets this far makes another one.
        files->show();
    } catch (const std::exception& e) {
        log()->error("File transfer window failed to open: {}", e.what());
        show_status("File browser failed to open", StatusKind::Error);
    }
}

void ControlPanel::on_close() { host_.stop(); }

// ---- Status line and update loop ----

void ControlPanel::show_status(const std::string& msg, StatusKind kind, double duration) {
    log()->debug("Status [{}]: {}", status_kind_text(kind), msg);
    if (!window_) return;
    // Queues the change to the window's thread, as widgets may be touched only there. Even a call
    // from that thread returns before the text changes. The window is the context object, so a
    // message still waiting when it is destroyed is dropped.
    QMetaObject::invokeMethod(
        window_.data(),
        [this, text = q(msg), kind, duration] { show_status_now(text, kind, duration); },
        Qt::QueuedConnection);
}

void ControlPanel::show_status_now(const QString& msg, StatusKind kind, double duration) {
    widgets_.status_label->setText(msg);
    widgets_.status_label->setStyleSheet(colour_sheet(status_colour(kind)));
    // The wait begins anew with each message, so the time left from an earlier one cannot clear
    // this one too soon. The duration is in seconds: 2.5 gives 2500 ms.
    status_timer_->stop();
    status_timer_->start(static_cast<int>(duration * 1000));
}

void ControlPanel::run() {
    log()->info("Control panel event loop started");
    QEventLoop loop;
    // loop_ points to a local object, so it is valid only while exec() runs and must be cleared
    // before this function returns. end_run has an effect only in that time.
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    log()->info("Control panel event loop ended");
}

void ControlPanel::end_run() {
    if (loop_) loop_->quit();
}

void ControlPanel::shut() {
    // Set as well as hiding, because a dialog opened from the panel may still be running its own
    // loop. When that returns, show_again sees the flag and leaves the window hidden.
    shut_ = true;
    if (window_) window_->hide();
}

// ---- Screenshot ----

void ControlPanel::take_screenshot() {
    try {
        std::optional<QRect> region = host_.capture_region();
        // Without a region there is nothing to capture; this ends before any folder is created.
        if (!region) {
            show_status("Screenshot needs docked windows", StatusKind::Error);
            return;
        }
        const std::filesystem::path folder = app_folders().screenshots;
        // Creates missing parent folders too, and does nothing if the folder exists. A failure
        // throws and ends in the handler below.
        std::filesystem::create_directories(folder);
        const std::string stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
        const QString path = QDir::toNativeSeparators(
            QString::fromStdString((folder / ("vexmir_" + stamp + ".png")).string()));
        log()->info("Capturing region {},{} {}x{} -> {}", region->x(), region->y(), region->width(),
                    region->height(), path.toStdString());
        // A capture that returns false and one that throws show the same message; only the
        // exception's text goes to the log.
        if (grab_region_png(region->x(), region->y(), region->width(), region->height(), path))
            show_status("Screenshot saved: " + path.toStdString(), StatusKind::Success);
        else
            show_status("Screenshot failed", StatusKind::Error);
    } catch (const std::exception& e) {
        log()->error("Screenshot failed: {}", e.what());
        show_status("Screenshot failed", StatusKind::Error);
    }
}

// ---- Recording ----

void ControlPanel::sync_recording() { recording_row_->sync(host_.recorder()); }

// ---- Presets ----

void ControlPanel::refresh_preset_list() { preset_list_->refresh(); }

void ControlPanel::invalidate_preset_cache() { preset_list_->invalidate_cache(); }

void ControlPanel::on_save_preset() {
    const std::string name = widgets_.preset_name_edit->text().trimmed().toStdString();
    // The values come from the host, not from the sliders, so a number still being typed is not
    // part of the preset.
    const Layout layout = host_.current_layout();
    const Json data = make_preset_data(layout.top, layout.bottom, host_.current_scale());
    try {
        host_.preset_store().save_preset(name, data);
    } catch (const PresetValidationError& e) {
        // A refused preset is explained in the exception's own words, for a duration of its own.
        // Other failures are logged, and their cause is put into the message.
        show_status(e.what(), StatusKind::Error, ERROR_STATUS_DURATION);
        return;
    } catch (const std::exception& e) {
        log()->error("Preset save error: {}", e.what());
        show_status("Failed to save preset: " + write_failure_cause(e), StatusKind::Error);
        return;
    }
    // Reached only after the store has saved the preset, so the list does not show a name that
    // failed to save.
    preset_list_->add(name);
    show_status("Saved preset: " + name, StatusKind::Success);
}

void ControlPanel::on_load_preset(const std::string& name) {
    std::optional<Json> data = host_.preset_store().get_preset(name);
    // A preset that is missing, is not an object or has no content is reported the same way, and
    // the current layout stays.
    if (!data || !data->is_object() || data->empty()) {
        show_status("Preset '" + name + "' not found", StatusKind::Error);
        return;
    }
    PresetLayout preset = preset_layout_from_json(*data);
    // Starts from the current layout, so that a preset may leave values out. If the top is at (0,
    // 50) and the preset holds only tx = 100, the top becomes (100, 50) and the bottom stays.
    Layout layout = host_.current_layout();
    if (preset.tx) layout.top.x = *preset.tx;
    if (preset.ty) layout.top.y = *preset.ty;
    if (preset.bx) layout.bottom.x = *preset.bx;
    if (preset.by) layout.bottom.y = *preset.by;
    host_.use_preset(layout, preset.global_scale);
    // The preset is in use by now, so a failed save undoes nothing. It only changes the message at
    // the end, which says both.
    const bool saved = host_.save_layout();
    sync_from_host();
    force_window_sync();
    if (saved)
        show_status("Loaded preset: " + name, StatusKind::Success);
    else
        show_status("Loaded preset: " + name + ", but the settings could not be saved",
                    StatusKind::Error);
}

void ControlPanel::on_delete_preset(const std::string& name) {
    // The constructor waits for the user, so the answer is ready on the next line. Closing the
    // question counts as Cancel, and nothing is deleted.
    ConfirmDialog confirm(window_, QStringLiteral("Delete Preset"),
                          QStringLiteral("Delete the preset '%1'?").arg(q(name)));
    if (confirm.answer() != ConfirmDialog::Answer::Delete) return;
    // Keeps two outcomes apart: false means the store had no such preset, while an exception means
    // that deleting it failed.
    bool removed = false;
    try {
        removed = host_.preset_store().delete_preset(name);
    } catch (const std::exception& e) {
        log()->error("Preset delete error: {}", e.what());
        show_status("Failed to delete preset: " + write_failure_cause(e), StatusKind::Error);
        return;
    }
    if (!removed) {
        show_status("Preset '" + name + "' not found", StatusKind::Error);
        return;
    }
    // The list loses the entry only after the store has deleted it; on both failures above it
    // stays as it was.
    preset_list_->remove(name);
    show_status("Deleted preset: " + name, StatusKind::Info);
}

}  // namespace vexmir
