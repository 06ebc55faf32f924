// The dark theme: palette, the style sheet with the palette's colours filled in, fonts in the
// display family, and the per-widget colour helpers.

#include "theme.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "logging.h"
#include "resources.h"

namespace vexmir {
namespace {

auto log() { return logging::get("ui_constants"); }

// Placeholder and disabled text: BORDER_COLOUR is too faint to read on an entry's PANEL fill.
constexpr char MUTED_COLOUR[] = "#6b7180";

// The sheet with @NAME tokens in place of colours and of the icon folder. Each token needs a
// replacement in fill_colours, or it stays in the text as invalid style sheet syntax. The role and
// surface selectors match dynamic properties written by set_button_role and set_panel_surface, so
// the strings here and there must stay equal. The disabled button rule sets no fill, so a disabled
// primary button keeps its accent ground and only its text is muted.
QString sheet_template() {
    return QStringLiteral(R"(
QToolTip { background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; padding: 4px; }

QPushButton, QToolButton {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER;
    border-radius: 6px; padding: 5px 12px; min-height: 18px;
}
QPushButton:hover, QToolButton:hover { background-color: @BORDER; }
QPushButton:pressed, QToolButton:pressed { background-color: @BG; }
QPushButton:disabled, QToolButton:disabled { color: @MUTED; border-color: @PANEL; }
QPushButton[role="primary"] { background-color: @ACCENT; border: none; }
QPushButton[role="primary"]:hover { background-color: @ACCENT2; }
QPushButton[role="destructive"] { background-color: @DESTRUCTIVE; border: none; }
QPushButton[role="destructive"]:hover { background-color: @DESTRUCTIVE_HOVER; }
QPushButton[role="danger"] { background-color: @DANGER; border: none; }
QPushButton[role="danger"]:hover { background-color: @DESTRUCTIVE_HOVER; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    padding: 4px 6px; selection-background-color: @ACCENT; selection-color: @TEXT;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: @ACCENT2; }
QLineEdit:disabled { color: @MUTED; }

QComboBox {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    padding: 4px 30px 4px 8px; min-height: 18px;
}
QComboBox::drop-down {
    subcontrol-origin: border; subcontrol-position: top right; width: 24px;
    background-color: @BORDER; border: none;
    border-top-right-radius: 6px; border-bottom-right-radius: 6px;
}
QComboBox::drop-down:hover { background-color: @ACCENT; }
QComboBox::down-arrow { image: url("@ICONS/chevron_down.png"); width: 12px; height: 12px; }
QComboBox QAbstractItemView {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; outline: 0;
    selection-background-color: @BORDER; selection-color: @TEXT;
}

QMenu { background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; }
QMenu::item { padding: 4px 16px; }
QMenu::item:selected { background-color: @BORDER; }

QSlider::groove:horizontal { height: 6px; background: @BORDER; border-radius: 3px; }
QSlider::sub-page:horizontal { height: 6px; background: @ACCENT; border-radius: 3px; }
QSlider::add-page:horizontal { height: 6px; background: @BORDER; border-radius: 3px; }
QSlider::handle:horizontal {
    background: @ACCENT; width: 16px; height: 16px; margin: -5px 0; border-radius: 8px;
}
QSlider::handle:horizontal:hover { background: @ACCENT; }

QScrollArea { background-color: @BG; border: none; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @BORDER; min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:horizontal { background: @BORDER; min-width: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background: @ACCENT; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QListView, QTreeView, QTableView {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    outline: 0; selection-background-color: @ACCENT; selection-color: @TEXT;
}
QListView::item:hover, QTreeView::item:hover { background-color: @BORDER; }
QListView::item:selected, QTreeView::item:selected { background-color: @ACCENT; }
QHeaderView::section {
    background-color: @BG; color: @TEXT; border: none; border-bottom: 1px solid @BORDER;
    padding: 4px 6px;
}

QProgressBar {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    text-align: center; min-height: 14px;
}
QProgressBar::chunk { background-color: @ACCENT; border-radius: 5px; }

QCheckBox { color: @TEXT; spacing: 8px; }
QCheckBox::indicator {
    width: 14px; height: 14px; background-color: @PANEL; border: 1px solid @MUTED; border-radius: 4px;
}
QCheckBox::indicator:hover { border-color: @ACCENT2; }
QCheckBox::indicator:checked { background-color: @ACCENT; border-color: @ACCENT; image: url("@ICONS/check.png"); }

*[surface="panel"] { background-color: @PANEL; border-radius: 6px; }
)");
}

// Works on its own copy of the template and replaces one token at a time through the whole text.
// The order of the table matters for every pair where one name begins another: with @ACCENT
// handled before @ACCENT2, the longer token would turn into "#4000D42".
QString fill_colours(QString sheet) {
    // Longest names first, so that @DESTRUCTIVE does not eat @DESTRUCTIVE_HOVER.
    const std::pair<const char*, const char*> names[] = {
        {"@DESTRUCTIVE_HOVER", DESTRUCTIVE_HOVER_COLOUR},
        {"@DESTRUCTIVE", DESTRUCTIVE_COLOUR},
        {"@ACCENT2", ACCENT2_COLOUR},
        {"@ACCENT", ACCENT_COLOUR},
        {"@PANEL", PANEL_COLOUR},
        {"@BORDER", BORDER_COLOUR},
        {"@TEXT", TEXT_COLOUR},
        {"@DANGER", DANGER_COLOUR},
        {"@MUTED", MUTED_COLOUR},
        {"@BG", BG_COLOUR},
    };
    // The icon folder is filled in after this loop, so a folder name that happens to contain a
    // token such as @BG is not rewritten as a colour.
    for (const auto& [name, value] : names)
        sheet.replace(QLatin1String(name), QLatin1String(value));
    // Style sheets take forward slashes on every platform.
    sheet.replace(QLatin1String("@ICONS"), QDir::fromNativeSeparators(icons_dir()));
    return sheet;
}

// Qt matches property selectors when a widget is polished and does not look again when a dynamic
// property changes. Dropping the old polish and applying a new one makes the changed property
// count; update then schedules the repaint. The widget must not be null, which both callers check
// first.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

// Starts from the application font, so whatever is not set here carries over from it. The family
// is decided at the moment of the call, which is why load_calsans should run before widgets get
// their fonts.
QFont make_font(int size, FontWeight weight) {
    QFont font = QGuiApplication::font();
    if (calsans_loaded()) font.setFamily(CALSANS_FAMILY);
    // Qt rejects pixel sizes of zero or less, so a size of 0 or -4 becomes 1.
    font.setPixelSize(std::max(1, size));
    font.setWeight(weight == FontWeight::Bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Colours for what the style paints itself, where no rule of the sheet applies. Both are built
// from the same constants, so a changed constant reaches both.
QPalette dark_palette() {
    const QColor bg(BG_COLOUR), panel(PANEL_COLOUR), border(BORDER_COLOUR), text(TEXT_COLOUR),
        accent(ACCENT_COLOUR), muted(MUTED_COLOUR);
    QPalette p;
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, panel);
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(WARNING_COLOUR));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(ACCENT2_COLOUR));
    // The bevel roles, from which a style draws raised and sunken edges, collapse to the border
    // and ground colours so that edges look flat.
    p.setColor(QPalette::Light, border);
    p.setColor(QPalette::Midlight, border);
    p.setColor(QPalette::Mid, border);
    p.setColor(QPalette::Dark, bg);
    p.setColor(QPalette::Shadow, QColor("#000000"));
    // Must follow the calls above: setColor without a group writes the active, inactive and
    // disabled groups alike and would overwrite the muted text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

// Builds the text anew at each call. Its first use also resolves icons_dir(), which is fixed from
// then on.
QString dark_style_sheet() { return fill_colours(sheet_template()); }

void apply_dark_theme() {
    // A plain QGuiApplication fails this cast too, since style and style sheet belong to the
    // widget application.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        log()->warn("No widget application, dark theme not applied");
        return;
    }
    // The style goes first, so that the palette set next is the one that stays, not the style's
    // own. The application takes ownership of the style object. If Fusion cannot be created, the
    // current style remains and still receives the palette and the sheet.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    app->setPalette(dark_palette());
    app->setStyleSheet(dark_style_sheet());
}

// Stores the role as a dynamic property, which the sheet's selectors read, and repolishes so that
// it shows at once. A fill set by set_button_colours stays in front, because a widget's own style
// sheet outranks the application's.
void set_button_role(QAbstractButton* button, ButtonRole role) {
    if (!button) return;
    const char* value = "";
    switch (role) {
        case ButtonRole::Secondary:
            value = "";
            break;
        case ButtonRole::Primary:
            value = "primary";
            break;
        case ButtonRole::Destructive:
            value = "destructive";
            break;
        case ButtonRole::Danger:
            value = "danger";
            break;
    }
    button->setProperty("role", QString::fromLatin1(value));
    repolish(button);
}

// Replaces the button's whole own style sheet. Text colour, radius and padding still come from the
// application sheet, while its pressed fill is outranked by the two fills given here.
void set_button_colours(QAbstractButton* button, const QString& fill, const QString& hover) {
    if (!button) return;
    button->setStyleSheet(QStringLiteral("QPushButton, QToolButton { background-color: %1; "
                                         "border: none; }\n"
                                         "QPushButton:hover, QToolButton:hover { "
                                         "background-color: %2; }")
                              .arg(fill, hover));
}

// Only horizontal sliders match these selectors. Sizes, margins and the unfilled part of the
// groove keep the application sheet's rules.
void set_slider_colour(QSlider* slider, const QString& colour) {
    if (!slider) return;
    slider->setStyleSheet(
        QStringLiteral("QSlider::sub-page:horizontal, QSlider::handle:horizontal, "
                       "QSlider::handle:horizontal:hover { background: %1; }")
            .arg(colour));
}

void set_panel_surface(QWidget* widget) {
    if (!widget) return;
    // Without this attribute a plain QWidget does not paint a style sheet background.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // A property rather than a style sheet of its own: the fill then stays on this widget and is
    // not inherited by its children.
    widget->setProperty("surface", QStringLiteral("panel"));
    repolish(widget);
}

// The parent, when given, owns the label; without one the caller does.
QLabel* make_label(const QString& text, int size, FontWeight weight, const char* colour,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    style_label(label, size, weight, colour);
    return label;
}

// Takes a label that exists, with no null check. A second call replaces font and style sheet
// together, so it also serves to recolour a label or to pick up a family loaded since.
void style_label(QLabel* label, int size, FontWeight weight, const char* colour) {
    label->setFont(make_font(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
}

// Only the height is fixed; the width is left to the layout. The pixel is a logical one, so at a
// device pixel ratio of 2 the rule is two screen pixels thick.
QFrame* make_separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(BORDER_COLOUR));
    return line;
}

}  // namespace vexmir
