// The launcher without a window system (floating mode): settings read at construction, profile
// resolution, the frame-rate setter, restart and stop, against the simulated device.

#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>

#include "event_loop.h"
#include "launcher.h"
#include "log_capture.h"
#include "mirror/scrcpy_command.h"
#include "simulated_install.h"
#include "stateless.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;

namespace {

void run_event_loop_until(const std::function<bool()>& done) {
    ASSERT_TRUE(test::run_events_until(done));
}

// The profile the launcher's choice gives a device, the event loop running until it answers.
DeviceProfile chosen_profile(Launcher& launcher, const std::string& serial,
                             const std::optional<std::string>& number = std::nullopt) {
    std::optional<DeviceProfile> chosen;
    launcher.profiles().choose(serial, number, std::nullopt, launcher.device_link().adb_program(),
                               nullptr, [&](const DeviceProfile& profile) { chosen = profile; });
    EXPECT_FALSE(chosen.has_value());  // never inside the call
    EXPECT_TRUE(test::run_events_until([&] { return chosen.has_value(); }));
    return chosen.value_or(DeviceProfile{});
}

// Both mirrors run and no start is under way.
bool mirroring(Launcher& launcher) {
    return !launcher.session().starting() && launcher.session().pid(Screen::Top) != 0 &&
           launcher.session().pid(Screen::Bottom) != 0;
}

class LauncherTest : public ::testing::Test {
  protected:
    LauncherTest() { test::make_core_application(); }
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
        launcher->start_mirrors();
        run_event_loop_until([&] { return mirroring(*launcher); });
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
    EXPECT_EQ(fresh->current_scale(), 0.6);
    EXPECT_EQ(fresh->layout_mode(), LayoutMode::Dual);
    EXPECT_FALSE(fresh->swap_screens());
    EXPECT_EQ(fresh->fps_cap(), 120);
    EXPECT_TRUE(fresh->session().audio_routing());
    EXPECT_EQ(fresh->current_layout(), (Layout{{0, 0}, {250, 648}}));

    // Stored positions are not read back; the layout starts at the default for the scale. With
    // the swap, the smaller display is shown in the top window at its own size, centred over
    // the wider bottom window.
    settings(R"({"layout_mode": "TOP", "global_scale": 1.0, "max_fps": 90, "tx": 5, "bx": 9,
                 "swap_screens": true, "discord_audio_routing": false})");
    auto stored = make();
    EXPECT_EQ(stored->layout_mode(), LayoutMode::Top);
    EXPECT_EQ(stored->current_scale(), 1.0);
    EXPECT_EQ(stored->fps_cap(), 90);
    EXPECT_TRUE(stored->swap_screens());
    EXPECT_FALSE(stored->session().audio_routing());
    EXPECT_EQ(stored->session().top_size(), (Size{1240, 1080}));
    EXPECT_EQ(stored->session().bottom_size(), (Size{2193, 1233}));
    EXPECT_EQ(stored->current_layout(), (Layout{{476, 0}, {0, 1080}}));
    EXPECT_TRUE(logs.contains("Layout Reset: Top(476,0), Bottom(0, 1080) at Scale 1.0"));

    stored->set_max_fps(30);
    EXPECT_EQ(stored->session().max_fps(), 30);
    EXPECT_EQ(stored->settings().get("max_fps"), 30);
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
        {R"({"global_scale": 0.3, "max_fps": 30, "swap_screens": true})", 0.3, 30, true, false},
        {R"({"global_scale": 2.5, "max_fps": 90, "swap_screens": false})", 2.5, 90, false, false},
        {R"({"global_scale": 0})", 0.6, 120, false, true},
        {R"({"global_scale": -2})", 0.6, 120, false, true},
        {R"({"global_scale": 1e308})", 0.6, 120, false, true},
        {R"({"global_scale": 2.51})", 0.6, 120, false, true},
        {R"({"global_scale": 0.29})", 0.6, 120, false, true},
        {R"({"global_scale": "inf"})", 0.6, 120, false, true},
        {R"({"global_scale": "nan"})", 0.6, 120, false, true},
        {R"({"global_scale": " 1.0 "})", 0.6, 120, false, true},
        {R"({"global_scale": null})", 0.6, 120, false, false},  // as if not stored
        // Any whole cap from 1 to 240 is kept, also as a text; the menu's four are only offers.
        {R"({"max_fps": 144})", 0.6, 144, false, false},
        {R"({"max_fps": "90"})", 0.6, 90, false, false},
        {R"({"max_fps": " 90 "})", 0.6, 90, false, false},
        {R"({"max_fps": 1})", 0.6, 1, false, false},
        {R"({"max_fps": 240})", 0.6, 240, false, false},
        {R"({"max_fps": 241})", 0.6, 120, false, true},
        {R"({"max_fps": 0})", 0.6, 120, false, true},
        {R"({"max_fps": "ninety"})", 0.6, 120, false, true},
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
        EXPECT_EQ(launcher->current_scale(), c.scale);
        EXPECT_EQ(launcher->fps_cap(), c.fps);
        EXPECT_EQ(launcher->swap_screens(), c.swap);
        // The top window shows the 1920 pixels wide display, or with the swap the 1240 wide one.
        EXPECT_EQ(launcher->session().top_size().w,
                  static_cast<int>((c.swap ? 1240 : 1920) * c.scale));
        EXPECT_EQ(case_logs.contains("config - WARNING - Value of '"), c.warned);
    }
    // A text is no truth value: the audio route stays on.
    settings(R"({"discord_audio_routing": "false"})");
    EXPECT_TRUE(make()->session().audio_routing());
}

