// The wireless connection window: quick connect to a paired device, first-time pairing with the
// six-digit code or a QR code, and disconnect. Every adb operation runs in the background (the
// device link's operations, the QR code's network search on a thread of its own) while the
// window keeps answering; each outcome is reported in a message box of the dialog's own.

#include "dialogs/wireless_dialog.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <qrencode.h>

#include <cmath>

#include "adb/device_link.h"
#include "background.h"
#include "config.h"
#include "logging.h"
#include "platform_compat.h"
#include "qt_text.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

auto log() { return logging::get("wireless_dialog"); }

// Both forms use the same label width, so their entry columns line up although each has a grid of
// its own.
constexpr int LABEL_WIDTH = 110;
constexpr int SHORT_ENTRY_WIDTH = 120;
constexpr int WRAP_WIDTH = 540;
constexpr int BUTTON_WIDTH = 80;
constexpr char MONOSPACE_FAMILY[] = "Consolas";

// Each operation has a resting and a running label. The running one is shown together with a
// disabled button, and the resting one returns when the operation reports back.
const QString CONNECT_LABEL = QStringLiteral("Connect Now");
const QString CONNECTING_LABEL = QStringLiteral("Connecting\u2026");
const QString PAIR_LABEL = QStringLiteral("Pair Device");
const QString PAIRING_LABEL = QStringLiteral("Pairing\u2026");
const QString DISCONNECT_LABEL = QStringLiteral("Disconnect");
const QString DISCONNECTING_LABEL = QStringLiteral("Disconnecting\u2026");

// A button's look while its operation runs, and after.
void set_busy(QPushButton* button, const QString& label) {
    // Disabling the button is what keeps a second click from starting the same operation while the
    // first still runs.
    button->setEnabled(false);
    button->setText(label);
}

// The disconnect button doesn't come back this way: whether it may be enabled depends on the
// connection, which update_status decides.
void set_idle(QPushButton* button, const QString& label) {
    button->setEnabled(true);
    button->setText(label);
}

std::string s(const QString& text) { return text.toStdString(); }

// Rounds down for negative values too: -3 gives -2, where integer division would give -1. A
// message box wider than its owner produces such a negative difference in centre_on_owner.
int floor_half(int value) { return static_cast<int>(std::floor(value / 2.0)); }

// Compares against '0' to '9' instead of asking Qt for digits, since QChar::isDigit also accepts
// the digits of other scripts. Empty text is refused here, so the validators need no check of
// their own for it.
bool all_ascii_digits(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

QLabel* help_text(const QString& text, QWidget* parent) {
    QLabel* label = make_label(text, 13, FontWeight::Normal, MUTED_TEXT_COLOUR, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(WRAP_WIDTH);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The placeholders are numbered by role and not by position: %1 is the background, %2 the hover
// background, %3 the text and %4 the disabled text. The order of the arguments has to follow those
// numbers.
QString primary_style() {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %3; border: none;"
               " border-radius: 6px; padding: 6px 16px; }"
               "QPushButton:hover { background-color: %2; }"
               "QPushButton:disabled { color: %4; }")
        .arg(ACCENT_COLOUR, ACCENT2_COLOUR, TEXT_COLOUR, BORDER_COLOUR);
}

QString secondary_style() {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %3; border: 1px solid %2;"
               " border-radius: 6px; padding: 6px 16px; }"
               "QPushButton:hover { background-color: %2; }"
               "QPushButton:disabled { color: %2; }")
        .arg(PANEL_COLOUR, BORDER_COLOUR, TEXT_COLOUR);
}

// This style needs a fifth colour because its disabled state changes the background as well. A
// button that can't be used then loses its warning colour altogether.
QString destructive_style() {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %3; border: none;"
               " border-radius: 6px; padding: 6px 16px; }"
               "QPushButton:hover { background-color: %2; }"
               "QPushButton:disabled { background-color: %4; color: %5; }")
        .arg(DESTRUCTIVE_COLOUR, DESTRUCTIVE_HOVER_COLOUR, TEXT_COLOUR, PANEL_COLOUR,
             BORDER_COLOUR);
}

QPushButton* make_button(const QString& text, const QString& style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(make_font(13));
    button->setStyleSheet(style);
    // Buttons in a QDialog are auto-default unless told otherwise, and pressing Enter in an entry
    // would then click one of them.
    button->setAutoDefault(false);
    return button;
}

// "Consolas" where installed (Windows), else the system's fixed-width family.
QFont entry_font() {
    QFont font = QFontDatabase::families().contains(QString::fromLatin1(MONOSPACE_FAMILY))
                     ? QFont(QString::fromLatin1(MONOSPACE_FAMILY))
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    return font;
}

// Checks on text trimmed of blanks: four groups of one to three ASCII digits joined by single
// dots, each 0..255 (leading zeros allowed); a port of ASCII digits only, 1..65535; a pairing
// code of exactly six ASCII digits.
bool valid_ip(const QString& text) {
    const QStringList groups = text.trimmed().split(QLatin1Char('.'));
    // The split keeps empty parts: "1.2.3.4." gives five groups and fails here, while "1..2.3"
    // gives four and fails below on its empty group.
    if (groups.size() != 4) return false;
    for (const QString& group : groups) {
        if (group.size() > 3 || !all_ascii_digits(group)) return false;
        if (group.toInt() > 255) return false;
    }
    return true;
}

bool valid_port(const QString& text) {
    const QString port = text.trimmed();
    // Digits only: "+5555" or "5_555" are not what the device shows. Leading zeros are fine.
    if (!all_ascii_digits(port)) return false;
    // Skips leading zeros but leaves the last digit in place. "0005555" becomes "5555", and "000"
    // becomes "0", which the range check then refuses.
    qsizetype first = 0;
    while (first < port.size() - 1 && port[first] == QLatin1Char('0')) ++first;
    // Five digits are at most 99999, which fits an int, so longer input is turned away before the
    // conversion. 65536 gets past this line and fails the range check.
    if (port.size() - first > 5) return false;
    const int value = port.mid(first).toInt();
    return value >= 1 && value <= 65535;
}

