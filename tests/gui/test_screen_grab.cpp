// Screen capture against a real X server: a private Xvfb without a window manager, so windows
// stand exactly where they are put, and Qt's X11 platform on it. CTest runs the binary once as it
// is and once with QT_SCALE_FACTOR=2: the capture takes X11 pixels, Qt places windows in logical
// units, and the two must meet.

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "log_capture.h"
#include "platform_compat.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;

namespace {

struct PngHeader {
    int width = 0, height = 0, bit_depth = 0, colour_type = -1;
};

PngHeader read_header(const std::filesystem::path& path) {
    std::string bytes = test::read_file(path);
    PngHeader h;
    if (bytes.size() < 26 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return h;
    auto be32 = [&](size_t at) {
        int v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    h.width = be32(16);
    h.height = be32(20);
    h.bit_depth = static_cast<unsigned char>(bytes[24]);
    h.colour_type = static_cast<unsigned char>(bytes[25]);  // 2 = RGB, 6 = RGBA
    return h;
}

// Qt's scale on the test screen: X11 pixels per logical unit.
qreal scale() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }

QRect logical(QRect pixels) {
    const qreal f = scale();
    return {qRound(pixels.x() / f), qRound(pixels.y() / f), qRound(pixels.width() / f),
            qRound(pixels.height() / f)};
}

// A borderless window of one colour at an exact place on the screen, given in X11 pixels.
std::unique_ptr<QWidget> solid_window(QRect pixels, QColor colour) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    w->setGeometry(logical(pixels));
    w->show();
    return w;
}

bool shows(QPoint pixel_at, QColor colour) {
    QApplication::processEvents();
    const QRect at = logical({pixel_at, QSize(2, 2)});
    QImage pixel = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
    return !pixel.isNull() && pixel.pixelColor(0, 0).rgb() == colour.rgb();
}

class ScreenGrab : public ::testing::Test {
  protected:
    test::TempDir dir;
    QString file(const char* name) const { return QString::fromStdString((dir / name).string()); }
};

TEST_F(ScreenGrab, WritesRgbPngOfExactSizeAtAbsolutePosition) {
    const QByteArray wanted_scale = qgetenv("QT_SCALE_FACTOR");
    ASSERT_EQ(scale(), wanted_scale.isEmpty() ? 1.0 : wanted_scale.toDouble());
    const QColor red(200, 30, 40), blue(30, 60, 210);
    auto left = solid_window({100, 100, 300, 200}, red);
    auto right = solid_window({400, 100, 300, 200}, blue);
    ASSERT_TRUE(test::wait_until([&] {
        return shows({250, 200}, red) && shows({550, 200}, blue);
    }));

    test::write_file(dir / "shot.png", "an older file");
    test::LogCapture logs;
    ASSERT_TRUE(grab_region_png(250, 150, 300, 100, file("shot.png")));
    EXPECT_TRUE(logs.contains("INFO - Saved screenshot region -> " + (dir / "shot.png").string()));

    PngHeader h = read_header(dir / "shot.png");
    EXPECT_EQ(h.width, 300);
    EXPECT_EQ(h.height, 100);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 2);

    QImage image(file("shot.png"));
    ASSERT_EQ(image.size(), QSize(300, 100));
    EXPECT_EQ(image.pixelColor(10, 50).rgb(), red.rgb());
    EXPECT_EQ(image.pixelColor(149, 99).rgb(), red.rgb());
    EXPECT_EQ(image.pixelColor(150, 0).rgb(), blue.rgb());
    EXPECT_EQ(image.pixelColor(290, 50).rgb(), blue.rgb());

    // The 300 x 200 rectangle at (100, 100) is the window itself, whatever size was asked before.
    ASSERT_TRUE(grab_region_png(100, 100, 300, 200, file("exact.png")));
    QImage exact(file("exact.png"));
    ASSERT_EQ(exact.size(), QSize(300, 200));
    EXPECT_EQ(exact.pixelColor(0, 0).rgb(), red.rgb());
    EXPECT_EQ(exact.pixelColor(299, 199).rgb(), red.rgb());
}

TEST_F(ScreenGrab, PartsOffTheScreenAreBlackAndAllOffWritesNothing) {
    // The screen is 1920 x 1200: of this rectangle only the top-left 120 x 100 is on it.
    ASSERT_TRUE(grab_region_png(1800, 1100, 300, 200, file("edge.png")));
    PngHeader h = read_header(dir / "edge.png");
    EXPECT_EQ(h.width, 300);
    EXPECT_EQ(h.height, 200);
    EXPECT_EQ(h.colour_type, 2);
    QImage edge(file("edge.png"));
    EXPECT_EQ(edge.pixelColor(200, 50).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(edge.pixelColor(50, 150).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(edge.pixelColor(299, 199).rgb(), QColor(Qt::black).rgb());

    test::LogCapture logs;
    EXPECT_FALSE(grab_region_png(5000, 5000, 10, 10, file("nowhere.png")));
    EXPECT_TRUE(logs.contains("ERROR - grab_region_png failed: "));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.png"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    vexmir::test::XSession x(false);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
