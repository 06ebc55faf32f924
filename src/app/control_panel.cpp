// The control panel window, its update loop, status line, screenshot and presets section.

#include "control_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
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
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "device_profile_editor.h"
#include "files/file_transfer_dialog.h"
#include "launcher.h"
#include "logging.h"
#include "platform_compat.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

auto log() { return logging::get("control_panel"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The top-level window; its close request goes to the panel instead of closing it outright.
class PanelWindow : public QWidget {
  public:
    std::function<void()> on_close;

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Accepting makes Qt hide the window. The object itself stays alive, as WA_DeleteOnClose
        // is not set, so the callback can still use the widgets.
        event->accept();
        if (on_close) on_close();
    }
};

// Rounds to two decimals with halves going away from zero: 0.125 becomes 12.5, then 13, then 0.13.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

QString row_text(double value, bool is_float) {
    if (is_float) return QString::number(value, 'f', 2);
    return QString::number(static_cast<long long>(value));
}

// A decimal number as typed: sign, digits with an optional fraction, an optional exponent.
std::optional<double> parse_number(const QString& text) {
    // The pattern keeps out what strtod would otherwise accept, such as "inf", "nan" and
    // hexadecimal. It takes "5.", ".5" and "1e3". A huge input such as "1e999" matches and becomes
    // infinity, which _commit_entry then clamps to the end of the row's range.
    static const std::regex number(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    std::string s = text.trimmed().toStdString();
    if (!std::regex_match(s, number)) return std::nullopt;
    double value = std::strtod(s.c_str(), nullptr);
    if (std::isnan(value)) return std::nullopt;
    return value;
}

// Types without a case here, such as "info", get the plain text colour.
const char* status_colour(const std::string& type) {
    if (type == "success") return SUCCESS_COLOUR;
    if (type == "error") return DANGER_COLOUR;
    if (type == "warning") return WARNING_COLOUR;
    return TEXT_COLOUR;
}

QString colour_sheet(const char* colour) { return QStringLiteral("color: %1;").arg(colour); }

QPushButton* secondary_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFont(make_font(13));
    set_button_role(button, ButtonRole::Secondary);
    return button;
}

// The child becomes owned by the returned box through the layout. The box itself has no parent
// yet, so the caller must put it into a layout.
QWidget* padded(QWidget* child, int left, int above, int right, int below) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, above, right, below);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

}  // namespace

// Centres the panel in the right third of the screen, a little above the middle. On a 1920 wide
// screen the third is 640 and starts at 1280, so the centre of the panel lies at 1600. The result
// is relative to the screen's own corner.
std::pair<int, int> control_panel_position(int screen_width, int screen_height) {
    const int third = screen_width / 3;
    int x = 2 * third + static_cast<int>(std::floor((third - PANEL_WIDTH) / 2.0));
    int y = static_cast<int>(std::floor((screen_height - PANEL_HEIGHT) / 3.5));
    // Applies when the panel is wider than a third. On the 1920 wide screen the right edge is at
    // 1600 plus half the panel's width, which passes 1920 once the panel is wider than 640.
    if (x + PANEL_WIDTH > screen_width) x = screen_width - PANEL_WIDTH - 20;
    // A screen shorter than the panel gives a negative y, which would put the title bar out of
    // reach.
    if (y < 20) y = 20;
    return {x, y};
}

// A nickname made up of spaces counts as none, and the profile's name is shown in its place.
std::string profile_footer_text(const std::string& name, const std::string& nickname) {
    QString nick = q(nickname).trimmed();
    return "Active Profile: " + (nick.isEmpty() ? name : nick.toStdString());
}