bool valid_pairing_code(const QString& text) {
    const QString code = text.trimmed();
    // The size is compared after trimming, so blanks pasted around the code do no harm, while a
    // blank inside it fails the digit test.
    return code.size() == 6 && all_ascii_digits(code);
}

// A settings value as entry text: hand-edited files may hold the port as a number.
QString setting_text(const ConfigManager& config, const char* key, const char* fallback) {
    // A number is written out as text, so a port stored as 5555 shows as "5555". A value of
    // another type, such as a list or null, gives way to the fallback.
    Json value = config.get(key, fallback);
    if (value.is_string()) return q(value.get<std::string>());
    if (value.is_number()) return q(value.dump());
    return QString::fromLatin1(fallback);
}

}  // namespace

// ---- Message boxes ----

WirelessMessageBox::WirelessMessageBox(QWidget* parent, const QString& title,
                                       const QString& message, Kind kind)
    : QMessageBox(parent), kind_(kind) {
    setWindowTitle(title);
    setIcon(QMessageBox::NoIcon);
    // Messages carry text from elsewhere, such as addresses and the problem adb reported. As plain
    // text, a "<" in them is shown and not read as markup.
    setTextFormat(Qt::PlainText);
    setText(message);
    setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; }"
                                 "QLabel { color: %2; background: transparent; }")
                      .arg(BG_COLOUR, TEXT_COLOUR));
    // This is the object name Qt itself gives the text label. Should the lookup find nothing, the
    // box still works, only with its default font and wrapping.
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setFont(make_font(12));
        // No width cap of our own: the box wraps only text wider than its own limit (half the
        // screen, at most 500), and a narrower cap would cut the lines it leaves whole.
        label->setWordWrap(true);
    }
    QAbstractButton* first = nullptr;
    if (kind == Kind::YesNo) {
        yes_button_ = addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
        QPushButton* no = addButton(QStringLiteral("No"), QMessageBox::NoRole);
        no->setStyleSheet(secondary_style());
        no->setFont(make_font(13));
        no->setFixedWidth(BUTTON_WIDTH);
        // With an escape button set, Esc and the title bar's close button count as "No", so
        // dismissing the question can't be taken for consent.
        setEscapeButton(no);
        first = yes_button_;
    } else {
        first = addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        setEscapeButton(first);
    }
    first->setStyleSheet(primary_style());
    first->setFont(make_font(13));
    first->setFixedWidth(BUTTON_WIDTH);
    // Enter presses the primary button, which is "Yes" in a question and "OK" otherwise.
    setDefaultButton(qobject_cast<QPushButton*>(first));
    // The first 4 of the top margin make room for the coloured band that paintEvent draws; the
    // other 18 match the bottom margin.
    if (layout()) layout()->setContentsMargins(24, 4 + 18, 24, 18);
    apply_window_icon(this);
}

// Blocks in a nested event loop until the box is closed. Info and Error boxes have no answer to
// give and return absent; a question returns true for "Yes" and false for every other way of
// closing it.
std::optional<bool> WirelessMessageBox::ask() {
    exec();
    if (kind_ != Kind::YesNo) return std::nullopt;
    return clickedButton() != nullptr && clickedButton() == yes_button_;
}

void WirelessMessageBox::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that the band lies over the background it fills.
    QMessageBox::paintEvent(event);
    QPainter painter(this);
    // The band is as wide as the box and 4 high, in the danger colour for errors and the accent
    // colour for both other kinds.
    painter.fillRect(0, 0, width(), 4,
                     QColor(kind_ == Kind::Error ? DANGER_COLOUR : ACCENT_COLOUR));
}

void WirelessMessageBox::centre_on_owner() {
    // Frames to frames: with equal decorations the client areas are centred too.
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
        // For an owner at x 100 with width 560 and a box 400 wide, the box goes to 100 + 80 = 180.
        // A box 600 wide would go to 100 - 20 = 80, overlapping the owner equally on both sides.
        const QRect g = owner->frameGeometry();
        const QRect mine = frameGeometry();
        move(g.x() + floor_half(g.width() - mine.width()),
             g.y() + floor_half(g.height() - mine.height()));
    }
}

void WirelessMessageBox::showEvent(QShowEvent* event) {
    // The base class goes first, as it may size the box for its text, and centring depends on that
    // size. The later, second centring is tied to the box, so it is dropped if the box is
    // destroyed before it runs.
    QMessageBox::showEvent(event);
    centre_on_owner();
    // The box settles its size once its layout has run; centre it again then.
    QTimer::singleShot(0, this, [this] { centre_on_owner(); });
    raise();
    activateWindow();
    apply_dark_titlebar(this);
}

// ---- The dialog ----

ConnectionStatus connection_status(const std::optional<std::string>& serial,
                                   const std::optional<ConnectionMode>& mode) {
    // The serial is tested first because it decides whether there is a connection at all. If the
    // link reports no mode, the mode is worked out from the serial, which is why the serial may be
    // dereferenced on the next line.
    if (!serial) return ConnectionStatus::None;
    return mode.value_or(connection_mode_of(*serial)) == ConnectionMode::Wireless
               ? ConnectionStatus::Wireless
               : ConnectionStatus::Usb;
}

