/*
 * Builds flat buttons and plain bars whose look comes from style sheets. make_quick_button fills
 * in a preset look and leaves the work to make_transfer_button, which takes its sheet from
 * transfer_button_style. The widgets are returned without a parent, so the caller must put them
 * into a layout or delete them.
 */
#include "files/transfer_buttons.h"

#include <QFrame>
#include <QIcon>
#include <QPushButton>

#include "ui_constants.h"

namespace vexmir {

QString transfer_button_style(const QString& fill, const QString& hover, const QString& text,
                              QSize size) {
    // A sheet's width excludes padding, so the 4 pixels on each side come off: a 100 pixel button
    // gets 92. The vertical padding is 0, so the height goes in whole.
    return QString(
               "QPushButton { background: %1; color: %3; border: none; border-radius: 4px; "
               "padding: 0 4px; min-width: %5px; max-width: %5px; min-height: %6px; "
               "max-height: %6px; } QPushButton:hover { background: %2; } "
               "QPushButton:disabled { color: %4; }")
        .arg(fill, hover, text, BORDER_COLOUR)
        .arg(size.width() - 8)
        .arg(size.height());
}

QPushButton* make_transfer_button(const QString& text, int width, int height, const QString& fill,
                                  const QString& hover, int font_size, const QString& icon,
                                  int icon_size, const QString& text_colour) {
    auto* b = new QPushButton(text);
    b->setFixedSize(width, height);
    b->setFont(make_font(font_size));
    b->setStyleSheet(transfer_button_style(fill, hover, text_colour, QSize(width, height)));
    // Otherwise Enter in a dialog could press this button.
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    if (!icon.isEmpty()) {
        if (auto pix = load_icon(icon, icon_size, IconKind::Themed)) {
            b->setIcon(QIcon(*pix));
            b->setIconSize(QSize(icon_size, icon_size));
        }
    }
    return b;
}

QPushButton* make_quick_button(const QString& text, int width) {
    return make_transfer_button(text, width, 22, BG_COLOUR, BORDER_COLOUR, 10, {}, 14, TEXT_COLOUR);
}

QFrame* make_panel_bar(int height) {
    auto* bar = new QFrame;
    bar->setFixedHeight(height);
    bar->setObjectName("bar");
    bar->setStyleSheet(QString("#bar { background: %1; }").arg(PANEL_COLOUR));
    return bar;
}

}  // namespace vexmir
