// What a user reads on the control panel's status line when the device link fails, and how the
// mirrors come back: the program runs in process from launch to stop on a private X server with
// openbox and the simulated device, and the status line is read off the real panel while its
// update loop runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>

#include "gui_suite.h"
#include "launcher.h"
#include "log_capture.h"
#include "panel/control_panel.h"
#include "simulator.h"

using namespace vexmir;
using namespace std::chrono_literals;

namespace {

class LinkMessagesTest : public test::GuiSuite {
  protected:
    void SetUp() override {
        std::filesystem::create_directories("bin");
        std::filesystem::create_symlink(test::SimulatedDevice::adb_path(), "bin/adb");
        std::filesystem::create_symlink(test::SimulatedDevice::scrcpy_path(), "bin/scrcpy");
        // The Thor's profile and a scale are remembered, so no selector asks and the screen's
        // size changes nothing; no sound server is needed.
        test::write_file("config/config.json",
                         R"({"discord_audio_routing": false, "global_scale": 0.6,
                             "device_profiles": {"THOR0001": "ayn_thor"}})");
    }

    // Runs the program from launch until the status line shows a text that `done` accepts (or
    // 20 s pass), stops it and returns that status text.
    std::string status_after_launch(const std::function<bool(const std::string&)>& done) {
        Launcher launcher(make_dock_manager(DockKind::X11));
        std::string status;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!launcher.panel()) return;  // still starting up
            status = launcher.panel()->widgets().status_label->text().toStdString();
            if (done(status) || std::chrono::steady_clock::now() > deadline) launcher.stop();
        });
        poll.start(50);
        launcher.launch();
        return status;
    }

    // Mirror starts in the call log: scrcpy calls that name a display.
    int mirror_starts() const {
        int count = 0;
        for (const auto& call : device.calls_of("scrcpy"))
            for (const auto& arg : call)
                if (arg == "--display-id") ++count;
        return count;
    }

    test::MeasuringFolder folder;  // assets and config/ of an installed program, made current
    test::SimulatedDevice device;
    test::LogCapture logs;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A status other than the start's progress.
bool says_outcome(const std::string& status) {
    return !status.empty() && status != "Looking for a handheld..." &&
           status.rfind("Starting the ", 0) != 0;
}

}  // namespace

TEST_F(LinkMessagesTest, AnUnusableDeviceSaysWhatToDoAndStartsNoMirror) {
    struct Case {
        const char* state;
        const char* advice;
    };
    const Case cases[] = {
        {"no permissions (user in plugdev group; are your udev rules wrong?); see "
         "[http://developer.android.com/tools/device.html]",
         "No permission to open USB device THOR0001: add a udev rule for it (or join the plugdev "
         "group), then reconnect the cable."},
        {"unauthorized",
         "Device THOR0001 is not authorized: accept \"Allow USB debugging\" on the handheld."},
        {"offline",
         "Device THOR0001 is offline: reconnect the cable or restart wireless debugging."},
    };
    device.use_thor("THOR0001");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        device.set_devices({{"THOR0001", c.state}});
        const std::string status =
            status_after_launch([&](const std::string& s) { return contains(s, c.advice); });
        EXPECT_EQ(status, c.advice);
        EXPECT_TRUE(logs.contains(std::string("launcher - ERROR - ") + c.advice));
    }
    EXPECT_EQ(mirror_starts(), 0);
}

TEST_F(LinkMessagesTest, ThePanelIsShownAndSaysWhatTheStartDoesBeforeTheFirstWindowStarts) {
    device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    std::vector<std::string> seen;
    int starts_when_shown = -1;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!launcher.panel()) return;
        if (starts_when_shown < 0 && launcher.panel()->window()->isVisible())
            starts_when_shown = mirror_starts();
        const std::string status = launcher.panel()->widgets().status_label->text().toStdString();
        if (seen.empty() || seen.back() != status) seen.push_back(status);
        if (contains(status, "Connected to") || seen.size() > 10 ||
            std::chrono::steady_clock::now() > deadline)
            launcher.stop();
    });
    poll.start(5);
    launcher.launch();
    EXPECT_EQ(starts_when_shown, 0);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Looking for a handheld...", "Starting the top screen...",
                                        "Connected to THOR0001"}));
}