WirelessConnectionDialog::WirelessConnectionDialog(QWidget* parent, DeviceLink& link,
                                                   ConfigManager* config)
    : QDialog(parent), link_(link), config_(config) {
    // The order of the steps below matters: build creates the widgets, load_inputs fills them, and
    // only then is deviceChanged connected, since its handler writes to the status label and the
    // disconnect button.
    load_calsans();
    setObjectName(QStringLiteral("wireless_dialog"));
    setWindowTitle(QStringLiteral("Wireless Connection Setup"));
    setStyleSheet(
        QStringLiteral("QDialog#wireless_dialog { background-color: %1; }").arg(BG_COLOUR));
    setFixedWidth(DIALOG_WIDTH);
    setMinimumHeight(DIALOG_MIN_HEIGHT);
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    apply_window_icon(this);
    build();
    load_inputs();
    // A connection made or dropped here, or by the running program, shows at once.
    connect(&link_, &DeviceLink::deviceChanged, this, [this] { update_status(); });

    // The window is already visible when the constructor returns, so the user can close it before
    // run is called. run allows for that.
    show_modal_centred(this, parent, DIALOG_WIDTH, DIALOG_HEIGHT);
    widgets_.connect_ip_edit->setFocus();
    log()->info("Wireless connection dialog opened");
}

// Covers a dialog destroyed without passing through on_close. The pairing operation holds its own
// share of the flag, so it can still read it after the dialog is gone and learn that it should
// stop.
WirelessConnectionDialog::~WirelessConnectionDialog() { *stop_pairing_ = true; }

void WirelessConnectionDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The body follows the width of the scroll area, so long texts wrap instead of running off the
    // side, where no horizontal bar would reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background-color: %1; border: none; }"
                       "QWidget#wireless_body { background-color: %1; }"
                       "QScrollBar:vertical { background: transparent; width: 12px; }"
                       "QScrollBar::handle:vertical { background: %2; min-height: 24px;"
                       " border-radius: 4px; margin: 2px; }"
                       "QScrollBar::handle:vertical:hover { background: %3; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; }"
                       "QLineEdit { background-color: %4; color: %5; border: 1px solid %2;"
                       " border-radius: 4px; padding: 4px 6px; }")
            .arg(BG_COLOUR, BORDER_COLOUR, ACCENT_COLOUR, PANEL_COLOUR, TEXT_COLOUR));
    outer->addWidget(scroll);

    auto* body = new QWidget();
    // The style sheet above picks the body by this name; under another name it would lose its
    // background colour.
    body->setObjectName(QStringLiteral("wireless_body"));
    auto* v = new QVBoxLayout(body);
    // Separators run 16 px from the sides; everything else is indented 4 px more.
    v->setContentsMargins(16, 0, 16, 0);
    // With no automatic spacing, every vertical gap comes from an explicit addSpacing, and a
    // change to one gap leaves the others alone.
    v->setSpacing(0);
    scroll->setWidget(body);

    // The helpers from here on capture the layout and body by reference and append in call order,
    // so the order of the calls below is the order on screen. They are of use only while build
    // runs.
    auto add_separator = [&] {
        v->addSpacing(6);
        v->addWidget(make_separator(body));
        v->addSpacing(4);
    };
    auto add_label = [&](QLabel* label) {
        label->setContentsMargins(4, 0, 4, 0);
        v->addWidget(label);
    };
    auto add_heading = [&](const QString& text) {
        v->addSpacing(8);
        add_label(make_label(text, 14, FontWeight::Bold, TEXT_COLOUR, body));
        v->addSpacing(4);
    };
    auto add_help = [&](const QString& text) {
        add_label(help_text(text, body));
        v->addSpacing(8);
    };
    // A row holds the label, the address of the member that receives the new entry, whether the
    // entry has the short fixed width, and the hint. The entries don't exist before their form is
    // added, so nothing may use them earlier.
    auto add_form =
        [&](std::initializer_list<std::tuple<QString, QLineEdit**, bool, QString>> rows) {
            auto* grid = new QGridLayout();
            grid->setContentsMargins(4, 0, 4, 0);
            grid->setHorizontalSpacing(8);
            grid->setVerticalSpacing(8);
            // The entry column takes the spare width, which lets the IP address entry grow while
            // labels and hints keep their size.
            grid->setColumnStretch(1, 1);
            int r = 0;
            for (const auto& [label_text, entry, fixed, hint] : rows) {
                QLabel* label = make_label(label_text, 12, FontWeight::Normal, TEXT_COLOUR, body);
                label->setFixedWidth(LABEL_WIDTH);
                grid->addWidget(label, r, 0);
                *entry = new QLineEdit(body);
                (*entry)->setFont(entry_font());
                if (fixed) {
                    (*entry)->setFixedWidth(SHORT_ENTRY_WIDTH);
                    // A fixed-width entry would otherwise float in the middle of the stretched
                    // column.
                    grid->addWidget(*entry, r, 1, Qt::AlignLeft);
                } else {
                    grid->addWidget(*entry, r, 1);
                }
                grid->addWidget(make_label(hint, 12, FontWeight::Normal, MUTED_TEXT_COLOUR, body),
                                r, 2);
                ++r;
            }
            v->addLayout(grid);
            v->addSpacing(4);
        };
    auto add_centred = [&](QPushButton* button) {
        v->addSpacing(6);
        v->addWidget(button, 0, Qt::AlignHCenter);
        v->addSpacing(6);
    };

    v->addSpacing(12);
    add_label(make_label(QStringLiteral("Wireless Connection Setup"), 20, FontWeight::Bold,
                         TEXT_COLOUR, body));
    v->addSpacing(2);
    add_label(make_label(QStringLiteral("Connect your AYN Thor wirelessly without a USB cable"), 12,
                         FontWeight::Normal, MUTED_TEXT_COLOUR, body));
    v->addSpacing(12);

    add_separator();
    add_heading(QStringLiteral("Connection Status"));
    // Created without text; update_status, at the end of build, fills it in.
    widgets_.status_label = new QLabel(body);
    widgets_.status_label->setFont(make_font(12));
    widgets_.status_label->setWordWrap(true);
    widgets_.status_label->setMaximumWidth(WRAP_WIDTH);
    add_label(widgets_.status_label);
    v->addSpacing(6);

    add_separator();
    add_heading(QStringLiteral("Already Paired? Quick Connect"));
    add_help(
        QStringLiteral("If you've already paired your device, enter the IP and port shown in:\n"
                       "Settings \u2192 Developer Options \u2192 Wireless Debugging"));
    add_form({{QStringLiteral("IP Address:"), &widgets_.connect_ip_edit, false,
               QStringLiteral("e.g. 192.168.1.100")},
              {QStringLiteral("Port:"), &widgets_.connect_port_edit, true,
               QStringLiteral("From the MAIN wireless debugging page")}});
    widgets_.connect_button = make_button(CONNECT_LABEL, primary_style(), body);
    connect(widgets_.connect_button, &QPushButton::clicked, this, [this] { on_connect(); });
    add_centred(widgets_.connect_button);

    // Pairing uses fields separate from quick connect because the handheld shows a different port
    // on its pairing screen than on its main wireless debugging page.
    add_separator();
    add_heading(QStringLiteral("First Time? Pair Your Device"));
    add_help(QStringLiteral(
        "Follow these steps on your AYN Thor:\n\n"
        "1. Go to: Settings \u2192 System \u2192 Developer Options \u2192 Wireless Debugging\n"
        "2. Tap on 'Pair device with pairing code'\n"
        "3. Enter the IP Address, Port, and 6-digit code shown below"));
    add_form({{QStringLiteral("IP Address:"), &widgets_.pair_ip_edit, false,
               QStringLiteral("From pairing screen")},
              {QStringLiteral("Port:"), &widgets_.pair_port_edit, true,
               QStringLiteral("From pairing screen")},
              {QStringLiteral("Pairing Code:"), &widgets_.pair_code_edit, true,
               QStringLiteral("6-digit code")}});
    // Pairing by QR code sits beside the typed pairing: nothing to type, the handheld scans.
    widgets_.pair_button = make_button(PAIR_LABEL, secondary_style(), body);
    connect(widgets_.pair_button, &QPushButton::clicked, this, [this] { on_pair(); });
    widgets_.qr_button = make_button(QStringLiteral("Pair with QR Code"), secondary_style(), body);
    connect(widgets_.qr_button, &QPushButton::clicked, this, [this] { on_qr_pair(); });
    auto* pair_row = new QHBoxLayout();
    pair_row->addStretch(1);
    pair_row->addWidget(widgets_.pair_button);
    pair_row->addSpacing(12);
    pair_row->addWidget(widgets_.qr_button);
    pair_row->addStretch(1);
    v->addSpacing(6);
    v->addLayout(pair_row);
    v->addSpacing(6);

    // Takes up spare height when the window is taller than the content, so the sections stay
    // together at the top.
    v->addStretch(1);

    // Disconnect and Close stay in sight below the scrolling part, whatever the window's height.
    auto* footer = new QVBoxLayout();
    footer->setContentsMargins(16, 0, 16, 16);
    footer->setSpacing(0);
    footer->addWidget(make_separator(this));
    footer->addSpacing(12);
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(4, 0, 4, 0);
    // These buttons belong to the dialog and not to the scrolled body, which is what keeps them
    // out of the scrolling part.
    widgets_.disconnect_button = make_button(DISCONNECT_LABEL, destructive_style(), this);
    widgets_.disconnect_button->setEnabled(false);
    connect(widgets_.disconnect_button, &QPushButton::clicked, this, [this] { on_disconnect(); });
    widgets_.close_button = make_button(QStringLiteral("Close"), secondary_style(), this);
    connect(widgets_.close_button, &QPushButton::clicked, this, [this] { on_close(); });
    bottom->addWidget(widgets_.disconnect_button);
    bottom->addStretch(1);
    bottom->addWidget(widgets_.close_button);
    footer->addLayout(bottom);
    outer->addLayout(footer);

    // Has to come last: it writes to the status label and the disconnect button, and both must
    // exist by now.
    update_status();
}

