// The launcher's docking control in process, on a private X server with openbox: the docking
// controller embeds the simulated mirror windows, placement follows the layout values, the dock
// toggle releases and re-embeds them at once, the user's undock and the container's place outlive
// restarts and recoveries, and without a window manager the windows are found in the window tree.
// Window managers that hold on to the windows, or take them back, are played by the test itself;
// weston's Xwayland window manager is the real one.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "event_loop.h"
#include "launcher.h"
#include "log_capture.h"
#include "simulated_install.h"
#include "temp_dir.h"
#include "x11/x11.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until the condition holds.
bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    test::make_core_application();
    return test::run_events_until(condition, timeout);
}

// The scrcpy invocations that opened a mirror window (not --version or --list-displays).
std::vector<std::vector<std::string>> mirror_starts(const test::SimulatedDevice& device) {
    std::vector<std::vector<std::string>> starts;
    for (const auto& argv : device.calls_of("scrcpy"))
        if (std::find(argv.begin(), argv.end(), "--window-title") != argv.end())
            starts.push_back(argv);
    return starts;
}

// Moves a window as the user drags it.
bool move_window(test::XId window, int x, int y) {
    return QProcess::execute("xdotool", {"windowmove", QString::number(window), QString::number(x),
                                         QString::number(y)}) == 0;
}

std::string option(const std::vector<std::string>& argv, const std::string& name) {
    auto it = std::find(argv.begin(), argv.end(), name);
    return it != argv.end() && it + 1 != argv.end() ? *(it + 1) : "";
}

struct Placed {
    test::XId parent;
    int x, y, w, h;
};

// Watches that every window the controller calls docked is a shown child of the container. The
// controller learns of a window manager's doings from the server's events, a moment after they
// happen; a window called docked that is not shown in the container for longer than that is a
// lie.
class DockedMeansShown {
  public:
    DockedMeansShown(const test::XSession& x, DockingController& dock) : x_(x), dock_(dock) {}
    // Looks once; false once a lie has lasted.
    bool check() {
        bool lying = false;
        for (Screen screen : {Screen::Top, Screen::Bottom}) {
            if (dock_.state(screen) != DockingController::WindowState::Docked) continue;
            const test::XId w = screen == Screen::Top ? dock_.top_window() : dock_.bottom_window();
            lying = lying || x_.parent_of(w) != dock_.container() || !x_.is_viewable(w);
        }
        const auto now = std::chrono::steady_clock::now();
        if (!lying) since_.reset();
        if (lying && !since_) since_ = now;
        honest_ = honest_ && !(since_ && now - *since_ > 500ms);
        return honest_;
    }
    bool honest() const { return honest_; }

  private:
    const test::XSession& x_;
    DockingController& dock_;
    std::optional<std::chrono::steady_clock::time_point> since_;
    bool honest_ = true;
};

// The launcher docking the simulated Thor's windows on a given X server, started: what its docking
// said on the status line, and the look that nothing is called docked before it shows.
struct DockingRun {
    explicit DockingRun(const test::XSession& x) : honest(x, dock) {
        install.device.use_thor("THOR0001");
        QObject::connect(&dock, &DockingController::problem, [this](const QString& message) {
            problems.push_back(message.toStdString());
        });
        launcher.start_mirrors();
    }
    // Runs the event loop, looking all the while, until every shown window is docked.
    bool all_docked(std::chrono::milliseconds limit = 30s) {
        return run_until(
            [&] {
                honest.check();
                return !launcher.session().starting() && dock.all_docked();
            },
            limit);
    }

    bool application = (test::make_core_application(), true);
    test::SimulatedInstall install;
    test::LogCapture logs;
    Launcher launcher{make_dock_manager(DockKind::X11)};
    DockingController& dock = launcher.docking();
    std::vector<std::string> problems;
    DockedMeansShown honest;
};

