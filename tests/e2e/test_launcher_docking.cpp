// The launcher's docking control in process, on a private X server with openbox: the monitor
// embeds the simulated mirror windows, placement follows the layout values, the dock toggle
// releases and re-embeds them, and without a window manager nothing is found.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "launcher.h"
#include "log_capture.h"
#include "simulated_install.h"
#include "x11/x11.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;

namespace {

// Ticks the launcher until the condition holds, as the panel's update loop would, and runs the
// event loop that times a restart's steps.
bool tick_until(Launcher& launcher, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = 10s) {
    static int argc = 1;
    static char name[] = "test_launcher_docking";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            launcher.tick();
            return condition();
        },
        timeout);
}

struct Placed {
    test::XId parent;
    int x, y, w, h;
};

class LauncherDockingTest : public ::testing::Test {
  protected:
    void start(Launcher& launcher) {
        launcher.running = true;
        auto serial = launcher.scrcpy->detect_device();
        ASSERT_TRUE(serial);
        launcher.scrcpy->start_scrcpy(serial);
        launcher.create_container_window();
        launcher.start_docking_monitor();
    }
    std::optional<Placed> placed(test::XId w) {
        auto i = x.info(w);
        if (!i) return std::nullopt;
        return Placed{i->parent, i->x, i->y, i->width, i->height};
    }

    test::XSession x{true, "2560x1600x24"};
    test::SimulatedInstall install;
    test::LogCapture logs;
};

}  // namespace

TEST_F(LauncherDockingTest, MonitorDocksPlacementFollowsAndToggleReleases) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    DockManager& dock = *launcher.dock;
    const test::XId container = launcher.docking().container();
    ASSERT_NE(container, 0u);

    ASSERT_TRUE(tick_until(launcher, [&] {
        auto top = placed(dock.hwnd_top), bottom = placed(dock.hwnd_bottom);
        return top && bottom && top->parent == container && bottom->parent == container &&
               bottom->x == 250 && bottom->y == 648 && x.is_viewable(dock.hwnd_bottom);
    }));
    EXPECT_EQ(placed(dock.hwnd_top)->w, 1152);
    EXPECT_EQ(placed(dock.hwnd_bottom)->h, 567);
    auto region = launcher.get_capture_region();
    ASSERT_TRUE(region);
    EXPECT_EQ(region->w, 1152);
    EXPECT_EQ(region->h, 1215);

    // A slider move: the next tick places the bottom window; the container keeps its size.
    launcher.layout.bottom.x = 40;
    launcher.layout.bottom.y = 700;
    EXPECT_TRUE(tick_until(launcher, [&] {
        auto b = placed(dock.hwnd_bottom);
        return b && b->x == 40 && b->y == 700;
    }));
    EXPECT_EQ(x.info(container)->width, 1152);

    // Undock: both windows back to top-level windows, the container hidden.
    test::XId top = dock.hwnd_top, bottom = dock.hwnd_bottom;
    launcher.toggle_dock();
    EXPECT_FALSE(launcher.docking().docked());
    EXPECT_FALSE(launcher.get_capture_region());
    EXPECT_TRUE(test::wait_until([&] {
        return x.in_client_list(top) && x.in_client_list(bottom) && !x.info(container)->mapped;
    }));
    EXPECT_NE(x.parent_of(top), container);

    // Dock again: both back inside and placed.
    launcher.toggle_dock();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(tick_until(launcher, [&] {
        auto t = placed(top), b = placed(bottom);
        return t && b && t->parent == container && b->parent == container && b->x == 40 &&
               x.is_viewable(top) && x.is_viewable(container);
    }));
    EXPECT_TRUE(logs.contains("Windows docked successfully"));
    launcher.stop();
    launcher.stop();  // the second call does nothing
    EXPECT_EQ(logs.count("Saved configuration (Scale: 0.6)"), 1);
}

TEST_F(LauncherDockingTest, RestartDocksTheNewWindows) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    DockManager& dock = *launcher.dock;
    ASSERT_TRUE(tick_until(launcher, [&] { return launcher.docking().bottom_docked(); }));

    // The server may hand the new windows the old ids, so count the finds instead.
    launcher.restart_scrcpy();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(tick_until(launcher, [&] {
        test::XId t = dock.hwnd_top, b = dock.hwnd_bottom;
        return logs.count("Found Top Window") == 2 && logs.count("Found Bottom Window") == 2 &&
               x.parent_of(t) == launcher.docking().container() && x.is_viewable(t) &&
               x.parent_of(b) == launcher.docking().container() && x.is_viewable(b);
    }));
    launcher.stop();
}

TEST_F(LauncherDockingTest, RestartAfterUndockShowsTheNewWindowsDocked) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    const test::XId container = launcher.docking().container();
    ASSERT_TRUE(tick_until(launcher, [&] { return launcher.docking().bottom_docked(); }));
    launcher.toggle_dock();
    ASSERT_TRUE(test::wait_until([&] { return !x.info(container)->mapped; }));

    launcher.restart_scrcpy();
    EXPECT_TRUE(tick_until(launcher, [&] {
        DockManager& dock = *launcher.dock;
        test::XId t = dock.hwnd_top, b = dock.hwnd_bottom;
        return !launcher.mirrors_starting() && t && b && x.parent_of(t) == container &&
               x.parent_of(b) == container && x.is_viewable(t) && x.is_viewable(b);
    }));
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(x.is_viewable(container));
    launcher.stop();
}

TEST_F(LauncherDockingTest, ToggleBeforeBothWindowsAreFoundOnlyWarns) {
    Launcher launcher(make_dock_manager(DockKind::X11));
    launcher.toggle_dock();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(logs.contains("Cannot toggle dock: windows not available"));
}

TEST(LauncherWithoutWindowManager, NothingIsFoundAndNothingCrashes) {
    test::XSession bare(false);
    test::SimulatedInstall install;
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    launcher.running = true;
    launcher.scrcpy->start_scrcpy(launcher.scrcpy->detect_device());
    launcher.create_container_window();
    launcher.start_docking_monitor();
    for (int i = 0; i < 150; ++i) {
        launcher.tick();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(launcher.dock->hwnd_top, 0u);
    EXPECT_EQ(launcher.dock->hwnd_bottom, 0u);
    EXPECT_EQ(launcher.scrcpy->processes.size(), 2u);
    launcher.stop();
}
