// The mirror manager against the simulated device on a private X server: exact scrcpy command
// lines, display choice, retries and stopping.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "log_capture.h"
#include "mirror/scrcpy_manager.h"
#include "simulated_install.h"
#include "x_session.h"

using namespace vexmir;
using Args = std::vector<std::string>;

namespace {

// The arguments both windows begin with, in this exact order. The tests compare whole vectors with
// ==, so a reordered flag in the manager fails them just as a missing one does.
Args common_args(const std::string& serial) {
    return {"scrcpy",
            "-s",
            serial,
            "--render-driver",
            "opengl",
            "--video-codec",
            "h264",
            "--video-codec-options=low-latency=1,priority=0,operating-rate=120,bitrate-mode=2,"
            "complexity=0,i-frame-interval=10,intra-refresh-period=60",
            "--no-mipmaps",
            "--no-power-on",
            "--no-cleanup",
            "--print-fps",
            "--mouse-bind=++++"};
}

// Gives the value that follows the first match of the name. Only the two-item form is understood:
// "--max-fps", "60" gives "60", but "--gamepad=uhid" is a single item and is not found by its
// name. A name that is the last item has no value and gives "", as does a missing name. Writing
// the bound as i + 1 < size also keeps an empty list from wrapping below zero.
std::string option(const Args& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

bool has(const Args& args, const std::string& item) {
    return std::find(args.begin(), args.end(), item) != args.end();
}

// Mirror starts in the call log: every scrcpy call that is not a listing or a version query.
std::vector<Args> mirror_starts(const test::SimulatedDevice& device) {
    std::vector<Args> starts;
    // Every attempt is kept, retries included, and in the order of the device's log, so callers
    // can read index 0 as the first window started and use the size as the number of attempts.
    for (auto& call : device.calls_of("scrcpy"))
        if (!has(call, "--list-displays") && !has(call, "--version")) starts.push_back(call);
    return starts;
}

// Milliseconds since midnight of the first log line containing the text.
long log_time_ms(const test::LogCapture& logs, const std::string& text) {
    for (const auto& line : logs.lines())
        if (line.find(text) != std::string::npos) {
            int h, m, s, ms;
            // The 11 skipped characters are the date and the space after it. A line stamped
            // 01:02:03,004 then gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
            std::sscanf(line.c_str() + 11, "%d:%d:%d,%d", &h, &m, &s, &ms);
            return ((h * 60L + m) * 60 + s) * 1000 + ms;
        }
    // ADD_FAILURE marks the test failed but does not return, which lets it stand in a function
    // with a result; FAIL could not be used here. The caller goes on with 0.
    ADD_FAILURE() << "no log line with " << text;
    return 0;
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has exited but
// has not been waited for still exists, so a false answer means it was also reaped.
bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Returns a copy, so a test can alter its profile without touching the built-in one. The key must
// name an existing profile, because the lookup result is dereferenced without a check.
DeviceProfile profile(const std::string& key) { return *find_builtin_profile(key); }

// The X session is made once and shared by the whole suite, while the install and the log capture
// are new for each test. Both exist before the test body runs, so messages logged by a manager's
// constructor are captured too, and a manager local to the body is destroyed before them.
class MirrorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x_ = new test::XSession(false); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override { install.device.use_thor("THOR0001"); }

    static test::XSession* x_;
    test::SimulatedInstall install;
    test::LogCapture logs;
};
test::XSession* MirrorTest::x_ = nullptr;

}  // namespace

TEST_F(MirrorTest, ThorDefaultsGiveTheExactCommandLinesAndOneLogFilePerWindow) {
    ScrcpyManager manager(0.6, false, 120);
    // The sizes are already known after construction, before any device is asked. The top is 1920
    // x 1080 times 0.6. The bottom is not scaled by 0.6 alone: 1240 x 1080 would give 744 x 648,
    // and a further 0.875 brings it to 651 x 567.
    EXPECT_EQ((std::array{manager.top_size.w, manager.top_size.h, manager.bottom_size.w,
                          manager.bottom_size.h}),
              (std::array{1152, 648, 651, 567}));
    auto started = manager.start_scrcpy("THOR0001");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(manager.processes.size(), 2u);

    Args top = common_args("THOR0001");
    // Sound and the gamepad belong to the top window only: the bottom one gets --no-audio and
    // --gamepad=disabled, and its frame rate stays at 60 while the top follows the cap of 120.
    top.insert(top.end(),
               {"--display-id", "0", "--window-title", "Vexmir Top Screen", "--window-width",
                "1152", "--video-bit-rate", "14M", "--max-fps", "120", "--gamepad=uhid"});
    Args bottom = common_args("THOR0001");
    bottom.insert(bottom.end(), {"--display-id", "4", "--window-title", "Vexmir Bottom Screen",
                                 "--window-width", "651", "--video-bit-rate", "11M", "--no-audio",
                                 "--max-fps", "60", "--gamepad=disabled"});
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], top);
    EXPECT_EQ(starts[1], bottom);
    // The unfiltered log is needed here, because mirror_starts drops listings. The exact match
    // also shows that the listing is addressed to the same serial as the mirrors.
    auto listings = install.device.calls_of("scrcpy");
    EXPECT_NE(std::find(listings.begin(), listings.end(),
                        Args{"scrcpy", "-s", "THOR0001", "--list-displays"}),
              listings.end());

    // The bottom window waits 1.2 s after the top one has been seen alive for 0.3 s.
    EXPECT_GE(
        log_time_ms(logs, "Starting BOTTOM window") - log_time_ms(logs, "Starting TOP window"),
        1500);
    EXPECT_TRUE(logs.contains("Video bitrates - Top: 14M, Bottom: 11M"));
    EXPECT_TRUE(logs.contains("Using profile display IDs: top=0, bottom=4"));

    std::vector<std::string> names;
    // Fourteen characters hold "scrcpy_bottom_" exactly, and "scrcpy_top_" plus the first three
    // characters of the part that varies, so the names can be compared without knowing the rest.
    for (auto& entry : std::filesystem::directory_iterator(install.path() / "logs"))
        names.push_back(entry.path().filename().string().substr(0, 14));
    // A directory iterator promises no order, so the names are sorted first. Comparing the full
    // vectors then also proves there are exactly two files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"scrcpy_bottom_", "scrcpy_top_202"}));
    manager.stop();
}

