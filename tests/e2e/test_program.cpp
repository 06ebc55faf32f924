// The installed program end to end: a simulated AYN Thor, a private X server with openbox, the
// real executable in its portable folder. Start, dock, Ctrl+C, and the ways start-up can fail.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "program_run.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;

namespace {

// Shares one X session among the tests below: it is created before the first and deleted after the
// last. Since each test sees the same display, a program left running would disturb the next one,
// so a test ends its program or waits for it to end before it returns.
class ProgramTest : public ::testing::Test {
  protected:
    // The screen height matters: docked, the container is 1215 pixels high, and a test compares
    // that exactly. On a 1200-pixel screen the window manager would make it smaller.
    static void SetUpTestSuite() { x_ = new test::XSession(true, "2560x1600x24"); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }

    // The container once it holds the named windows, viewable; 0 after the time-out.
    XId docked_container(const std::vector<std::string>& names) const {
        XId container = 0;
        test::wait_until(
            [&] {
                // The container is looked up again on each poll, so the children are searched in
                // the window that exists now and not under an id from an earlier poll.
                container = x_->client_named("Vexmir Container");
                if (!container) return false;
                for (const auto& n : names) {
                    XId w = x_->child_named(container, n);
                    // A window can exist before it is shown; being viewable also means that its
                    // ancestors are mapped.
                    if (!w || !x_->is_viewable(w)) return false;
                }
                return true;
            },
            15s);
        return container;
    }

    static test::XSession* x_;
};
test::XSession* ProgramTest::x_ = nullptr;

// Position and size in pixels. The defaulted comparison covers all four fields, so a window of the
// right size in the wrong place is unequal.
struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};
// Lets GoogleTest print a readable value when a comparison fails, for example 651x567+250+648 for
// the docked bottom window.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

// True once the mirror start is over with both windows running: the windows are docked as they
// appear, before the start's last check.
bool started_both(test::ProgramRun& run) {
    return test::wait_until(
        [&] {
            // Callers wait for the docked windows first and then for this record; without it they
            // could interrupt the program, or kill a mirror, while the start is still under way.
            return run.daily_log().find("Scrcpy bottom window started successfully") !=
                   std::string::npos;
        },
        std::chrono::seconds(20));
}

}  // namespace

