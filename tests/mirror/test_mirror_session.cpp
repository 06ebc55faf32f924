// The mirror session against the simulated device on a private X server, driven through its
// operations and read through its signals: exact scrcpy command lines, display choice, retries,
// why a mirror ended and what comes back, and stopping.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "event_loop.h"
#include "log_capture.h"
#include "mirror/mirror_session.h"
#include "program_finder.h"
#include "simulated_install.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

namespace {

// The options both windows share, in the order they must appear on the command line. The exact
// test compares whole argument lists, so a changed order fails it as surely as a missing option.
// What differs between the windows (display, title, width, rate, sound, cap, gamepad) is appended
// by the caller.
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

// The argument after the first one equal to `name`. An option that is absent, or that stands last
// with no value, gives "", so a case with no expected value can use "" as well.
std::string option(const Args& args, const std::string& name) {
    // Written as `i + 1 < size()` because `size() - 1` would wrap to a huge number for an empty
    // list.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

// Compares whole arguments: a list holding only "--no-audio" does not have "--no-audio-playback",
// which the silent-sound test relies on.
bool has(const Args& args, const std::string& item) {
    return std::find(args.begin(), args.end(), item) != args.end();
}

// Mirror starts in the call log: every scrcpy call that is not a listing or a version query.
std::vector<Args> mirror_starts(const test::SimulatedDevice& device) {
    // Keeps the order of the calls, so within one full start index 0 is the top window and index 1
    // the bottom one. The log belongs to the simulated install, not to a session: starts of
    // earlier sessions on the same install are counted too.
    std::vector<Args> starts;
    for (auto& call : device.calls_of("scrcpy"))
        if (!has(call, "--list-displays") && !has(call, "--version")) starts.push_back(call);
    return starts;
}

// Milliseconds since midnight of the first log line containing the text.
long log_time_ms(const test::LogCapture& logs, const std::string& text) {
    // The first match wins. A test that provokes the same message twice therefore needs a fresh
    // LogCapture for the second round, or it would measure the first.
    for (const auto& line : logs.lines())
        if (line.find(text) != std::string::npos) {
            int h, m, s, ms;
            // The time stands behind the first 11 characters of a line, the date and a space. For
            // 01:02:03,450 the result is ((1 * 60 + 2) * 60 + 3) * 1000 + 450 = 3723450. Without a
            // matching line the test is marked as failed and 0 is returned.
            std::sscanf(line.c_str() + 11, "%d:%d:%d,%d", &h, &m, &s, &ms);
            return ((h * 60L + m) * 60 + s) * 1000 + ms;
        }
    ADD_FAILURE() << "no log line with " << text;
    return 0;
}

// Signal 0 delivers nothing and only asks whether the process exists. An ended child still exists
// until its parent has reaped it, so tests poll this with the event loop running. The pid must not
// be 0, which kill() takes as the caller's whole process group.
bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// The key must name a built-in profile, as the result is dereferenced without a check. The copy
// may be changed freely by a test.
DeviceProfile profile(const std::string& key) { return *find_builtin_profile(key); }

// The word that opens a mirrorEnded line, by which Mirrors::next() finds it. "failed" also opens
// the line of a failed start; the two differ only in the text that follows.
const char* end_name(MirrorEnd how) {
    switch (how) {
        case MirrorEnd::ClosedByUser:
            return "closed";
        case MirrorEnd::DeviceLost:
            return "lost";
        case MirrorEnd::Failed:
            return "failed";
    }
    // Reached by no listed value. The switch has no default, so that a compiler can warn when a
    // new MirrorEnd is not handled here.
    return "";
}

// A session on the simulated device with what it said, one line per signal.
struct Mirrors {
    // The settings in order are the profile, the scale, the frame-rate cap, the screen swap, the
    // audio route and the scrcpy program. The defaults are a Thor at scale 0.6 with a cap of 120,
    // no swap and no route. Every connection is made before start(), so no signal of a start is
    // missed.
    explicit Mirrors(MirrorSettings settings = {profile("ayn_thor"), 0.6, 120, false, false, {}})
        : link(find_tool("adb")) {
        // An empty program stands for the scrcpy that find_tool() gives; one passed by the test is
        // kept.
        if (!settings.scrcpy_program) settings.scrcpy_program = find_tool("scrcpy");
        session = std::make_unique<MirrorSession>(link, settings);
        MirrorSession* s = session.get();
        QObject::connect(s, &MirrorSession::started, [this](StartCause) { said("started"); });
        QObject::connect(s, &MirrorSession::startFailed,
                         [this](StartCause, const QString& reason, int retry) {
                             // The number behind the bar is the wait in seconds before the next
                             // try, and 0 means that no try follows. Tests compare the whole line,
                             // so "| 1" and "| 0" tell a recoverable failure from a final one.
                             said("failed " + reason.toStdString() + " | " + std::to_string(retry));
                         });
        QObject::connect(s, &MirrorSession::mirrorEnded,
                         [this](Screen, MirrorEnd how, const QString& message, int retry) {
                             said(std::string(end_name(how)) + " " + message.toStdString() + " | " +
                                  std::to_string(retry));
                         });
        QObject::connect(s, &MirrorSession::gaveUp, [this](const QString& reason) {
            said("gave up " + reason.toStdString());
        });
        QObject::connect(s, &MirrorSession::waitingForDevice, [this](const QStringList& lines) {
            // With no lines to report the join is empty and the event is "waiting " with its
            // trailing space, which is what the tests compare with.
            said("waiting " + lines.join("; ").toStdString());
        });
        QObject::connect(s, &MirrorSession::stopped, [this] { said("stopped"); });
        // The owner's answer: the profile the session has.
        QObject::connect(s, &MirrorSession::profileNeeded, [this] {
            said("profile needed");
            // A lambda connected without a context object runs directly, so use_profile() is
            // called while the session is still emitting profileNeeded. The event is recorded
            // first, which keeps the list in the order things happened.
            if (answer_profile) session->use_profile(session->profile(), session->scale());
        });
        QObject::connect(s, &MirrorSession::profileWaitEnded,
                         [this] { said("profile wait ended"); });
    }
    ~Mirrors() {
        // A test that has called stop() itself is not made to stop again. Otherwise the fixture
        // stops here, so leaving a scope ends that session before the test changes the simulated
        // device or PATH again.
        if (!session->stopping()) stop();
    }
    void said(const std::string& line) { events.push_back(line); }
    // Waits for the next signal that starts with `prefix`, after those already waited for.
    std::string next(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        // Events passed over on the way count as waited for. With "closed ..." and then "started"
        // pending, next("started") consumes both, and a later next("closed") would not find the
        // first. Tests therefore ask in the order in which the signals come.
        std::string found;
        const bool came = test::run_events_until(
            [&] {
                // `seen` is a member, so each poll goes on where the last one ended, and no event
                // is examined twice.
                for (; seen < events.size(); ++seen)
                    if (events[seen].rfind(prefix, 0) == 0) {
                        // The step past the match makes the next call look for a later event, even
                        // with the same prefix.
                        found = events[seen++];
                        return true;
                    }
                return false;
            },
            limit);
        // Marks the test as failed but does not end it. The empty string returned then also
        // differs from whatever the caller expects.
        if (!came) ADD_FAILURE() << "no '" << prefix << "' among: " << joined();
        return found;
    }
    // Starts the session and runs the event loop until the start has an outcome: started, failed,
    // given up or waiting for a device. A closed window is no outcome, as the start goes on
    // without it. If none comes, the result is empty. It searches all events, so it is meant for
    // one call on a fresh session; later starts are followed with next().
    std::string start() {
        session->start(StartCause::Launch);
        std::string outcome;
        test::run_events_until([&] {
            for (const auto& e : events)
                if (e == "started" || e.rfind("failed", 0) == 0 || e.rfind("gave up", 0) == 0 ||
                    e.rfind("waiting", 0) == 0)
                    outcome = e;
            return !outcome.empty();
        });
        // Everything up to the outcome counts as waited for. After the events "profile needed" and
        // "started", `seen` is 2, and next("started") waits for a second start, such as the one
        // after a recovery.
        seen = events.size();
        return outcome;
    }
    void stop() {
        // Looks through all events instead of using next(), so `seen` stays where it is. A test
        // can still ask afterwards for something said during the stop, as the one about the
        // profile wait does.
        session->stop();
        EXPECT_TRUE(test::run_events_until([&] {
            return std::find(events.begin(), events.end(), "stopped") != events.end();
        })) << joined();
    }
    // The whole history for failure messages, one event per line. One test also searches it for a
    // word that must not occur.
    std::string joined() const {
        std::string all;
        for (const auto& e : events) all += e + "\n";
        return all;
    }

    // Declared before the session that is built on it: members are destroyed in reverse order, so
    // the link outlives the session.
    DeviceLink link;
    std::unique_ptr<MirrorSession> session;
    // Set to false, the session is left waiting for its profile, and the test calls use_profile()
    // itself or not at all.
    bool answer_profile = true;
    std::vector<std::string> events;
    // Index of the first event not yet waited for; those below it are consumed. It grows and is
    // never set back.
    size_t seen = 0;
};

// One X server serves the whole suite, while each test has its own simulated install and log
// capture. The device's calls, switches and log lines of one test thus do not reach the next.
class SessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The application object is made once here, ahead of the X server and of all tests, whose
        // sessions are driven by its event loop.
        test::make_core_application();
        x_ = new test::XSession(false);
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override { install.device.use_thor("THOR0001"); }

    // A pointer, so that the X server starts in SetUpTestSuite() and not during static
    // initialization, when no application object exists yet.
    static test::XSession* x_;
    test::SimulatedInstall install;
    test::LogCapture logs;
};
test::XSession* SessionTest::x_ = nullptr;

}  // namespace