TEST_F(MirrorTest, ProfileScaleCapAndDisplayChoice) {
    // One row of the table: what the manager is built with, what the device lists, and the options
    // expected for each window. The cap is Json because it may arrive as a number or as text.
    struct Case {
        const char* name;
        DeviceProfile profile;
        double scale;
        Json fps;
        bool swap;
        std::vector<test::SimDisplay> displays;
        const char* top_display;
        const char* bottom_display;  // "" when no bottom window starts
        const char* top_width;
        const char* bottom_width;
        const char* top_rate;
        const char* bottom_rate;
        const char* top_fps;
        const char* bottom_fps;
    };
    const std::vector<test::SimDisplay> thor = {{"0", 1920, 1080}, {"4", 1240, 1080}};
    const std::vector<test::SimDisplay> odin = {{"0", 1920, 1080}, {"4", 1920, 1080}};
    DeviceProfile same_ids = profile("ayn_thor");
    // Both windows now point at display 0. One display is not mirrored twice, so the last row
    // expects the top window alone.
    same_ids.bottom_display_id = "0";
    // How the numbers arise: with the swap the top window shows display 4 and is 1240 * 0.6 = 744
    // wide, and the bottom is 1152 / 0.875 = 1316.57, cut to 1316. The bottom bit rates fit three
    // quarters of the top's, rounded: 14M gives 10.5, so 11M, and 9M gives 6.75, so 7M. The bottom
    // frame rate is the cap but at most 60, so 30 stays 30 and 90 becomes 60.
    const Case cases[] = {
        {"odin2 flipped", profile("odin2_rds"), 0.45, 120, false, odin, "4", "0", "864", "942",
         "9M", "7M", "120", "60"},
        // The swap exchanges the windows' sizes with their displays.
        {"odin2 flipped and swapped", profile("odin2_rds"), 0.45, 120, true, odin, "0", "4", "864",
         "792", "9M", "7M", "120", "60"},
        {"user swap alone", profile("ayn_thor"), 0.6, 120, true, thor, "4", "0", "744", "1316",
         "14M", "11M", "120", "60"},
        {"scale 0.2 floors", profile("ayn_thor"), 0.2, 120, false, thor, "0", "4", "384", "217",
         "8M", "6M", "120", "60"},
        {"scale 1.0", profile("ayn_thor"), 1.0, 120, false, thor, "0", "4", "1920", "1085", "32M",
         "24M", "120", "60"},
        {"scale 1.25", profile("ayn_thor"), 1.25, 120, false, thor, "0", "4", "2400", "1356", "44M",
         "33M", "120", "60"},
        {"cap 30", profile("ayn_thor"), 0.6, 30, false, thor, "0", "4", "1152", "651", "14M", "11M",
         "30", "30"},
        {"cap 90 as text", profile("ayn_thor"), 0.6, "90", false, thor, "0", "4", "1152", "651",
         "14M", "11M", "90", "60"},
        {"cap 0 becomes 120", profile("ayn_thor"), 0.6, 0, false, thor, "0", "4", "1152", "651",
         "14M", "11M", "120", "60"},
        {"profile ids missing: lowest and highest",
         profile("pocket_ds"),
         0.45,
         120,
         false,
         {{"0", 1920, 1080}, {"2", 800, 600}, {"4", 1024, 768}},
         "0",
         "4",
         "864",
         "566",
         "9M",
         "7M",
         "120",
         "60"},
        {"one display only",
         profile("ayn_thor"),
         0.6,
         120,
         false,
         {{"0", 1920, 1080}},
         "0",
         "",
         "1152",
         "",
         "14M",
         "",
         "120",
         ""},
        {"same ids: no bottom", same_ids, 0.6, 120, false, thor, "0", "", "1152", "", "14M", "",
         "120", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate install for each row starts with an empty call log. With a shared one, the
        // starts of earlier rows would be counted and starts[0] would belong to the first row.
        test::SimulatedInstall local;
        local.device.use_thor("S1");
        local.device.set_displays(c.displays);
        ScrcpyManager manager(c.scale, false, c.fps, c.profile, c.swap);
        auto started = manager.start_scrcpy("S1");
        auto starts = mirror_starts(local.device);
        bool two = *c.bottom_display != '\0';
        // Must be an ASSERT, since starts[0] and starts[1] are read below. It leaves the whole
        // test, so later rows do not run after a wrong count.
        ASSERT_EQ(starts.size(), two ? 2u : 1u);
        EXPECT_EQ(started.size(), starts.size());
        EXPECT_EQ(option(starts[0], "--display-id"), c.top_display);
        EXPECT_EQ(option(starts[0], "--window-width"), c.top_width);
        EXPECT_EQ(option(starts[0], "--video-bit-rate"), c.top_rate);
        EXPECT_EQ(option(starts[0], "--max-fps"), c.top_fps);
        if (two) {
            EXPECT_EQ(option(starts[1], "--display-id"), c.bottom_display);
            EXPECT_EQ(option(starts[1], "--window-width"), c.bottom_width);
            EXPECT_EQ(option(starts[1], "--video-bit-rate"), c.bottom_rate);
            EXPECT_EQ(option(starts[1], "--max-fps"), c.bottom_fps);
        }
        manager.stop();
    }
}

TEST_F(MirrorTest, ExtraArgumentsAndLaunchDelayOfTheProfile) {
    DeviceProfile p = profile("ayn_thor");
    p.screen_launch_delay = 3;
    p.extra_scrcpy_args_top = {"--turn-screen-off"};
    p.extra_scrcpy_args_bottom = {"--stay-awake", "--no-control"};
    ScrcpyManager manager(0.6, false, 120, p);
    manager.start_scrcpy("THOR0001");
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 2u);
    // Extra arguments come after all the manager's own, so the last item of the top command is the
    // profile's.
    EXPECT_EQ(starts[0].back(), "--turn-screen-off");
    // Three items are taken although the profile adds two: the standard --gamepad=disabled in
    // front shows that the extras follow it directly and keep their order.
    EXPECT_EQ(Args(starts[1].end() - 3, starts[1].end()),
              (Args{"--gamepad=disabled", "--stay-awake", "--no-control"}));
    EXPECT_TRUE(logs.contains("Waiting 3.0s before starting bottom window"));
    // The profile's 3.0 s replaces the usual 1.2 s, and the 0.3 s in which the top window must
    // stay alive is added to it: 3000 + 300.
    EXPECT_GE(
        log_time_ms(logs, "Starting BOTTOM window") - log_time_ms(logs, "Starting TOP window"),
        3300);
    manager.stop();
}