// Fills the entries from the best source there is. The connect fields prefer a live wireless
// connection, then the settings, then an empty address with the default port. The pairing fields
// come from the settings or stay empty.
void WirelessConnectionDialog::load_inputs() {
    QString connect_ip;
    QString connect_port = QString::fromLatin1(DEFAULT_CONNECT_PORT);
    QString pair_ip;
    QString pair_port;
    const auto& serial = link_.serial();
    // A Wireless status implies that there is a serial, so the dereference after it is valid. A
    // wireless serial without a colon has no port to split off and falls through to the saved
    // values.
    if (connection_status(serial, link_.connection_mode()) == ConnectionStatus::Wireless &&
        serial->find(':') != std::string::npos) {
        log()->debug("Autofilling connect fields from live connection: {}", *serial);
        const auto colon = serial->rfind(':');
        connect_ip = q(serial->substr(0, colon));
        connect_port = q(serial->substr(colon + 1));
    } else if (config_) {
        connect_ip = setting_text(*config_, "wireless_connect_ip", "");
        connect_port = setting_text(*config_, "wireless_connect_port", DEFAULT_CONNECT_PORT);
    }
    // Done whatever the connection is, since a live connection says nothing about the address used
    // for pairing.
    if (config_) {
        pair_ip = setting_text(*config_, "wireless_pair_ip", "");
        pair_port = setting_text(*config_, "wireless_pair_port", "");
    }
    // The pairing code is listed with an empty value, so it starts blank; save_inputs doesn't
    // store it either, as a code is valid for a short time only.
    const std::pair<QLineEdit*, QString> fills[] = {{widgets_.connect_ip_edit, connect_ip},
                                                    {widgets_.connect_port_edit, connect_port},
                                                    {widgets_.pair_ip_edit, pair_ip},
                                                    {widgets_.pair_port_edit, pair_port},
                                                    {widgets_.pair_code_edit, QString()}};
    for (const auto& [entry, value] : fills) {
        entry->clear();
        if (!value.isEmpty()) entry->setText(value);
    }
}