// Follows one complete run: docking, window classes, Ctrl+C, then what is left in the output, the
// logs, the settings and the adb calls. Everything from the exit status on relies on the process
// having ended, so that its output and files are final.
TEST_F(ProgramTest, DocksBothScreensAndEndsCleanlyOnCtrlC) {
    test::ProgramRun run;
    run.device.use_thor("THOR0001");
    // The bottom mirror ignores the polite request and must be killed.
    run.device.set_switch("scrcpy-mirror-4", "ignore-sigterm");
    run.start();

    XId container = docked_container({"Vexmir Top Screen", "Vexmir Bottom Screen"});
    ASSERT_NE(container, 0u) << run.output();
    ASSERT_TRUE(started_both(run));
    auto geometry = [&](XId w) {
        auto i = x_->info(w);
        // A window that cannot be queried gives an all-zero Rect, which matches no expected
        // geometry, so a poll simply tries again instead of reading an empty optional.
        return i ? Rect{i->x, i->y, i->width, i->height} : Rect{};
    };
    // The container encloses both screens: it is as wide as the top one, 1152, and as high as both
    // together, 648 + 567 = 1215. The bottom one, from x 250 to 901, lies within that width.
    EXPECT_EQ(geometry(container).w, 1152);
    EXPECT_EQ(geometry(container).h, 1215);
    // Placement follows on the next tick.
    EXPECT_TRUE(test::wait_until([&] {
        return geometry(x_->child_named(container, "Vexmir Top Screen")) == Rect{0, 0, 1152, 648} &&
               geometry(x_->child_named(container, "Vexmir Bottom Screen")) ==
                   Rect{250, 648, 651, 567};
    }));
    // Repeats the second half of the wait as a plain comparison, because a failure here prints the
    // actual rectangle while the wait reports only false.
    EXPECT_EQ(geometry(x_->child_named(container, "Vexmir Bottom Screen")),
              (Rect{250, 648, 651, 567}));
    // The container and the panel carry the class of the program's menu entry.
    const std::string program_class("vexmir\0Vexmir\0", 14);
    // WM_CLASS holds two strings, each ended by a null byte: 7 + 7 = 14 bytes. The length is
    // passed explicitly since a string built from the literal alone would stop at the first null.
    EXPECT_EQ(x_->string_property(container, "WM_CLASS"), program_class);
    XId panel = 0;
    ASSERT_TRUE(
        test::wait_until([&] { return (panel = x_->client_named("Vexmir Control Panel")); }));
    EXPECT_EQ(x_->string_property(panel, "WM_CLASS"), program_class);

    EXPECT_EQ(run.interrupt_and_wait(), 0);
    std::string out = run.stdout_text();
    EXPECT_NE(out.find("Starting Vexmir-Linux v1.0.5\nChecking system requirements...\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n[INFO] Shutdown requested (Ctrl+C)\n"), std::string::npos);
    // The expected text is 32 characters long with its newline, so this also proves that nothing
    // is printed after it.
    EXPECT_EQ(out.substr(out.size() - 32), "[INFO] Vexmir shutdown complete\n");

    std::string log = run.daily_log();
    std::regex line_format(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - [a-z0-9_]+ - (INFO|WARNING|ERROR|CRITICAL) - .*)");
    std::istringstream lines(log);
    std::string line;
    int checked = 0;
    // Records start with the time; an outside program's multi-line message continues a record.
    while (std::getline(lines, line))
        if (line.rfind("20", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, line_format)) << line;
            ++checked;
        }
    // Without a minimum, a log with no line starting with "20" would pass the format check
    // unexamined.
    EXPECT_GT(checked, 40);
    EXPECT_NE(log.find(" - launcher - INFO - Shutdown requested via signal"), std::string::npos);
    // Shows that the switch set before the start took effect: the bottom mirror ignored SIGTERM
    // and was killed, yet the exit status was still 0.
    EXPECT_NE(log.find("did not terminate, forcing kill"), std::string::npos);
    EXPECT_EQ(log.find(" - DEBUG - "), std::string::npos);

    int mirror_logs = 0;
    for (auto& entry : std::filesystem::directory_iterator(run.folder() / "logs"))
        if (entry.path().filename().string().rfind("scrcpy_", 0) == 0) ++mirror_logs;
    EXPECT_EQ(mirror_logs, 2);

    // Compared byte for byte, including key order, four-space indentation and no final newline.
    // The saved bx and by equal the bottom window's position checked above.
    EXPECT_EQ(test::read_file(run.folder() / "config" / "config.json"),
              "{\n    \"tx\": 0,\n    \"ty\": 0,\n    \"bx\": 250,\n    \"by\": 648,\n"
              "    \"global_scale\": 0.6,\n    \"window_placement\": {\n        \"docked\": true,\n"
              "        \"container\": {\n            \"x\": 100,\n            \"y\": 100\n"
              "        }\n    }\n}");
    auto adb = run.device.calls_of("adb");
    // Fatal on purpose: back() on an empty list would be undefined.
    ASSERT_GE(adb.size(), 2u);
    EXPECT_EQ(adb.back(),
              (std::vector<std::string>{"adb", "-s", "THOR0001", "reverse", "--remove-all"}))
        << [&] {
               // Runs only when the comparison fails, as GoogleTest evaluates the streamed message
               // only then; it lists every adb call, followed by the log.
               std::string all;
               for (const auto& call : adb) {
                   for (const auto& a : call) all += a + " ";
                   all += "\n";
               }
               return all + run.daily_log();
           }();
    // Both mirror processes are gone: nothing of theirs is left on the server.
    EXPECT_TRUE(test::wait_until([&] { return x_->client_named("Vexmir Container") == 0; }));
}

// TOP and BOTTOM (any case, from the settings or --layout) show one screen alone.
TEST_F(ProgramTest, LayoutModesShowOnlyTheChosenScreen) {
    // Only the width and height of the container field are compared, since the window manager
    // decides where the container stands.
    struct Case {
        const char* settings;
        QStringList arguments;
        const char* shown;
        const char* other;
        Rect container;
    };
    for (const Case& c : {Case{R"({"layout_mode": "top"})",
                               {},
                               "Vexmir Top Screen",
                               "Vexmir Bottom Screen",
                               {0, 0, 1152, 648}},
                          Case{"",
                               {"--layout", "bottom"},
                               "Vexmir Bottom Screen",
                               "Vexmir Top Screen",
                               {0, 0, 651, 567}}}) {
        SCOPED_TRACE(c.shown);
        test::ProgramRun run(c.settings);
        run.device.use_thor("THOR0001");
        // Each run must have ended before the next case starts, because a second start on the same
        // display leaves the first program in charge.
        run.start(c.arguments);
        XId container = docked_container({c.shown});
        ASSERT_NE(container, 0u) << run.output();
        auto info = x_->info(container);
        EXPECT_EQ(info->width, c.container.w);
        EXPECT_EQ(info->height, c.container.h);
        // A screen shown alone moves to the container's origin: the bottom one stands at 0,0 here,
        // not at 250,648 as when both are docked.
        EXPECT_TRUE(test::wait_until([&] {
            auto shown = x_->info(x_->child_named(container, c.shown));
            return shown && shown->x == 0 && shown->y == 0 && shown->width == c.container.w &&
                   shown->height == c.container.h;
        }));
        // The other screen's mirror does not run: no window of it anywhere.
        std::this_thread::sleep_for(1500ms);
        // Absence cannot be polled for, hence the pause before it. The window is sought both
        // inside the container and at top level, and the process count covers a mirror that has no
        // window yet.
        EXPECT_EQ(x_->child_named(container, c.other), 0u);
        EXPECT_EQ(x_->client_named(c.other), 0u);
        EXPECT_EQ(run.mirror_pids().size(), 1u);
        EXPECT_EQ(run.interrupt_and_wait(), 0);
    }
}