TEST_F(MirrorTest, UnusableProfileFallsBackToTheThor) {
    DeviceProfile broken = profile("odin2_rds");
    // One unusable field discards the whole profile, not just that value: the name becomes the
    // Thor's, and the bottom width is the 651 the Thor has at scale 0.6. The constructor logs the
    // reason and does not throw.
    broken.bottom_screen_size = 0;
    ScrcpyManager manager(0.6, false, 120, broken);
    EXPECT_EQ(manager.profile.name, "AYN Thor");
    EXPECT_EQ(manager.bottom_size.w, 651);
    EXPECT_TRUE(logs.contains("Profile 'Odin2' has a zero or negative screen size"));
}

TEST_F(MirrorTest, ListingFailuresFallBackToDisplayZero) {
    // Unreadable output, a failing exit code and a crash are treated alike. With only the default
    // ID 0 to go on, a single window starts and the start still succeeds.
    for (const char* directives : {"garbage", "exit 1", "die"}) {
        SCOPED_TRACE(directives);
        test::SimulatedInstall local;
        local.device.use_thor("S1");
        local.device.set_switch("scrcpy-list-displays", directives);
        ScrcpyManager manager(0.6, false, 120);
        EXPECT_EQ(manager.start_scrcpy("S1").size(), 1u);
        EXPECT_EQ(option(mirror_starts(local.device).at(0), "--display-id"), "0");
        manager.stop();
    }
    EXPECT_TRUE(
        logs.contains("No displays detected via --list-displays. Falling back to default ID 0."));
}