// Stores the four address fields as they stand, without validating them, so half-typed input is
// back when the dialog next opens. Without a config it does nothing.
void WirelessConnectionDialog::save_inputs() {
    if (!config_) return;
    try {
        // The whole settings object is loaded, changed in four keys and written back, so the other
        // settings keep their values.
        Json settings = config_->load();
        settings["wireless_connect_ip"] = s(widgets_.connect_ip_edit->text().trimmed());
        settings["wireless_connect_port"] = s(widgets_.connect_port_edit->text().trimmed());
        settings["wireless_pair_ip"] = s(widgets_.pair_ip_edit->text().trimmed());
        settings["wireless_pair_port"] = s(widgets_.pair_port_edit->text().trimmed());
        config_->save(settings);
        log()->debug("Wireless dialog inputs saved");
    } catch (const std::exception& e) {
        // A failure here is logged and goes no further, because on_close calls this on its way out
        // and must still be able to close the window.
        log()->warn("Could not save wireless dialog inputs: {}", e.what());
    }
}

// Brings the status line and the disconnect button into step with the link. It reads everything
// afresh from the link, so it can be called at any moment once build has made the widgets.
void WirelessConnectionDialog::update_status() {
    const auto& serial = link_.serial();
    QString text;
    const char* colour = MUTED_TEXT_COLOUR;
    bool can_disconnect = false;
    switch (connection_status(serial, link_.connection_mode())) {
        case ConnectionStatus::None:
            text = QStringLiteral("No device connected");
            break;
        case ConnectionStatus::Wireless:
            // The serial can be dereferenced in this case and in the USB case, because
            // connection_status gives None when it is absent.
            text = QStringLiteral("Connected wirelessly to: %1").arg(q(*serial));
            colour = SUCCESS_COLOUR;
            can_disconnect = true;
            break;
        case ConnectionStatus::Usb:
            text = QStringLiteral("Connected via USB: %1").arg(q(*serial));
            colour = WARNING_COLOUR;
            break;
    }
    widgets_.status_label->setText(text);
    widgets_.status_label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colour));
    // The link can report a change while a disconnect is still running. Without the second
    // condition, that report could enable the button again too early.
    widgets_.disconnect_button->setEnabled(can_disconnect && !disconnecting_);
}

// The box runs a nested event loop, so other events, including the closing of this dialog or the
// end of an operation, can be handled before it returns. Callers that go on working afterwards
// have to look at closed_ again.
std::optional<bool> WirelessConnectionDialog::ask(const QString& title, const QString& message,
                                                  WirelessMessageBox::Kind kind) {
    WirelessMessageBox box(this, title, message, kind);
    return box.ask();
}

void WirelessConnectionDialog::on_connect() {
    using Kind = WirelessMessageBox::Kind;
    const QString ip = widgets_.connect_ip_edit->text().trimmed();
    const QString port = widgets_.connect_port_edit->text().trimmed();
    // The checks run from top to bottom and stop at the first failure, so the user sees one
    // message at a time and no adb operation starts on bad input.
    if (!valid_ip(ip)) {
        ask(QStringLiteral("Invalid IP Address"),
            QStringLiteral("Please enter a valid IP address.\n\nExample: 192.168.1.100\n\n"
                           "Find this in: Settings \u2192 Developer Options \u2192 "
                           "Wireless Debugging"),
            Kind::Error);
        return;
    }
    if (!valid_port(port)) {
        ask(QStringLiteral("Invalid Port"),
            QStringLiteral("Please enter a valid port number between 1 and 65535.\n\n"
                           "The default port is usually 5555."),
            Kind::Error);
        return;
    }
    // The success message is handed over as a callback because connect_now also serves QR pairing,
    // which closes the window instead of showing it.
    connect_now(ip, port, [this, ip] {
        // The port may have moved on the way.
        const QString target = ip + QLatin1Char(':') + widgets_.connect_port_edit->text().trimmed();
        ask(QStringLiteral("Connection Successful"),
            QStringLiteral("Successfully connected to %1\n\nYou can now close the Wireless "
                           "Connection Window and start using Vexmir wirelessly!\nYou may have to "
                           "restart Vexmir for changes to take effect.\nIf the Vexmir main window "
                           "doesn't open check it's not open in the background!")
                .arg(target),
            WirelessMessageBox::Kind::Info);
    });
}