ControlPanel::ControlPanel(Launcher& launcher) : l(launcher), _preset_cache(launcher.store) {
    log()->info("Initializing Control Panel UI");
    load_calsans();
    // The restart notice compares later scales with this one. A scale of 0.0 counts as unset and
    // is replaced by the default.
    _original_scale = l.global_scale != 0.0 ? l.global_scale : DEFAULT_GLOBAL_SCALE;

    apply_dark_theme();
    // The panel ends the program through the launcher; a dialog closing while the panel is
    // hidden must not end the event loop on its own.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);

    // Owned here until the panel is complete, so that a failed build leaves no window behind.
    auto owned = std::make_unique<PanelWindow>();
    PanelWindow* win = owned.get();
    // Set before the window is complete because _place_window and _build_ui reach it through this
    // member.
    window = win;
    win->setWindowTitle(QStringLiteral("Vexmir Control Panel"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    win->setAttribute(Qt::WA_StyledBackground, true);
    // The selector matches by object name, so the scroll area's body, which _build_ui also names
    // "panel", gets the same background.
    win->setStyleSheet(QStringLiteral("QWidget#panel { background-color: %1; }").arg(BG_COLOUR));
    win->setObjectName(QStringLiteral("panel"));
    win->setMinimumSize(PANEL_MIN_WIDTH, PANEL_MIN_HEIGHT);
    _place_window();
    apply_window_icon(win);
    win->on_close = [this] { _on_close(); };

    _loop_timer = new QTimer(win);
    // Single shot, and started again at the end of _update_loop, so a slow pass delays the next
    // one instead of letting timeouts follow back to back.
    _loop_timer->setSingleShot(true);
    QObject::connect(_loop_timer, &QTimer::timeout, win, [this] { _update_loop(); });
    _status_after_id = new QTimer(win);
    _status_after_id->setSingleShot(true);
    // The box goes along with the text so that its padding leaves no gap. _show_status_now brings
    // it back.
    QObject::connect(_status_after_id, &QTimer::timeout, win, [this] {
        _status_label->clear();
        _status_box->hide();
    });
    _save_timer = new QTimer(win);
    _save_timer->setSingleShot(true);
    QObject::connect(_save_timer, &QTimer::timeout, win, [this] { _flush_saves(); });

    _build_ui();
    win->show();
    apply_dark_titlebar(win);

    // Set only after the widgets are built. The lambda keeps a pointer to this panel, and a
    // constructor that throws runs no destructor to clear it again.
    l.status_sink = [this](const std::string& msg, const std::string& type, double seconds) {
        show_status(msg, type, seconds);
    };
    // From here on the destructor deletes the window, through the window member.
    owned.release();
    _loop_timer->start(UPDATE_INTERVAL_MS);
    log()->info("Control UI initialisation finished");
}

// Takes the sink away first so that the launcher has no way to call into a panel that is going.
// Deleting the window also deletes the three timers and the child widgets. The connections made
// with the window as context end with it.
ControlPanel::~ControlPanel() {
    l.status_sink = nullptr;
    if (l.main_window == window.data()) l.main_window = nullptr;
    delete window.data();
}

void ControlPanel::_place_window() {
    try {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) throw std::runtime_error("no screen");
        // This is the full screen area including any task bar. Its corner need not be at 0,0 on a
        // desktop with several screens, so it is added to the computed position below.
        const QRect area = screen->geometry();
        auto [x, y] = control_panel_position(area.width(), area.height());
        window->resize(PANEL_WIDTH, PANEL_HEIGHT);
        window->move(area.x() + x, area.y() + y);
    } catch (const std::exception& e) {
        log()->warn("Failed auto control UI placement, using fallback: {}", e.what());
        // Without a screen the size is still set, and the position is left to the window system.
        window->resize(PANEL_WIDTH, PANEL_HEIGHT);
    }
}

// ---- Widgets ----

void ControlPanel::_add(QWidget* widget, int above, int below, int left, int right) {
    // Mind the order: this method takes above, below, left, right, while padded() takes left,
    // above, right, below. Hiding the inner widget alone would leave these margins standing.
    _content->addWidget(padded(widget, left, above, right, below));
}

QWidget* ControlPanel::_separator(int above, int below) {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(BORDER_COLOUR));
    _add(line, above, below);
    return line;
}

QLabel* ControlPanel::_section(const QString& text) {
    QLabel* heading = make_label(text, 14, FontWeight::Bold, TEXT_COLOUR);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _add(heading, 4, 2);
    return heading;
}

