// The shared look: Lanczos resampling, icons and their cache, resource paths, the display font,
// the window icon, and the dark theme as it actually paints.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "image_resample.h"
#include "log_capture.h"
#include "resources.h"
#include "temp_dir.h"
#include "theme.h"

using namespace vexmir;
namespace fs = std::filesystem;

namespace {

// Exercises the shared look through what can be observed: pixels, pixmap cache keys, resolved
// paths and log lines. The tests work on the assets under the current working folder, and some
// hide, add or replace files there, so the folder and the shipped files have to be back in place
// when a test ends. Icon cache, resolved icon path, registered font and style sheet belong to the
// process and outlive a single test. For the theme, a fixture applies the style, the test fills a
// window, and colours are read from a grab of it.
std::string hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

QImage filled(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Asks for the working folder on each call, so a test that changes that folder must restore it
// before icons are looked up again.
fs::path icons_folder() { return fs::current_path() / "assets" / "icons"; }

// A flat picture stays flat only if the filter weights of each output pixel add up to one. From 37
// x 23 the sizes cover shrinking, enlarging, and both at once: 5 x 40 narrows the width and
// stretches the height. The comparison is exact and includes alpha, since hex gives ARGB.
TEST(Lanczos, GivesExactSizeAndKeepsFlatColourFlat) {
    const QColor colour(12, 200, 77);
    const QImage source = filled(37, 23, colour);
    for (QSize size : {QSize(16, 16), QSize(5, 40), QSize(64, 64), QSize(1, 1)}) {
        QImage out = lanczos_resample(source, size.width(), size.height());
        ASSERT_EQ(out.size(), size);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_EQ(hex(out.pixelColor(x, y)), hex(colour)) << x << "," << y;
    }
    // A null source or a zero side yields a null image instead of an error.
    EXPECT_TRUE(lanczos_resample(QImage(), 4, 4).isNull());
    EXPECT_TRUE(lanczos_resample(source, 0, 4).isNull());
}

TEST(Lanczos, SharpEdgeStaysSharpAndSymmetric) {
    // Black left half, white right half, shrunk four times.
    QImage source = filled(32, 8, Qt::black);
    for (int y = 0; y < 8; ++y)
        for (int x = 16; x < 32; ++x) source.setPixelColor(x, y, Qt::white);
    // Four source columns make one output column, so the edge at source x = 16 lands at 16 / 4 =
    // 4, exactly between output columns 3 and 4.
    QImage out = lanczos_resample(source, 8, 2);
    ASSERT_EQ(out.size(), QSize(8, 2));
    for (int y = 0; y < 2; ++y) {
        // The outer columns may miss pure black or white by 8 levels, which leaves room for the
        // small ripple a Lanczos filter causes next to an edge.
        for (int x = 0; x < 3; ++x) EXPECT_LE(qGray(out.pixel(x, y)), 8) << x;
        for (int x = 5; x < 8; ++x) EXPECT_GE(qGray(out.pixel(x, y)), 247) << x;
        int left = qGray(out.pixel(3, y)), right = qGray(out.pixel(4, y));
        EXPECT_LT(left, 128);
        EXPECT_GT(right, 128);
        // Both middle pixels must miss their side by the same amount: 20 and 235 add up to 255 and
        // pass, 20 and 240 give 260 and fail.
        EXPECT_NEAR(left + right, 255, 2);  // the edge sits between the two middle pixels
    }
}

TEST(Lanczos, TransparentGroundDoesNotDarkenEdges) {
    // White square on a transparent black ground: blending colours without weighting them by
    // alpha would give grey fringes.
    QImage source = filled(16, 16, QColor(0, 0, 0, 0));
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) source.setPixelColor(x, y, Qt::white);
    QImage out = lanczos_resample(source, 6, 6);
    int seen = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            QColor c = out.pixelColor(x, y);
            if (c.alpha() < 16) continue;  // too faint to carry a meaningful colour
            ++seen;
            // A pixel half covered by the square should be white at half alpha. Mixed without
            // alpha weights, its colour would be about 128 and fail here.
            EXPECT_GE(c.red(), 240) << x << "," << y << " " << hex(c);
            EXPECT_GE(c.green(), 240);
            EXPECT_GE(c.blue(), 240);
        }
    // Keeps the loop from passing by skipping everything. The square spans 4 to 12 of 16, which is
    // 1.5 to 4.5 of 6, so the 2 x 2 pixels at 2 and 3 are fully covered.
    EXPECT_GE(seen, 4);
    EXPECT_LE(out.pixelColor(0, 0).alpha(), 8);  // at most a faint lobe of the filter
}