class LauncherDockingTest : public ::testing::Test {
  protected:
    // The launcher needs the application object.
    void SetUp() override { test::make_core_application(); }
    // Starts the mirrors and waits until both are docked and no start runs.
    void start(Launcher& launcher) {
        launcher.start_mirrors();
        ASSERT_TRUE(run_until([&] { return docked(launcher); })) << logs.text();
    }
    static bool docked(Launcher& launcher) {
        return !launcher.session().starting() && launcher.docking().top_docked() &&
               launcher.docking().bottom_docked();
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
    DockingController& dock = launcher.docking();
    const test::XId container = launcher.docking().container();
    ASSERT_NE(container, 0u);

    ASSERT_TRUE(run_until([&] {
        auto top = placed(dock.top_window()), bottom = placed(dock.bottom_window());
        return top && bottom && top->parent == container && bottom->parent == container &&
               bottom->x == 250 && bottom->y == 648 && x.is_viewable(dock.bottom_window());
    }));
    EXPECT_EQ(placed(dock.top_window())->w, 1152);
    EXPECT_EQ(placed(dock.bottom_window())->h, 567);
    auto region = launcher.capture_region();
    ASSERT_TRUE(region);
    EXPECT_EQ(region->width(), 1152);
    EXPECT_EQ(region->height(), 1215);

    // A slider move places the bottom window; the container keeps its size.
    launcher.set_layout({launcher.current_layout().top, {40, 700}});
    launcher.force_sync();
    EXPECT_TRUE(run_until([&] {
        auto b = placed(dock.bottom_window());
        return b && b->x == 40 && b->y == 700;
    }));
    EXPECT_EQ(x.info(container)->width, 1152);

    // Undock: both windows back to top-level windows, the container hidden.
    test::XId top = dock.top_window(), bottom = dock.bottom_window();
    launcher.toggle_dock();
    EXPECT_FALSE(launcher.docking().docked());
    EXPECT_FALSE(launcher.capture_region());
    EXPECT_TRUE(test::wait_until([&] {
        return x.in_client_list(top) && x.in_client_list(bottom) && !x.info(container)->mapped;
    }));
    EXPECT_NE(x.parent_of(top), container);

    // Dock again: both back inside and placed.
    launcher.toggle_dock();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(run_until([&] {
        auto t = placed(top), b = placed(bottom);
        return t && b && t->parent == container && b->parent == container && b->x == 40 &&
               x.is_viewable(top) && x.is_viewable(container) && dock.all_docked();
    })) << logs.text();
    EXPECT_TRUE(logs.contains("Windows docked successfully"));
    launcher.stop();
    launcher.stop();  // the second call does nothing
    EXPECT_EQ(logs.count("Saved configuration (Scale: 0.6)"), 1);
    EXPECT_TRUE(run_until([&] { return launcher.stopped(); }));
}

TEST_F(LauncherDockingTest, RestartDocksTheNewWindows) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    DockingController& dock = launcher.docking();
    ASSERT_TRUE(run_until([&] { return launcher.docking().bottom_docked(); }));

    // The server may hand the new windows the old ids, so count the finds instead.
    launcher.restart_app();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(run_until([&] {
        test::XId t = dock.top_window(), b = dock.bottom_window();
        return logs.count("Found Top Window") == 2 && logs.count("Found Bottom Window") == 2 &&
               x.parent_of(t) == launcher.docking().container() && x.is_viewable(t) &&
               x.parent_of(b) == launcher.docking().container() && x.is_viewable(b);
    }));
    launcher.stop();
}