TEST_F(ProgramTest, AKilledMirrorIsStartedAgainAndDockedWithoutAClick) {
    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.use_thor("THOR0001");
    run.start();
    XId container = docked_container({"Vexmir Top Screen", "Vexmir Bottom Screen"});
    ASSERT_NE(container, 0u) << run.output();
    ASSERT_TRUE(started_both(run));

    auto pid_of = [&](XId w) {
        QProcess xprop;
        xprop.start("xprop", {"-id", QString::number(w), "_NET_WM_PID"});
        xprop.waitForFinished(5000);
        std::string text = xprop.readAllStandardOutput().toStdString();
        // Takes the text after the last space, so "_NET_WM_PID(CARDINAL) = 4321" gives 4321. Text
        // without a number there gives 0, which the assertion below rejects.
        return std::atoi(text.substr(text.rfind(' ') + 1).c_str());
    };
    const int pid = pid_of(x_->child_named(container, "Vexmir Top Screen"));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);

    // The server may give the new window the old id: count the finds in the log, and ask the
    // window for its process.
    auto finds = [&] {
        std::string log = run.daily_log();
        int n = 0;
        for (auto at = log.find("Found Top Window: "); at != std::string::npos;
             at = log.find("Found Top Window: ", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(test::wait_until(
        [&] {
            XId top = x_->child_named(container, "Vexmir Top Screen");
            XId bottom = x_->child_named(container, "Vexmir Bottom Screen");
            auto i = top ? x_->info(top) : std::nullopt;
            // Two finds are one from the first start and one from the restart. The conditions must
            // hold in the same poll, and i is tested before it is read.
            return finds() == 2 && i && i->viewable && i->x == 0 && i->y == 0 && bottom &&
                   x_->is_viewable(bottom) && pid_of(top) != pid &&
                   run.daily_log().find("Mirrors started again on THOR0001") != std::string::npos;
        },
        20s))
        << run.daily_log();
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("Top screen: scrcpy was killed"), std::string::npos);
    EXPECT_NE(log.find("Reconnecting top screen in 1 s"), std::string::npos);
    EXPECT_NE(log.find("Mirrors started again on THOR0001"), std::string::npos);
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

TEST_F(ProgramTest, NoDeviceStillRunsAndEndsCleanly) {
    test::ProgramRun run;
    run.start();
    EXPECT_TRUE(test::wait_until(
        [&] { return run.stdout_text().find("[INFO] No device detected.") != std::string::npos; },
        20s));
    EXPECT_NE(run.stdout_text().find(
                  "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n"),
              std::string::npos);
    // Gives the program time to open a container or to exit by mistake before both are ruled out.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(x_->client_named("Vexmir Container"), 0u);
    EXPECT_TRUE(run.running());
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

TEST_F(ProgramTest, MissingInstallationFolderIsFatal) {
    test::ProgramRun run;
    // Removed before the start, while logs stays, so the message names just the two missing
    // folders and the failure can still be logged.
    std::filesystem::remove_all(run.folder() / "config");
    std::filesystem::remove_all(run.folder() / "bin");
    run.start();
    EXPECT_EQ(run.wait(), 1);
    std::string out = run.stdout_text();
    EXPECT_NE(out.find("Missing required folders:\nbin, config\n\nVexmir must be installed with:\n"
                       "bin/, config/, logs/"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FATAL ERROR: Vexmir Startup Error"), std::string::npos);
    EXPECT_NE(run.daily_log().find(" - main - CRITICAL - Vexmir failed to start."),
              std::string::npos);
}

TEST_F(ProgramTest, UnreachableXServerEndsWithStatusOne) {
    test::ProgramRun run;
    // The program inherits the environment when it starts, so the false display is needed only
    // around start(). It is restored before the wait, so that later tests reach the shared server
    // again.
    setenv("DISPLAY", ":9999", 1);
    run.start();
    setenv("DISPLAY", x_->display_name().c_str(), 1);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.output().find("Failed to connect to X Server"), std::string::npos);
    // A failed start still goes through the shutdown message; only the exit status tells it from a
    // normal end.
    EXPECT_NE(run.stdout_text().find("[INFO] Vexmir shutdown complete"), std::string::npos);
}