// The connection step shared by the typed and the QR route. It expects an address and port that
// are already well formed, locks the button, and leaves it to the connected callback to say what
// happens on success.
void WirelessConnectionDialog::connect_now(const QString& ip, const QString& port,
                                           std::function<void()> connected) {
    log()->info("Attempting wireless connection to {}:{}", s(ip), s(port));
    set_busy(widgets_.connect_button, CONNECTING_LABEL);
    link_.connect_to(
        s(ip), port.toInt(), this,
        [this, ip, port, connected = std::move(connected)](const ConnectOutcome& outcome) {
            // The button is restored before closed_ is tested. A closed dialog is hidden but its
            // widgets still exist at this point, so this is harmless; the test then keeps message
            // boxes from opening over a window the user has left.
            set_idle(widgets_.connect_button, CONNECT_LABEL);
            if (closed_) return;
            if (outcome.serial) {
                const std::string& serial = *outcome.serial;
                widgets_.connect_port_edit->setText(q(serial.substr(serial.rfind(':') + 1)));
                // Set before the callback runs, because the QR route's callback closes the dialog,
                // and on_close takes the accepted or rejected state from this value.
                result_ = WirelessResult::Connected;
                connected();
                return;
            }
            ask(QStringLiteral("Connection Failed"),
                QStringLiteral("Could not connect to %1\n\nPlease check the following:\n\n"
                               "\u2022 Your device is powered on\n"
                               "\u2022 Both devices are on the same Wi-Fi network\n"
                               "\u2022 Wireless debugging is enabled on your Thor\n"
                               "\u2022 The IP address and port are correct\n"
                               "\u2022 You've successfully paired the device first (if "
                               "first time)")
                    .arg(ip + QLatin1Char(':') + port),
                WirelessMessageBox::Kind::Error);
        });
}

// Pairs with the typed code after three checks. Pairing alone doesn't connect, so this leaves
// result_ untouched and points the user to quick connect.
void WirelessConnectionDialog::on_pair() {
    using Kind = WirelessMessageBox::Kind;
    const QString ip = widgets_.pair_ip_edit->text().trimmed();
    const QString port = widgets_.pair_port_edit->text().trimmed();
    const QString code = widgets_.pair_code_edit->text().trimmed();
    // Nothing is sent before address, port and code have all passed, in that order.
    if (!valid_ip(ip)) {
        ask(QStringLiteral("Invalid IP Address"),
            QStringLiteral("Please enter a valid IP address from the pairing screen.\n\n"
                           "Example: 192.168.1.100"),
            Kind::Error);
        return;
    }
    if (!valid_port(port)) {
        ask(QStringLiteral("Invalid Port"),
            QStringLiteral("Please enter the port number shown on the pairing screen.\n\n"
                           "This is usually a 5-digit number like 37855."),
            Kind::Error);
        return;
    }
    if (!valid_pairing_code(code)) {
        ask(QStringLiteral("Invalid Pairing Code"),
            QStringLiteral("Please enter the 6-digit pairing code exactly as shown on your device."
                           "\n\nFind this in:\nSettings \u2192 Developer Options \u2192 Wireless "
                           "Debugging \u2192 Pair device with pairing code\n\nNote: The code "
                           "expires after a short time. Generate a new one if needed."),
            Kind::Error);
        return;
    }
    const QString address = ip + QLatin1Char(':') + port;
    log()->info("Attempting to pair with {}", s(address));
    set_busy(widgets_.pair_button, PAIRING_LABEL);
    // The last argument is a question the operation can ask to learn whether to give up. It holds
    // a share of the flag and not the dialog itself, so it can be asked after the dialog is gone;
    // on_close and the destructor raise the flag.
    link_.pair(
        s(ip), port.toInt(), s(code), this,
        [this, ip, address](const PairResult& paired) {
            set_idle(widgets_.pair_button, PAIR_LABEL);
            if (closed_) return;
            using Kind = WirelessMessageBox::Kind;
            // There are three outcomes: paired, a known problem with a text of its own, and a
            // plain failure, which gets the general checklist.
            if (paired.paired) {
                ask(QStringLiteral("Pairing Successful"),
                    QStringLiteral("Successfully paired with %1!\n\nNext Step:\nUse the 'Quick "
                                   "Connect' section above to connect.\n\nUse the IP address "
                                   "and port shown in the main\n'Wireless Debugging' settings "
                                   "(NOT the pairing screen).")
                        .arg(address),
                    Kind::Info);
                // Only the address is carried over to quick connect. The port is left alone
                // because the pairing port isn't the one to connect to. The code is cleared, since
                // it has served its purpose.
                widgets_.connect_ip_edit->setText(ip);
                widgets_.pair_code_edit->clear();
            } else if (paired.problem) {
                // The cause lies with the computer's adb, not with the Wi-Fi or the code.
                ask(QStringLiteral("Pairing Failed"),
                    QStringLiteral("Could not pair with %1\n\n%2").arg(address, q(*paired.problem)),
                    Kind::Error);
            } else {
                ask(QStringLiteral("Pairing Failed"),
                    QStringLiteral("Could not pair with %1\n\nPlease check the following:\n\n"
                                   "\u2022 Your device is powered on\n"
                                   "\u2022 Both devices are on the same Wi-Fi network\n"
                                   "\u2022 Wireless debugging is enabled\n"
                                   "\u2022 The IP, port, and pairing code are entered correctly\n"
                                   "\u2022 The pairing code hasn't expired\n\n"
                                   "Tip: Try generating a new pairing code on your device.")
                        .arg(address),
                    Kind::Error);
            }
        },
        [stop = stop_pairing_] { return stop->load(); });
}

// Starts QR pairing in two steps: a check in the background whether adb is able to do it, then
// pair_by_qr_code on success. A missing adb is reported at once, without starting the check.
void WirelessConnectionDialog::on_qr_pair() {
    using Kind = WirelessMessageBox::Kind;
    const std::optional<std::string> adb = link_.adb_program();
    if (!adb) {
        log()->error("Cannot pair wireless: ADB binary not found");
        ask(QStringLiteral("QR Pairing Unavailable"),
            QStringLiteral("adb not found: install the adb package, or put adb into Vexmir's bin "
                           "folder."),
            Kind::Error);
        return;
    }
    // Whether this adb can discover handhelds needs its version, which adb may be slow to give.
    widgets_.qr_button->setEnabled(false);
    // The path is copied into both functions, because the first runs outside this method and the
    // second after it has returned.
    run_in_background(
        this, [adb = *adb] { return mdns_problem(Adb(adb)); },
        [this, adb = *adb](const std::optional<std::string>& problem) {
            // The button is free again before the code is shown; the check is over, and the modal
            // view keeps the user from clicking it a second time.
            widgets_.qr_button->setEnabled(true);
            if (closed_) return;
            if (problem) {
                log()->warn("QR pairing unavailable: {}", *problem);
                ask(QStringLiteral("QR Pairing Unavailable"), q(*problem), Kind::Error);
                return;
            }
            pair_by_qr_code(adb);
        });
}

