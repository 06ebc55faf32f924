#include "platform_compat.h"

#include <cmath>
#include <stdexcept>

#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("platform_compat"); }

// Where grabWindow(0, ...) counts its offsets from, in the window system's pixels. The X11
// plugin grabs from the root window, which spans every monitor, so offsets are absolute; the
// others count from the screen's origin.
QPoint grab_origin(const QRect& native_screen) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return {0, 0};
    return native_screen.topLeft();
}

}  // namespace

QPoint centred_on_screen(const QWidget* near, int width, int height) {
    QScreen* screen = near ? near->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0};
    const QRect g = screen->geometry();
    auto half_down = [](int value) { return static_cast<int>(std::floor(value / 2.0)); };
    return {g.x() + half_down(g.width() - width), g.y() + half_down(g.height() - height)};
}

void show_modal_centred(QDialog* dialog, const QWidget* near, int width, int height) {
    dialog->move(centred_on_screen(near, width, height));
    dialog->setModal(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    apply_dark_titlebar(dialog);
}

int dark_mode_attribute(unsigned long windows_build) { return windows_build < 18985 ? 19 : 20; }

bool grab_region_png(int left, int top, int width, int height, const QString& path) {
    if (width <= 0 || height <= 0) {
        log()->error("grab_region_png: invalid size {}x{}", width, height);
        return false;
    }
    try {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("no GUI application");
        const QRect wanted(left, top, width, height);
        QImage picture(width, height, QImage::Format_RGB888);
        picture.fill(Qt::black);
        bool on_screen = false;
        {
            QPainter painter(&picture);
            for (QScreen* screen : QGuiApplication::screens()) {
                // Qt keeps a screen's origin and divides its size by the scale factor; the
                // window system's pixels of that screen start at the same origin.
                const QRect logical = screen->geometry();
                const qreal scale = screen->devicePixelRatio();
                const QRect native(logical.topLeft(), QSize(qRound(logical.width() * scale),
                                                            qRound(logical.height() * scale)));
                const QRect part = wanted.intersected(native);
                if (part.isEmpty()) continue;
                // Qt multiplies the grab's position and size by the scale: grab the logical
                // rectangle covering the part at full density, then cut out the exact pixels.
                const QPoint rel = part.topLeft() - grab_origin(native);
                const int lx = static_cast<int>(std::floor(rel.x() / scale));
                const int ly = static_cast<int>(std::floor(rel.y() / scale));
                const int lw = static_cast<int>(std::ceil((rel.x() + part.width()) / scale)) - lx;
                const int lh = static_cast<int>(std::ceil((rel.y() + part.height()) / scale)) - ly;
                const QPoint inside(rel.x() - qRound(lx * scale), rel.y() - qRound(ly * scale));
                QImage shot = screen->grabWindow(0, lx, ly, lw, lh).toImage();
                if (shot.isNull())
                    throw std::runtime_error("the screen capture returned no picture");
                shot.setDevicePixelRatio(1);  // one picture pixel per screen pixel
                painter.drawImage(part.topLeft() - wanted.topLeft(), shot,
                                  QRect(inside, part.size()));
                on_screen = true;
            }
        }
        if (!on_screen) throw std::runtime_error("the rectangle lies outside every screen");
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        QImageWriter writer(&file, "png");
        if (!writer.write(picture)) throw std::runtime_error(writer.errorString().toStdString());
        if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    } catch (const std::exception& e) {
        log()->error("grab_region_png failed: {}", e.what());
        return false;
    }
    log()->info("Saved screenshot region -> {}", path.toStdString());
    return true;
}

}  // namespace vexmir