TEST_F(MirrorTest, MissingSerialOrProgramRaises) {
    ScrcpyManager manager(0.6, false, 120);
    try {
        manager.start_scrcpy(std::nullopt);
        // Reached only if the start returned normally. FAIL leaves the test at once, so a missing
        // exception cannot pass unnoticed.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No device serial provided to ScrcpyManager.start_scrcpy");
    }
    // The path is found at construction and kept in the manager, so emptying it stands for a
    // machine without scrcpy. It is checked at each start.
    manager.scrcpy_bin.reset();
    try {
        manager.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "scrcpy binary not found");
    }
    // Both errors come before any window is launched.
    EXPECT_TRUE(mirror_starts(install.device).empty());
}

TEST_F(MirrorTest, AWindowThatDiesAtOnceIsRetriedOnce) {
    install.device.set_switch("scrcpy-mirror-0", "exit 3");
    ScrcpyManager manager(0.6, false, 120);
    try {
        manager.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Scrcpy top process died immediately (exit code: 3)");
    }
    // Both starts are attempts at the top window. The bottom is not tried once the top has failed
    // for good.
    EXPECT_EQ(mirror_starts(install.device).size(), 2u);
    EXPECT_TRUE(logs.contains("Scrcpy top start attempt 1/2 failed"));
    EXPECT_TRUE(logs.contains("All 2 attempts to start scrcpy top window failed"));
    // A failed attempt leaves no process behind, but its log file stays listed: two attempts, two
    // files.
    EXPECT_TRUE(manager.processes.empty());
    EXPECT_EQ(manager.log_files.size(), 2u);

    // Failing once only: the second attempt runs, 0.7 s after the first failed.
    install.device.set_switch("scrcpy-mirror-0", "exit 3\ntimes 1");
    // The first capture already holds an "attempt 1/2 failed" line, and log_time_ms takes the
    // first match. A new capture makes the times below those of this second start.
    test::LogCapture second;
    manager.start_scrcpy("THOR0001");
    EXPECT_EQ(manager.processes.size(), 2u);
    EXPECT_GE(log_time_ms(second, "Scrcpy top window started successfully") -
                  log_time_ms(second, "Scrcpy top start attempt 1/2 failed"),
              700);
    manager.stop();
}

