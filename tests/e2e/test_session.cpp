// The session's life in the installed program, driven through the panel as a user drives it: the
// container is there before the mirror windows open (so none floats over the panel), a double
// click on "Restart" restarts once, Ctrl+C during a start leaves no mirror behind, and a device
// plugged in after launch gets its remembered profile and is docked without a click.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <filesystem>

#include "gui_suite.h"
#include "launcher.h"
#include "mirror/scrcpy_command.h"
#include "panel/control_panel.h"
#include "program_run.h"
#include "stateless.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;
namespace fs = std::filesystem;

namespace {

// The centre of the panel's "Restart" button inside its client area, measured on a panel built
// in this process on the same server.
QPoint measure_restart_button() {
    test::MeasuringFolder folder;
    Launcher launcher(std::make_unique<StatelessDockManager>());
    ControlPanel panel(launcher);
    QCoreApplication::processEvents();
    QPushButton* button = panel.widgets().restart_button;
    return button->mapTo(panel.window(), button->rect().center());
}

// Processes working in the folder: the program's children are started there.
std::vector<pid_t> processes_in(const fs::path& folder) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "cwd", error) == folder)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The scrcpy invocations that opened a mirror window (not --version or --list-displays).
std::vector<std::vector<std::string>> mirror_starts(const test::SimulatedDevice& device) {
    std::vector<std::vector<std::string>> starts;
    for (const auto& argv : device.calls_of("scrcpy"))
        if (std::find(argv.begin(), argv.end(), "--window-title") != argv.end())
            starts.push_back(argv);
    return starts;
}