// The layout mode is read in any case; anything else shows both screens, with a warning.
TEST_F(LauncherTest, LayoutModeIsReadInAnyCaseAndFallsBackToDual) {
    struct Case {
        const char* settings;
        LayoutMode mode;
        bool warned;
    };
    const Case cases[] = {
        {R"({"layout_mode": "dual"})", LayoutMode::Dual, false},
        {R"({"layout_mode": " Bottom "})", LayoutMode::Bottom, false},
        {R"({"layout_mode": "top"})", LayoutMode::Top, false},
        {R"({"layout_mode": "SIDE"})", LayoutMode::Dual, true},
        {R"({"layout_mode": 3})", LayoutMode::Dual, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        settings(c.settings);
        test::LogCapture case_logs;
        EXPECT_EQ(make()->layout_mode(), c.mode);
        EXPECT_EQ(case_logs.contains("Value of 'layout_mode' is not DUAL, TOP or BOTTOM"),
                  c.warned);
    }
}

TEST_F(LauncherTest, ProfileResolution) {
    install.device.use_thor("THOR0001");
    auto launcher = make();
    CustomProfileStore& store = launcher->custom_profiles();
    DeviceProfile mine = *find_builtin_profile("odin2_rds");
    mine.nickname = "My Odin";
    std::string key = store.save(mine);

    // A remembered custom key wins, then a remembered built-in key.
    launcher->settings().set("device_profiles", Json{{"THOR0001", key}});
    EXPECT_EQ(chosen_profile(*launcher, "THOR0001").nickname, "My Odin");
    EXPECT_TRUE(logs.contains("Using remembered profile '" + key + "' for THOR0001"));
    launcher->settings().set("device_profiles", Json{{"THOR0001", "rp5_rds"}});
    EXPECT_EQ(chosen_profile(*launcher, "THOR0001").name, "Retroid Pocket 5");

    // A key of a deleted profile falls through silently to the selector, which matches the model.
    store.delete_profile(key);
    launcher->settings().set("device_profiles", Json{{"THOR0001", key}});
    test::LogCapture after;
    DeviceProfile chosen = chosen_profile(*launcher, "THOR0001");
    EXPECT_EQ(chosen, *find_builtin_profile("ayn_thor"));
    EXPECT_FALSE(after.contains("Using remembered profile"));
    EXPECT_TRUE(after.contains("Auto-selected built-in profile for 'AYN Thor'"));

    // A device the selector cannot use (one display) falls back to the AYN Thor.
    install.device.set_displays({{"0", 1920, 1080}});
    install.device.set_property("ro.product.model", "Odin2");
    DeviceProfile fallback = chosen_profile(*launcher, "OTHER");
    EXPECT_EQ(fallback.name, "AYN Thor");
    EXPECT_TRUE(logs.contains("Falling back to built-in AYN Thor profile"));
}

TEST_F(LauncherTest, AWirelessDeviceIsKnownByItsSerialNumberWhateverItsPort) {
    auto launcher = make();
    const std::optional<std::string> number = "THORSN01";
    // Remembered under one port: the serial number is remembered with it.
    launcher->settings().set("device_profiles", Json{{"192.168.1.50:41234", "rp5_rds"}});
    EXPECT_EQ(launcher->profiles().remembered("192.168.1.50:41234", number)->name,
              "Retroid Pocket 5");
    EXPECT_EQ(launcher->settings().get("device_profiles"),
              (Json{{"192.168.1.50:41234", "rp5_rds"}, {"THORSN01", "rp5_rds"}}));
    // The next connection comes on another port and finds it by the serial number.
    EXPECT_EQ(launcher->profiles().remembered("192.168.1.50:37001", number)->name,
              "Retroid Pocket 5");
    // A serial number remembered alone is enough.
    launcher->settings().set("device_profiles", Json{{"THORSN01", "rpg2_rds"}});
    EXPECT_EQ(launcher->profiles().remembered("192.168.1.50:41234", number)->name,
              "Retroid Pocket G2");
    EXPECT_FALSE(launcher->profiles().remembered("THOR0001", std::nullopt));
}

// The command line's profile holds for the whole run: the start, a restart and a recovery.
TEST_F(LauncherTest, TheCommandLinesProfileHoldsThroughRestartsAndRecoveries) {
    install.device.use_thor("THOR0001");
    settings(R"({"discord_audio_routing": false, "device_profiles": {"THOR0001": "odin2_rds"}})");
    auto launcher = std::make_unique<Launcher>(std::make_unique<StatelessDockManager>(),
                                               LaunchOptions{.profile_key = "rp5_rds"});
    launcher->start_mirrors();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(launcher->active_profile().name, "Retroid Pocket 5");
    launcher->restart_app();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(launcher->active_profile().name, "Retroid Pocket 5");
    const qint64 top = launcher->session().pid(Screen::Top);
    ::kill(static_cast<pid_t>(top), SIGKILL);
    run_event_loop_until(
        [&] { return mirroring(*launcher) && launcher->session().pid(Screen::Top) != top; });
    EXPECT_EQ(launcher->active_profile().name, "Retroid Pocket 5");
    launcher->stop();
    run_event_loop_until([&] { return launcher->stopped(); });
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
             launcher->settings().set("device_profiles", Json{{"THOR0001", "rp4_rds"}});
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
        run_event_loop_until([&] { return mirroring(*launcher); });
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
        EXPECT_EQ(launcher->current_layout(), launcher->default_layout());
    }
    launcher->stop();
}

