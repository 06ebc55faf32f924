// What a user reads on the control panel's status line when the device link fails: the program
// runs in process from launch to stop on a private X server with openbox and the simulated
// device, and the status line is read off the real panel while its update loop runs.

#include <gtest/gtest.h>

#include <QLabel>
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
        // The Thor's profile is remembered, so no selector asks; no sound server is needed.
        test::write_file("config/config.json",
                         R"({"discord_audio_routing": false,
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
            if (!launcher.ui) return;  // still starting up
            status = launcher.ui->widgets().status_label->text().toStdString();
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

TEST_F(LinkMessagesTest, AMirrorThatEndsNamesItsScreenAndScrcpysLastError) {
    // One display, so the start is over before the device goes away a second later.
    device.use_thor("THOR0001");
    device.set_displays({{"0", 1920, 1080}});
    device.set_switch("scrcpy-mirror", "disconnect-after 1");
    EXPECT_EQ(status_after_launch([](const std::string& s) { return !s.empty(); }),
              "Top screen: WARN: Device disconnected");
    EXPECT_TRUE(logs.contains("Scrcpy top window started successfully"));

    // Two displays: the top window dies while the bottom one waits its turn, so the start
    // fails and is not logged as a success.
    test::LogCapture second;
    device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    device.set_switch("scrcpy-mirror-0", "disconnect-after 0.8");
    EXPECT_EQ(status_after_launch([](const std::string& s) { return !s.empty(); }),
              "Top screen: WARN: Device disconnected");
    EXPECT_TRUE(second.contains("Failed to start scrcpy: Top screen: WARN: Device disconnected"));
    EXPECT_FALSE(second.contains("Scrcpy top window started successfully"));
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
    EXPECT_EQ(status_after_launch([](const std::string& s) { return !s.empty(); }),
              "Profile option --lock-video-orientation was removed from scrcpy; use "
              "--capture-orientation instead.");
    EXPECT_EQ(mirror_starts(), 0);
}

TEST_F(LinkMessagesTest, AnOldScrcpyIsNamedAndNotStarted) {
    device.use_thor("THOR0001");
    device.set_scrcpy_version("2.6");
    EXPECT_EQ(status_after_launch([](const std::string& s) { return !s.empty(); }),
              "scrcpy 2.6 is too old; Vexmir needs scrcpy 2.7 or newer.");
    EXPECT_EQ(mirror_starts(), 0);
}