// A Restart keeps the user's undock: the new windows open floating where the old ones were, and
// a Dock still finds them.
TEST_F(LauncherDockingTest, RestartAfterUndockKeepsTheWindowsFloatingWhereTheyWere) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    DockingController& dock = launcher.docking();
    const test::XId container = dock.container();
    launcher.toggle_dock();
    // Read once the window manager has framed the released windows again.
    ASSERT_TRUE(test::wait_until([&] {
        return !x.info(container)->mapped && x.in_client_list(dock.top_window()) &&
               x.in_client_list(dock.bottom_window());
    }));
    std::optional<Point> top_at, bottom_at;
    ASSERT_TRUE(run_until([&] {
        top_at = dock.window_origin(Screen::Top);
        bottom_at = dock.window_origin(Screen::Bottom);
        return top_at && bottom_at;
    }));

    launcher.restart_app();
    ASSERT_TRUE(run_until([&] {
        return !launcher.session().starting() && dock.top_window() && dock.bottom_window();
    })) << logs.text();
    EXPECT_FALSE(dock.docked());
    EXPECT_FALSE(x.is_viewable(container));
    EXPECT_NE(x.parent_of(dock.top_window()), container);
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(option(starts[2], "--window-x"), std::to_string(top_at->x));
    EXPECT_EQ(option(starts[2], "--window-y"), std::to_string(top_at->y));
    EXPECT_EQ(option(starts[3], "--window-x"), std::to_string(bottom_at->x));
    EXPECT_EQ(option(starts[3], "--window-y"), std::to_string(bottom_at->y));

    launcher.toggle_dock();
    EXPECT_TRUE(run_until([&] {
        return x.parent_of(dock.top_window()) == container &&
               x.parent_of(dock.bottom_window()) == container && x.is_viewable(container);
    }));
    launcher.stop();
}

TEST_F(LauncherDockingTest, ToggleBeforeBothWindowsAreFoundOnlyWarns) {
    Launcher launcher(make_dock_manager(DockKind::X11));
    launcher.toggle_dock();
    EXPECT_TRUE(launcher.docking().docked());
    EXPECT_TRUE(logs.contains("Cannot toggle dock: windows not available"));
}

TEST(LauncherWithoutWindowManager, BothWindowsAreFoundAndDocked) {
    test::XSession bare(false);
    test::SimulatedInstall install;
    test::make_core_application();
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    launcher.start_mirrors();
    // No window list on the root: the windows are found in the window tree.
    ASSERT_TRUE(run_until(
        [&] { return launcher.docking().top_docked() && launcher.docking().bottom_docked(); }));
    const test::XId container = bare.child_named(bare.root(), "Vexmir Container");
    ASSERT_NE(container, 0u);
    EXPECT_EQ(bare.parent_of(launcher.docking().top_window()), container);
    EXPECT_EQ(bare.parent_of(launcher.docking().bottom_window()), container);
    launcher.stop();
    EXPECT_TRUE(run_until([&] { return launcher.stopped(); }));
}

// The first start opens each window where the container holds it.
TEST_F(LauncherDockingTest, TheFirstWindowsOpenAtTheirPlacesInTheContainer) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    const auto area = launcher.docking().container_area();
    ASSERT_TRUE(area);
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(option(starts[0], "--window-x"), std::to_string(area->x));
    EXPECT_EQ(option(starts[0], "--window-y"), std::to_string(area->y));
    EXPECT_EQ(option(starts[1], "--window-x"), std::to_string(area->x + 250));
    EXPECT_EQ(option(starts[1], "--window-y"), std::to_string(area->y + 648));
    launcher.stop();
}

// A mirror that comes back after a crash comes back as the user left it: undocked stays
// undocked, and the healthy mirror is not touched.
TEST_F(LauncherDockingTest, AnUndockOutlivesARecovery) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    const test::XId container = launcher.docking().container();
    launcher.toggle_dock();
    ASSERT_FALSE(launcher.docking().docked());
    const qint64 bottom = launcher.session().pid(Screen::Bottom);
    const qint64 killed = launcher.session().pid(Screen::Top);
    ::kill(static_cast<pid_t>(killed), SIGKILL);
    ASSERT_TRUE(run_until([&] {
        const qint64 top = launcher.session().pid(Screen::Top);
        return !launcher.session().starting() && top != 0 && top != killed;
    })) << logs.text();
    test::run_events_for(500ms);
    EXPECT_FALSE(launcher.docking().docked());
    EXPECT_FALSE(x.info(container)->mapped);
    EXPECT_EQ(launcher.session().pid(Screen::Bottom), bottom);
    test::XId top = 0;
    EXPECT_TRUE(test::wait_until([&] { return (top = x.client_named("Vexmir Top Screen")) != 0; }))
        << logs.text();
    EXPECT_NE(x.parent_of(top), container);
    launcher.stop();
}