// Builds the panel from top to bottom. _add appends to _content, so the order of the blocks below
// is the order on screen. The outer layout holds two things, the scrolling area and the footer
// under it, which therefore stays in view while the rest scrolls.
void ControlPanel::_build_ui() {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("panel"));
    _content = new QVBoxLayout(body);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(0);
    _scroll->setWidget(body);
    outer->addWidget(_scroll, 1);

    // 1. Title row.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // An icon that cannot be read gives a null image, and the title then stands without a
        // picture.
        QImage logo(icon_path());
        if (!logo.isNull()) {
            _title_icon = new QLabel;
            _title_icon->setPixmap(QPixmap::fromImage(lanczos_resample(logo, 36, 36)));
            _title_icon->setFixedSize(36, 36);
            h->addWidget(_title_icon);
        }
        h->addWidget(
            make_label(QStringLiteral("Vexmir Control Panel"), 22, FontWeight::Bold, TEXT_COLOUR));
        h->addStretch(1);
        _add(row, 18, 6);
    }
    _separator(10, 10);
    _section(QStringLiteral("Screen Layout"));

    // 4-6. Slider rows and the restart notice between the scale and the positions.
    _build_slider("global_scale", QStringLiteral("Global Scale"), l.global_scale, GLOBAL_SCALE_MIN,
                  GLOBAL_SCALE_MAX, ACCENT_COLOUR, true, [this] { _on_scale_change(); });
    _scale_notice = make_label(QString(), 11, FontWeight::Normal, WARNING_COLOUR);
    _scale_notice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _add(_scale_notice, 0, 2, 44);
    struct Position {
        const char* attr;
        const char* label;
        int value;
        const char* colour;
    };
    // The first entry of each row is its key in _slider_refs. _on_layout_change and
    // _sync_sliders_from_launcher look the rows up by the same strings, so a key changed here must
    // change there too.
    const Position positions[] = {{"tx", "Top X", l.tx, TOP_COLOUR},
                                  {"ty", "Top Y", l.ty, TOP_COLOUR},
                                  {"bx", "Bottom X", l.bx, BOTTOM_COLOUR},
                                  {"by", "Bottom Y", l.by, BOTTOM_COLOUR}};
    // The shared action reads all four rows with at(), which throws on a missing key. It must
    // therefore not run before the last of them is built.
    for (const auto& p : positions)
        _build_slider(p.attr, QString::fromLatin1(p.label), p.value, SCREEN_MIN_POS, SCREEN_MAX_POS,
                      p.colour, false, [this] { _on_layout_change(); });

    _reset_btn = secondary_button(QStringLiteral("Reset to Default Position"));
    QObject::connect(_reset_btn, &QPushButton::clicked, window, [this] { _on_default_layout(); });
    _add(_reset_btn, 4, 0);

    _separator(10, 10);
    _section(QStringLiteral("Window Config"));

    // 9. Frame rate, restart, dock and screenshot in two equal columns.
    {
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(4);
        g->setVerticalSpacing(8);
        g->setColumnStretch(0, 1);
        g->setColumnStretch(1, 1);

        _fps_menu = new QComboBox;
        _fps_menu->setFont(make_font(13));
        _fps_menu->view()->setFont(make_font(13));
        for (int fps : ALLOWED_FPS_VALUES) _fps_menu->addItem(QStringLiteral("%1 FPS").arg(fps));
        const QString current = QStringLiteral("%1 FPS").arg(l.max_fps);
        // findText returns -1 for a cap that is not on the list. Index -1 makes the box show its
        // placeholder, which holds the saved cap.
        int index = _fps_menu->findText(current);
        // A saved cap outside the choices is still shown as it is.
        _fps_menu->setPlaceholderText(current);
        _fps_menu->setCurrentIndex(index);
        // The placeholder is given the normal text colour, so that such a cap looks like a chosen
        // value and not like a faded hint.
        QPalette palette = _fps_menu->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(TEXT_COLOUR));
        _fps_menu->setPalette(palette);
        // activated comes from a choice by the user and not from setCurrentIndex, so setting up
        // the box does not write the frame rate back.
        QObject::connect(_fps_menu, &QComboBox::activated, window,
                         [this](int i) { _on_fps_change(_fps_menu->itemText(i)); });

        _restart_btn = secondary_button(QStringLiteral("Restart"));
        QObject::connect(_restart_btn, &QPushButton::clicked, window, [this] { _on_restart(); });
        _dock_btn = secondary_button(l.docked ? QStringLiteral("Undock") : QStringLiteral("Dock"));
        QObject::connect(_dock_btn, &QPushButton::clicked, window, [this] { _on_dock_toggle(); });
        _screenshot_btn = secondary_button(QStringLiteral("Screenshot"));
        QObject::connect(_screenshot_btn, &QPushButton::clicked, window,
                         [this] { take_screenshot(); });

        g->addWidget(_fps_menu, 0, 0);
        g->addWidget(_restart_btn, 0, 1);
        g->addWidget(_dock_btn, 1, 0);
        g->addWidget(_screenshot_btn, 1, 1);
        _add(grid, 8, 8);
    }
    // 10. Wireless and profiles.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        _wireless_btn = secondary_button(QStringLiteral("Wireless"));
        QObject::connect(_wireless_btn, &QPushButton::clicked, window, [this] { _on_wireless(); });
        _profiles_btn = secondary_button(QStringLiteral("Edit Device Profiles"));
        QObject::connect(_profiles_btn, &QPushButton::clicked, window,
                         [this] { _on_edit_profiles(); });
        h->addWidget(_wireless_btn, 1);
        h->addWidget(_profiles_btn, 1);
        _add(row, 0, 4);
    }
    _file_browser_btn = secondary_button(QStringLiteral("File Browser"));
    QObject::connect(_file_browser_btn, &QPushButton::clicked, window,
                     [this] { _on_file_browser(); });
    _add(_file_browser_btn, 4, 0);

    // 12. The status line: in place and empty until a message comes.
    _status_label = make_label(QString(), 12, FontWeight::Normal, TEXT_COLOUR);
    _status_label->setWordWrap(true);
    // The box is kept beside the label because the timeout hides the padding together with the
    // text.
    _status_box = padded(_status_label, 16, 2, 16, 2);
    _content->addWidget(_status_box);

    _separator(4, 4);
    _section(QStringLiteral("Presets"));

    // Presets: name box and Save, the heading, the list.
    {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        _preset_name_var = new QLineEdit(QString::fromLatin1(DEFAULT_PRESET_NAME));
        _preset_name_var->setPlaceholderText(QStringLiteral("Preset name\u2026"));
        _preset_name_var->setFont(make_font(13));
        QObject::connect(_preset_name_var, &QLineEdit::returnPressed, window,
                         [this] { _on_save_preset(); });
        _save_preset_btn = new QPushButton(QStringLiteral("Save"));
        _save_preset_btn->setFont(make_font(13));
        _save_preset_btn->setFixedWidth(80);
        set_button_colours(_save_preset_btn, ACCENT_COLOUR, PRESET_HOVER_COLOUR);
        QObject::connect(_save_preset_btn, &QPushButton::clicked, window,
                         [this] { _on_save_preset(); });
        h->addWidget(_preset_name_var, 1);
        h->addWidget(_save_preset_btn);
        _add(row, 4, 4);
    }
    {
        QLabel* heading =
            make_label(QStringLiteral("Saved Presets"), 13, FontWeight::Bold, TEXT_COLOUR);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        _add(heading, 10, 2);
    }
    _preset_list_frame = new QScrollArea;
    _preset_list_frame->setFixedHeight(180);
    _preset_list_frame->setWidgetResizable(true);
    _preset_list_frame->setFrameShape(QFrame::NoFrame);
    _preset_list_frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _preset_list_frame->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; border-radius: 6px; }")
            .arg(PANEL_COLOUR));
    _preset_list_body = new QWidget;
    set_panel_surface(_preset_list_body);
    _preset_list_layout = new QVBoxLayout(_preset_list_body);
    _preset_list_layout->setContentsMargins(0, 4, 0, 4);
    _preset_list_layout->setSpacing(0);
    // This stretch must stay the last item. refresh_preset_list inserts its rows before it, which
    // keeps a short list at the top of the frame.
    _preset_list_layout->addStretch(1);
    _preset_list_frame->setWidget(_preset_list_body);
    _add(_preset_list_frame, 0, 20);
    _content->addStretch(1);
    refresh_preset_list();

    // Footer, outside the scrolling area.
    _current_profile_label = make_label(QString(), 14, FontWeight::Bold, PROFILE_COLOUR);
    _update_footer();
    outer->addWidget(padded(_current_profile_label, 16, 10, 16, 5));
}

