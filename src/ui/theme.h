#pragma once
// The one look shared by every window: the colour palette, the dark widget theme, fonts in the
// display family, and the helpers that give labels, rules, buttons, sliders and panels their
// colours. UI thread only.

#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QSlider;
class QWidget;

namespace vexmir {

// The palette: fixed names and values.
inline constexpr char BG_COLOUR[] = "#121418";          // every window, dialog and scrolling area
inline constexpr char PANEL_COLOUR[] = "#1e2128";       // secondary buttons, entries, menus, lists
inline constexpr char BORDER_COLOUR[] = "#2d3139";      // lines, borders, tracks, muted text
inline constexpr char TEXT_COLOUR[] = "#c8cdd8";        // normal text, "info" status
inline constexpr char MUTED_TEXT_COLOUR[] = "#9aa1ae";  // help, hints, secondary lines (7:1 on BG)
inline constexpr char ACCENT_COLOUR[] = "#4000D4";      // primary buttons, scale slider
inline constexpr char ACCENT2_COLOUR[] = "#6A4BF4";     // hover of primary buttons
inline constexpr char TOP_COLOUR[] = "#A241ED";         // sliders of the top screen
inline constexpr char BOTTOM_COLOUR[] = "#936aad";      // sliders of the bottom screen
inline constexpr char SUCCESS_COLOUR[] = "#2ecc71";
inline constexpr char DANGER_COLOUR[] = "#e74c3c";
inline constexpr char WARNING_COLOUR[] = "#f39c12";

// Fixed colours outside the palette that several windows share.
inline constexpr char DESTRUCTIVE_COLOUR[] = "#8b2020";        // "Delete", "Disconnect"
inline constexpr char DESTRUCTIVE_HOVER_COLOUR[] = "#c0392b";  // their hover, and DANGER's
inline constexpr char PRESET_HOVER_COLOUR[] = "#3a7fc1";       // hover of preset Save and Load
inline constexpr char PROFILE_COLOUR[] = "#1a6b3a";            // active-profile line, editor Load

// The widths of the "Load" and "Delete" buttons of a listed row (presets, profiles).
inline constexpr int ROW_LOAD_WIDTH = 60;
inline constexpr int ROW_DELETE_WIDTH = 64;

enum class FontWeight { Normal, Bold };

// A font of the given pixel size and weight: "Cal Sans" once load_calsans has succeeded,
// otherwise the application's default family. Fonts made earlier keep their family.
QFont make_font(int size, FontWeight weight = FontWeight::Normal);

// The dark theme as a palette and a style sheet. Every colour a window does not set itself
// comes from these: dark grounds, rounded buttons with fill and hover colours, flat bordered
// entries and menus, coloured slider tracks and knobs, thin dark scrollbars.
QPalette dark_palette();
QString dark_style_sheet();

// Switches the running QApplication to the Fusion style with the dark palette and style sheet.
// The control panel calls it once when it is built; other windows inherit it.
void apply_dark_theme();

// Button looks of the style sheet. Secondary is what a button gets without a role.
enum class ButtonRole {
    Secondary,    // PANEL fill, BORDER border and hover
    Primary,      // ACCENT fill, ACCENT2 hover
    Destructive,  // DESTRUCTIVE fill, DESTRUCTIVE_HOVER hover
    Danger,       // DANGER fill, DESTRUCTIVE_HOVER hover
};

// Gives a button one of the style sheet's looks.
void set_button_role(QAbstractButton* button, ButtonRole role);

// A filled button with its own pair of colours (for example ACCENT with PRESET_HOVER).
void set_button_colours(QAbstractButton* button, const QString& fill, const QString& hover);

// Knob, knob hover and filled track of a slider in one colour; the rest of the track BORDER.
void set_slider_colour(QSlider* slider, const QString& colour);

// A frame or plain widget filled with PANEL_COLOUR and rounded, as list frames and raised panels.
void set_panel_surface(QWidget* widget);

// Gives a label the theme's font of that size and weight and a text colour on a clear background.
void style_label(QLabel* label, int size, FontWeight weight, const char* colour);

// A label in the display font with a text colour on a transparent ground.
QLabel* make_label(const QString& text, int size, FontWeight weight, const char* colour,
                   QWidget* parent = nullptr);

// A one-pixel horizontal rule in BORDER_COLOUR.
QFrame* make_separator(QWidget* parent = nullptr);

}  // namespace vexmir