TEST(Icons, EachKeyIsLoadedOnceAndKeptAfterTheFileGoes) {
    // A copy of a shipped icon, so that removing it leaves "up" to the other tests.
    fs::copy_file(icons_folder() / "up.png", icons_folder() / "up_copy.png");
    // Name, size and kind together form the key. Equal cacheKey values mean that two pixmaps share
    // the same data, so the checks below can tell a cache hit from a second load of the same file.
    auto themed = load_icon("up_copy", 14, IconKind::Themed);
    auto themed_again = load_icon("up_copy", 14, IconKind::Themed);
    auto themed_16 = load_icon("up_copy", 16, IconKind::Themed);
    auto plain = load_icon("up_copy", 14);
    ASSERT_TRUE(themed && themed_again && themed_16 && plain);
    EXPECT_EQ(themed->cacheKey(), themed_again->cacheKey());
    EXPECT_NE(themed->cacheKey(), themed_16->cacheKey());
    EXPECT_NE(themed->cacheKey(), plain->cacheKey());

    // Themed keeps the full picture and draws at 14 logical pixels; plain is exactly 14 x 14.
    EXPECT_EQ(themed->size(), QSize(64, 64));
    // The device pixel ratio carries the drawing size: 64 / 14 is about 4.57, and 64 pixels
    // divided by that are 14 logical ones.
    EXPECT_EQ(themed->deviceIndependentSize().toSize(), QSize(14, 14));
    EXPECT_EQ(plain->size(), QSize(14, 14));
    EXPECT_EQ(plain->devicePixelRatio(), 1.0);

    // From here on only the cache can supply this icon. Removing the copy also lets the test run
    // again in the same folder, as copy_file throws when its target exists.
    fs::remove(icons_folder() / "up_copy.png");
    auto cached = load_icon("up_copy", 14, IconKind::Themed);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->cacheKey(), themed->cacheKey());
    EXPECT_TRUE(load_icon("up_copy", 14));
    EXPECT_FALSE(load_icon("up_copy", 20));  // a key never loaded needs the file
}

// An absent file is an ordinary case: no log line, and no remembered failure, or the icon saved
// below would not be found under the same key.
TEST(Icons, MissingFileIsAbsentUntilItAppears) {
    test::LogCapture logs;
    EXPECT_FALSE(load_icon("later"));
    EXPECT_FALSE(load_icon("later"));
    EXPECT_TRUE(logs.lines().empty()) << logs.text();

    ASSERT_TRUE(filled(10, 30, Qt::red)
                    .save(QString::fromStdString((icons_folder() / "later.png").string())));
    auto icon = load_icon("later");
    ASSERT_TRUE(icon);
    // Without a size argument the icon comes out at 16 x 16, here from a 10 x 30 picture. One
    // solid colour keeps the centre pixel red however it is stretched.
    EXPECT_EQ(icon->size(), QSize(16, 16));  // not square: stretched
    EXPECT_EQ(hex(icon->toImage().pixelColor(8, 8)), hex(QColor(Qt::red)));
}

TEST(Icons, BrokenFileWarnsEachTimeAndIsNotCached) {
    test::write_file(icons_folder() / "broken.png", "not a png at all");
    test::LogCapture logs;
    EXPECT_FALSE(load_icon("broken"));
    EXPECT_FALSE(load_icon("broken"));
    // Two calls, two warnings: the failure is not stored, so the file is read again each time.
    // That is also why the valid picture written next loads under the same name.
    EXPECT_EQ(logs.count("WARNING - Failed to load icon 'broken' from " +
                         (icons_folder() / "broken.png").string() + ": "),
              2)
        << logs.text();

    ASSERT_TRUE(filled(8, 8, Qt::blue)
                    .save(QString::fromStdString((icons_folder() / "broken.png").string())));
    EXPECT_TRUE(load_icon("broken"));
}