std::string option(const std::vector<std::string>& argv, const std::string& name) {
    auto it = std::find(argv.begin(), argv.end(), name);
    return it != argv.end() && it + 1 != argv.end() ? *(it + 1) : "";
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SessionTest : public test::GuiSuite {
  protected:
    // Clicks "Restart" on the program's panel.
    static void click_restart(int clicks = 1) {
        XId panel = wait_for_client("Vexmir Control Panel");
        ASSERT_NE(panel, 0u);
        static const QPoint button = measure_restart_button();
        const QPoint at = origin(panel) + button;
        ASSERT_TRUE(test::xdotool(
            {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        ASSERT_TRUE(test::xdotool({"click", "--repeat", QString::number(clicks), "1"}));
    }
    // A mirror window that is a top-level window of its own and overlaps the panel's area.
    static bool mirror_over_panel() {
        XId panel = x_->client_named("Vexmir Control Panel");
        auto p = panel ? x_->info(panel) : std::nullopt;
        if (!p) return false;
        for (XId w : x_->client_list()) {
            const std::string name = x_->name_of(w);
            if (name.find("Vexmir Top Screen") == std::string::npos &&
                name.find("Vexmir Bottom Screen") == std::string::npos)
                continue;
            auto m = x_->info(w);
            if (m && m->root_x < p->root_x + p->width && p->root_x < m->root_x + m->width &&
                m->root_y < p->root_y + p->height && p->root_y < m->root_y + m->height)
                return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(SessionTest, ContainerComesFirstAndADoubleClickOnRestartRestartsOnce) {
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    run.device.use_thor("THOR0001");
    run.start();
    // The windows are docked as they appear, before the start's last check names them.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::mirrors_docked(*x_) && run.mirror_pids().size() == 2; }, 20s))
        << run.output();
    std::string log = run.daily_log();
    const size_t container_made = log.find("Created X11 Container Window");
    ASSERT_NE(container_made, std::string::npos) << log;
    EXPECT_LT(container_made, log.find("Starting TOP window")) << log;
    EXPECT_EQ(mirror_starts(run.device).size(), 2u);
    const XId container = x_->client_named("Vexmir Container");
    const std::vector<pid_t> first = run.mirror_pids();
    ASSERT_EQ(first.size(), 2u);

    // Two clicks in a row: the second comes while the first restart runs and is ignored.
    click_restart(2);
    bool over_panel = false;
    ASSERT_TRUE(test::wait_until(
        [&] {
            over_panel = over_panel || mirror_over_panel();
            return run.mirror_pids().size() == 4 && test::mirrors_docked(*x_);
        },
        20s))
        << run.daily_log();
    EXPECT_FALSE(over_panel);
    log = run.daily_log();
    EXPECT_EQ(count_of(log, "Restarting scrcpy instances..."), 1u) << log;
    EXPECT_EQ(count_of(log, "Restart ignored: the mirror windows are still starting"), 1u) << log;
    // Each new window opened where the container holds it.
    auto starts = mirror_starts(run.device);
    ASSERT_EQ(starts.size(), 4u);
    const auto holder = x_->info(container);
    ASSERT_TRUE(holder);
    EXPECT_EQ(option(starts[2], "--window-x"), std::to_string(holder->root_x));
    EXPECT_EQ(option(starts[2], "--window-y"), std::to_string(holder->root_y));
    EXPECT_EQ(option(starts[3], "--window-x"), std::to_string(holder->root_x + 250));
    EXPECT_EQ(option(starts[3], "--window-y"), std::to_string(holder->root_y + 648));
    // The new windows are docked in the same container; the old processes are gone.
    EXPECT_EQ(x_->client_named("Vexmir Container"), container);
    for (pid_t pid : first) EXPECT_NE(::kill(pid, 0), 0) << pid;

    EXPECT_EQ(run.interrupt_and_wait(), 0);
    EXPECT_TRUE(processes_in(run.folder()).empty());
    EXPECT_EQ(run.daily_log().find(" - ERROR - "), std::string::npos) << run.daily_log();
}

TEST_F(SessionTest, CtrlCWhileTheMirrorsStartLeavesNoMirrorBehind) {
    struct Case {
        const char* name;
        // The log line after which Ctrl+C comes.
        const char* moment;
        bool restart;
    };
    const Case cases[] = {
        {"during the start at launch", "Starting TOP window", false},
        {"between the windows of a restart", "before starting bottom window", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
        run.device.use_thor("THOR0001");
        run.start();
        if (c.restart) {
            // A restart is taken once the start has finished, not while it runs.
            ASSERT_TRUE(test::wait_until(
                [&] { return test::mirrors_docked(*x_) && run.mirror_pids().size() == 2; }, 20s))
                << run.output();
            click_restart();
            ASSERT_TRUE(test::wait_until(
                [&] { return run.daily_log().find("Restarting scrcpy") != std::string::npos; },
                20s));
        }
        const size_t seen = c.restart ? 2 : 1;
        ASSERT_TRUE(
            test::wait_until([&] { return count_of(run.daily_log(), c.moment) >= seen; }, 20s))
            << run.output();
        EXPECT_EQ(run.interrupt_and_wait(), 0) << run.output();
        EXPECT_TRUE(processes_in(run.folder()).empty());
        EXPECT_NE(run.daily_log().find("Shutdown requested via signal"), std::string::npos);
    }
}

TEST_F(SessionTest, ADevicePluggedInAfterLaunchIsDockedWithItsProfileWithoutAClick) {
    // The Retroid Pocket 5 profile is remembered for the device; at launch there is no device.
    test::ProgramRun run(
        "{\"discord_audio_routing\": false, \"global_scale\": 0.6, \"device_profiles\": "
        "{\"THOR0001\": \"rp5_rds\"}}");
    run.start();
    ASSERT_TRUE(test::wait_until(
        [&] { return run.stdout_text().find("No device detected") != std::string::npos; }, 20s))
        << run.output();
    ASSERT_NE(wait_for_client("Vexmir Control Panel"), 0u);

    // No empty container waits on the desktop meanwhile.
    EXPECT_EQ(x_->client_named("Vexmir Container"), 0u);
    run.device.use_thor("THOR0001");
    ASSERT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 20s)) << run.daily_log();
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("Using remembered profile 'rp5_rds' for THOR0001"), std::string::npos)
        << log;
    auto starts = mirror_starts(run.device);
    ASSERT_EQ(starts.size(), 2u);
    // The windows are sized for the Retroid Pocket 5, not for the AYN Thor the program starts
    // with.
    const MirrorSizes rp5 = mirror_window_sizes(*find_builtin_profile("rp5_rds"), 0.6, false);
    ASSERT_NE(rp5.bottom,
              mirror_window_sizes(*find_builtin_profile("ayn_thor"), 0.6, false).bottom);
    EXPECT_EQ(option(starts[0], "--window-width"), std::to_string(rp5.top.w));
    EXPECT_EQ(option(starts[1], "--window-width"), std::to_string(rp5.bottom.w));
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    EXPECT_TRUE(processes_in(run.folder()).empty());
}