TEST_F(SessionTest, ThorDefaultsGiveTheExactCommandLinesAndOneLogFilePerWindow) {
    Mirrors mirrors;
    // The top window is the 1920x1080 display at scale 0.6: 1152x648. The bottom one keeps the
    // 1240:1080 shape of its display, as 567 * 1240 / 1080 = 651. The sizes are known from the
    // settings alone, before any start.
    EXPECT_EQ((std::array{mirrors.session->top_size().w, mirrors.session->top_size().h,
                          mirrors.session->bottom_size().w, mirrors.session->bottom_size().h}),
              (std::array{1152, 648, 651, 567}));
    ASSERT_EQ(mirrors.start(), "started") << mirrors.joined();
    EXPECT_EQ(mirrors.link.serial(), "THOR0001");
    EXPECT_NE(mirrors.session->pid(Screen::Top), 0);
    EXPECT_NE(mirrors.session->pid(Screen::Bottom), 0);

    Args top = common_args("THOR0001");
    // The top window alone carries the sound and the gamepad. The bottom one gets --no-audio and a
    // disabled gamepad, and 60 frames per second although the cap is 120.
    top.insert(top.end(),
               {"--display-id", "0", "--window-title", "Vexmir Top Screen", "--window-width",
                "1152", "--video-bit-rate", "14M", "--max-fps", "120", "--gamepad=uhid"});
    Args bottom = common_args("THOR0001");
    bottom.insert(bottom.end(), {"--display-id", "4", "--window-title", "Vexmir Bottom Screen",
                                 "--window-width", "651", "--video-bit-rate", "11M", "--no-audio",
                                 "--max-fps", "60", "--gamepad=disabled"});
    auto starts = mirror_starts(install.device);
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], top);
    EXPECT_EQ(starts[1], bottom);
    // scrcpy's version is asked once, by the first look at the device.
    EXPECT_EQ(mirrors.session->scrcpy_version().version, (ScrcpyVersion{3, 3}));

    // The bottom window starts 1.2 s after the top one, which was seen alive for 0.3 s of it;
    // the devices's displays come from its own query, not from scrcpy's listing, and its
    // properties from one run.
    EXPECT_GE(
        log_time_ms(logs, "Starting BOTTOM window") - log_time_ms(logs, "Starting TOP window"),
        1200);
    for (const auto& call : install.device.calls_of("scrcpy"))
        EXPECT_FALSE(has(call, "--list-displays"));
    int device_queries = 0;
    for (const auto& call : install.device.calls_of("adb"))
        if (has(call, "shell")) ++device_queries;
    // A third query would mean that the device is asked more than once for something the start
    // already knows.
    EXPECT_EQ(device_queries, 2);  // getprop, dumpsys display
    EXPECT_TRUE(logs.contains("Video bitrates - Top: 14M, Bottom: 11M"));
    EXPECT_TRUE(logs.contains("Using profile display IDs: top=0, bottom=4"));

    std::vector<std::string> names;
    // 14 characters are the whole of "scrcpy_bottom_", and "scrcpy_top_" with the first three
    // digits of the year. The rest of the time stamp differs from run to run.
    for (auto& entry : std::filesystem::directory_iterator(install.path() / "logs"))
        names.push_back(entry.path().filename().string().substr(0, 14));
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"scrcpy_bottom_", "scrcpy_top_202"}));
}