// A failed start does not undo what it had already launched: the top window stays in the manager's
// list after the exception, and the caller has to call stop() to end it.
TEST_F(MirrorTest, BottomFailureRaisesWithTheTopStillRunning) {
    install.device.set_switch("scrcpy-mirror-4", "exit 1");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_THROW(manager.start_scrcpy("THOR0001"), std::runtime_error);
    // Asserted rather than expected, because the next line reads the first entry.
    ASSERT_EQ(manager.processes.size(), 1u);
    EXPECT_EQ(manager.processes[0].process->state(), QProcess::Running);
    manager.stop();
}

TEST_F(MirrorTest, StopEndsEveryWindowAndCleansUpOnTheDevice) {
    // The bottom window ignores the polite request, so this one stop goes through both paths: the
    // top ends on SIGTERM and the bottom has to be killed.
    install.device.set_switch("scrcpy-mirror-4", "ignore-sigterm");
    ScrcpyManager manager(0.6, false, 120);
    auto started = manager.start_scrcpy("THOR0001");
    ASSERT_EQ(started.size(), 2u);
    // The process IDs are saved now because QProcess reports 0 once a process has ended, and they
    // are needed afterwards for the alive checks and the log texts.
    qint64 top = started[0]->processId(), bottom = started[1]->processId();
    size_t adb_calls_before = install.device.calls_of("adb").size();

    manager.stop();
    EXPECT_FALSE(alive(top));
    EXPECT_FALSE(alive(bottom));
    EXPECT_TRUE(manager.processes.empty());
    EXPECT_TRUE(logs.contains(fmt::format("Process 0 (PID: {}) terminated gracefully", top)));
    EXPECT_TRUE(
        logs.contains(fmt::format("Process 1 (PID: {}) did not terminate, forcing kill", bottom)));
    EXPECT_TRUE(logs.contains("Cleared 2 process(es) from tracking list"));

    auto adb = install.device.calls_of("adb");
    // Cuts off the adb calls made while starting, so that only those of the stop are compared.
    // Their order counts as well: first the processes on the device, then the forward and reverse
    // port rules.
    std::vector<Args> cleanup(adb.begin() + adb_calls_before, adb.end());
    EXPECT_EQ(cleanup, (std::vector<Args>{
                           {"adb", "-s", "THOR0001", "shell", "pkill", "-f", "scrcpy-server"},
                           {"adb", "-s", "THOR0001", "shell", "pkill", "-f", "app_process"},
                           {"adb", "-s", "THOR0001", "forward", "--remove-all"},
                           {"adb", "-s", "THOR0001", "reverse", "--remove-all"},
                       }));
    EXPECT_TRUE(logs.contains("Device-side cleanup complete"));

    // A second stop has nothing to end and asks nothing of the device.
    manager.stop();
    // The copy in adb was taken after the first stop, so an equal size means the second one made
    // no adb call.
    EXPECT_EQ(install.device.calls_of("adb").size(), adb.size());
    EXPECT_TRUE(logs.contains("No scrcpy processes to stop"));
}

TEST_F(MirrorTest, StopCountsAWindowThatAlreadyEnded) {
    ScrcpyManager manager(0.6, false, 120);
    auto started = manager.start_scrcpy("THOR0001");
    qint64 top = started[0]->processId();
    started[0]->terminate();
    // Waiting here lets QProcess notice the exit, so stop() meets a process it knows has ended and
    // not one still shutting down. That window is still counted among the 2 cleared.
    started[0]->waitForFinished(3000);
    // An unreachable device: the clean-up commands fail and the stop still completes.
    install.device.set_devices({});
    manager.stop();
    EXPECT_TRUE(logs.contains(fmt::format("Process 0 (PID: {}) already stopped", top)));
    EXPECT_TRUE(logs.contains("Cleared 2 process(es) from tracking list"));
    EXPECT_TRUE(logs.contains("Error removing port forwards"));
    EXPECT_TRUE(logs.contains("ScrcpyManager stopped successfully"));
}

