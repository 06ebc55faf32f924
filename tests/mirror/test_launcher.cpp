// The launcher without a window system (floating mode): settings read at construction, profile
// resolution, the frame-rate setter, restart and stop, against the simulated device.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "launcher.h"
#include "log_capture.h"
#include "mirror/scrcpy_command.h"
#include "simulated_install.h"
#include "stateless.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;

namespace {

// The restart runs as steps of an event loop; one application object serves every test.
void make_application() {
    static int argc = 1;
    static char name[] = "test_mirror";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

void run_event_loop_until(const std::function<bool()>& done) {
    ASSERT_TRUE(test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        std::chrono::seconds(20)));
}

class LauncherTest : public ::testing::Test {
  protected:
    LauncherTest() { make_application(); }
    std::unique_ptr<Launcher> make() {
        return std::make_unique<Launcher>(std::make_unique<StatelessDockManager>());
    }
    void settings(const std::string& json) {
        test::write_file(install.path() / "config" / "config.json", json);
    }
    // A running launcher with both mirrors of a simulated AYN Thor started.
    std::unique_ptr<Launcher> mirroring_thor() {
        install.device.use_thor("THOR0001");
        settings(R"({"discord_audio_routing": false})");
        auto launcher = make();
        launcher->running = true;
        launcher->scrcpy->start_scrcpy(launcher->scrcpy->detect_device());
        return launcher;
    }

    test::XSession x{false};  // the simulated mirror windows need a screen
    test::SimulatedInstall install;
    test::LogCapture logs;
};

}  // namespace

TEST_F(LauncherTest, DefaultsAndStoredSettings) {
    auto fresh = make();
    EXPECT_TRUE(std::filesystem::is_directory(install.path() / "config"));
    EXPECT_EQ(fresh->global_scale, 0.6);
    EXPECT_EQ(fresh->layout_mode, LayoutMode::Dual);
    EXPECT_FALSE(fresh->swap_screens);
    EXPECT_EQ(fresh->max_fps, 120);
    EXPECT_TRUE(fresh->scrcpy->audio_router != nullptr);
    EXPECT_EQ(fresh->layout, (Layout{{0, 0}, {250, 648}}));

    // Stored positions are not read back; the layout starts at the default for the scale. With
    // the swap, the smaller display is shown in the top window at its own size, centred over
    // the wider bottom window.
    settings(R"({"layout_mode": "TOP", "global_scale": 1.0, "max_fps": 90, "tx": 5, "bx": 9,
                 "swap_screens": true, "discord_audio_routing": false})");
    auto stored = make();
    EXPECT_EQ(stored->layout_mode, LayoutMode::Top);
    EXPECT_EQ(stored->global_scale, 1.0);
    EXPECT_EQ(stored->max_fps, 90);
    EXPECT_TRUE(stored->swap_screens);
    EXPECT_EQ(stored->scrcpy->audio_router, nullptr);
    EXPECT_EQ(stored->scrcpy->top_size, (Size{1240, 1080}));
    EXPECT_EQ(stored->scrcpy->bottom_size, (Size{2193, 1233}));
    EXPECT_EQ(stored->layout, (Layout{{476, 0}, {0, 1080}}));
    EXPECT_TRUE(logs.contains("Layout Reset: Top(476,0), Bottom(0, 1080) at Scale 1.0"));

    stored->set_max_fps(30);
    EXPECT_EQ(stored->scrcpy->max_fps, 30);
    EXPECT_EQ(stored->config.get("max_fps"), 30);
    EXPECT_TRUE(logs.contains("Saved max_fps preference: 30"));
}