void WirelessConnectionDialog::pair_by_qr_code(const std::string& adb_program) {
    using Kind = WirelessMessageBox::Kind;
    std::optional<QrPairingUpdate> outcome;
    {
        // The inner block destroys the view, and with it the search, before a message box opens or
        // a connection starts. Only the copied outcome is needed from here on.
        QrPairingView view(this, Adb(adb_program), make_qr_pairing_code());
        outcome = view.run();
    }
    // An absent outcome means the user cancelled, which needs no message. closed_ is looked at as
    // well because the view ran an event loop of its own.
    if (!outcome || closed_) return;
    if (outcome->stage == QrPairingStage::TimedOut) {
        ask(QStringLiteral("QR Pairing Timed Out"),
            QStringLiteral("No handheld paired within two minutes.\n\nOn the handheld, open "
                           "Wireless Debugging \u2192 Pair device with QR code, scan the code, "
                           "and keep both devices on the same Wi-Fi network."),
            Kind::Error);
        return;
    }
    if (outcome->stage == QrPairingStage::Failed) {
        ask(QStringLiteral("Pairing Failed"),
            QStringLiteral("Could not pair with %1\n\n%2")
                .arg(q(outcome->address), q(outcome->message)),
            Kind::Error);
        return;
    }
    // Paired: connect as a typed connection does, and remember the address alike.
    const QString address = q(outcome->address);
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    const QString ip = address.left(colon);
    const QString port = address.mid(colon + 1);
    // Writing the address into the quick connect entries is what makes it remembered, since
    // save_inputs reads those entries on closing.
    widgets_.connect_ip_edit->setText(ip);
    widgets_.connect_port_edit->setText(port);
    // Success closes the window without a message. On failure it stays open with the entries
    // filled in, so the user can try again from quick connect.
    connect_now(ip, port, [this] { on_close(); });
}

// Asks first, then disconnects in the background. disconnecting_ is true from the confirmed answer
// until the link reports back, and it keeps the button locked for that time.
void WirelessConnectionDialog::on_disconnect() {
    using Kind = WirelessMessageBox::Kind;
    const auto serial = link_.serial();
    if (!serial) return;
    std::optional<bool> answer =
        ask(QStringLiteral("Disconnect Device?"),
            QStringLiteral(
                "Are you sure you want to disconnect from:\n\n%1\n\nYou'll need to reconnect "
                "to use Vexmir wirelessly again.")
                .arg(q(*serial)),
            Kind::YesNo);
    // The comparison covers a "No" as well as an absent answer. closed_ is tested because the
    // dialog can have been closed while the question was up.
    if (answer != true || closed_) return;
    log()->info("Disconnecting wireless device");
    // Raised before the link is asked, so that a status update arriving during the operation
    // already finds it set.
    disconnecting_ = true;
    set_busy(widgets_.disconnect_button, DISCONNECTING_LABEL);
    link_.disconnect_wireless(this, [this](bool disconnected) {
        // Lowered before update_status, which would otherwise leave the button disabled. Only the
        // label is restored by hand; whether the button may be used again depends on what is
        // connected now.
        disconnecting_ = false;
        widgets_.disconnect_button->setText(DISCONNECT_LABEL);
        // A USB device still attached took over; the status line already says so.
        update_status();
        if (closed_) return;
        if (disconnected) {
            // Replaces an earlier Connected, so run reports the last thing that succeeded and not
            // the first.
            result_ = WirelessResult::Disconnected;
            ask(QStringLiteral("Disconnected"),
                QStringLiteral("Device disconnected successfully.\n\nYou can reconnect "
                               "anytime using the 'Quick Connect' section."),
                Kind::Info);
        } else {
            ask(QStringLiteral("Disconnection Failed"),
                QStringLiteral("Failed to disconnect the device.\n\nTry restarting Vexmir "
                               "if the problem persists."),
                Kind::Error);
        }
    });
}

// The way out shared by the Close button, Esc, the title bar and a successful QR connection. The
// flag makes a second call do nothing, so the inputs are saved once.
void WirelessConnectionDialog::on_close() {
    if (closed_) return;
    closed_ = true;
    *stop_pairing_ = true;
    // Saved before the dialog is ended, from the entries as they are now, including a port that a
    // connection has changed.
    save_inputs();
    // Names the base class to end the dialog with a result: accepted if something was connected or
    // disconnected, rejected if not. This also ends the event loop in run.
    QDialog::done(result_ ? QDialog::Accepted : QDialog::Rejected);
    log()->info("Wireless connection dialog closed");
}

// QDialog calls this for Esc and for the title bar's close button. Sending it to on_close makes
// those save the inputs and stop a pairing as the Close button does.
void WirelessConnectionDialog::reject() { on_close(); }

std::optional<WirelessResult> WirelessConnectionDialog::run() {
    // The window has been visible since the constructor, so it can be closed already; exec would
    // then bring it back up.
    if (!closed_) exec();
    return result_;
}

// ---- QR pairing ----

