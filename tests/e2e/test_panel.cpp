// The control panel of the installed program, driven as a user drives it: a simulated AYN Thor,
// a private X server with openbox, real pointer and key events. The panel opens beside the
// docked container, "Bottom X" moves the docked bottom window, "Screenshot" captures the
// container, and closing the panel through the window manager ends the program with status 0.
//
// Where to click is measured on an identical panel built in this process on the same server
// (same code, fonts, theme and screen), since the program's widgets are not X windows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <regex>

#include "gui_suite.h"
#include "launcher.h"
#include "panel/control_panel.h"
#include "program_run.h"
#include "stateless.h"
#include "x_session.h"

// Last: Xlib defines names (Bool, Status, None) that Qt headers use.

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;
namespace fs = std::filesystem;

namespace {

// Offsets inside the panel's client area.
struct PanelMap {
    QPoint bottom_x_box;
    QPoint screenshot_button;
};

PanelMap measure_panel() {
    test::MeasuringFolder folder;
    PanelMap map;
    {
        Launcher launcher(std::make_unique<StatelessDockManager>());
        ControlPanel panel(launcher);
        QWidget* window = panel.window();
        QCoreApplication::processEvents();
        auto centre = [&](QWidget* w) { return w->mapTo(window, w->rect().center()); };
        map.bottom_x_box = centre(panel.slider_row(PanelSlider::BottomX).entry());
        map.screenshot_button = centre(panel.widgets().screenshot_button);
    }
    return map;
}

class PanelProgramTest : public test::GuiSuite {
  protected:
    // The window manager's frame around a client: its ancestor just below the root.
    XId frame_of(XId client) const {
        XId w = client;
        for (XId p = x_->parent_of(w); p && p != x_->root(); p = x_->parent_of(w)) w = p;
        return w;
    }
};

}  // namespace

TEST_F(PanelProgramTest, PanelMovesTheDockedWindowsTakesScreenshotsAndEndsTheProgram) {
    const PanelMap map = measure_panel();

    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    run.device.use_thor("THOR0001");
    run.start();

    XId container = 0, bottom = 0, panel = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            container = x_->client_named("Vexmir Container");
            bottom = container ? x_->child_named(container, "Vexmir Bottom Screen") : 0;
            panel = x_->client_named("Vexmir Control Panel");
            return bottom && panel && x_->is_viewable(bottom) && x_->is_viewable(panel);
        },
        20s))
        << run.output();
    ASSERT_TRUE(test::wait_until([&] {
        auto b = x_->info(bottom);
        return b && b->x == 250 && b->y == 648;
    }));

    // The panel's frame stands where the placement puts it, right of the container.
    auto frame = x_->info(frame_of(panel));
    ASSERT_TRUE(frame);
    auto [x, y] = control_panel_position(1920, 1200);
    EXPECT_EQ(frame->root_x, x);
    EXPECT_EQ(frame->root_y, y);
    auto client = x_->info(panel);
    EXPECT_EQ(client->width, 460);
    EXPECT_EQ(client->height, 920);
    auto holder = x_->info(container);
    EXPECT_GE(frame->root_x, holder->root_x + holder->width)
        << "container at " << holder->root_x << "," << holder->root_y;
    const QPoint origin(client->root_x, client->root_y);

    // "Bottom X": type a new position; the docked bottom window moves inside the container.
    test::click_at(origin + map.bottom_x_box);
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+a"}));
    ASSERT_TRUE(test::xdotool({"type", "--delay", "20", "300"}));
    ASSERT_TRUE(test::xdotool({"key", "Return"}));
    EXPECT_TRUE(test::wait_until([&] {
        auto b = x_->info(bottom);
        return b && b->x == 300 && b->y == 648 && b->parent == container;
    })) << "bottom window at x "
        << x_->info(bottom)->x;

    // "Screenshot": a PNG of exactly the container's client size.
    test::click_at(origin + map.screenshot_button);
    fs::path shot;
    EXPECT_TRUE(test::wait_until(
        [&] {
            if (!fs::is_directory(run.folder() / "screenshots")) return false;
            for (const auto& entry : fs::directory_iterator(run.folder() / "screenshots"))
                shot = entry.path();
            return !shot.empty();
        },
        10s));
    if (!shot.empty()) {
        EXPECT_TRUE(
            std::regex_match(shot.filename().string(), std::regex(R"(vexmir_\d{8}_\d{6}\.png)")))
            << shot;
        QImage picture;
        EXPECT_TRUE(
            test::wait_until([&] { return picture.load(QString::fromStdString(shot.string())); }));
        // The window manager keeps the 1152 x 1215 container within the 1200-pixel screen.
        auto now = x_->info(container);
        EXPECT_EQ(picture.size(), QSize(now->width, now->height));
        EXPECT_EQ(picture.width(), 1152);
    }

    // Closing the panel with the window manager's close request ends the whole program.
    x_->request_close(panel);
    EXPECT_EQ(run.wait(), 0);
    std::string out = run.stdout_text();
    EXPECT_EQ(out.substr(out.size() - 32), "[INFO] Vexmir shutdown complete\n");
    std::string log = run.daily_log();
    EXPECT_NE(log.find(" - control_panel - INFO - Capturing region "), std::string::npos);
    EXPECT_NE(log.find(" - control_panel - INFO - Control panel event loop ended"),
              std::string::npos);
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
    EXPECT_NE(test::read_file(run.folder() / "config" / "config.json").find("\"bx\": 300"),
              std::string::npos);
    EXPECT_TRUE(test::wait_until([&] { return x_->client_named("Vexmir Container") == 0; }));
}