void ControlPanel::_update_footer() {
    // Without a scrcpy object there is no profile to name, and the label keeps the text it had.
    if (!_current_profile_label || !l.scrcpy) return;
    const DeviceProfile& p = l.scrcpy->profile;
    _current_profile_label->setText(q(profile_footer_text(p.name, p.nickname)));
}

// ---- Slider rows ----

void ControlPanel::_build_slider(const std::string& attr, const QString& label, double initial,
                                 double min, double max, const char* colour, bool is_float,
                                 std::function<void()> action) {
    SliderRow row;
    row.is_float = is_float;
    row.min = min;
    row.max = max;
    // The slider works on a share of the range from 0 to 1. In a row from -100 to 300 the value 0
    // gives 100 / 400 = 0.25, and from_norm turns that back into -100 + 0.25 * 400 = 0. The two
    // limits must differ, or this divides by zero.
    row.to_norm = [min, max](double v) { return (v - min) / (max - min); };
    row.from_norm = [min, max](double n) { return min + n * (max - min); };
    row.action = std::move(action);

    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    QLabel* caption = make_label(label, 13, FontWeight::Normal, TEXT_COLOUR);
    caption->setFixedWidth(90);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row.slider = new QSlider(Qt::Horizontal);
    row.slider->setRange(0, SLIDER_STEPS);
    // One key press moves by a 200th of the range and a page by a 20th. The division is on whole
    // numbers, so fewer than 200 steps in total would give a step of zero.
    row.slider->setSingleStep(SLIDER_STEPS / 200);
    row.slider->setPageStep(SLIDER_STEPS / 20);
    set_slider_colour(row.slider, QString::fromLatin1(colour));
    row.entry = new QLineEdit;
    row.entry->setFixedWidth(72);
    row.entry->setFont(make_font(13));
    h->addWidget(caption);
    h->addSpacing(10);
    h->addWidget(row.slider, 1);
    h->addSpacing(10);
    h->addWidget(row.entry);
    _add(line, 3, 3);

    // The row now lives in the map and the local one is spent. The handlers below capture the key
    // and look the row up at each call.
    _slider_refs[attr] = std::move(row);
    // Done before the signals are connected and without running the action, so building a row
    // saves nothing. The scale's action would also touch the notice label, which does not exist
    // yet when that row is built.
    _set_row_value(_slider_refs[attr], initial);

    QSlider* slider = _slider_refs[attr].slider;
    QObject::connect(slider, &QSlider::valueChanged, window,
                     [this, attr](int position) { _on_slider_moved(attr, position); });
    // Writes what is still queued as soon as the drag ends, without waiting for the save timer.
    QObject::connect(slider, &QSlider::sliderReleased, window, [this] { _flush_saves(); });
    // This fires on Enter and also when the field loses focus, so clicking elsewhere commits a
    // typed number too.
    QObject::connect(_slider_refs[attr].entry, &QLineEdit::editingFinished, window,
                     [this, attr] { _commit_entry(attr); });
}

// Brings number, text and slider into line without running the row's action. The number is not
// clamped here but the slider's share is: in a row from 0 to 100 a saved 150 is shown as 150 while
// the handle rests at the right end.
void ControlPanel::_set_row_value(SliderRow& row, double value) {
    row.real = row.is_float ? round2(value) : std::trunc(value);
    row.entry->setText(row_text(row.real, row.is_float));
    row.norm = std::clamp(row.to_norm(row.real), 0.0, 1.0);
    // Without the blocker the slider would report its move to _on_slider_moved, which would
    // replace the exact number by the one nearest to a slider step and run the action.
    QSignalBlocker quiet(row.slider);
    row.slider->setValue(static_cast<int>(std::lround(row.norm * SLIDER_STEPS)));
}