// Each case gives a profile, a scale, a cap, the swap and the displays the device reports, and
// reads the outcome from the command lines. The expected values are texts, as they stand in the
// arguments.
TEST_F(SessionTest, ProfileScaleCapAndDisplayChoice) {
    struct Case {
        const char* name;
        DeviceProfile profile;
        double scale;
        int fps;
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
    // With one id for both screens the same display would be shown twice, so only the top window
    // starts.
    DeviceProfile same_ids = profile("ayn_thor");
    same_ids.bottom_display_id = "0";
    // Top widths are the shown display's width times the scale: 1920 * 0.45 = 864, and with the
    // user's swap on the Thor 1240 * 0.6 = 744. A profile that is itself flipped and the user's
    // swap cancel out, giving displays 0 and 4 again. The bottom window runs at 60 under a cap of
    // 120 and follows a cap of 30. Where the profile's ids are not among 0, 2 and 4, the lowest
    // and the highest are taken and 2 is left out.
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
        {"scale 1.25", profile("ayn_thor"), 1.25, 120, false, thor, "0", "4", "2400", "1356", "44M",
         "33M", "120", "60"},
        {"cap 30", profile("ayn_thor"), 0.6, 30, false, thor, "0", "4", "1152", "651", "14M", "11M",
         "30", "30"},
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
        // An install of its own for each case keeps the starts of earlier cases out of the counts.
        test::SimulatedInstall local;
        local.device.use_thor("S1");
        local.device.set_displays(c.displays);
        Mirrors mirrors({c.profile, c.scale, c.fps, c.swap, false, {}});
        ASSERT_EQ(mirrors.start(), "started") << mirrors.joined();
        auto starts = mirror_starts(local.device);
        // An empty bottom display marks a case with one window; its other bottom values are then
        // not looked at.
        bool two = *c.bottom_display != '\0';
        ASSERT_EQ(starts.size(), two ? 2u : 1u);
        EXPECT_EQ(mirrors.session->pid(Screen::Bottom) != 0, two);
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
    }
}

TEST_F(SessionTest, ExtraArgumentsAndLaunchDelayOfTheProfile) {
    // The profile's own arguments come last on the line, after everything the session adds, and
    // each list reaches only its own window.
    DeviceProfile p = profile("ayn_thor");
    p.screen_launch_delay = 3;
    p.extra_scrcpy_args_top = {"--turn-screen-off"};
    p.extra_scrcpy_args_bottom = {"--stay-awake", "--no-control"};
    Mirrors mirrors({p, 0.6, 120, false, false, {}});
    ASSERT_EQ(mirrors.start(), "started");
    auto starts = mirror_starts(install.device);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].back(), "--turn-screen-off");
    // The last three arguments are compared, so the test also shows that the extras directly
    // follow the session's final option, --gamepad=disabled, in the order given.
    EXPECT_EQ(Args(starts[1].end() - 3, starts[1].end()),
              (Args{"--gamepad=disabled", "--stay-awake", "--no-control"}));
    EXPECT_TRUE(logs.contains("Waiting 3.0s before starting bottom window"));
    // Counted from the top window's start, its check included.
    const long between =
        log_time_ms(logs, "Starting BOTTOM window") - log_time_ms(logs, "Starting TOP window");
    EXPECT_GE(between, 3000);
}