// With no scale stored, a start whose container would not fit this 1920x1200 screen beside the
// panel says with its outcome which scale it took.
TEST_F(LinkMessagesTest, AFirstStartSaysTheScaleItFittedToTheScreen) {
    test::write_file("config/config.json", R"({"discord_audio_routing": false,
                                               "device_profiles": {"THOR0001": "ayn_thor"}})");
    device.use_thor("THOR0001");
    const std::string status =
        status_after_launch([](const std::string& s) { return contains(s, "Connected to"); });
    EXPECT_EQ(status,
              "Connected to THOR0001\nScale set to 0.55 so that both screens fit on this screen "
              "(Global Scale changes it)");
}

TEST_F(LinkMessagesTest, WithoutASoundServerBothScreensRunAndTheStatusSaysThereIsNoSound) {
    device.use_thor("THOR0001");
    device.remove_sound_server();
    const std::string status =
        status_after_launch([&](const std::string& s) { return contains(s, "Connected to"); });
    // Said during the start, and again beside its outcome.
    EXPECT_EQ(status, "Connected to THOR0001\n" + std::string(NO_SOUND_MESSAGE));
    EXPECT_EQ(mirror_starts(), 3);  // the top once more, without sound; not in a loop
    EXPECT_TRUE(logs.contains("Scrcpy top window started successfully"));
}

TEST_F(LinkMessagesTest, AMirrorThatEndsNamesItsScreenAndScrcpysLastError) {
    // One display, so the start is over before the device goes away a second later.
    device.use_thor("THOR0001");
    device.set_displays({{"0", 1920, 1080}});
    device.set_switch("scrcpy-mirror", "disconnect-after 1");
    EXPECT_EQ(status_after_launch([](const std::string& s) { return contains(s, "Top screen:"); }),
              "Top screen: Device disconnected\nReconnecting top screen...");
    EXPECT_TRUE(logs.contains("Scrcpy top window started successfully"));

    // Two displays: the top window dies while the bottom one waits its turn, so the start
    // fails and is not logged as a success.
    test::LogCapture second;
    device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    device.set_switch("scrcpy-mirror-0", "disconnect-after 0.8");
    EXPECT_EQ(status_after_launch([](const std::string& s) { return contains(s, "Top screen:"); }),
              "Top screen: Device disconnected\nTrying again in 1 s...");
    EXPECT_TRUE(second.contains("Failed to start scrcpy: Top screen: Device disconnected"));
    EXPECT_FALSE(second.contains("Scrcpy top window started successfully"));
}

TEST_F(LinkMessagesTest, MirrorsWaitForADeviceThatWentAwayAndComeBackDocked) {
    device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    auto status = [&] { return launcher.panel()->widgets().status_label->text().toStdString(); };
    auto container_shown = [&] {
        const test::XId container = x_->client_named("Vexmir Container");
        return container && x_->is_viewable(container);
    };
    auto both_docked = [&] {
        return launcher.docking().top_docked() && launcher.docking().bottom_docked() &&
               container_shown();
    };
    // Each step waits for its condition, then acts; the last one stops the program.
    struct Step {
        const char* awaited;
        std::function<bool()> reached;
        std::function<void()> then;
    };
    std::vector<pid_t> first_pids;
    const std::vector<Step> steps = {
        {"both docked",
         [&] { return launcher.panel() && !launcher.session().starting() && both_docked(); },
         [&] {
             // The cable is pulled: the device leaves adb's list and both mirrors end.
             device.set_devices({});
             for (Screen screen : {Screen::Top, Screen::Bottom}) {
                 first_pids.push_back(static_cast<pid_t>(launcher.session().pid(screen)));
                 ::kill(first_pids.back(), SIGKILL);
             }
         }},
        {"waiting, container hidden",
         [&] { return status() == "Waiting for device THOR0001..." && !container_shown(); },
         [&] { device.use_thor("THOR0001"); }},
        {"docked again", [&] { return both_docked() && status() == "Connected to THOR0001"; },
         [&] { launcher.stop(); }},
    };
    size_t step = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (step < steps.size() && steps[step].reached()) steps[step++].then();
        if (std::chrono::steady_clock::now() > deadline) launcher.stop();
    });
    poll.start(50);
    launcher.launch();
    ASSERT_EQ(step, steps.size()) << "stopped waiting for: " << steps[step].awaited << "\n"
                                  << logs.text();
    // Both ended at once, or one pass of the loop apart.
    EXPECT_TRUE(logs.contains("Reconnecting both screens in 1 s") ||
                logs.contains("Reconnecting top screen in 1 s") ||
                logs.contains("Reconnecting bottom screen in 1 s"));
    EXPECT_TRUE(logs.contains("Mirrors started again on THOR0001"));
    // The wait is said once, however often the device list is looked at; two new mirrors.
    EXPECT_EQ(logs.count("launcher - INFO - Waiting for device THOR0001..."), 1);
    EXPECT_EQ(mirror_starts(), 4);
}

