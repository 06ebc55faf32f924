#pragma once
// The one look shared by every window: the colour palette, the dark widget theme, the display
// font, the program's resource files, small cached icons and the window icon. UI thread only;
// the font flag and the icon cache are plain process state without locks.

#include <optional>

#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;

class QAbstractButton;
class QSlider;
class QWidget;

namespace vexmir {

// The palette: fixed names and values.
inline constexpr char BG_COLOUR[] = "#121418";       // every window, dialog and scrolling area
inline constexpr char PANEL_COLOUR[] = "#1e2128";    // secondary buttons, entries, menus, lists
inline constexpr char BORDER_COLOUR[] = "#2d3139";   // lines, borders, tracks, muted text
inline constexpr char TEXT_COLOUR[] = "#c8cdd8";     // normal text, "info" status
inline constexpr char ACCENT_COLOUR[] = "#4000D4";   // primary buttons, scale slider
inline constexpr char ACCENT2_COLOUR[] = "#6A4BF4";  // hover of primary buttons
inline constexpr char TOP_COLOUR[] = "#A241ED";      // sliders of the top screen
inline constexpr char BOTTOM_COLOUR[] = "#936aad";   // sliders of the bottom screen
inline constexpr char SUCCESS_COLOUR[] = "#2ecc71";
inline constexpr char DANGER_COLOUR[] = "#e74c3c";
inline constexpr char WARNING_COLOUR[] = "#f39c12";

// Fixed colours outside the palette that several windows share.
inline constexpr char DESTRUCTIVE_COLOUR[] = "#8b2020";        // "Delete", "Disconnect"
inline constexpr char DESTRUCTIVE_HOVER_COLOUR[] = "#c0392b";  // their hover, and DANGER's
inline constexpr char PRESET_HOVER_COLOUR[] = "#3a7fc1";       // hover of preset Save and Load
inline constexpr char PROFILE_COLOUR[] = "#1a6b3a";            // active-profile line, editor Load

inline constexpr char CALSANS_FAMILY[] = "Cal Sans";

// Resource locations relative to the folder the program was started from.
inline constexpr char ICON_REL_PATH[] = "assets/icon.png";
inline constexpr char FONT_REL_PATH[] = "assets/fonts/CalSans-Regular.ttf";
inline constexpr char ICONS_REL_DIR[] = "assets/icons";

// Absolute path of a resource: the current working directory joined with rel, so resources are
// found under the folder the program was started from. Logs and returns rel when the working
// directory cannot be resolved.
QString resource_path(const QString& rel);

// ICON_PATH, FONT_PATH and ICONS_DIR: the three resource locations, resolved through
// resource_path on first use and then fixed for the life of the process.
const QString& icon_path();
const QString& font_path();
const QString& icons_dir();

// Makes "Cal Sans" available if it can and reports whether it is: registers the shipped font
// file for this process, else accepts a system-wide installation. Cheap after the first success;
// a failure leaves the flag false so the next window built tries again. Needs a QGuiApplication.
bool load_calsans();

enum class FontWeight { Normal, Bold };

// A font of the given pixel size and weight: "Cal Sans" once load_calsans has succeeded,
// otherwise the application's default family. Fonts made earlier keep their family.
QFont make_font(int size, FontWeight weight = FontWeight::Normal);

// Plain: resampled once to exactly size x size pixels, for labels and list rows.
// Themed: keeps the full picture (stretched square) with a device pixel ratio that makes it
// draw at size x size logical pixels, sharp on dense screens; for buttons and themed labels.
enum class IconKind { Plain, Themed };

// The icon "{name}.png" from icons_dir() as a size x size image, or nothing when the file is
// missing (silently) or cannot be decoded (logged). Successful loads are cached per
// (name, size, kind) for the life of the process and returned as the same shared pixmap;
// failures are not, so a file put in place later is found at the next request.
std::optional<QPixmap> load_icon(const QString& name, int size = 16,
                                 IconKind kind = IconKind::Plain);

// The image resampled to width x height with a Lanczos filter (a = 3), in premultiplied alpha
// so that transparent pixels do not darken the edges; returned as 8-bit RGBA. A null image or
// a non-positive size gives a null image.
QImage lanczos_resample(const QImage& source, int width, int height);

// Gives a window the program icon, and makes it the default icon of windows created later.
// Any failure is ignored: the window keeps the icon it had.
void apply_window_icon(QWidget* window);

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
void set_button_role(QAbstractButton* button, ButtonRole role);

// A filled button with its own pair of colours (for example ACCENT with PRESET_HOVER).
void set_button_colours(QAbstractButton* button, const QString& fill, const QString& hover);

// Knob, knob hover and filled track of a slider in one colour; the rest of the track BORDER.
void set_slider_colour(QSlider* slider, const QString& colour);

// A frame or plain widget filled with PANEL_COLOUR and rounded, as list frames and raised panels.
void set_panel_surface(QWidget* widget);

// A label in the display font with a text colour on a transparent ground.
QLabel* make_label(const QString& text, int size, FontWeight weight, const char* colour,
                   QWidget* parent = nullptr);

// A one-pixel horizontal rule in BORDER_COLOUR.
QFrame* make_separator(QWidget* parent = nullptr);

}  // namespace vexmir