TEST_F(MirrorTest, NumbersBeyondAnIntReadAsUnknown) {
    // A version no int holds is an unreadable version, not a failed start.
    install.device.set_scrcpy_version("9999999999.0");
    ScrcpyManager huge_version(0.6, false, 120);
    EXPECT_TRUE(logs.contains("Could not read the scrcpy version (found: unknown)"));

    // A cap that is no whole number of frames per second falls back to the default.
    for (const Json& cap : {Json(1e10), Json(-1e300), Json("nan"), Json("1e10"), Json("90 fps")}) {
        SCOPED_TRACE(cap.dump());
        // The five caps are a number too large for an int, a huge negative one, text that is not a
        // number, exponent notation as text, and a number followed by other text. None of them is
        // partly used: "90 fps" gives 120, not 90.
        EXPECT_EQ(ScrcpyManager(0.6, false, cap).max_fps, 120);
    }
    // Spaces around the number are the one deviation that is accepted.
    EXPECT_EQ(ScrcpyManager(0.6, false, " 90 ").max_fps, 90);
}

TEST_F(MirrorTest, OldScrcpyIsNamedAndNotStarted) {
    install.device.set_scrcpy_version("2.6");
    // The version is read in the constructor, which only logs and stores the problem. The
    // exception comes later, when start_scrcpy is called, and carries the stored text word for
    // word.
    ScrcpyManager old(0.6, false, 120);
    EXPECT_TRUE(logs.contains("scrcpy 2.6 found; scrcpy 2.7 or newer is needed"));
    EXPECT_EQ(old.scrcpy_version.problem,
              "scrcpy 2.6 is too old; Vexmir needs scrcpy 2.7 or newer.");
    try {
        old.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "scrcpy 2.6 is too old; Vexmir needs scrcpy 2.7 or newer.");
    }
    EXPECT_TRUE(mirror_starts(install.device).empty());

    install.device.set_switch("scrcpy-version", "garbage");
    ScrcpyManager unreadable(0.6, false, 120);
    EXPECT_TRUE(logs.contains("Could not read the scrcpy version"));
    // An unreadable version gets a message of its own, which includes the path of the program so
    // that the user can tell which scrcpy was asked.
    EXPECT_EQ(unreadable.scrcpy_version.problem, "Could not read the version of scrcpy (" +
                                                     *unreadable.scrcpy_bin +
                                                     "); Vexmir needs scrcpy 2.7 or newer.");
    // The garbage switch has to go before a proper version can be reported again.
    install.device.clear_switch("scrcpy-version");
    install.device.set_scrcpy_version("3.1");
    // The fixture's capture already contains "or newer is needed" from the 2.6 manager, so the
    // absence of that text can only be tested on a new one.
    test::LogCapture fresh;
    ScrcpyManager current(0.6, false, 120);
    EXPECT_FALSE(fresh.contains("or newer is needed"));
    EXPECT_EQ(current.scrcpy_version.problem, std::nullopt);
    EXPECT_EQ(current.scrcpy_version.version, (ScrcpyVersion{3, 1}));
}

TEST_F(MirrorTest, EveryScrcpyChildIsToldTheAdbVexmirFound) {
    // A stray ADB in the program's own environment names an adb that sees no device.
    setenv("ADB", "/nonexistent/adb", 1);
    ScrcpyManager manager(0.6, false, 120);
    // The version query works as well, in spite of the stray variable set above.
    EXPECT_EQ(manager.scrcpy_version.version, (ScrcpyVersion{3, 3}));
    auto started = manager.start_scrcpy("THOR0001");
    EXPECT_EQ(started.size(), 2u);  // both displays were listed, both mirrors found the device
    manager.stop();

    // Without an adb of its own the mirror falls back to the environment's, and says what
    // scrcpy said.
    manager.adb_bin.reset();
    try {
        manager.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message is the window's name followed by scrcpy's own line, which says more than the
        // exit code given in the "died immediately" case.
        EXPECT_STREQ(e.what(), "Top screen: ERROR: Could not find any ADB device");
    }
    EXPECT_TRUE(logs.contains("All 2 attempts to start scrcpy top window failed"));
}

