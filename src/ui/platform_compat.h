#pragma once
// Small operations that hide a platform difference from the program's windows: a dark title
// bar where the platform lets the program choose one, and saving a rectangle of the screen as a
// PNG file. None of them throws; failures are logged.

#include <cstdint>

#include <QString>

class QDialog;
class QPoint;
class QWidget;

namespace vexmir {

// Gives the native window hwnd a dark title bar on Windows; does nothing elsewhere.
void enable_dark_titlebar(std::uintptr_t hwnd);

// Gives a top-level widget window a dark title bar on Windows; does nothing (and logs nothing)
// elsewhere, where the window manager draws the frame. Call once the window's layout is done.
void apply_dark_titlebar(QWidget* window);

// Top-left corner that centres a window of the given size on the screen the widget is on (the
// primary screen without one), rounded down.
QPoint centred_on_screen(const QWidget* near, int width, int height);

// Opens a modal dialog of the given size centred on near's screen: shown, raised, active, with
// a dark title bar where the platform has one.
void show_modal_centred(QDialog* dialog, const QWidget* near, int width, int height);

// The DWM attribute that switches a title bar dark: 19 before Windows build 18985, 20 from it on.
int dark_mode_attribute(unsigned long windows_build);

// Captures the screen rectangle at (left, top) in the window system's own pixels (X11 root
// coordinates, Windows physical pixels: what the dock manager reports, whatever scale Qt applies),
// windows covering it included, and writes it to path as an 8-bit RGB PNG of exactly width x height
// pixels, replacing any file there (atomically, so a failure leaves no partial file). Parts of
// the rectangle outside every screen are black; a rectangle wholly outside them all, or of a
// non-positive size, writes nothing. Returns whether the file was written.
bool grab_region_png(int left, int top, int width, int height, const QString& path);

}  // namespace vexmir