// Goes from slider position to share to value. The action comes last because it reads the new
// number from the row.
void ControlPanel::_on_slider_moved(const std::string& attr, int position) {
    SliderRow& row = _slider_refs.at(attr);
    row.norm = static_cast<double>(position) / SLIDER_STEPS;
    double value = row.from_norm(row.norm);
    // An exact half goes to the even neighbour.
    row.real = row.is_float ? round2(value) : std::nearbyint(value);
    row.entry->setText(row_text(row.real, row.is_float));
    row.action();
}

// Takes over a typed number. Text that is not a number brings an error message and puts the last
// good value back, leaving the launcher untouched.
void ControlPanel::_commit_entry(const std::string& attr) {
    SliderRow& row = _slider_refs.at(attr);
    std::optional<double> typed = parse_number(row.entry->text());
    if (!typed) {
        show_status("Invalid number", "error");
        row.entry->setText(row_text(row.real, row.is_float));
        return;
    }
    // A whole-number row drops the fraction towards zero: 12.9 becomes 12 and -12.9 becomes -12.
    // Clamping comes after that, so a number outside the range ends at the nearer limit.
    double value = row.is_float ? *typed : std::trunc(*typed);
    value = std::clamp(value, row.min, row.max);
    _set_row_value(row, value);
    // There is no comparison with the old number, so committing the same value again still saves.
    row.action();
}

// Copies the launcher's values into the rows and must be called after code has changed them
// directly. _on_layout_change reads all four position rows, so one stale row would be written back
// to the launcher as soon as another slider moved.
void ControlPanel::_sync_sliders_from_launcher() {
    _update_footer();
    const std::pair<const char*, double> fields[] = {
        {"global_scale", l.global_scale}, {"tx", l.tx}, {"ty", l.ty}, {"bx", l.bx}, {"by", l.by}};
    for (const auto& [attr, value] : fields) {
        auto it = _slider_refs.find(attr);
        if (it == _slider_refs.end()) continue;
        _set_row_value(it->second, value);
    }
    _update_scale_notice(l.global_scale != 0.0 ? l.global_scale : DEFAULT_GLOBAL_SCALE);
}

void ControlPanel::_update_scale_notice(double scale) {
    // The threshold keeps tiny floating point differences from raising the notice. Moving the
    // scale back to where it started clears it again.
    _scale_notice->setText(std::fabs(scale - _original_scale) > SCALE_CHANGE_THRESHOLD
                               ? QString::fromLatin1(RESTART_NOTICE)
                               : QString());
}

// ---- Settings writes ----

bool ControlPanel::_dragging() const {
    // isSliderDown is true while the handle is held. Arrow keys and typed numbers do not count as
    // dragging, so _request_save writes them at once.
    for (const auto& [attr, row] : _slider_refs)
        if (row.slider->isSliderDown()) return true;
    return false;
}

// Limits how often a drag writes settings. Outside a drag the queue is emptied and the new kind is
// written at once. During one, a write goes straight through if nothing is queued and the interval
// has passed; otherwise the kind waits for the timer.
void ControlPanel::_request_save(SaveKind kind) {
    if (!_dragging()) {
        _flush_saves();
        _write(kind);
        return;
    }
    // Before the first write the clock is not valid, which counts as due.
    const bool due = !_last_save.isValid() || _last_save.elapsed() >= SETTINGS_SAVE_INTERVAL_MS;
    if (_pending_saves.empty() && due) {
        _write(kind);
        return;
    }
    // Each kind is queued at most once. That is enough because the queue holds no values: the
    // newest ones are already in the launcher when _write runs.
    if (std::find(_pending_saves.begin(), _pending_saves.end(), kind) == _pending_saves.end())
        _pending_saves.push_back(kind);
    // A running timer is not started again, or steady dragging could put the write off without
    // end.
    if (!_save_timer->isActive()) {
        // Waits for the rest of the interval: with an interval of 500 ms and a last write 200 ms
        // ago, the timer gets 300. The lower limit of 0 covers an interval that has already
        // passed.
        qint64 wait = _last_save.isValid() ? SETTINGS_SAVE_INTERVAL_MS - _last_save.elapsed() : 0;
        _save_timer->start(static_cast<int>(std::max<qint64>(0, wait)));
    }
}

// Writes the queued kinds in the order they were asked for; with an empty queue it just stops the
// timer. The queue is swapped out first, so a request made during a write goes into a fresh list
// and does not disturb the loop.
void ControlPanel::_flush_saves() {
    if (_save_timer) _save_timer->stop();
    std::vector<SaveKind> pending;
    pending.swap(_pending_saves);
    for (SaveKind kind : pending) _write(kind);
}