TEST_F(SessionTest, UnusableProfileFallsBackToTheThor) {
    DeviceProfile broken = profile("odin2_rds");
    // One zero size is enough to have the whole profile replaced, not just the broken value. This
    // happens at construction: name and size are checked without a start, and 651 is the Thor's
    // bottom width at the scale of 0.6 that was kept.
    broken.bottom_screen_size = 0;
    Mirrors mirrors({broken, 0.6, 120, false, false, {}});
    EXPECT_EQ(mirrors.session->profile().name, "AYN Thor");
    EXPECT_EQ(mirrors.session->bottom_size().w, 651);
    EXPECT_TRUE(logs.contains("Profile 'Odin2' has a zero or negative screen size"));
}

TEST_F(SessionTest, WithoutTheDevicesDisplayListScrcpysListingDecidesElseDisplayZero) {
    struct Case {
        const char* listing;  // directives of scrcpy --list-displays, "" for its normal answer
        const char* top;
        size_t windows;
    };
    for (const Case& c :
         {Case{"", "0", 2}, Case{"garbage", "0", 1}, Case{"exit 1", "0", 1}, Case{"die", "0", 1}}) {
        SCOPED_TRACE(c.listing);
        test::SimulatedInstall local;
        local.device.use_thor("S1");
        // An answer that contains no display makes the device's own query useless, which leads to
        // scrcpy's listing.
        local.device.set_switch("shell-dumpsys", "stdout nothing here");
        // Without the switch the simulated scrcpy lists the Thor's displays 0 and 4, hence two
        // windows. In the other cases the listing yields nothing and only display 0 is mirrored.
        if (*c.listing) local.device.set_switch("scrcpy-list-displays", c.listing);
        Mirrors mirrors;
        ASSERT_EQ(mirrors.start(), "started");
        const auto starts = mirror_starts(local.device);
        EXPECT_EQ(starts.size(), c.windows);
        // at() throws when nothing was started, where [] would read past the end after the
        // non-fatal check above.
        EXPECT_EQ(option(starts.at(0), "--display-id"), c.top);
        if (c.windows == 2) {
            EXPECT_EQ(option(starts.at(1), "--display-id"), "4");
        }
    }
    EXPECT_TRUE(
        logs.contains("No displays detected via --list-displays. Falling back to default ID 0."));
}

TEST_F(SessionTest, WithoutADeviceItWaitsAndStartsOneThatComes) {
    install.device.set_devices({});
    Mirrors mirrors;
    // No device is no failure: the session stays in its start and says that it waits. The device
    // added below is picked up without a second call of start().
    EXPECT_EQ(mirrors.start(), "waiting ");
    EXPECT_TRUE(mirror_starts(install.device).empty());
    install.device.use_thor("THOR0001");
    mirrors.next("started");
    EXPECT_EQ(mirrors.link.serial(), "THOR0001");
    EXPECT_EQ(mirror_starts(install.device).size(), 2u);
}

TEST_F(SessionTest, AWindowThatDiesAtOnceIsTriedOnceMoreThenTheStartFails) {
    // The number in the switch's name is the display, so only the top window is hit. "exit 3"
    // holds for each of its starts until the switch is set again.
    install.device.set_switch("scrcpy-mirror-0", "exit 3");
    {
        // The scope ends this session before the switch changes. Its announced retry would
        // otherwise go on beside the second session and add to the calls.
        Mirrors mirrors;
        EXPECT_EQ(mirrors.start(), "failed Scrcpy top process died immediately (exit code: 3) | 1");
        // Both are attempts at the top window; the bottom one is not begun when the top one cannot
        // start.
        EXPECT_EQ(mirror_starts(install.device).size(), 2u);
        EXPECT_TRUE(logs.contains("Scrcpy top start attempt 1/2 failed"));
        EXPECT_TRUE(logs.contains("All 2 attempts to start scrcpy top window failed"));
        EXPECT_EQ(mirrors.session->pid(Screen::Top), 0);
    }
    // Failing once only: the second attempt runs, 0.7 s after the first failed.
    install.device.set_switch("scrcpy-mirror-0", "exit 3\ntimes 1");
    // The first half has logged the same "attempt 1/2 failed" line, and log_time_ms() takes the
    // first match, so the second half needs its own capture.
    test::LogCapture second;
    Mirrors mirrors;
    EXPECT_EQ(mirrors.start(), "started");
    EXPECT_GE(log_time_ms(second, "Starting BOTTOM window") -
                  log_time_ms(second, "Scrcpy top start attempt 1/2 failed"),
              700);
}

// Only what failed is started again: the healthy window keeps running.
TEST_F(SessionTest, ABottomWindowThatFailsComesBackAloneBesideTheRunningTop) {
    // Two failures use up both attempts of the first start. The retry announced with "| 1" is the
    // third run of the bottom window, and it stays alive.
    install.device.set_switch("scrcpy-mirror-4", "exit 1\ntimes 2");
    Mirrors mirrors;
    EXPECT_EQ(mirrors.start(), "failed Scrcpy bottom process died immediately (exit code: 1) | 1");
    const qint64 top = mirrors.session->pid(Screen::Top);
    // Without a running top window the comparison of its pid below would prove nothing.
    ASSERT_NE(top, 0);
    mirrors.next("started");
    EXPECT_EQ(mirrors.session->pid(Screen::Top), top);
    EXPECT_NE(mirrors.session->pid(Screen::Bottom), 0);
    auto starts = mirror_starts(install.device);
    // One start of the top window and three of the bottom one: two failed attempts and the retry.
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(option(starts[3], "--display-id"), "4");
}