TEST(Icons, EveryShippedIconLoadsAndReadsOnDarkGround) {
    const char* names[] = {"up",    "delete",  "rename",  "new_folder", "push",
                           "pull",  "stop",    "sdcard",  "folder",     "file",
                           "image", "loading", "warning", "pdf",        "archive",
                           "video", "audio",   "package", "text"};
    for (const char* name : names) {
        auto icon = load_icon(name, 16);
        ASSERT_TRUE(icon) << name;
        QImage image = icon->toImage();
        EXPECT_LE(image.pixelColor(0, 0).alpha(), 8) << name << ": ground must be transparent";
        int light = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                QColor c = image.pixelColor(x, y);
                // Lightness is the mean of the largest and smallest channel, so pure red has about
                // 127 and does not count, while a light grey of 200 does. Eight of the 256 pixels
                // are enough, as strokes are thin.
                if (c.alpha() > 128 && c.lightness() > 150) ++light;
            }
        EXPECT_GE(light, 8) << name << ": stroke must be light";
    }
}

TEST(Resources, PathsFollowTheWorkingFolder) {
    // Taken as a string before the folder changes, because the working folder cannot be asked for
    // once it has been removed.
    const QString here = QString::fromStdString(fs::current_path().string());
    EXPECT_EQ(resource_path("assets/icon.png"), here + "/assets/icon.png");
    // This call has to come before the folder changes: the path is resolved once, and the check
    // after the change expects the one found here.
    EXPECT_EQ(icon_path(), here + "/assets/icon.png");
    EXPECT_EQ(font_path(), here + "/assets/fonts/CalSans-Regular.ttf");
    EXPECT_EQ(icons_dir(), here + "/assets/icons");

    test::TempDir other;
    fs::current_path(other.path());
    EXPECT_EQ(resource_path("assets/icon.png"),
              QString::fromStdString((other.path() / "assets/icon.png").string()));
    EXPECT_EQ(icon_path(), here + "/assets/icon.png");  // resolved once

    // A working folder that has been removed cannot be resolved: the relative path comes back.
    fs::create_directory(other / "gone");
    fs::current_path(other / "gone");
    // Linux lets a process remove the folder it stands in; asking for the current path fails
    // afterwards, which is the error this case needs.
    fs::remove(other / "gone");
    test::LogCapture logs;
    EXPECT_EQ(resource_path("assets/icon.png"), "assets/icon.png");
    EXPECT_TRUE(logs.contains("Failed to resolve resource path for 'assets/icon.png': "));
    // Later tests find their assets through the working folder, and the temporary folder should
    // not be the current one when it is cleaned up.
    fs::current_path(here.toStdString());
}

TEST(Font, FallsBackWhileMissingAndRegistersTheShippedFile) {
    const fs::path font = fs::current_path() / "assets/fonts/CalSans-Regular.ttf";
    const fs::path hidden = fs::current_path() / "hidden.ttf";
    // Needs a process in which the font has not been loaded yet: success is remembered, so with an
    // earlier one load_calsans would not fail here.
    fs::rename(font, hidden);
    {
        test::LogCapture logs;
        EXPECT_FALSE(load_calsans());
        EXPECT_NE(make_font(13).family(), CALSANS_FAMILY);
        EXPECT_TRUE(logs.contains("DEBUG - Cal Sans is neither shipped at"));
    }
    // Made while the font is missing. A QFont is a plain value holding its family name, so
    // registering the file later does not change it.
    const QFont early = make_font(13);

    fs::rename(hidden, font);
    test::LogCapture logs;
    EXPECT_TRUE(load_calsans());  // the next window built tries again
    EXPECT_TRUE(logs.contains("INFO - CalSans loaded from " + font.string()));
    EXPECT_TRUE(QFontDatabase::families().contains(CALSANS_FAMILY));
    EXPECT_TRUE(load_calsans());
    EXPECT_EQ(logs.count("CalSans"), 1);  // cheap after the first success

    QFont bold = make_font(22, FontWeight::Bold);
    EXPECT_EQ(bold.family(), CALSANS_FAMILY);
    EXPECT_EQ(bold.pixelSize(), 22);
    EXPECT_EQ(bold.weight(), QFont::Bold);
    EXPECT_EQ(make_font(13).weight(), QFont::Normal);
    EXPECT_NE(early.family(), CALSANS_FAMILY);  // made before, keeps its family
}

