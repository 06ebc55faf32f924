#pragma once
// Buttons and bars of the file transfer window, drawn in the program's palette.

#include <QSize>
#include <QString>

class QFrame;
class QPushButton;

namespace vexmir {

// Style sheet of a flat button; the size goes into the sheet too, since the theme's own minimum
// height would otherwise win over a fixed size once the sheet is applied.
QString transfer_button_style(const QString& fill, const QString& hover, const QString& text,
                              QSize size);

// A fixed-size flat button, with a themed icon left of its text when one is named.
QPushButton* make_transfer_button(const QString& text, int width, int height, const QString& fill,
                                  const QString& hover, int font_size, const QString& icon = {},
                                  int icon_size = 14, const QString& text_colour = "#ffffff");

// A quick-path button of a pane: 22 pixels high, drawn on the list's background.
QPushButton* make_quick_button(const QString& text, int width);

// A bar of the given height filled with the panel colour.
QFrame* make_panel_bar(int height);

}  // namespace vexmir