QImage render_qr_code(const std::string& text, int module_pixels) {
    // The QR standard asks for a blank border four modules wide, without which scanners may fail
    // to find the code.
    constexpr int QUIET_MODULES = 4;
    // The library allocates the code, so the pointer frees it with QRcode_free on every return.
    // Version 0 lets the library choose the smallest size that holds the text, and the final 1
    // keeps upper and lower case apart.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    // Encoding can fail, for instance on empty text or text too long for a code; the caller then
    // gets a null image.
    if (!code) return {};
    // The border counts on both sides: a code 29 modules wide at 6 pixels each gives (29 + 8) * 6
    // = 222 pixels.
    const int side = (code->width + 2 * QUIET_MODULES) * module_pixels;
    QImage image(side, side, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it is filled with white first; the loop then has
    // only the dark modules to draw.
    image.fill(Qt::white);
    QPainter painter(&image);
    // The modules lie row by row, one byte each, and the lowest bit says whether a module is dark;
    // the other bits are of no interest here. At 6 pixels a module, the top left one starts at
    // pixel 24, just inside the border.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + QUIET_MODULES) * module_pixels,
                                 (y + QUIET_MODULES) * module_pixels, module_pixels, module_pixels,
                                 Qt::black);
    return image;
}

// Builds the view, starts the search and shows the window. The code is moved into code_, so
// everything below reads the member, and picture and search are sure to use the same code.
QrPairingView::QrPairingView(QWidget* parent, const Adb& adb, QrPairingCode code,
                             std::chrono::milliseconds timeout)
    : QDialog(parent), code_(std::move(code)) {
    setObjectName(QStringLiteral("qr_pairing_view"));
    setWindowTitle(QStringLiteral("Pair with QR Code"));
    setStyleSheet(
        QStringLiteral("QDialog#qr_pairing_view { background-color: %1; }").arg(BG_COLOUR));
    apply_window_icon(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 20, 24, 18);
    v->setSpacing(12);
    auto* instructions = make_label(
        QStringLiteral("On the handheld: Settings \u2192 Developer Options \u2192 Wireless "
                       "Debugging \u2192 Pair device with QR code, then scan this code."),
        12, FontWeight::Normal, TEXT_COLOUR, this);
    instructions->setWordWrap(true);
    v->addWidget(instructions);
    widgets_.code_label = new QLabel(this);
    widgets_.code_label->setPixmap(QPixmap::fromImage(render_qr_code(code_.text(), MODULE_PIXELS)));
    widgets_.code_label->setAlignment(Qt::AlignCenter);
    v->addWidget(widgets_.code_label, 0, Qt::AlignHCenter);
    widgets_.status_label =
        make_label(QStringLiteral("Waiting for the handheld to scan the code\u2026"), 12,
                   FontWeight::Normal, MUTED_TEXT_COLOUR, this);
    widgets_.status_label->setWordWrap(true);
    v->addWidget(widgets_.status_label);
    widgets_.cancel_button = make_button(QStringLiteral("Cancel"), secondary_style(), this);
    connect(widgets_.cancel_button, &QPushButton::clicked, this, [this] { reject(); });
    v->addWidget(widgets_.cancel_button, 0, Qt::AlignRight);
    // The 48 is the left and right margin of 24 each. A picture 222 wide needs 270 and gets the
    // minimum of 420, while one 400 wide makes the view 448.
    setFixedWidth(qMax(420, widgets_.code_label->pixmap().width() + 48));

    log()->info("Showing QR pairing code for {}", code_.service_name);
    // Reports arrive on the search's thread; the view acts on them on its own. The search ends
    // before the view does, and a report still queued then is dropped with the view.
    search_ = std::make_unique<QrPairingSearch>(
        adb, code_,
        [this](const QrPairingUpdate& update) {
            // The update is copied into the queued call because the search's reference needn't
            // last until the view gets to it. Queued delivery also means that on_update can't run
            // before this constructor has finished.
            QMetaObject::invokeMethod(
                this, [this, update] { on_update(update); }, Qt::QueuedConnection);
        },
        timeout);
    show_modal_centred(this, parent, width(), sizeHint().height());
}

// Ends the search while the members its callback relies on still exist. After run this has been
// done already, and a second reset does nothing.
QrPairingView::~QrPairingView() { search_.reset(); }

// Pairing is a step on the way and changes just the status text. The other three stages end the
// view and become its outcome.
void QrPairingView::on_update(const QrPairingUpdate& update) {
    switch (update.stage) {
        case QrPairingStage::Pairing:
            widgets_.status_label->setText(
                QStringLiteral("Pairing with %1\u2026").arg(q(update.address)));
            return;
        // Connecting counts as an end here because the view's task is finished once the handheld
        // has paired; the connection itself is made by connect_now.
        case QrPairingStage::Connecting:
        case QrPairingStage::Failed:
        case QrPairingStage::TimedOut:
            // Stored before accept, which ends the loop in run, where the outcome is returned.
            outcome_ = update;
            accept();
            return;
    }
}

std::optional<QrPairingUpdate> QrPairingView::run() {
    exec();
    // Stops the search however the view was closed, so that after a cancel it doesn't go on
    // looking for the handheld.
    search_.reset();
    // No outcome was stored, so neither an end stage nor a timeout closed the view; it was the
    // user.
    if (!outcome_) log()->info("QR pairing cancelled");
    return outcome_;
}

std::optional<WirelessResult> run_wireless_dialog(QWidget* parent, DeviceLink* link,
                                                  ConfigManager* config) {
    // Without a link there is nothing to operate on, and the caller gets the same absent result as
    // for a window closed without a change. A null config is accepted: the dialog then uses
    // defaults and saves nothing.
    if (!link) {
        log()->error("Cannot show wireless dialog: no scrcpy_manager provided");
        return std::nullopt;
    }
    // The dialog lives on the stack and is destroyed on return, after run has ended its event
    // loop.
    WirelessConnectionDialog dialog(parent, *link, config);
    return dialog.run();
}

}  // namespace vexmir