TEST(WindowIcon, SetsProgramIconAndIgnoresAMissingFile) {
    const fs::path icon = fs::current_path() / "assets/icon.png";
    const fs::path hidden = fs::current_path() / "icon.hidden";
    QWidget window;
    QPixmap own(8, 8);
    own.fill(Qt::green);
    // Gives the window an icon with a known key; the same key after the call with the file hidden
    // proves that the window was left alone.
    window.setWindowIcon(QIcon(own));
    const qint64 own_key = window.windowIcon().cacheKey();

    fs::rename(icon, hidden);
    apply_window_icon(&window);
    EXPECT_EQ(window.windowIcon().cacheKey(), own_key);
    // A null window must be tolerated; the test only has to get past this call.
    apply_window_icon(nullptr);

    fs::rename(hidden, icon);
    apply_window_icon(&window);
    EXPECT_NE(window.windowIcon().cacheKey(), own_key);
    // QIcon does not enlarge a pixmap beyond what it holds, so getting 256 x 256 shows that the
    // icon file offers at least that size.
    EXPECT_EQ(window.windowIcon().pixmap(256).toImage().size(), QSize(256, 256));
    QWidget later;
    // A widget without an icon of its own reports the application's, so equal keys show that the
    // call set the icon for the program as well, not just for the window passed in.
    EXPECT_EQ(later.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), window.windowIcon().cacheKey());
}

// A test fills the window first, then calls take, then reads colours with at. The style sheet is
// set on the whole application, so TearDown clears it to keep it from reaching other tests.
class ThemeLook : public ::testing::Test {
  protected:
    void SetUp() override { apply_dark_theme(); }
    void TearDown() override { qApp->setStyleSheet({}); }

    // The colour the window paints at a point of one of its widgets.
    QColor at(QWidget* widget, QPoint point) {
        // The mapped point is used directly as a pixel index, which holds at a device pixel ratio
        // of 1. The widget has to be a descendant of window for mapTo to work.
        QPoint p = widget->mapTo(&window, point);
        return shot.pixelColor(p);
    }
    void take() {
        window.resize(420, window.sizeHint().height());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        shot = window.grab().toImage();
        // With VEXMIR_THEME_SAMPLE set to a file name, the picture is also saved there, to look at
        // the theme by eye.
        if (qEnvironmentVariableIsSet("VEXMIR_THEME_SAMPLE"))
            shot.save(qEnvironmentVariable("VEXMIR_THEME_SAMPLE"));
    }
    // The colour of a widget's point while the mouse rests on the widget.
    QColor hovered_at(QWidget* widget, QPoint point) {
        QTest::mouseMove(widget, point);
        QApplication::processEvents();
        // Grabs anew because shot still shows the state before the mouse moved; the events are
        // processed first so that the hover state has reached the widget.
        return window.grab().toImage().pixelColor(widget->mapTo(&window, point));
    }

    QWidget window;
    QImage shot;
};