TEST_F(SessionTest, AnEndedMirrorSaysWhyAndOnlyItComesBack) {
    struct Case {
        const char* name;
        const char* switch_value;  // for the bottom mirror, "" for none
        int signal;                // sent to the bottom mirror, 0 for none
        const char* said;
    };
    // The first case ends the mirror from the device's side, 0.5 s after it began; the second
    // kills the process itself. Both announce a retry after 1 s, but with different reasons. The
    // switch is limited to one use, so the replacement keeps running.
    const Case cases[] = {
        {"device lost", "disconnect-after 0.5", 0, "lost Bottom screen: Device disconnected | 1"},
        {"killed", "", SIGKILL, "failed Bottom screen: scrcpy was killed | 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimulatedInstall local;
        local.device.use_thor("THOR0001");
        if (*c.switch_value)
            local.device.set_switch("scrcpy-mirror-4", std::string(c.switch_value) + "\ntimes 1");
        Mirrors mirrors;
        ASSERT_EQ(mirrors.start(), "started") << mirrors.joined();
        const qint64 top = mirrors.session->pid(Screen::Top);
        // Marks where the adb calls of the recovery begin; only those are searched for pkill,
        // which would also end the server of the healthy top mirror.
        const size_t adb_calls = local.device.calls_of("adb").size();
        if (c.signal) ::kill(static_cast<pid_t>(mirrors.session->pid(Screen::Bottom)), c.signal);
        const std::string said = c.said;
        // Waits by the first word alone, "lost" or "failed", and compares the whole line
        // afterwards. A wrong reason then shows up as a difference and not as a timeout.
        EXPECT_EQ(mirrors.next(said.substr(0, said.find(' '))), said) << mirrors.joined();
        mirrors.next("started");
        EXPECT_EQ(mirrors.session->pid(Screen::Top), top);
        EXPECT_TRUE(alive(top));
        // The two starts of the launch and one more for the bottom window.
        EXPECT_EQ(mirror_starts(local.device).size(), 3u);
        // The top mirror's server on the device is left alone.
        for (size_t i = adb_calls; i < local.device.calls_of("adb").size(); ++i)
            EXPECT_FALSE(has(local.device.calls_of("adb")[i], "pkill"));
    }
}

TEST_F(SessionTest, AWindowTheUserClosedStaysClosed) {
    Mirrors mirrors;
    ASSERT_EQ(mirrors.start(), "started");
    const qint64 bottom = mirrors.session->pid(Screen::Bottom);
    // scrcpy ends with status 0 when its window is closed, as on SIGTERM.
    ::kill(static_cast<pid_t>(mirrors.session->pid(Screen::Top)), SIGTERM);
    EXPECT_EQ(mirrors.next("closed"), "closed Top screen: closed | 0");
    // Longer than the 1 s after which a retry would come, so a wrong one would show in the count
    // below.
    test::run_events_for(2500ms);
    EXPECT_EQ(mirror_starts(install.device).size(), 2u);
    EXPECT_FALSE(mirrors.session->recovering());
    EXPECT_EQ(mirrors.session->pid(Screen::Bottom), bottom);
    // A restart brings it back.
    mirrors.session->restart(StartCause::Restart);
    mirrors.next("started");
    EXPECT_NE(mirrors.session->pid(Screen::Top), 0);
}

// The same failure five times in a row ends the retries; each time the mirrors were back on
// screen the wait starts again at 1 s.
TEST_F(SessionTest, FiveFailuresTheSameWayStopTheRetries) {
    // With one display there is one window, so each round is exactly one scrcpy call and one
    // failure.
    install.device.set_displays({{"0", 1920, 1080}});
    // Without a limit on its uses, the switch ends every mirror 0.5 s after it starts.
    install.device.set_switch("scrcpy-mirror", "disconnect-after 0.5");
    Mirrors mirrors;
    // Stands in for the owner telling the session that the windows are on screen. That resets the
    // wait to 1 s, which is why each line below ends in "| 1", but it does not clear the count of
    // equal failures.
    QObject::connect(mirrors.session.get(), &MirrorSession::started,
                     [&] { mirrors.session->mirrors_shown(); });
    ASSERT_EQ(mirrors.start(), "started");
    // The failures before the last one each announce a retry and are followed by a new start. The
    // one that reaches the limit gives up. The first start and the four retries make the five
    // starts counted below.
    for (int i = 1; i < MIRROR_FAILURE_LIMIT; ++i) {
        EXPECT_EQ(mirrors.next("lost"), "lost Top screen: Device disconnected | 1") << i;
        mirrors.next("started");
    }
    EXPECT_EQ(mirrors.next("gave up"), "gave up Top screen: Device disconnected");
    test::run_events_for(2000ms);
    EXPECT_EQ(mirror_starts(install.device).size(), static_cast<size_t>(MIRROR_FAILURE_LIMIT));
    EXPECT_FALSE(mirrors.session->recovering());
}

TEST_F(SessionTest, StopEndsEveryWindowAndCleansUpOnTheDevice) {
    // The bottom mirror outlives the polite request, so both ways of ending a process are seen in
    // one stop: the top one ends by itself, the bottom one is killed.
    install.device.set_switch("scrcpy-mirror-4", "ignore-sigterm");
    Mirrors mirrors;
    ASSERT_EQ(mirrors.start(), "started");
    // Noted before the stop, since the session no longer has them afterwards.
    const qint64 top = mirrors.session->pid(Screen::Top);
    const qint64 bottom = mirrors.session->pid(Screen::Bottom);
    size_t adb_calls_before = install.device.calls_of("adb").size();

    mirrors.stop();
    // The processes are looked for in the system itself; the session's own word that it stopped is
    // not enough here.
    EXPECT_TRUE(test::run_events_until([&] { return !alive(top) && !alive(bottom); }, 2s));
    EXPECT_TRUE(logs.contains(fmt::format("Process 0 (PID: {}) terminated gracefully", top)));
    EXPECT_TRUE(
        logs.contains(fmt::format("Process 1 (PID: {}) did not terminate, forcing kill", bottom)));
    EXPECT_TRUE(logs.contains("Cleared 2 process(es) from tracking list"));

    auto adb = install.device.calls_of("adb");
    // Only the calls made since the stop began. The comparison is exact, so the order counts and
    // no further call is allowed: first the processes on the device, then the forwarded ports.
    std::vector<Args> cleanup(adb.begin() + adb_calls_before, adb.end());
    EXPECT_EQ(cleanup, (std::vector<Args>{
                           {"adb", "-s", "THOR0001", "shell", "pkill", "-f", "scrcpy-server"},
                           {"adb", "-s", "THOR0001", "shell", "pkill", "-f", "app_process"},
                           {"adb", "-s", "THOR0001", "forward", "--remove-all"},
                           {"adb", "-s", "THOR0001", "reverse", "--remove-all"},
                       }));
    EXPECT_TRUE(logs.contains("Device-side cleanup complete"));
    EXPECT_TRUE(logs.contains("ScrcpyManager stopped successfully"));
}

// The start waits for the owner's profile as long as the user takes to choose; a stop or a
// Restart meanwhile ends the wait, and an answer that comes late changes nothing.
TEST_F(SessionTest, AStartWaitsForItsProfileUntilAStopOrARestartEndsTheWait) {
    Mirrors mirrors;
    mirrors.answer_profile = false;
    mirrors.session->start(StartCause::Launch);
    mirrors.next("profile needed");
    // Time enough for a start that did not wait to show itself in the calls.
    test::run_events_for(300ms);
    EXPECT_TRUE(mirrors.session->choosing_profile());
    EXPECT_TRUE(mirror_starts(install.device).empty());

    // A Restart gives the wait up and starts afresh, asking again.
    mirrors.session->restart(StartCause::Restart);
    // The old wait is ended before the new question comes, so an owner can take down its selector
    // before it shows another.
    mirrors.next("profile wait ended");
    mirrors.next("profile needed");
    // The first answer decides both the profile and the scale. The second comes when no question
    // is open any more and is ignored.
    mirrors.session->use_profile(profile("odin2_rds"), 0.5);
    mirrors.session->use_profile(profile("rp5_rds"), 0.9);  // one answer counts
    EXPECT_EQ(mirrors.next("started"), "started");
    EXPECT_EQ(mirrors.session->profile().name, profile("odin2_rds").name);
    EXPECT_EQ(mirrors.session->scale(), 0.5);

    mirrors.session->restart(StartCause::Restart);
    mirrors.next("profile needed");
    mirrors.stop();
    // Said during the stop. It is still found because stop() does not move `seen`.
    mirrors.next("profile wait ended");
    mirrors.session->use_profile(profile("ayn_thor"), 0.6);
    test::run_events_for(300ms);
    // Both belong to the one completed start, with the Odin2 profile. The restart that was stopped
    // at its question started nothing, and neither did the late answer.
    EXPECT_EQ(mirror_starts(install.device).size(), 2u);
    EXPECT_EQ(mirrors.session->pid(Screen::Top), 0);
}

// scrcpy ends with status 0 only when its window is closed: a close in the first moments of a
// start is the user's too, and the start goes on without that window.
TEST_F(SessionTest, AWindowClosedWhileTheMirrorsStartStaysClosed) {
    struct Case {
        const char* name;
        const char* top_switch;  // "" for none
        bool close_after_check;  // closed once it counts, while the bottom one waits
    };
    // In the first case the top window ends with status 0 while its start is still being checked.
    // A status such as 3 would be tried again there; 0 is taken as the user's close. In the second
    // it has passed the check and gets SIGTERM during the pause before the bottom window.
    const Case cases[] = {
        {"during its check", "exit 0\ntimes 1", false},
        {"before the bottom one starts", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimulatedInstall local;
        local.device.use_thor("THOR0001");
        if (*c.top_switch) local.device.set_switch("scrcpy-mirror-0", c.top_switch);
        // A capture for each case, since the message waited for below may already be in the
        // fixture's log from the case before.
        test::LogCapture case_logs;
        Mirrors mirrors;
        // Not through Mirrors::start(), which returns only at the outcome: the close has to fall
        // into the middle of the start. That call would also count the "closed" event as already
        // waited for.
        mirrors.session->start(StartCause::Launch);
        if (c.close_after_check) {
            ASSERT_TRUE(test::run_events_until(
                [&] { return case_logs.contains("before starting bottom window"); }));
            ::kill(static_cast<pid_t>(mirrors.session->pid(Screen::Top)), SIGTERM);
        }
        EXPECT_EQ(mirrors.next("closed"), "closed Top screen: closed | 0") << mirrors.joined();
        mirrors.next("started");
        test::run_events_for(2500ms);
        EXPECT_EQ(mirrors.session->pid(Screen::Top), 0);
        EXPECT_NE(mirrors.session->pid(Screen::Bottom), 0);
        // One start of each window; the top one has ended since.
        EXPECT_EQ(mirror_starts(local.device).size(), 2u) << "nothing is started again";
        EXPECT_FALSE(mirrors.session->recovering());
        EXPECT_EQ(mirrors.joined().find("failed"), std::string::npos) << mirrors.joined();
    }
}

// A sound server that could not be looked at first: the top window that ends for want of one,
// in either of scrcpy's words, runs again at once without sound, and stays so.
TEST_F(SessionTest, WithoutASoundServerTheTopWindowRunsSilentAfterOneTry) {
    install.device.remove_sound_server();
    struct Case {
        const char* name;
        // A chosen output has the mirrors play through PulseAudio's interface.
        std::string game_output;
    };
    for (const Case& c : {Case{"SDL picks its driver: no audio device", ""},
                          Case{"told to use PulseAudio: SDL audio does not start", "headphones"}}) {
        SCOPED_TRACE(c.name);
        MirrorSettings settings{profile("ayn_thor"), 0.6, 120, false, false, {}};
        settings.game_output = c.game_output;
        // Built before PATH is changed, as its constructor looks for adb and scrcpy.
        Mirrors mirrors(settings);
        // No pactl to ask the sound server with.
        test::TempDir empty;
        const QByteArray path = qgetenv("PATH");
        // From here PATH names only an empty directory, so the missing sound server cannot be
        // noticed before the mirror itself fails for want of it.
        qputenv("PATH", QByteArray::fromStdString(empty.path().string()));
        QStringList said;
        QObject::connect(mirrors.session.get(), &MirrorSession::soundProblem,
                         [&](const QString& message) { said << message; });
        // Both cases use the fixture's install. The first leaves five starts behind, three from
        // the launch and two from its restart, so each case counts from its own beginning.
        const size_t before = mirror_starts(install.device).size();
        const std::string outcome = mirrors.start();
        // Put back before the assertion, which leaves the test function when it fails; later tests
        // would otherwise find no programs.
        qputenv("PATH", path);
        ASSERT_EQ(outcome, "started") << mirrors.joined();
        const auto starts = mirror_starts(install.device);
        ASSERT_EQ(starts.size(), before + 3);  // top, top without sound, bottom
        // The first try has sound, the second is the same window without it. The bottom window
        // needs no such option, as it has --no-audio anyway.
        EXPECT_FALSE(has(starts[before], "--no-audio-playback"));
        EXPECT_TRUE(has(starts[before + 1], "--no-audio-playback"));
        EXPECT_EQ(option(starts[before + 1], "--display-id"), "0");
        EXPECT_FALSE(has(starts[before + 2], "--no-audio-playback"));
        EXPECT_NE(mirrors.session->pid(Screen::Top), 0);
        EXPECT_EQ(said, QStringList{NO_SOUND_MESSAGE});

        // A Restart keeps the top window silent and says nothing again.
        mirrors.session->restart(StartCause::Restart);
        EXPECT_EQ(mirrors.next("started"), "started") << mirrors.joined();
        const auto again = mirror_starts(install.device);
        // The restart adds one start for each window: the top one goes straight to the silent
        // form, without a new try with sound.
        ASSERT_EQ(again.size(), before + 5);
        EXPECT_TRUE(has(again[before + 3], "--no-audio-playback"));
        EXPECT_EQ(said.size(), 1);
    }
}

TEST_F(SessionTest, ARouteThatCannotBeBuiltIsSaidAndTheMirrorsRunWithoutIt) {
    // A sound server that answers but loads no module.
    test::TempDir bin;
    // Answers "info" like a working server with a default source, and fails "load-module" with
    // status 1 and a message. Any other request ends with status 0 and prints nothing.
    test::write_file(bin / "pactl",
                     "#!/bin/sh\ncase \"$1\" in\n"
                     "  info) printf 'Server Name: pulseaudio\\nDefault Source: test_mic\\n' ;;\n"
                     "  load-module) echo 'Failure: Module initialization failed' >&2; exit 1 ;;\n"
                     "esac\n");
    std::filesystem::permissions(bin / "pactl", std::filesystem::perms::owner_all);
    const QByteArray previous = qgetenv("PATH");
    // Put in front of the old PATH, so this pactl is found first while the other simulated tools
    // stay reachable.
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ":" + previous);
    {
        // The fifth value, true, asks for the audio route. The scope ends the session while the
        // prepared pactl is still on PATH.
        Mirrors mirrors({profile("ayn_thor"), 0.6, 120, false, true, {}});
        QStringList said;
        QObject::connect(mirrors.session.get(), &MirrorSession::soundProblem,
                         [&](const QString& message) { said << message; });
        ASSERT_EQ(mirrors.start(), "started") << mirrors.joined();
        // Waited for separately, as the message about the route need not have come by the time the
        // mirrors have started.
        EXPECT_TRUE(test::run_events_until([&] { return !said.isEmpty(); }));
        EXPECT_EQ(said, QStringList{NO_ROUTE_MESSAGE});
        EXPECT_NE(mirrors.session->pid(Screen::Top), 0);
        // A route that fails costs only the route: the top window still plays its sound.
        EXPECT_FALSE(has(mirror_starts(install.device).front(), "--no-audio-playback"));
    }
    qputenv("PATH", previous);
}

TEST_F(SessionTest, StopWithNothingRunningAsksNothingOfTheDevice) {
    install.device.set_devices({});
    Mirrors mirrors;
    // With no device there was no mirror, so the stop has nothing to clean up. Other adb calls,
    // such as looking for devices, are allowed; only pkill and forward are not.
    EXPECT_EQ(mirrors.start(), "waiting ");
    mirrors.stop();
    for (const auto& call : install.device.calls_of("adb"))
        EXPECT_FALSE(has(call, "pkill") || has(call, "forward")) << call.back();
    EXPECT_TRUE(logs.contains("No scrcpy processes to stop"));
}

TEST_F(SessionTest, ScrcpyThatCannotMirrorIsNamedAndNotStarted) {
    struct Case {
        const char* name;
        const char* version;
        std::vector<std::string> extra_bottom;
        const char* said;
    };
    // Both lines end in "| 0": waiting would not help, so no retry is announced. In the second
    // case the removed option stands behind a valid one, and among the bottom window's arguments
    // only.
    const Case cases[] = {
        {"too old",
         "2.6",
         {},
         "failed scrcpy 2.6 is too old; Vexmir needs scrcpy 2.7 or newer. | 0"},
        {"removed option",
         "3.3.4",
         {"--stay-awake", "--lock-video-orientation=0"},
         "failed Profile option --lock-video-orientation was removed from scrcpy; use "
         "--capture-orientation instead. | 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimulatedInstall local;
        local.device.use_thor("THOR0001");
        local.device.set_scrcpy_version(c.version);
        DeviceProfile p = profile("ayn_thor");
        p.extra_scrcpy_args_bottom = c.extra_bottom;
        Mirrors mirrors({p, 0.6, 120, false, false, {}});
        EXPECT_EQ(mirrors.start(), c.said);
        // Not even the top window is started, although the bad option belongs to the bottom one:
        // the check comes before any window.
        EXPECT_TRUE(mirror_starts(local.device).empty());
        // Outlasts the usual wait of 1 s, to show that really no retry follows.
        test::run_events_for(1500ms);
        EXPECT_TRUE(mirror_starts(local.device).empty());
    }
    // scrcpy 2.x still takes the removed option (as deprecated).
    install.device.set_scrcpy_version("2.7");
    DeviceProfile p = profile("ayn_thor");
    p.extra_scrcpy_args_bottom = {"--lock-video-orientation=0"};
    {
        // Scoped, so that this session has ended before the version answer is changed.
        Mirrors older({p, 0.6, 120, false, false, {}});
        EXPECT_EQ(older.start(), "started");
    }
    // An unreadable version is said, but mirrors are started all the same.
    install.device.set_switch("scrcpy-version", "garbage");
    Mirrors unreadable;
    ASSERT_EQ(unreadable.start(), "started");
    // The text names the program that was asked, so that a user with several of them knows which
    // one is meant.
    EXPECT_EQ(unreadable.session->scrcpy_version().problem,
              "Could not read the version of scrcpy (" + *find_tool("scrcpy") +
                  "); Vexmir needs scrcpy 2.7 or newer.");
}

TEST_F(SessionTest, EveryScrcpyChildIsToldTheAdbVexmirFound) {
    // A stray ADB in the program's own environment names an adb that sees no device.
    setenv("ADB", "/nonexistent/adb", 1);
    {
        // This session's link has an adb, which takes the place of the stray one in the
        // environment of its scrcpy processes.
        Mirrors mirrors;
        EXPECT_EQ(mirrors.start(), "started");  // both mirrors found the device
    }
    // Without an adb of its own the mirror falls back to the environment's, and says what
    // scrcpy said.
    DeviceLink no_adb(std::nullopt);
    // Named by hand, since without an adb the link cannot find a device itself. Mirrors cannot be
    // used here, as it always looks for an adb.
    no_adb.set_device("THOR0001");
    MirrorSession session(no_adb,
                          {profile("ayn_thor"), 0.6, 120, false, false, find_tool("scrcpy")});
    // The owner's answer, which Mirrors otherwise gives; without it the start would wait for a
    // profile and never reach scrcpy.
    QObject::connect(&session, &MirrorSession::profileNeeded,
                     [&] { session.use_profile(session.profile(), session.scale()); });
    std::string failed;
    QObject::connect(
        &session, &MirrorSession::startFailed,
        [&](StartCause, const QString& reason, int) { failed = reason.toStdString(); });
    session.start(StartCause::Launch);
    EXPECT_TRUE(test::run_events_until([&] { return !failed.empty(); }));
    // scrcpy's own error line is the reason given, in place of the general one with an exit code.
    EXPECT_EQ(failed, "Top screen: ERROR: Could not find any ADB device");
    // The variable belongs to the whole test process and would reach the tests that follow.
    unsetenv("ADB");
}

TEST(MirrorLogs, OnlyTheNewestOfEachScreenAreKept) {
    test::TempDir dir;
    for (int i = 0; i < 25; ++i) {
        // The two-digit seconds, 00 to 24, make the order of the names the order of time.
        test::write_file(dir / fmt::format("scrcpy_top_20260101_0000{:02}.log", i), "");
        test::write_file(dir / fmt::format("scrcpy_bottom_20260101_0000{:02}.log", i), "");
    }
    test::write_file(dir / "vexmir_20260101.log", "");
    prune_mirror_logs(dir.path(), "top", MIRROR_LOGS_KEPT);
    std::vector<std::string> top, bottom;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Whatever is not a top log goes into the second list, the program's own log included: 25
        // + 1 = 26 names.
        const std::string name = entry.path().filename().string();
        (name.starts_with("scrcpy_top") ? top : bottom).push_back(name);
    }
    std::sort(top.begin(), top.end());
    // Of 25 logs the 20 newest remain: 00 to 04 are gone and 05 is now the oldest.
    ASSERT_EQ(top.size(), 20u);
    EXPECT_EQ(top.front(), "scrcpy_top_20260101_000005.log");
    EXPECT_EQ(bottom.size(), 26u);  // another screen's files and the program's log stay
}