void ControlPanel::_write(SaveKind kind) {
    // The clock starts before the attempt, so a failed write also uses up its interval. The failed
    // kind is not queued again; the values stay in the launcher for the next request.
    _last_save.start();
    try {
        if (kind == SaveKind::Layout)
            l.save_layout();
        else
            l.save_scale();
    } catch (const std::exception& e) {
        log()->error("Failed to save settings: {}", e.what());
        show_status("Failed to save settings", "error");
    }
}

// ---- Actions ----

void ControlPanel::_on_scale_change() {
    double scale = round2(_slider_refs.at("global_scale").real);
    // The launcher must have the new scale before _request_save, which may write at once.
    l.global_scale = scale;
    _request_save(SaveKind::Scale);
    _update_scale_notice(scale);
}

void ControlPanel::_on_layout_change() {
    // All four positions are copied whichever slider moved, so the rows must agree with the
    // launcher beforehand.
    l.tx = static_cast<int>(_slider_refs.at("tx").real);
    l.ty = static_cast<int>(_slider_refs.at("ty").real);
    l.bx = static_cast<int>(_slider_refs.at("bx").real);
    l.by = static_cast<int>(_slider_refs.at("by").real);
    _request_save(SaveKind::Layout);
    force_window_sync();
}

void ControlPanel::_on_default_layout() {
    Layout d = l.get_default_layout();
    l.tx = d.tx;
    l.ty = d.ty;
    l.bx = d.bx;
    l.by = d.by;
    // Queued writes go out and the timer stops before the direct save, so no late timeout follows
    // it.
    _flush_saves();
    l.save_layout();
    // Updates the rows without running their actions, so the reset is not saved again through
    // them.
    _sync_sliders_from_launcher();
    force_window_sync();
    show_status("Position reset to default", "success");
}

// A failed sync is logged and goes no further, so the slider and preset handlers that call this
// still finish.
void ControlPanel::force_window_sync() {
    try {
        l.force_sync();
    } catch (const std::exception& e) {
        log()->error("Force window sync error: {}", e.what());
    }
}

void ControlPanel::_on_fps_change(const QString& text) {
    try {
        // Takes the part before the first space: "60 FPS" gives "60" and then 60. Text without a
        // leading number throws, which is logged and leaves the cap as it was.
        const QString first = text.trimmed().section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        int fps = first.toInt(&ok);
        if (!ok) throw std::invalid_argument("not a frame rate: " + text.toStdString());
        l.set_max_fps(fps);
        show_status("FPS set to " + std::to_string(fps) + " - click Restart to apply", "info");
    } catch (const std::exception& e) {
        log()->error("FPS change error: {}", e.what());
    }
}

// With no entry selected the placeholder holds the saved cap, so the result matches what the box
// shows.
QString ControlPanel::fps_text() const {
    return _fps_menu->currentIndex() >= 0 ? _fps_menu->currentText() : _fps_menu->placeholderText();
}

void ControlPanel::_on_restart() {
    // The current scale becomes the new base for the notice, since the restart is what the notice
    // asked for.
    _original_scale = l.global_scale;
    _scale_notice->clear();
    show_status("Restarting\u2026", "info");
    l.restart_app();
}

void ControlPanel::_on_dock_toggle() {
    l.toggle_dock();
    // The label is read from the state after the call and not simply flipped, so it stays right if
    // the toggle changed nothing.
    _dock_btn->setText(l.docked ? QStringLiteral("Undock") : QStringLiteral("Dock"));
}

void ControlPanel::_show_again() {
    // After a stop inside the dialog's loop the window is on its way out.
    if (!window || !l.running) return;
    window->show();
    window->raise();
    window->activateWindow();
}

// Hides the panel while the dialog is up. Exceptions are caught here so that _show_again is
// reached in any case; otherwise the panel would stay hidden.
void ControlPanel::_on_wireless() {
    window->hide();
    try {
        // An empty result equals neither string below, so a dialog that ends without a change
        // brings no message.
        std::optional<std::string> result = l.show_connection_dialog();
        if (result == "connected")
            show_status("Wireless connected", "success");
        else if (result == "disconnected")
            show_status("Device disconnected", "info");
    } catch (const std::exception& e) {
        log()->error("Wireless dialog failed: {}", e.what());
    }
    _show_again();
}

void ControlPanel::_on_edit_profiles() {
    window->hide();
    try {
        show_device_profile_editor(window, l);
    } catch (const std::exception& e) {
        log()->error("Device profile editor failed: {}", e.what());
    }
    _show_again();
}

void ControlPanel::_on_file_browser() {
    // The tool's path and the serial are both dereferenced below, so each must be present.
    if (!l.scrcpy || !l.scrcpy->adb_bin || !l.scrcpy->serial) {
        show_status("Connect a device first", "error");
        return;
    }
    try {
        auto* files = new FileTransferDialog(window.data(), *l.scrcpy->adb_bin, *l.scrcpy->serial);
        // show() does not wait for the window to be closed, so the panel need not be hidden as it
        // is for the other dialogs.
        files->show();
    } catch (const std::exception& e) {
        log()->error("File transfer window failed to open: {}", e.what());
        show_status("File browser failed to open", "error");
    }
}

