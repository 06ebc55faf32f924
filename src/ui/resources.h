#pragma once
// The program's own resource files: where they are found, the display font file, small cached
// icons and the window icon. UI thread only; the font flag and the icon cache are plain process
// state without locks.

#include <optional>

#include <QPixmap>
#include <QString>

class QWidget;

namespace vexmir {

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

// Whether load_calsans has succeeded; once true it stays true for the life of the process.
bool calsans_loaded();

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

// Gives a window the program icon, and makes it the default icon of windows created later.
// Any failure is ignored: the window keeps the icon it had.
void apply_window_icon(QWidget* window);

}  // namespace vexmir