// A setting no run can use reads as its default, with a warning in the log.
TEST_F(LauncherTest, HandEditedSettingsBeyondRangeReadAsDefaults) {
    struct Case {
        const char* settings;
        double scale;
        int fps;
        bool swap;
        bool warned;
    };
    const Case cases[] = {
        {R"({"global_scale": 0.1, "max_fps": 30, "swap_screens": true})", 0.1, 30, true, false},
        {R"({"global_scale": 2.5, "max_fps": 90, "swap_screens": false})", 2.5, 90, false, false},
        {R"({"global_scale": 0})", 0.6, 120, false, true},
        {R"({"global_scale": -2})", 0.6, 120, false, true},
        {R"({"global_scale": 1e308})", 0.6, 120, false, true},
        {R"({"global_scale": 2.51})", 0.6, 120, false, true},
        {R"({"global_scale": 0.09})", 0.6, 120, false, true},
        {R"({"global_scale": "inf"})", 0.6, 120, false, true},
        {R"({"global_scale": "nan"})", 0.6, 120, false, true},
        {R"({"global_scale": " 1.0 "})", 0.6, 120, false, true},
        {R"({"global_scale": null})", 0.6, 120, false, true},
        {R"({"max_fps": 144})", 0.6, 120, false, true},
        {R"({"max_fps": " 90 "})", 0.6, 120, false, true},
        {R"({"max_fps": 60.5})", 0.6, 120, false, true},
        {R"({"max_fps": 1e10})", 0.6, 120, false, true},
        {R"({"max_fps": -2147483649})", 0.6, 120, false, true},
        {R"({"max_fps": 60.0})", 0.6, 60, false, false},
        {R"({"swap_screens": "false"})", 0.6, 120, false, true},
        {R"({"swap_screens": 1})", 0.6, 120, false, true},
        {R"({"discord_audio_routing": "false"})", 0.6, 120, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        settings(c.settings);
        test::LogCapture case_logs;
        auto launcher = make();
        EXPECT_EQ(launcher->global_scale, c.scale);
        EXPECT_EQ(launcher->max_fps, c.fps);
        EXPECT_EQ(launcher->swap_screens, c.swap);
        // The top window shows the 1920 pixels wide display, or with the swap the 1240 wide one.
        EXPECT_EQ(launcher->scrcpy->top_size.w, static_cast<int>((c.swap ? 1240 : 1920) * c.scale));
        EXPECT_EQ(case_logs.contains("config - WARNING - Value of '"), c.warned);
    }
    // A text is no truth value: the audio route stays on.
    settings(R"({"discord_audio_routing": "false"})");
    EXPECT_NE(make()->scrcpy->audio_router, nullptr);
}

TEST_F(LauncherTest, ProfileResolution) {
    install.device.use_thor("THOR0001");
    auto launcher = make();
    CustomProfileStore& store = launcher->custom_profiles;
    DeviceProfile mine = *find_builtin_profile("odin2_rds");
    mine.nickname = "My Odin";
    std::string key = store.save(mine);

    // A remembered custom key wins, then a remembered built-in key.
    launcher->config.set("device_profiles", Json{{"THOR0001", key}});
    EXPECT_EQ(launcher->resolve_profile_for("THOR0001").nickname, "My Odin");
    EXPECT_TRUE(logs.contains("Using remembered profile '" + key + "' for THOR0001"));
    launcher->config.set("device_profiles", Json{{"THOR0001", "rp5_rds"}});
    EXPECT_EQ(launcher->resolve_profile_for("THOR0001").name, "Retroid Pocket 5");

    // A key of a deleted profile falls through silently to the selector, which matches the model.
    store.delete_profile(key);
    launcher->config.set("device_profiles", Json{{"THOR0001", key}});
    test::LogCapture after;
    DeviceProfile chosen = launcher->resolve_profile_for("THOR0001");
    EXPECT_EQ(chosen, *find_builtin_profile("ayn_thor"));
    EXPECT_FALSE(after.contains("Using remembered profile"));
    EXPECT_TRUE(after.contains("Auto-selected built-in profile for 'AYN Thor'"));

    // A device the selector cannot use (one display) falls back to the AYN Thor.
    install.device.set_displays({{"0", 1920, 1080}});
    install.device.set_property("ro.product.model", "Odin2");
    DeviceProfile fallback = launcher->resolve_profile_for("OTHER");
    EXPECT_EQ(fallback.name, "AYN Thor");
    EXPECT_TRUE(logs.contains("Falling back to built-in AYN Thor profile"));
}

TEST_F(LauncherTest, AWirelessDeviceIsKnownByItsSerialNumberWhateverItsPort) {
    install.device.set_devices(
        {{"192.168.1.50:41234", "device"}, {"192.168.1.50:37001", "device"}});
    install.device.set_property("ro.serialno", "THORSN01");
    auto launcher = make();

    // Remembered under one port: the serial number is remembered with it.
    launcher->config.set("device_profiles", Json{{"192.168.1.50:41234", "rp5_rds"}});
    EXPECT_EQ(launcher->remembered_profile("192.168.1.50:41234")->name, "Retroid Pocket 5");
    EXPECT_EQ(launcher->config.get("device_profiles"),
              (Json{{"192.168.1.50:41234", "rp5_rds"}, {"THORSN01", "rp5_rds"}}));
    // The next connection comes on another port and finds it by the serial number.
    EXPECT_EQ(launcher->remembered_profile("192.168.1.50:37001")->name, "Retroid Pocket 5");
    // A serial number remembered alone is enough; a USB serial is not asked for one.
    launcher->config.set("device_profiles", Json{{"THORSN01", "rpg2_rds"}});
    EXPECT_EQ(launcher->remembered_profile("192.168.1.50:41234")->name, "Retroid Pocket G2");
    EXPECT_FALSE(launcher->remembered_profile("THOR0001"));
    size_t getprops = 0;
    for (const auto& call : install.device.calls_of("adb"))
        if (std::find(call.begin(), call.end(), "ro.serialno") != call.end()) {
            ++getprops;
            EXPECT_NE(call[2], "THOR0001");
        }
    EXPECT_EQ(getprops, 3u);
}

TEST_F(LauncherTest, RestartAppliesTheLoadedProfileAndTheChosenScale) {
    auto launcher = mirroring_thor();
    auto last_pair = [&] {
        auto starts = install.device.calls_of("scrcpy");
        std::vector<std::vector<std::string>> mirrors;
        for (const auto& argv : starts)
            if (std::find(argv.begin(), argv.end(), "--window-title") != argv.end())
                mirrors.push_back(argv);
        return std::vector<std::vector<std::string>>(mirrors.end() - 2, mirrors.end());
    };
    auto option = [](const std::vector<std::string>& argv, const std::string& name) {
        auto it = std::find(argv.begin(), argv.end(), name);
        return it + 1 < argv.end() ? *(it + 1) : std::string();
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* profile;
        double scale;
    };
    const Case cases[] = {
        // What the profile editor's "Load" does before it asks for the restart.
        {"Load",
         [&] {
             launcher->config.set("device_profiles", Json{{"THOR0001", "rp4_rds"}});
             launcher->apply_profile_scale(0.45);
         },
         "Retroid Pocket 4", 0.45},
        // A scale chosen on the panel.
        {"scale", [&] { launcher->set_scale(1.0); }, "Retroid Pocket 4", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        launcher->restart_app();
        run_event_loop_until([&] { return !launcher->mirrors_starting(); });
        ASSERT_EQ(launcher->scrcpy->processes.size(), 2u);
        EXPECT_EQ(launcher->active_profile().name, c.profile);
        EXPECT_EQ(launcher->applied_scale(), c.scale);
        const MirrorSizes sizes =
            mirror_window_sizes(*find_builtin_profile("rp4_rds"), c.scale, false);
        const BitRates rates = mirror_bit_rates(c.scale);
        auto pair = last_pair();
        EXPECT_EQ(option(pair[0], "--window-width"), std::to_string(sizes.top.w));
        EXPECT_EQ(option(pair[1], "--window-width"), std::to_string(sizes.bottom.w));
        EXPECT_EQ(option(pair[0], "--video-bit-rate"), rates.top);
        EXPECT_EQ(option(pair[1], "--video-bit-rate"), rates.bottom);
        // The layout follows the new sizes: the bottom window centred under the top one.
        EXPECT_EQ(launcher->layout, launcher->default_layout());
    }
    launcher->stop();
}

TEST_F(LauncherTest, RestartStartsTheWindowsAgainAndStopSavesOnce) {
    auto launcher = mirroring_thor();
    qint64 first = launcher->scrcpy->processes.at(0).pid;

    launcher->set_max_fps(90);
    launcher->restart_app();
    run_event_loop_until([&] { return !launcher->mirrors_starting(); });
    ASSERT_EQ(launcher->scrcpy->processes.size(), 2u);
    EXPECT_NE(launcher->scrcpy->processes[0].pid, first);
    EXPECT_TRUE(launcher->docking().docked());
    auto starts = install.device.calls_of("scrcpy");
    EXPECT_EQ(starts.back()[starts.back().size() - 2], "60");  // bottom cap stays at 60
    EXPECT_NE(std::find(starts[starts.size() - 2].begin(), starts[starts.size() - 2].end(), "90"),
              starts[starts.size() - 2].end());

    // A restart without a device ends with no mirrors and docking off.
    install.device.set_switch("scrcpy-mirror", "exit 1");
    launcher->restart_app();
    run_event_loop_until([&] { return !launcher->mirrors_starting(); });
    EXPECT_FALSE(launcher->docking().docked());
    EXPECT_TRUE(logs.contains("Failed to restart scrcpy: Scrcpy top process died immediately"));

    launcher->layout.bottom.x = 33;
    launcher->stop();
    launcher->stop();
    EXPECT_FALSE(launcher->running);
    EXPECT_EQ(launcher->config.get("bx"), 33);
    EXPECT_EQ(logs.count("Saved configuration (Scale: 0.6)"), 1);
}

TEST_F(LauncherTest, FloatingModeHasNoContainerAndNothingToToggle) {
    auto launcher = make();
    launcher->running = true;
    launcher->create_container_window();
    EXPECT_EQ(launcher->docking().container(), 0u);
    launcher->toggle_dock();
    EXPECT_TRUE(logs.contains("Cannot toggle dock: windows not available"));
    EXPECT_FALSE(launcher->get_capture_region());
    launcher->running = false;
}

TEST_F(LauncherTest, SaveLayoutFailureIsLoggedNotRaised) {
    auto launcher = make();
    const test::FileSizeLimit full(1);  // the disk is full
    launcher->save_layout();
    EXPECT_TRUE(logs.contains("Failed to save configuration: "));
    EXPECT_THROW(launcher->save_scale(), std::exception);
}

// The command line's profile wins over the remembered one for this run; an unknown key is said
// and the remembered profile is used.
TEST_F(LauncherTest, CommandLineProfileComesFirst) {
    install.device.use_thor("THOR0001");
    settings(R"({"device_profiles": {"THOR0001": "rp5_rds"}})");
    auto chosen = std::make_unique<Launcher>(std::make_unique<StatelessDockManager>(),
                                             LaunchOptions{.profile_key = "odin2_rds"});
    EXPECT_EQ(chosen->resolve_profile_for("THOR0001"), *find_builtin_profile("odin2_rds"));
    EXPECT_TRUE(logs.contains("Using profile 'odin2_rds' from the command line for THOR0001"));

    auto unknown = std::make_unique<Launcher>(std::make_unique<StatelessDockManager>(),
                                              LaunchOptions{.profile_key = "no_such"});
    EXPECT_EQ(unknown->resolve_profile_for("THOR0001").name, "Retroid Pocket 5");
    EXPECT_TRUE(
        logs.contains("Profile 'no_such' from the command line is not known; using the "
                      "device's own profile."));
}