// A change from a drag may still be queued, so it is written before the launcher stops.
void ControlPanel::_on_close() {
    _flush_saves();
    l.stop();
}

// ---- Status line and update loop ----

void ControlPanel::_post(std::function<void()> work) {
    // Queueing and the taking out in _update_loop hold the same mutex, so work may be posted from
    // a thread other than the one that owns the widgets.
    std::lock_guard lock(_ui_queue_mutex);
    _ui_queue.push_back(std::move(work));
}

// Does not touch the label itself. The message is queued and shown by the next pass of
// _update_loop, which runs on the window's thread. The duration is in seconds.
void ControlPanel::show_status(const std::string& msg, const std::string& status_type,
                               double duration) {
    log()->debug("Status [{}]: {}", status_type, msg);
    QString text = q(msg);
    _post([this, text, status_type, duration] { _show_status_now(text, status_type, duration); });
}

void ControlPanel::_show_status_now(const QString& msg, const std::string& status_type,
                                    double duration) {
    if (_status_box->isHidden()) _status_box->show();
    _status_label->setText(msg);
    _status_label->setStyleSheet(colour_sheet(status_colour(status_type)));
    // The timer starts afresh, so a new message gets its full time and not what was left of the
    // previous one. A duration of 2.5 becomes 2500 ms.
    _status_after_id->stop();
    _status_after_id->start(static_cast<int>(duration * 1000));
}

// One pass runs the queued work, lets the launcher tick, corrects the dock label and sets the
// timer for the next pass. Once the launcher has stopped, the timer is not set again and the loop
// ends.
void ControlPanel::_update_loop() {
    if (!l.running) return;
    try {
        for (;;) {
            std::function<void()> work;
            {
                // The lock covers just the taking of one item. The work runs without it, because
                // it may call show_status, which locks the same mutex. Work posted meanwhile is
                // picked up in this same pass.
                std::lock_guard lock(_ui_queue_mutex);
                if (_ui_queue.empty()) break;
                work = std::move(_ui_queue.front());
                _ui_queue.pop_front();
            }
            work();
        }
        l.tick();
        const QString wanted = l.docked ? QStringLiteral("Undock") : QStringLiteral("Dock");
        // The docked state can change by other means than the button, so it is compared at each
        // pass. The text is set only when it differs, which spares needless repaints.
        if (_dock_btn->text() != wanted) _dock_btn->setText(wanted);
    } catch (const std::exception& e) {
        // An exception ends this pass early: the remaining items stay queued and the tick is left
        // out until the next one.
        log()->error("Update loop error: {}", e.what());
    } catch (...) {
        log()->error("Update loop error: unknown exception");
    }
    // Stands after the handlers so that an error does not end the loop. running is read again
    // because the work or the tick may have stopped the launcher.
    if (l.running) _loop_timer->start(UPDATE_INTERVAL_MS);
}

void ControlPanel::run() {
    // Asking Qt to quit has no effect before exec() is running, so a launcher that has already
    // stopped must not enter the loop.
    if (!l.running) return;
    log()->info("Control panel event loop started");
    QCoreApplication::exec();
    log()->info("Control panel event loop ended");
}

// ---- Screenshot ----

void ControlPanel::take_screenshot() {
    try {
        // No region means there is nothing to capture, and the user is told to dock the windows
        // first.
        std::optional<WindowGeometry> region = l.get_capture_region();
        if (!region) {
            show_status("Screenshot needs docked windows", "error");
            return;
        }
        // The path is relative to the working directory. A folder that already exists is not an
        // error.
        std::filesystem::create_directories("screenshots");
        // With the year first and the seconds last, sorting the files by name also sorts them by
        // time.
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString path = QDir::toNativeSeparators(QStringLiteral("screenshots/vexmir_") +
                                                      stamp + QStringLiteral(".png"));
        log()->info("Capturing region {},{} {}x{} -> {}", region->x, region->y, region->w,
                    region->h, path.toStdString());
        if (grab_region_png(region->x, region->y, region->w, region->h, path))
            show_status("Screenshot saved: " + path.toStdString(), "success");
        else
            show_status("Screenshot failed", "error");
    } catch (const std::exception& e) {
        log()->error("Screenshot failed: {}", e.what());
        show_status("Screenshot failed", "error");
    }
}

// ---- Presets ----

const Json& ControlPanel::get_presets() { return _preset_cache.get_presets(); }

void ControlPanel::invalidate_preset_cache() { _preset_cache.invalidate_preset_cache(); }