TEST_F(LauncherTest, RestartStartsTheWindowsAgainAndStopSavesOnce) {
    auto launcher = mirroring_thor();
    qint64 first = launcher->session().pid(Screen::Top);

    launcher->set_max_fps(90);
    launcher->restart_app();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_NE(launcher->session().pid(Screen::Top), first);
    EXPECT_TRUE(launcher->docking().docked());
    auto starts = install.device.calls_of("scrcpy");
    EXPECT_EQ(starts.back()[starts.back().size() - 2], "60");  // bottom cap stays at 60
    EXPECT_NE(std::find(starts[starts.size() - 2].begin(), starts[starts.size() - 2].end(), "90"),
              starts[starts.size() - 2].end());

    // A restart whose mirrors fail ends with no mirrors; docking stays the user's choice.
    install.device.set_switch("scrcpy-mirror", "exit 1");
    launcher->restart_app();
    run_event_loop_until([&] { return !launcher->session().starting(); });
    EXPECT_EQ(launcher->session().pid(Screen::Top), 0);
    EXPECT_TRUE(launcher->docking().docked());
    EXPECT_TRUE(logs.contains("Failed to restart scrcpy: Scrcpy top process died immediately"));

    Layout moved = launcher->current_layout();
    moved.bottom.x = 33;
    launcher->set_layout(moved);
    launcher->stop();
    launcher->stop();
    EXPECT_FALSE(launcher->running());
    run_event_loop_until([&] { return launcher->stopped(); });
    EXPECT_EQ(launcher->settings().get("bx"), 33);
    EXPECT_EQ(logs.count("Saved configuration (Scale: 0.6)"), 1);
}

TEST_F(LauncherTest, FloatingModeHasNoContainerAndNothingToToggle) {
    auto launcher = make();
    launcher->docking().create_container();
    EXPECT_EQ(launcher->docking().container(), 0u);
    launcher->toggle_dock();
    EXPECT_TRUE(logs.contains("Cannot toggle dock: windows not available"));
    EXPECT_FALSE(launcher->capture_region());
}

// A preset that carries a scale is applied whole: after the Restart it asks for, the windows
// have the preset's scale and stand where the preset put them. A scale alone changed on the
// panel gives windows of another size, which start from the default positions.
TEST_F(LauncherTest, APresetWithAScaleKeepsItsPositionsOverTheRestart) {
    auto launcher = mirroring_thor();
    const Layout preset{{20, 10}, {700, 600}};
    launcher->use_preset(preset, 0.8);
    launcher->restart_app();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(launcher->applied_scale(), 0.8);
    EXPECT_EQ(launcher->current_layout(), preset);

    launcher->set_scale(0.7);
    launcher->restart_app();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(launcher->applied_scale(), 0.7);
    EXPECT_EQ(launcher->current_layout(), launcher->default_layout());
    launcher->stop();
}