// A restart whose windows need a container of another size keeps the container where the user
// moved it.
TEST_F(LauncherDockingTest, ARestartKeepsTheContainerWhereTheUserPutIt) {
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    start(launcher);
    const test::XId container = launcher.docking().container();
    ASSERT_TRUE(move_window(container, 300, 200));
    ASSERT_TRUE(run_until([&] {
        auto area = launcher.docking().container_area();
        return area && area->x != 100;
    }));
    const auto before = launcher.docking().container_area();
    launcher.set_scale(0.5);
    launcher.restart_app();
    ASSERT_TRUE(run_until([&] { return docked(launcher); }));
    ASSERT_NE(launcher.docking().container(), container);
    const auto after = launcher.docking().container_area();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, before->x);
    EXPECT_EQ(after->y, before->y);
    launcher.stop();
}

// Once the mirrors are back where the user wants them, docked or floating, the next end waits the
// first delay again.
TEST_F(LauncherDockingTest, TheBackOffStartsAfreshOnceTheMirrorsAreBack) {
    for (bool undocked : {false, true}) {
        SCOPED_TRACE(undocked ? "floating" : "docked");
        install.device.use_thor("THOR0001");
        Launcher launcher(make_dock_manager(DockKind::X11));
        start(launcher);
        if (undocked) launcher.toggle_dock();
        const int said_before = logs.count("Reconnecting top screen in 1 s");
        for (int i = 0; i < 3; ++i) {
            const qint64 killed = launcher.session().pid(Screen::Top);
            ::kill(static_cast<pid_t>(killed), SIGKILL);
            ASSERT_TRUE(run_until([&] {
                const qint64 top = launcher.session().pid(Screen::Top);
                const bool back =
                    undocked ? launcher.docking().top_window() != 0 : docked(launcher);
                return !launcher.session().starting() && back && top != 0 && top != killed;
            })) << logs.text();
        }
        EXPECT_EQ(logs.count("Reconnecting top screen in 1 s") - said_before, 3) << logs.text();
        EXPECT_EQ(launcher.docking().docked(), !undocked);
        launcher.stop();
        ASSERT_TRUE(run_until([&] { return launcher.stopped(); }));
    }
}

// In BOTTOM mode the one window opens where the container shows it: at the container's origin.
TEST_F(LauncherDockingTest, TheBottomModeWindowOpensInsideTheContainer) {
    std::filesystem::create_directories(install.path() / "config");
    test::write_file(install.path() / "config" / "config.json", R"({"layout_mode": "BOTTOM"})");
    install.device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    launcher.start_mirrors();
    ASSERT_TRUE(run_until([&] {
        return !launcher.session().starting() && launcher.docking().bottom_docked();
    })) << logs.text();
    const auto area = launcher.docking().container_area();
    ASSERT_TRUE(area);
    EXPECT_EQ(std::tie(area->w, area->h), std::make_tuple(651, 567));
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(option(starts[0], "--window-title"), "Vexmir Bottom Screen");
    EXPECT_EQ(option(starts[0], "--window-x"), std::to_string(area->x));
    EXPECT_EQ(option(starts[0], "--window-y"), std::to_string(area->y));
    launcher.stop();
}