TEST_F(MirrorTest, ARemovedProfileOptionIsNamedBeforeAnyStart) {
    DeviceProfile p = profile("ayn_thor");
    // The option is given with a value, yet the message names it without "=0", so the check looks
    // at the part before the equals sign. It sits in the bottom window's list but must stop the
    // top window from starting too.
    p.extra_scrcpy_args_bottom = {"--stay-awake", "--lock-video-orientation=0"};
    ScrcpyManager manager(0.6, false, 120, p);
    try {
        manager.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Profile option --lock-video-orientation was removed from scrcpy; use "
                     "--capture-orientation instead.");
    }
    EXPECT_TRUE(mirror_starts(install.device).empty());

    // scrcpy 2.x still takes it (as deprecated), so nothing is refused there.
    install.device.set_scrcpy_version("2.7");
    // A new manager is needed because the version is read at construction; the one above would go
    // on refusing the option.
    ScrcpyManager older(0.6, false, 120, p);
    EXPECT_EQ(older.start_scrcpy("THOR0001").size(), 2u);
    older.stop();
}

TEST_F(MirrorTest, AnEndedMirrorIsReportedOnceWithScrcpysLastLine) {
    // Half a second is long enough for the bottom window to pass its start check, so the start
    // succeeds and the loss shows up only afterwards.
    install.device.set_switch("scrcpy-mirror-4", "disconnect-after 0.5");
    ScrcpyManager manager(0.6, false, 120);
    ASSERT_EQ(manager.start_scrcpy("THOR0001").size(), 2u);
    std::vector<std::string> ended;
    // take_ended_mirrors hands over each ended window once and then forgets it, so the results are
    // gathered across the polls. Looking at the latest call alone could miss one.
    ASSERT_TRUE(test::wait_until([&] {
        for (auto& mirror : manager.take_ended_mirrors())
            ended.push_back(mirror.label + ": " + mirror.message);
        return !ended.empty();
    }));
    EXPECT_EQ(ended,
              (std::vector<std::string>{"bottom: Bottom screen: WARN: Device disconnected"}));
    EXPECT_TRUE(manager.take_ended_mirrors().empty());

    // One killed from outside says so; a stop ends the rest without a report.
    ::kill(static_cast<pid_t>(manager.processes[0].pid), SIGKILL);
    ASSERT_TRUE(test::wait_until([&] {
        for (auto& mirror : manager.take_ended_mirrors())
            ended.push_back(mirror.label + ": " + mirror.message);
        // The bottom's entry from before is still in the list, so the size to wait for is 2.
        return ended.size() == 2;
    }));
    EXPECT_EQ(ended[1], "top: Top screen: scrcpy was killed");
    manager.stop();
    EXPECT_TRUE(manager.take_ended_mirrors().empty());
}

TEST_F(MirrorTest, AWindowThatDiesWhileTheNextOneWaitsFailsTheStart) {
    // The 0.6 s lies between the two checks: the top window survives its first 0.3 s but dies
    // during the 1.2 s wait before the bottom one. The start must therefore look at the top again
    // after the wait.
    install.device.set_switch("scrcpy-mirror-0", "disconnect-after 0.6");
    ScrcpyManager manager(0.6, false, 120);
    try {
        manager.start_scrcpy("THOR0001");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Top screen: WARN: Device disconnected");
    }
    // Success is not logged for the top window as soon as it passes its first check, or the line
    // would already be there when the start fails.
    EXPECT_FALSE(logs.contains("window started successfully"));
    EXPECT_TRUE(manager.take_ended_mirrors().empty());  // already reported by the failed start
    manager.stop();
}