// What the status line says over a run: the start's outcome once the mirrors run, with a warning
// said during the start beside it; that warning once in the run; no promise to reconnect a
// handheld the user disconnected; and the wait for a device that went away kept on the line
// until it is back.
TEST_F(LauncherTest, TheStatusLineSaysEveryOutcomeAndPromisesNothingItCannotKeep) {
    using namespace std::chrono_literals;
    install.device.use_thor("THOR0001");
    install.device.remove_sound_server();
    settings(R"({"discord_audio_routing": false})");
    auto launcher = make();
    std::vector<std::string> said;
    launcher->status().attach(
        [&](const std::string& text, StatusKind, double) { said.push_back(text); });
    auto last = [&] { return said.empty() ? std::string() : said.back(); };
    auto times_said = [&](const std::string& part) {
        return std::count_if(said.begin(), said.end(), [&](const std::string& text) {
            return text.find(part) != std::string::npos;
        });
    };
    launcher->start_mirrors();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(last(), "Connected to THOR0001\n" + std::string(NO_SOUND_MESSAGE));
    launcher->restart_app();
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(last(), "Connected to THOR0001");
    EXPECT_EQ(times_said(NO_SOUND_MESSAGE), 2) << "said once, and once with its outcome";

    // The cable is pulled: the wait for it stays on the line, whatever the mirrors say as they
    // end one after the other, until it is back.
    install.device.set_devices({});
    run_event_loop_until([&] { return last() == "Waiting for device THOR0001..."; });
    test::run_events_for(3s);
    EXPECT_EQ(last(), "Waiting for device THOR0001...");
    install.device.use_thor("THOR0001");
    run_event_loop_until([&] { return mirroring(*launcher); });
    EXPECT_EQ(last(), "Connected to THOR0001");

    // A wireless handheld the user lets go for good: nothing promises to bring it back.
    install.device.set_devices({});
    install.device.set_reachable({"192.168.1.50:5555"});
    std::optional<ConnectOutcome> connected;
    launcher->device_link().connect_to("192.168.1.50", 5555, launcher.get(),
                                       [&](const ConnectOutcome& o) { connected = o; });
    run_event_loop_until([&] {
        return mirroring(*launcher) && launcher->session().mirrored_serial() == "192.168.1.50:5555";
    });
    said.clear();
    std::optional<bool> disconnected;
    launcher->device_link().disconnect_wireless(launcher.get(), [&](bool d) { disconnected = d; });
    run_event_loop_until([&] {
        return disconnected && !launcher->session().pid(Screen::Top) &&
               !launcher->session().pid(Screen::Bottom);
    });
    test::run_events_for(2s);
    EXPECT_NE(last().find("Disconnected from 192.168.1.50:5555"), std::string::npos) << last();
    EXPECT_EQ(times_said("Reconnecting"), 0);
    launcher->stop();
    run_event_loop_until([&] { return launcher->stopped(); });
}

TEST_F(LauncherTest, SettingsSaveFailuresAreLoggedNotRaised) {
    auto launcher = make();
    const test::FileSizeLimit full(1);  // the disk is full
    EXPECT_FALSE(launcher->save_layout());
    EXPECT_TRUE(logs.contains("Failed to save configuration: "));
    EXPECT_FALSE(launcher->save_scale());
    EXPECT_FALSE(launcher->set_max_fps(30));
    EXPECT_EQ(launcher->fps_cap(), 30);  // kept for this run
}

// The command line's profile wins over the remembered one for this run; an unknown key is said
// and the remembered profile is used.
TEST_F(LauncherTest, CommandLineProfileComesFirst) {
    install.device.use_thor("THOR0001");
    settings(R"({"device_profiles": {"THOR0001": "rp5_rds"}})");
    auto chosen = std::make_unique<Launcher>(std::make_unique<StatelessDockManager>(),
                                             LaunchOptions{.profile_key = "odin2_rds"});
    EXPECT_EQ(chosen_profile(*chosen, "THOR0001"), *find_builtin_profile("odin2_rds"));
    EXPECT_TRUE(logs.contains("Using profile 'odin2_rds' from the command line for THOR0001"));

    auto unknown = std::make_unique<Launcher>(std::make_unique<StatelessDockManager>(),
                                              LaunchOptions{.profile_key = "no_such"});
    EXPECT_EQ(chosen_profile(*unknown, "THOR0001").name, "Retroid Pocket 5");
    EXPECT_TRUE(
        logs.contains("Profile 'no_such' from the command line is not known; using the "
                      "device's own profile."));
}