void ControlPanel::refresh_preset_list() {
    // The rows go at the next turn of the event loop: this may run inside one of their buttons.
    for (const PresetRow& row : _preset_rows) {
        // The layout made the row's line widget the parent of its label, so the whole row can be
        // reached from there.
        QWidget* line = row.label->parentWidget();
        // Deletion comes later, so without hiding the old row could still be drawn beside the new
        // ones.
        line->hide();
        _preset_list_layout->removeWidget(line);
        line->deleteLater();
    }
    // The pointers must go now, or the next refresh would use widgets that have been deleted.
    _preset_rows.clear();
    if (_empty_presets_label) {
        _empty_presets_label->hide();
        _preset_list_layout->removeWidget(_empty_presets_label);
        _empty_presets_label->deleteLater();
        _empty_presets_label = nullptr;
    }

    // Reads through the cache, so code that has changed the store must invalidate it before
    // calling this method.
    const Json& presets = get_presets();
    if (presets.empty()) {
        _empty_presets_label = make_label(QString::fromLatin1(EMPTY_PRESETS_TEXT), 18,
                                          FontWeight::Normal, BORDER_COLOUR);
        _empty_presets_label->setAlignment(Qt::AlignCenter);
        _empty_presets_label->setContentsMargins(0, 10, 0, 10);
        _preset_list_layout->insertWidget(0, _empty_presets_label);
        return;
    }
    int index = 0;
    for (const auto& [name, value] : presets.items()) {
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(6, 2, 4, 2);
        h->setSpacing(0);
        PresetRow row;
        row.name = name;
        row.label = make_label(q(name), 12, FontWeight::Normal, TEXT_COLOUR);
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
        // Each button keeps its own copy of the name. The loop's name refers into the cached
        // presets, which may be replaced before the button is clicked.
        const std::string key = name;
        QObject::connect(row.load, &QPushButton::clicked, window,
                         [this, key] { _on_load_preset(key); });
        QObject::connect(row.remove, &QPushButton::clicked, window,
                         [this, key] { _on_delete_preset(key); });
        // Counting up from 0 keeps the order of the presets and leaves the stretch behind the last
        // row.
        _preset_list_layout->insertWidget(index++, line);
        _preset_rows.push_back(row);
    }
}

void ControlPanel::_on_save_preset() {
    const std::string name = _preset_name_var->text().trimmed().toStdString();
    // The preset is made from the launcher's values, so a number still being typed and not yet
    // committed is not part of it.
    const Json data = make_preset_data(l.tx, l.ty, l.bx, l.by, l.global_scale);
    try {
        l.store.save_preset(name, data);
    } catch (const PresetValidationError& e) {
        // The store's own explanation is shown as it is and for its own length of time. The
        // general handler below logs the details and shows a fixed text.
        show_status(e.what(), "error", ERROR_STATUS_DURATION);
        return;
    } catch (const std::exception& e) {
        log()->error("Preset save error: {}", e.what());
        show_status("Failed to save preset", "error");
        return;
    }
    // The cache must be dropped before the refresh, or the list would be drawn again without the
    // new preset.
    invalidate_preset_cache();
    refresh_preset_list();
    show_status("Saved preset: " + name, "success");
}

void ControlPanel::_on_load_preset(const std::string& name) {
    std::optional<Json> data = l.store.get_preset(name);
    // A missing preset, a value that is not an object and an empty object all count as not found,
    // and nothing is changed.
    if (!data || !data->is_object() || data->empty()) {
        show_status("Preset '" + name + "' not found", "error");
        return;
    }
    PresetLayout preset = preset_layout_from_json(*data);
    // A field the preset lacks leaves the launcher's value alone: a preset with only a tx of 40
    // moves tx and keeps the other three positions and the scale.
    if (preset.tx) l.tx = *preset.tx;
    if (preset.ty) l.ty = *preset.ty;
    if (preset.bx) l.bx = *preset.bx;
    if (preset.by) l.by = *preset.by;
    bool saved = true;
    // Empties the queue and stops the timer, so no earlier request is written after the preset's
    // own saves.
    _flush_saves();
    if (preset.global_scale) {
        l.global_scale = *preset.global_scale;
        // Loading a preset sets launch_scale as well, while moving the scale slider changes
        // global_scale alone.
        l.launch_scale = *preset.global_scale;
        try {
            l.save_scale();
        } catch (const std::exception& e) {
            log()->error("Failed to save settings: {}", e.what());
            // A failed scale save does not stop the loading. The positions are still saved and
            // applied, and the last message tells the user about the failure.
            saved = false;
        }
    }
    l.save_layout();
    _sync_sliders_from_launcher();
    force_window_sync();
    if (saved)
        show_status("Loaded preset: " + name, "success");
    else
        show_status("Loaded preset: " + name + ", but the settings could not be saved", "error");
}

// The name refers to the string held by the clicked button's handler and is still read after the
// refresh. That works because refresh_preset_list uses deleteLater, which leaves the button alive
// until this handler has returned.
void ControlPanel::_on_delete_preset(const std::string& name) {
    bool removed = false;
    try {
        removed = l.store.delete_preset(name);
    } catch (const std::exception& e) {
        log()->error("Preset delete error: {}", e.what());
        show_status("Failed to delete preset", "error");
        return;
    }
    // The store reports that it had no such preset. The cache and the list are left as they are.
    if (!removed) {
        show_status("Preset '" + name + "' not found", "error");
        return;
    }
    invalidate_preset_cache();
    refresh_preset_list();
    show_status("Deleted preset: " + name, "info");
}

}  // namespace vexmir