TEST_F(ThemeLook, WindowsPaintInTheDarkPalette) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel("Vexmir Control Panel");
    title->setFont(make_font(22, FontWeight::Bold));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 1000);
    slider->setValue(500);
    set_slider_colour(slider, TOP_COLOUR);
    auto* entry = new QLineEdit("NewPreset");
    auto* save = new QPushButton("Save");
    set_button_role(save, ButtonRole::Primary);
    auto* restart = new QPushButton("Restart");
    auto* remove = new QPushButton("Delete");
    set_button_role(remove, ButtonRole::Destructive);
    auto* load = new QPushButton("Load");
    set_button_colours(load, ACCENT_COLOUR, PRESET_HOVER_COLOUR);
    auto* fps = new QComboBox;
    fps->addItems({"30 FPS", "60 FPS", "90 FPS", "120 FPS"});
    auto* list = new QScrollArea;
    list->setFixedHeight(80);
    list->setWidgetResizable(true);
    auto* rows = new QWidget;
    set_panel_surface(rows);
    auto* rows_layout = new QVBoxLayout(rows);
    // Eight labels need more than the 80 pixels of the list, which forces the vertical scrollbar
    // that is checked further down.
    for (int i = 0; i < 8; ++i) rows_layout->addWidget(new QLabel(QString("Preset %1").arg(i)));
    list->setWidget(rows);
    auto* progress = new QProgressBar;
    progress->setValue(40);
    auto* check = new QCheckBox("Remember");
    check->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{title, slider, entry, save, restart, remove,
                                                      load, fps, list, progress, check})
        layout->addWidget(w);
    take();

    // The layout margin of 16 keeps widgets away from this corner, so it shows the bare window
    // ground.
    EXPECT_EQ(hex(shot.pixelColor(2, 2)), hex(QColor(BG_COLOUR)));
    const int mid = save->height() / 2;
    // At x = 4 the point lies inside the border and left of the centred text; x = 0 hits the
    // border itself. Restart has no role and so shows the default button colours.
    EXPECT_EQ(hex(at(save, {4, mid})), hex(QColor(ACCENT_COLOUR)));
    EXPECT_EQ(hex(at(restart, {4, mid})), hex(QColor(PANEL_COLOUR)));
    EXPECT_EQ(hex(at(restart, {0, mid})), hex(QColor(BORDER_COLOUR)));
    EXPECT_EQ(hex(at(remove, {4, mid})), hex(QColor(DESTRUCTIVE_COLOUR)));
    EXPECT_EQ(hex(at(load, {4, mid})), hex(QColor(ACCENT_COLOUR)));
    EXPECT_EQ(hex(at(entry, {3, entry->height() / 2})), hex(QColor(PANEL_COLOUR)));
    EXPECT_EQ(hex(at(entry, {0, entry->height() / 2})), hex(QColor(BORDER_COLOUR)));

    // Slider: the filled part and the knob in the row's colour, the rest of the track BORDER.
    const int sy = slider->height() / 2;
    // Value 500 of 1000 puts the knob in the middle: one fifth lies on the filled part, one half
    // on the knob, four fifths on the rest of the track.
    EXPECT_EQ(hex(at(slider, {slider->width() / 5, sy})), hex(QColor(TOP_COLOUR)));
    EXPECT_EQ(hex(at(slider, {slider->width() / 2, sy})), hex(QColor(TOP_COLOUR)));
    EXPECT_EQ(hex(at(slider, {slider->width() * 4 / 5, sy})), hex(QColor(BORDER_COLOUR)));

    // Six pixels above the middle avoids the chevron, so this reads the ground of the drop-down
    // end.
    EXPECT_EQ(hex(at(fps, {fps->width() - 12, fps->height() / 2 - 6})), hex(QColor(BORDER_COLOUR)));
    EXPECT_EQ(hex(at(fps, {6, fps->height() / 2})), hex(QColor(PANEL_COLOUR)));
    int arrow = 0;  // the chevron, drawn from the shipped icons
    // Each comparison adds 0 or 1, counting light pixels in the last 24 columns. A chevron that
    // failed to load would leave only the ground there.
    for (int x = fps->width() - 24; x < fps->width(); ++x)
        for (int y = 0; y < fps->height(); ++y) arrow += at(fps, {x, y}).lightness() > 120;
    EXPECT_GE(arrow, 6);

    // The list's rows lie on PANEL; its scrollbar handle is BORDER on the dark ground.
    EXPECT_EQ(hex(at(rows, {rows->width() - 4, 4})), hex(QColor(PANEL_COLOUR)));
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // The list has not been scrolled, so the handle sits at the top and covers this point.
    EXPECT_EQ(hex(at(bar, {bar->width() / 2, 8})), hex(QColor(BORDER_COLOUR)));
    // At 40 percent the left end of the bar is filled.
    EXPECT_EQ(hex(at(progress, {4, progress->height() / 2})), hex(QColor(ACCENT_COLOUR)));

    // Hover colours, with the mouse moved onto each in turn.
    EXPECT_EQ(hex(hovered_at(save, {4, mid})), hex(QColor(ACCENT2_COLOUR)));
    EXPECT_EQ(hex(hovered_at(load, {4, mid})), hex(QColor(PRESET_HOVER_COLOUR)));
    EXPECT_EQ(hex(hovered_at(restart, {4, mid})), hex(QColor(BORDER_COLOUR)));
    EXPECT_EQ(hex(hovered_at(remove, {4, mid})), hex(QColor(DESTRUCTIVE_HOVER_COLOUR)));
    // Unlike the buttons, the knob keeps its colour under the mouse.
    EXPECT_EQ(hex(hovered_at(slider, {slider->width() / 2, sy})), hex(QColor(TOP_COLOUR)));
}

}  // namespace