TEST_F(LinkMessagesTest, AProfileOptionScrcpyRemovedIsNamedBeforeAnyStart) {
    device.use_thor("THOR0001");
    DeviceProfile profile = *find_builtin_profile("ayn_thor");
    profile.name = "Thor portrait";
    profile.extra_scrcpy_args_bottom = {"--lock-video-orientation=0"};
    const std::string key = CustomProfileStore("config/custom_profiles.json").save(profile);
    test::write_file("config/config.json", R"({"discord_audio_routing": false,
                                               "device_profiles": {"THOR0001": ")" +
                                               key + R"("}})");
    EXPECT_EQ(status_after_launch(says_outcome),
              "Profile option --lock-video-orientation was removed from scrcpy; use "
              "--capture-orientation instead.");
    EXPECT_EQ(mirror_starts(), 0);
}

TEST_F(LinkMessagesTest, AnOldScrcpyIsNamedAndNotStarted) {
    device.use_thor("THOR0001");
    device.set_scrcpy_version("2.6");
    EXPECT_EQ(status_after_launch(says_outcome),
              "scrcpy 2.6 is too old; Vexmir needs scrcpy 2.7 or newer.");
    EXPECT_EQ(mirror_starts(), 0);
}

// After a profile is loaded and the mirrors restart with it, the panel shows what runs: the
// positions of the new layout and the new profile's name; a touched slider writes that layout.
TEST_F(LinkMessagesTest, ThePanelShowsTheRunningLayoutAndProfileAfterARestart) {
    device.use_thor("THOR0001");
    Launcher launcher(make_dock_manager(DockKind::X11));
    auto docked = [&] {
        return launcher.panel() && !launcher.session().starting() &&
               launcher.docking().top_docked() && launcher.docking().bottom_docked();
    };
    auto entry = [&](PanelSlider which) {
        return launcher.panel()->slider_row(which).entry()->text().toStdString();
    };
    bool restarted = false, checked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!docked()) return;
        if (!restarted) {
            // What the profile editor's "Load" does.
            launcher.settings().set("device_profiles", Json{{"THOR0001", "rp5_rds"}});
            launcher.restart_app();
            restarted = true;
            return;
        }
        if (launcher.active_profile().name != "Retroid Pocket 5") return;
        const Layout running = launcher.current_layout();
        EXPECT_EQ(entry(PanelSlider::BottomX), std::to_string(running.bottom.x));
        EXPECT_EQ(entry(PanelSlider::BottomY), std::to_string(running.bottom.y));
        EXPECT_NE(launcher.panel()->widgets().profile_label->text().toStdString().find(
                      "Retroid Pocket 5"),
                  std::string::npos);
        // A nudge of the top row writes the running layout, not the one before the restart.
        QLineEdit* top_y = launcher.panel()->slider_row(PanelSlider::TopY).entry();
        top_y->setText(QString::number(running.top.y + 1));
        emit top_y->editingFinished();
        EXPECT_EQ(launcher.current_layout().bottom, running.bottom);
        checked = true;
        launcher.stop();
    });
    poll.start(50);
    QTimer::singleShot(40000, [&] { launcher.stop(); });
    launcher.launch();
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(checked) << logs.text();
}