// A window manager that does not let go of the windows: Dock answers at once with the windows on
// their way, and they are taken from it a moment later; never called docked before they show in
// the container.
TEST(LauncherUnderAStubbornWindowManager, DockAnswersAtOnceAndTheWindowsFollow) {
    test::XSession bare(false);
    test::StubbornWindowManager manager(false);
    DockingRun run(bare);
    DockingController& dock = run.dock;
    ASSERT_TRUE(run.all_docked()) << run.logs.text();
    EXPECT_TRUE(run.logs.contains("did not release")) << run.logs.text();

    run.launcher.toggle_dock();
    ASSERT_FALSE(dock.docked());
    ASSERT_TRUE(run_until([&] { return bare.is_viewable(dock.top_window()); }));
    run.launcher.toggle_dock();
    // Back from the toggle while the window manager still holds both windows.
    EXPECT_TRUE(dock.docked());
    EXPECT_EQ(dock.state(Screen::Top), DockingController::WindowState::Docking);
    EXPECT_EQ(dock.state(Screen::Bottom), DockingController::WindowState::Docking);
    EXPECT_FALSE(run.logs.contains("Windows docked successfully"));
    ASSERT_TRUE(run.all_docked()) << run.logs.text();
    EXPECT_EQ(bare.parent_of(dock.top_window()), dock.container());
    EXPECT_TRUE(run.logs.contains("Windows docked successfully"));
    EXPECT_TRUE(run.honest.honest());
    run.launcher.stop();
    EXPECT_TRUE(run_until([&] { return run.launcher.stopped(); }));
}

// A window manager that keeps taking the docked windows back into frames of its own (as weston's
// does): each time they are taken back in turn, until after a few times within seconds they float
// and the user is told; never called docked while they are not shown in the container.
TEST(LauncherUnderAStubbornWindowManager, WindowsTakenBackAgainAndAgainFloat) {
    test::XSession bare(false);
    test::StubbornWindowManager manager(true);
    DockingRun run(bare);
    DockingController& dock = run.dock;
    ASSERT_TRUE(run_until(
        [&] {
            run.honest.check();
            return !run.problems.empty();
        },
        30s))
        << run.logs.text();
    EXPECT_EQ(run.problems, std::vector<std::string>{TAKEN_BACK_NOTICE});
    EXPECT_GE(manager.taken(), TAKE_BACK_LIMIT);
    EXPECT_FALSE(dock.docked());
    EXPECT_TRUE(run.honest.honest());
    // Floating: both on the desktop, shown, and not in the container.
    EXPECT_TRUE(run_until([&] {
        const test::XId t = dock.top_window(), b = dock.bottom_window();
        return t && b && bare.is_viewable(t) && bare.is_viewable(b) &&
               bare.parent_of(t) != dock.container() && bare.parent_of(b) != dock.container();
    })) << run.logs.text();
    run.launcher.stop();
    EXPECT_TRUE(run_until([&] { return run.launcher.stopped(); }));
}

// weston's Xwayland window manager takes each docked window once into a window of its own,
// unmapped, where nobody would see it: both are taken back and stay in the container, without
// being called docked while they are not shown there.
TEST(LauncherUnderWeston, BothWindowsAreTakenBackAndStayDocked) {
    test::XSession weston(test::XSession::UnderWeston{});
    DockingRun run(weston);
    DockingController& dock = run.dock;
    ASSERT_TRUE(run.all_docked()) << run.logs.text();
    test::run_events_until(
        [&] {
            run.honest.check();
            return false;
        },
        1500ms);
    EXPECT_TRUE(dock.all_docked()) << run.logs.text();
    for (test::XId w : {dock.top_window(), dock.bottom_window()}) {
        EXPECT_EQ(weston.parent_of(w), dock.container());
        EXPECT_TRUE(weston.is_viewable(w));
    }
    EXPECT_TRUE(run.logs.contains("back; docking it again")) << run.logs.text();
    EXPECT_TRUE(run.problems.empty());
    EXPECT_TRUE(run.honest.honest());
    run.launcher.stop();
    EXPECT_TRUE(run_until([&] { return run.launcher.stopped(); }));
}
