// The figures of scripts/bench: the installed program on a private X server with the simulated
// AYN Thor (start-up, idle cost, memory, layout latency, settings writes, the panel's stall
// during a restart), and the file transfer window in this process against the simulated adb
// (a large device folder, many small files and one large file each way against plain adb).

#include "bench.h"

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "adb/file_transfer_adb.h"
#include "adb/transfer_plan.h"
#include "bench_x.h"
#include "device_profile.h"
#include "files/file_transfer_dialog.h"
#include "gui_suite.h"
#include "json_file.h"
#include "launcher.h"
#include "mirror/mirror_processes.h"
#include "panel/control_panel.h"
#include "program_probe.h"
#include "program_run.h"
#include "simulator.h"
#include "stateless.h"
#include "temp_dir.h"

namespace vexmir::bench {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The length of both CPU samples in a full run: the idle one with the panel open and the one taken
// while the screens are recorded.
constexpr auto IDLE_WINDOW = 10s;
// One second longer than the longest status message of a start (10 s), so its closing repaint
// falls before the idle sample and isn't counted in it.
constexpr auto IDLE_SETTLE = 11s;
constexpr int LAYOUT_SAMPLES = 5;
const char SETTINGS[] = "{\"discord_audio_routing\": false}";
// The simulated device is registered under this serial, and the file transfer window and the
// direct adb runs both address it by the same one, so it must match everywhere.
const char SERIAL[] = "THOR0001";
// The copies of the transfer figures go over a link like a USB 2 cable as adb uses it: about
// 35 MB/s, and a round trip of about 2 ms before each file. Without it the simulated adb copies
// at the speed of the local disk, and the window's few extra adb runs (the temporary folder, the
// move, the size checks) would be all that is measured.
const char TRANSFER_LINK[] = "link 35 2";

// Progress and failures go to stderr, which keeps them out of the figures and JSON that the
// benches print on stdout. Most failed steps call this and let the run go on with that figure left
// out.
void note(const std::string& text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
    std::fflush(stderr);
}

// Formats a figure for both the table and the JSON. JSON has no NaN, so a figure that was never
// measured becomes the bare word null, while 12.34 with one decimal becomes 12.3.
std::string number(double v, int decimals) {
    if (std::isnan(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The fixed waits of a start: the bottom window starts after the longer of the display delay
// and the profile's own, and each window must outlive the creation delay.
double start_floor_seconds() {
    // The result is dereferenced at once, so a built-in profile must exist under this key.
    const DeviceProfile& thor = *find_builtin_profile("ayn_thor");
    // Both delays are compared in seconds. If the display delay were 1 s and the profile's 1.2 s,
    // 1.2 would count, and the creation delay is then added on top because the two waits follow
    // one another.
    const double display = std::max(std::chrono::duration<double>(DISPLAY_INIT_DELAY).count(),
                                    thor.screen_launch_delay);
    // The bottom window starts that long after the top one and is checked after its own delay.
    return display + std::chrono::duration<double>(SCRCPY_CREATION_DELAY).count();
}

// Counts the replacements and in-place writes of config.json in a folder.
class SettingsWatch {
  public:
    // The folder must already exist here. It is watched instead of the file itself, because a
    // watch on the file would stay with the old inode once another file is renamed over it.
    // Non-blocking mode lets writes() return when nothing has happened.
    explicit SettingsWatch(const fs::path& folder) {
        fd_ = inotify_init1(IN_NONBLOCK);
        // A rename over config.json arrives as IN_MOVED_TO and a write in place as IN_CLOSE_WRITE.
        // Closing a temporary file is reported under that file's own name, so a write followed by
        // a rename counts once.
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SettingsWatch() { close(fd_); }
    // Returns the writes since the previous call and empties the queue, so a call whose result is
    // ignored serves as a reset before a measured step.
    int writes() {
        int n = 0;
        // The bytes are read below as inotify_event structures, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buf[8192];
        // One read can deliver several events. The loop ends when the queue is empty, as the
        // non-blocking read then returns -1.
        for (ssize_t len; (len = read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + len;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name) == "config.json") ++n;
                // Records vary in length: len covers the name together with its padding, so the
                // next record starts after the fixed part plus len. Stepping by the structure's
                // size alone would land inside the name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return n;
    }

  private:
    int fd_ = -1;
};

// NAN marks a figure that was not measured. program_run returns early when a step it depends on
// fails, which leaves the later fields at NAN. The medians skip those values, so one broken run
// doesn't spoil the others.
struct RunFigures {
    double start_to_docked_s = NAN;
    // Filled in by run_bench from a separate start of the program, not by program_run.
    double no_sound_start_to_docked_s = NAN;
    double panel_shown_s = NAN;
    double adb_runs_per_start = NAN;
    double start_overhead_ratio = NAN;
    double idle_cpu_percent = NAN;
    double idle_wakeups_per_s = NAN;
    double rss_mb = NAN;
    double layout_latency_ms = NAN;
    double settings_writes_per_save = NAN;
    double restart_gui_stall_ms = NAN;
    double wireless_connect_gui_stall_ms = NAN;
    double recording_cpu_percent = NAN;
    double dock_toggle_gui_stall_ms = NAN;
    double window_to_docked_ms = NAN;
};

// The longest a window leaves a ping unanswered over the duration; absent when one went
// unanswered for 20 s.
std::optional<double> longest_ping_ms(XProbe& probe, test::XId window,
                                      std::chrono::seconds duration) {
    double longest = 0;
    const auto start = Clock::now();
    // The time is checked between pings, so a slow answer may carry the loop past the duration.
    // That answer still counts, which matters because the slowest one is the result.
    while (seconds_between(start, Clock::now()) < duration.count()) {
        auto rtt = probe.ping(window, 20s);
        if (!rtt) return std::nullopt;
        // The round trip comes in microseconds: 12500 becomes 12.5 ms.
        longest = std::max(longest, rtt->count() / 1000.0);
        std::this_thread::sleep_for(2ms);
    }
    return longest;
}

// A window that doesn't exist yet has the id 0 and counts as not viewable, so this can be polled
// from the moment the program starts.
bool panel_viewable(const test::XSession& x) {
    const test::XId panel = x.client_named("Vexmir Control Panel");
    return panel && x.is_viewable(panel);
}

// The program's two mirror command lines started by hand as it starts them (the bottom
// 1.2 s after the top), with the same environment: seconds until both windows are mapped.
std::optional<double> mirrors_by_hand_s(const test::XSession& x,
                                        const test::SimulatedDevice& device) {
    // The command lines come from the simulated device's record of calls. Mirrors restarted later
    // in the run add further calls, so collecting stops at two: the first is used as the top
    // mirror and the second as the bottom one.
    std::vector<std::vector<std::string>> lines;
    for (const auto& call : device.calls_of("scrcpy"))
        if (std::find(call.begin(), call.end(), "--window-title") != call.end() && lines.size() < 2)
            lines.push_back(call);
    if (lines.size() != 2) return std::nullopt;
    // QProcess can be neither copied nor moved, so the vector holds pointers. The processes also
    // have to stay alive until both windows have been seen.
    std::vector<std::unique_ptr<QProcess>> mirrors;
    auto start_one = [&](const std::vector<std::string>& argv) {
        auto process = std::make_unique<QProcess>();
        QStringList args;
        // Element 0 is the program name. It is left out because the simulated scrcpy's own path
        // takes its place.
        for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
        process->start(QString::fromStdString(test::SimulatedDevice::scrcpy_path()), args);
        mirrors.push_back(std::move(process));
    };
    auto shown = [&](const char* title) {
        const test::XId w = x.client_named(title);
        return w && x.is_viewable(w);
    };
    const auto start = Clock::now();
    start_one(lines[0]);
    bool bottom_started = false;
    std::optional<double> seconds;
    while (seconds_between(start, Clock::now()) < 30) {
        if (!bottom_started && seconds_between(start, Clock::now()) >= 1.2) {
            start_one(lines[1]);
            bottom_started = true;
        }
        // Both windows have to be viewable in the same pass, and they are looked up by title, so
        // no other mirrors with these titles may be on the display.
        if (bottom_started && shown("Vexmir Top Screen") && shown("Vexmir Bottom Screen")) {
            seconds = seconds_between(start, Clock::now());
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // This also runs after a time-out, so no mirror window is left behind for a later lookup by
    // title to find. A process that ignores the polite request for 3 s is killed.
    for (auto& process : mirrors) {
        process->terminate();
        if (!process->waitForFinished(3000)) process->kill();
    }
    return seconds;
}

// Program start to both mirror windows docked with these settings, with no sound server
// answering when `without_sound_server`; NAN when they were not docked within 30 s.
double start_to_docked_s(test::XSession& x, const std::string& settings,
                         bool without_sound_server) {
    // The variable is changed in this process because the program started below inherits its
    // environment. The old value is kept so that later measurements see the sound server they had
    // before.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    if (without_sound_server) qputenv("PULSE_SERVER", "unix:/nonexistent/vexmir-bench");
    double seconds = NAN;
    {
        // The inner block destroys the run before the variable is restored, so the program spends
        // its whole life with the same setting.
        test::ProgramRun run(settings);
        run.device.use_thor(SERIAL);
        run.device.use_real_timings();
        const auto start = Clock::now();
        run.start();
        while (seconds_between(start, Clock::now()) < 30) {
            if (docked_windows(x)) {
                seconds = seconds_between(start, Clock::now());
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // A failed start stays NAN and the program's output is noted, which is the way to find out
        // why. The callers leave such values out of their medians.
        if (std::isnan(seconds))
            note("the mirror windows were not docked within 30 s:\n" + run.output());
        run.interrupt_and_wait();
    }
    // A null QByteArray means the variable was not set at all, which differs from set but empty.
    // Putting back an empty value would not restore the first case.
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
    return seconds;
}

// The voice-chat mix on has the mirrors play through PulseAudio's interface.
const char MIX_ON_SETTINGS[] = "{\"discord_audio_routing\": true}";

// The running mirror process whose window has this title; absent when none.
std::optional<pid_t> mirror_titled(pid_t program, const std::string& title) {
    // /proc separates the arguments with NUL bytes, so the whole file is read as binary and
    // searched. The title is a single argument and its spaces stay intact. A process that has just
    // ended gives an empty string, which doesn't match.
    for (pid_t p : mirror_processes(program)) {
        std::ifstream in(fs::path("/proc") / std::to_string(p) / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find(title) != std::string::npos) return p;
    }
    return std::nullopt;
}

// Undock and Dock with the panel's button, each followed by 1.5 s of pings: the longest wait for
// an answer. Ends with both windows docked again.
void dock_toggle_figures(const test::XSession& x, XProbe& probe, test::XId panel, QPoint button,
                         RunFigures& f) {
    double longest = 0;
    // Both windows must be docked on entry: the first click then undocks them and the second docks
    // them. An odd number of clicks would leave them undocked for the figures that follow.
    for (int click = 0; click < 2; ++click) {
        click_at(button);
        const auto start = Clock::now();
        while (seconds_between(start, Clock::now()) < 1.5) {
            auto rtt = probe.ping(panel, 20s);
            // Returning here leaves the figure at NAN, so a panel that hangs shows as a missing
            // value and a note instead of a number.
            if (!rtt) {
                note("the panel did not answer a ping for 20 s around Dock/Undock");
                return;
            }
            longest = std::max(longest, rtt->count() / 1000.0);
            std::this_thread::sleep_for(2ms);
        }
    }
    // The longest wait is stored only once both windows are back. The next step, which kills the
    // top mirror, also needs them docked.
    if (!test::wait_until([&] { return docked_windows(x).has_value(); }, 10s)) {
        note("the mirror windows were not docked again after Undock and Dock");
        return;
    }
    f.dock_toggle_gui_stall_ms = longest;
}

// A top mirror killed comes back by itself: from its new window's mapping to it shown in the
// container, three times.
void window_to_docked_figure(const test::XSession& x, pid_t program, RunFigures& f) {
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        // Looked up afresh in each round, because the kill of the round before replaced both the
        // mirror's process and its window.
        const std::optional<Docked> docked = docked_windows(x);
        const std::optional<pid_t> top = mirror_titled(program, "Vexmir Top Screen");
        if (!docked || !top) break;
        // Set up before the kill, so that the new window's mapping can't happen before anyone is
        // watching for it.
        DockWatch watch("Vexmir Top Screen");
        kill(*top, SIGKILL);
        auto took = watch.map_to_docked(docked->container, 20s);
        if (!took) {
            note("a mirror window that came back was not docked within 20 s");
            break;
        }
        samples.push_back(static_cast<double>(took->count()) / 1000.0);
        // The next round needs both windows docked. If they are not within 10 s, the check at the
        // top of the loop ends the sampling, and the median is taken from the rounds already
        // finished.
        test::wait_until([&] { return docked_windows(x).has_value(); }, 10s);
    }
    f.window_to_docked_ms = median(samples);
}

// Measures one run of the program from start to Ctrl+C. The steps build on each other: each needs
// the mirrors docked and the panel open as the step before left them. Without `full` it stops
// after the docking figures and leaves out recording, layout, restart and wireless. When the start
// itself fails, the figures taken so far are returned.
RunFigures program_run(test::XSession& x, XProbe& probe, const PanelMap& map, bool full) {
    RunFigures f;
    test::ProgramRun run(SETTINGS);
    run.device.use_thor(SERIAL);
    run.device.use_real_timings();
    const auto start = Clock::now();
    run.start();
    std::optional<Docked> docked;
    // The lookup comes before the time check, so `docked` holds the result of the last pass when
    // the loop ends, and a success right at the limit still counts.
    while (!(docked = docked_windows(x)) && seconds_between(start, Clock::now()) < 30) {
        // NAN doubles as the marker for not seen yet, so the first pass that finds the panel sets
        // the time and later passes leave it alone.
        if (std::isnan(f.panel_shown_s) && panel_viewable(x))
            f.panel_shown_s = seconds_between(start, Clock::now());
        std::this_thread::sleep_for(1ms);
    }
    if (!docked) {
        note("the mirror windows were not docked within 30 s:\n" + run.output());
        return f;
    }
    f.start_to_docked_s = seconds_between(start, Clock::now());
    // Read directly after docking, before the waits below, so adb runs made while the program
    // idles are not counted as part of its start.
    f.adb_runs_per_start = static_cast<double>(run.device.calls_of("adb").size());

    const test::XId panel = wait_for_panel(x);
    const auto pid = pid_of_executable(run.folder() / "vexmir");
    if (!panel || !pid) {
        note("the control panel did not open");
        return f;
    }

    // Idle: both windows docked, the panel open, nothing asked of the program, and the start's
    // status message gone (shown 5 s, 10 s with the note on a scale fitted to the screen): its
    // end repaints the panel once.
    std::this_thread::sleep_for(IDLE_SETTLE);
    const ThreadTotals before = thread_totals(*pid);
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(IDLE_WINDOW);
    const ThreadTotals after = thread_totals(*pid);
    // The elapsed time is measured instead of taken as 10 s, because a sleep can overrun and
    // reading the totals takes time too.
    const double idle_s = seconds_between(idle_start, Clock::now());
    // The share of one CPU: 50 000 000 ns used over 10 s is 0.05 s / 10 s, or 0.5 percent. Several
    // busy threads together could pass 100.
    f.idle_cpu_percent = 100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e9 / idle_s;
    f.idle_wakeups_per_s = static_cast<double>(after.run_count - before.run_count) / idle_s;
    f.rss_mb = rss_mb(*pid);

    // The positions in the panel map are relative to the panel's window while clicks need screen
    // coordinates, so the window's place on the root window is added to each.
    auto client = x.info(panel);
    const QPoint origin(client->root_x, client->root_y);
    dock_toggle_figures(x, probe, panel, origin + map.dock_button, f);
    window_to_docked_figure(x, *pid, f);
    // The short run for docking figures ends here. The program still has to be stopped, or its
    // windows would be found by the next run on the same display.
    if (!full) {
        if (const int status = run.interrupt_and_wait(); status != 0)
            note("the program did not end cleanly on Ctrl+C (status " + std::to_string(status) +
                 ")");
        return f;
    }

    // "Record": the program's own threads while both screens are recorded (the streams go to
    // the recording processes, never through the program), then "Stop Recording" and the
    // composing that follows.
    click_at(origin + map.record_button);
    // Leaves the start of the recording out of the sample, which is meant to show the steady cost.
    std::this_thread::sleep_for(2s);
    const ThreadTotals recording_before = thread_totals(*pid);
    const auto recording_start = Clock::now();
    std::this_thread::sleep_for(IDLE_WINDOW);
    const ThreadTotals recording_after = thread_totals(*pid);
    f.recording_cpu_percent =
        100.0 * static_cast<double>(recording_after.cpu_ns - recording_before.cpu_ns) / 1e9 /
        seconds_between(recording_start, Clock::now());
    // The same button now stops the recording, so the click goes to the same place as before.
    click_at(origin + map.record_button);
    if (!test::wait_until(
            [&] {
                // The recordings folder may not exist yet while this is polled. With the error
                // code the iterator is then simply at its end and the wait goes on; without it, an
                // exception would end the bench.
                std::error_code error;
                for (const auto& e : fs::directory_iterator(run.folder() / "recordings", error))
                    if (e.path().extension() == ".mp4") return true;
                return false;
            },
            60s))
        note("the recording was not composed within 60 s");

    // "Bottom X": a typed value takes effect on Return; from that key to the window's new place.
    click_at(origin + map.bottom_x_box);
    std::vector<double> latencies, writes;
    SettingsWatch watch(run.folder() / "config");
    for (int i = 0; i < LAYOUT_SAMPLES; ++i) {
        // The values are 300, 310, 320, 330 and 340. Each differs from the one before, so a window
        // still standing at its old place can't be taken for one that has moved.
        const int value = 300 + 10 * i;
        // Selects the old number so that the typed one replaces it instead of being added to it.
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        xdotool({"type", std::to_string(value)});
        std::this_thread::sleep_for(200ms);
        // Throws away whatever was written up to now, so the count below belongs to this Return
        // alone.
        watch.writes();
        const auto pressed = Clock::now();
        probe.key("Return");
        bool moved = test::wait_until(
            [&] {
                // This window id from the start is still good because the kills above hit the top
                // mirror. The position compared is x, relative to the parent window, and not
                // root_x, which would include the container's own place on the screen.
                auto b = x.info(docked->bottom);
                return b && b->x == value;
            },
            5s);
        // A window that didn't move within 5 s gives no latency sample, so the time-out itself
        // never enters the median.
        if (moved) latencies.push_back(ms_between(pressed, Clock::now()));
        // Leaves time for the settings to reach the disk, including a write that comes after the
        // window has moved, before they are counted.
        std::this_thread::sleep_for(400ms);
        writes.push_back(watch.writes());
    }
    f.layout_latency_ms = median(latencies);
    f.settings_writes_per_save = median(writes);

    // "Restart": the panel answers pings from its event loop; the longest wait for an answer
    // while the mirrors stop and start again.
    QProcess clicker;
    // Started without waiting, so the pings below are already running when the click lands.
    // Waiting for xdotool to finish first could miss the beginning of the stall.
    clicker.start("xdotool",
                  {"mousemove", "--sync", QString::number(origin.x() + map.restart_button.x()),
                   QString::number(origin.y() + map.restart_button.y()), "click", "1"});
    const auto restart_start = Clock::now();
    double longest = 0;
    int pings = 0;
    // The new windows may get the old ones' X ids back, so the restart shows in new mirror
    // processes instead.
    const std::vector<pid_t> old_mirrors = mirror_processes(*pid);
    std::optional<Clock::time_point> redocked;
    while (seconds_between(restart_start, Clock::now()) < 30) {
        auto rtt = probe.ping(panel, 20s);
        if (!rtt) {
            note("the panel did not answer a ping for 20 s");
            // The time-out stands in for the unknown wait. It becomes the reported figure if the
            // new mirrors were already docked, and otherwise shows up in the note below.
            longest = 20000;
            break;
        }
        ++pings;
        longest = std::max(longest, rtt->count() / 1000.0);
        if (!redocked && docked_windows(x)) {
            const std::vector<pid_t> mirrors = mirror_processes(*pid);
            // Docked windows alone may still be the old ones. With old processes 101 and 102, the
            // pair 101 and 205 is a restart half done, while 204 and 205 is a finished one.
            if (mirrors.size() == 2 && std::none_of(mirrors.begin(), mirrors.end(), [&](pid_t p) {
                    return std::find(old_mirrors.begin(), old_mirrors.end(), p) !=
                           old_mirrors.end();
                }))
                redocked = Clock::now();
        }
        // Pinging goes on for a second after docking, so that a stall from the work that follows
        // it is caught as well.
        if (redocked && seconds_between(*redocked, Clock::now()) > 1) break;
        std::this_thread::sleep_for(2ms);
    }
    // Collects the finished xdotool. A QProcess destroyed while its program is still running kills
    // it and prints a warning.
    clicker.waitForFinished(5000);
    if (redocked)
        f.restart_gui_stall_ms = longest;
    else
        note("the mirror windows were not docked again after the restart (" +
             std::to_string(pings) + " pings answered, longest " + number(longest, 1) +
             " ms, docked now: " + (docked_windows(x) ? "yes" : "no") + ")");

    // "Connect Now" against an adb whose connect hangs 10 s: the dialog must keep answering.
    run.device.set_switch("connect", "hang 10");
    click_at(origin + map.wireless_button);
    test::XId dialog = 0;
    // The result is not looked at here, because `dialog` keeps the last id found and is tested
    // below. An id of 0 leads to the note that the dialog did not open.
    test::wait_until(
        [&] {
            dialog = x.client_named("Wireless Connection Setup");
            return dialog && x.is_viewable(dialog);
        },
        10s);
    if (auto d = dialog ? x.info(dialog) : std::nullopt) {
        const QPoint at(d->root_x, d->root_y);
        click_at(at + map.connect_ip_box);
        xdotool({"key", "--clearmodifiers", "ctrl+a"});
        xdotool({"type", "192.168.1.77"});
        click_at(at + map.connect_button);
        // Pinging for 11 s outlasts the 10 s hang by one second, so the moment the connect returns
        // and the dialog deals with the result is covered too.
        if (auto longest = longest_ping_ms(probe, dialog, 11s))
            f.wireless_connect_gui_stall_ms = *longest;
        else
            note("the wireless dialog did not answer a ping for 20 s");
    } else {
        note("the wireless dialog did not open");
    }

    const int status = run.interrupt_and_wait();
    // Comes after the program has ended, because this looks for windows by title and would
    // otherwise find the program's own mirrors. The device's record of calls is still there to
    // take the command lines from.
    if (auto by_hand = mirrors_by_hand_s(x, run.device))
        f.start_overhead_ratio = f.start_to_docked_s / *by_hand;
    else
        note("the mirror command lines started by hand did not show both windows");
    if (status != 0) {
        const std::string log = run.daily_log();
        note("the program did not end cleanly on Ctrl+C (status " + std::to_string(status) +
             "); the end of the daily log:\n" +
             log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
    }
    return f;
}

// Creates the file with its parent folders, writing in blocks of 1 MiB so that a large one never
// sits in memory as a whole. A size of 10 240 takes one short write, and 0 leaves an empty file.
void write_file(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\x5a');
    for (size_t left = bytes; left > 0;) {
        size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Pumps the window's events until the condition holds (false after the time-out).
bool pump_until(const std::function<bool()>& condition, std::chrono::seconds timeout = 600s) {
    // The transfer window lives in this thread, so its timers, process signals and repaints are
    // handled while this loop runs and not otherwise. The condition is tested before the deadline,
    // so one that becomes true in the last pass still counts.
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Seconds one direct adb run takes.
double adb_seconds(const QStringList& args) {
    const auto start = Clock::now();
    QProcess adb;
    // adb's output is discarded, so this process spends no time gathering it. The error stream is
    // kept for the note below.
    adb.setStandardOutputFile(QProcess::nullDevice());
    adb.start(QString::fromStdString(test::SimulatedDevice::adb_path()),
              QStringList{"-s", SERIAL} + args);
    // No time-out: the default of 30 s would cut off a large copy and make the direct run look
    // faster than it is.
    adb.waitForFinished(-1);
    // A failed run is noted and its time is still returned, so a ratio is worth reading only when
    // no such note was printed. The argument text is cut because a run can name 1000 files.
    if (adb.exitStatus() != QProcess::NormalExit || adb.exitCode() != 0)
        note("adb " + args.join(' ').left(80).toStdString() +
             " failed: " + adb.readAllStandardError().left(300).toStdString());
    return seconds_between(start, Clock::now());
}

// A ratio is the window's time over that of one plain adb run doing the same copy, so 1.0 means no
// overhead. The times in seconds are kept beside them for the descriptions in the table.
struct TransferFigures {
    double list_10000_ms = NAN;
    double push_1000_small_ratio = NAN;
    double pull_1000_small_ratio = NAN;
    double pull_small_s = NAN, pull_small_direct_s = NAN;
    double push_large_ratio = NAN;
    double pull_large_ratio = NAN;
    double push_small_s = NAN, push_small_direct_s = NAN;
    double push_large_s = NAN, push_large_direct_s = NAN;
    double pull_large_s = NAN, pull_large_direct_s = NAN;
    double push_tree_ratio = NAN, pull_tree_ratio = NAN;
    double push_tree_s = NAN, push_tree_direct_s = NAN;
    double pull_tree_s = NAN, pull_tree_direct_s = NAN;
    double conflict_check_overhead = NAN, conflict_check_s = NAN;
};

// `runs` repeats only the listing of the large folder. Each copy is made once, and later parts
// reuse files from earlier ones, so the order of the parts matters.
TransferFigures transfer_figures(int runs, size_t large_mb) {
    TransferFigures f;
    test::SimulatedDevice device;
    device.use_thor(SERIAL);
    // Set for both directions, and it slows the window and the direct runs alike, so the ratios
    // compare the two under the same conditions.
    for (const char* copy : {"push", "pull"}) device.set_switch(copy, TRANSFER_LINK);
    // The local folder behind the device's storage: a file put into `storage / "big"` is what the
    // window sees under /storage/emulated/0/big. This lets the bench prepare and check the device
    // side without adb.
    const fs::path storage = device.storage_dir();
    test::TempDir local;
    const std::string device_root = "/storage/emulated/0";

    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.txt", i);
        write_file(storage / "big" / name, 0);
    }
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "small%04d.bin", i);
        // 1000 of these make 10.24 MB, about 0.3 s at 35 MB/s, while 1000 round trips of 2 ms take
        // about 2 s. The time per file therefore weighs far more here than the bytes do.
        write_file(local / "small" / name, 10 * 1024);
    }
    // Shifting by 20 turns mebibytes into bytes, so 500 gives 524 288 000.
    write_file(local / "large" / "large.bin", large_mb << 20);
    // A tree of 1000 small files in 50 folders: 1051 entries with the folders and the tree's own.
    for (int d = 0; d < 50; ++d)
        for (int i = 0; i < 20; ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "dir%02d/file%02d.bin", d, i);
            write_file(local / "trees" / "tree" / name, 10 * 1024);
        }
    // Made in advance because the window is sent to these folders and the direct runs copy into
    // them.
    for (const char* folder : {"pushed", "pushed_direct", "pulled", "pulled_direct"})
        fs::create_directories(storage / folder);
    fs::create_directories(local / "pulled");
    fs::create_directories(local / "pulled_direct");

    // Has no parent and belongs to this function until it is closed at the end. It must be gone
    // before `device` and `local`, which it works on.
    auto* window = new FileTransferDialog(nullptr, test::SimulatedDevice::adb_path(), SERIAL);
    FilePane& lp = window->local_pane();
    FilePane& dp = window->device_pane();
    auto device_listed = [&](size_t n) {
        // The entries and the rows are both compared, so the wait ends only when the list on show
        // has caught up with the data behind it.
        return [&dp, n] { return dp.entries().size() == n && dp.list()->count() == int(n); };
    };
    // An empty folder shows no row once its listing is in (until then, "Loading...").
    auto device_empty = [&dp] { return dp.entries().empty() && dp.list()->count() == 0; };
    auto local_listed = [&](size_t n) {
        return [&lp, n] { return lp.entries().size() == n && lp.list()->count() == int(n); };
    };
    auto transfer_seconds = [&](const std::function<void()>& start_it) {
        // Depends on is_transferring being true by the time start_it returns. Were the transfer to
        // begin later, the wait would end at once and measure nothing.
        const auto start = Clock::now();
        start_it();
        pump_until([&] { return !window->is_transferring(); });
        return seconds_between(start, Clock::now());
    };

    // The device pane going to a folder of 10 000 files, to all rows shown.
    std::vector<double> list_ms;
    // Each round goes to an empty folder first. Otherwise the 10 000 rows of the round before
    // would satisfy the wait immediately.
    for (int r = 0; r < runs; ++r) {
        window->navigate_device(QString::fromStdString(device_root + "/pushed"));
        pump_until(device_empty, 60s);
        const auto start = Clock::now();
        window->navigate_device(QString::fromStdString(device_root + "/big"));
        if (!pump_until(device_listed(10000), 120s)) {
            note("the 10 000-entry folder was not listed");
            break;
        }
        QCoreApplication::processEvents();  // the rows painted
        list_ms.push_back(ms_between(start, Clock::now()));
    }
    f.list_10000_ms = median(list_ms);

    // 1000 small files: the window's push against one adb push of all of them.
    window->navigate_local(QString::fromStdString((local / "small").string()));
    // The listing has to be complete before its entries are read below, as they supply the names
    // for the selection and the paths for the direct run.
    pump_until(local_listed(1000), 60s);
    window->navigate_device(QString::fromStdString(device_root + "/pushed"));
    pump_until(device_empty, 60s);
    // These names serve again for the pull and the conflict check further down.
    std::vector<std::string> names;
    QStringList paths;
    for (const auto& e : lp.entries()) {
        names.push_back(e.name);
        paths << QString::fromStdString(lp.child_path(e.name));
    }
    lp.select(names);
    f.push_small_s = transfer_seconds([&] { window->push_selected(); });
    // An exact count also catches surplus entries, such as a temporary folder left behind in the
    // destination.
    if (std::distance(fs::directory_iterator(storage / "pushed"), {}) != 1000)
        note("the window's push did not leave 1000 files");
    f.push_small_direct_s =
        adb_seconds(QStringList{"push"} + paths +
                    QStringList{QString::fromStdString(device_root + "/pushed_direct/")});
    f.push_1000_small_ratio = f.push_small_s / f.push_small_direct_s;

    // The same 1000 files back: the window's pull against one adb pull of all of them.
    pump_until(device_listed(1000), 60s);
    window->navigate_local(QString::fromStdString((local / "pulled").string()));
    // The selection for the pull is made in the device pane, but the local pane decides where the
    // files go, so its move to the empty folder must be complete first.
    pump_until([&] { return lp.entries().empty() && lp.list()->count() <= 1; }, 60s);
    QStringList device_paths;
    for (const auto& name : names)
        device_paths << QString::fromStdString(device_root + "/pushed/" + name);
    dp.select(names);
    f.pull_small_s = transfer_seconds([&] { window->pull_selected(); });
    if (std::distance(fs::directory_iterator(local / "pulled"), {}) != 1000)
        note("the window's pull did not leave 1000 files");
    f.pull_small_direct_s =
        adb_seconds(QStringList{"pull"} + device_paths +
                    QStringList{QString::fromStdString((local / "pulled_direct").string() + "/")});
    f.pull_1000_small_ratio = f.pull_small_s / f.pull_small_direct_s;

    // The look at the destination a batch of 1000 files begins with, against that batch's own
    // time; here every file is already there, the most it has to find.
    {
        // Calls the scan directly, without the window. It has to come before the clean-up below,
        // while the 1000 pushed files are still in the destination to be found.
        TransferJob job{TransferJob::Direction::Push,
                        test::SimulatedDevice::adb_path(),
                        SERIAL,
                        {},
                        device_root + "/pushed",
                        {},
                        {}};
        std::vector<TransferSource> sources;
        for (const auto& name : names)
            sources.push_back({(local / "small" / name).string(), name, false, -1});
        const auto start = Clock::now();
        const auto plan = scan_transfer(job, sources);
        f.conflict_check_s = seconds_between(start, Clock::now());
        // The scan may return something other than a plan. The type is tested first because
        // std::get would throw in that case.
        if (!std::holds_alternative<TransferPlan>(plan) ||
            std::get<TransferPlan>(plan).conflicts.size() != 1000)
            note("the conflict check did not find the 1000 files already there");
        // A check of 0.05 s against a push of 2.5 s gives 0.02, or two percent of the batch.
        f.conflict_check_overhead = f.conflict_check_s / f.push_small_s;
    }
    // The folders are emptied by removing and making them again, so the next part meets no files
    // of the same names and its count starts from nothing.
    for (const char* folder : {"pulled", "pulled_direct"}) {
        fs::remove_all(local / folder);
        fs::create_directories(local / folder);
    }
    fs::remove_all(storage / "pushed");
    fs::remove_all(storage / "pushed_direct");
    fs::create_directories(storage / "pushed");
    fs::create_directories(storage / "pushed_direct");

    // One large file each way.
    window->navigate_local(QString::fromStdString((local / "large").string()));
    pump_until(local_listed(1), 60s);
    window->navigate_device(QString::fromStdString(device_root + "/pushed"));
    // The pane showed the 1000 files of this same folder until now, so an empty list proves that
    // the new listing has arrived.
    pump_until(device_empty, 60s);
    lp.select({"large.bin"});
    f.push_large_s = transfer_seconds([&] { window->push_selected(); });
    f.push_large_direct_s =
        adb_seconds({"push", QString::fromStdString((local / "large" / "large.bin").string()),
                     QString::fromStdString(device_root + "/pushed_direct/")});
    f.push_large_ratio = f.push_large_s / f.push_large_direct_s;
    // Frees the space of one large copy before the pulls add two more. The window's own copy in
    // `pushed` stays, since both pulls read it.
    fs::remove_all(storage / "pushed_direct");

    // The device pane has not been sent anywhere since the push. This waits for it to show the new
    // file by itself, because the file must be listed before it can be selected.
    pump_until(device_listed(1), 60s);
    window->navigate_local(QString::fromStdString((local / "pulled").string()));
    pump_until([&] { return lp.entries().empty() && lp.list()->count() <= 1; }, 60s);
    dp.select({"large.bin"});
    f.pull_large_s = transfer_seconds([&] { window->pull_selected(); });
    if (!fs::exists(local / "pulled" / "large.bin")) note("the window's pull left no file");
    f.pull_large_direct_s =
        adb_seconds({"pull", QString::fromStdString(device_root + "/pushed/large.bin"),
                     QString::fromStdString((local / "pulled_direct").string() + "/")});
    f.pull_large_ratio = f.pull_large_s / f.pull_large_direct_s;
    fs::remove_all(storage / "pushed");
    fs::remove_all(storage / "pushed_direct");
    fs::create_directories(storage / "pushed");
    fs::create_directories(storage / "pushed_direct");
    for (const char* folder : {"pulled", "pulled_direct"}) {
        fs::remove_all(local / folder);
        fs::create_directories(local / folder);
    }

    // A tree of 1000 files in 50 folders each way: the window against one adb run of the folder.
    window->navigate_local(QString::fromStdString((local / "trees").string()));
    pump_until(local_listed(1), 60s);
    window->navigate_device(QString::fromStdString(device_root + "/pushed"));
    pump_until(device_empty, 60s);
    lp.select({"tree"});
    f.push_tree_s = transfer_seconds([&] { window->push_selected(); });
    // Counted through all levels: the folder `tree`, its 50 folders and 1000 files make 1051. A
    // lost empty level or a missing file changes the sum.
    if (std::distance(fs::recursive_directory_iterator(storage / "pushed"), {}) != 1051)
        note("the window's push did not leave the whole tree");
    f.push_tree_direct_s =
        adb_seconds({"push", QString::fromStdString((local / "trees" / "tree").string()),
                     QString::fromStdString(device_root + "/pushed_direct/")});
    f.push_tree_ratio = f.push_tree_s / f.push_tree_direct_s;

    pump_until(device_listed(1), 60s);
    window->navigate_local(QString::fromStdString((local / "pulled").string()));
    pump_until([&] { return lp.entries().empty() && lp.list()->count() == 0; }, 60s);
    dp.select({"tree"});
    f.pull_tree_s = transfer_seconds([&] { window->pull_selected(); });
    if (std::distance(fs::recursive_directory_iterator(local / "pulled"), {}) != 1051)
        note("the window's pull did not leave the whole tree");
    f.pull_tree_direct_s =
        adb_seconds({"pull", QString::fromStdString(device_root + "/pushed/tree"),
                     QString::fromStdString((local / "pulled_direct").string() + "/")});
    f.pull_tree_ratio = f.pull_tree_s / f.pull_tree_direct_s;

    window->close();
    // processEvents doesn't carry out deferred deletions, and no event loop runs here to do it.
    // Sending them by hand lets a deletion posted by close() happen now, while the device and
    // folders still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return f;
}

struct PresetFigures {
    double open_ms = NAN;
    double save_ms = NAN;
};

// The control panel with 10 000 saved presets: built to shown, and one more preset saved to its
// row listed. Each run starts from the same file.
PresetFigures preset_figures(int runs) {
    constexpr size_t PRESETS = 10000;
    // Built and formatted once, outside the timed parts. The first coordinate repeats after 500
    // presets, so preset 500 has the same values as preset 0, while the names all differ.
    Json presets = Json::object();
    for (size_t i = 0; i < PRESETS; ++i)
        presets["Preset " + std::to_string(i)] =
            make_preset_data({int(i % 500), 0}, {250, 648}, 0.6);
    const std::string text = format_json(presets);
    std::vector<double> open_ms, save_ms;
    for (int r = 0; r < runs; ++r) {
        test::MeasuringFolder folder;
        test::write_file("config/layout.json", text);
        // Declared before the panel, which refers to it, so it is destroyed after it. The clock
        // starts below this line, so building the launcher is not part of the opening time.
        Launcher launcher(std::make_unique<StatelessDockManager>());
        const auto start = Clock::now();
        ControlPanel panel(launcher);
        panel.window()->show();
        QCoreApplication::processEvents();  // shown and painted
        open_ms.push_back(ms_between(start, Clock::now()));
        if (panel.preset_list().names().size() != PRESETS) note("the presets were not listed");

        panel.widgets().preset_name_edit->setText("One more");
        const auto pressed = Clock::now();
        panel.widgets().save_preset_button->click();
        // Handles what the click has queued, so work put off to the event loop is part of the
        // measured time.
        QCoreApplication::processEvents();
        save_ms.push_back(ms_between(pressed, Clock::now()));
        if (panel.preset_list().names().size() != PRESETS + 1) note("the new preset is not listed");
        panel.window()->hide();
    }
    return {median(open_ms), median(save_ms)};
}

}  // namespace

// Runs a measurement on a private X server with the application object it needs.
template <class Measure>
int on_private_display(Measure measure) {
    // The order matters: QApplication connects to the display when it is built, so the private
    // server must be up by then. Destruction runs in reverse, and the application leaves before
    // its server does.
    test::XSession x(true);
    // QApplication keeps a reference to argc and the argv pointer, so these variables must live as
    // long as it does. The name is an array because argv needs writable characters.
    int argc = 1;
    char name[] = "vexmir_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    return measure(x);
}

int run_preset_bench(int runs) {
    return on_private_display([&](test::XSession&) {
        const PresetFigures f = preset_figures(runs);
        std::printf("{\"presets_10000_open_ms\": %s, \"presets_10000_save_ms\": %s}\n",
                    number(f.open_ms, 2).c_str(), number(f.save_ms, 2).c_str());
        return 0;
    });
}

int run_sound_bench(int runs) {
    return on_private_display([&](test::XSession& x) {
        std::vector<double> normal, no_sound;
        // The two kinds of start alternate, so a machine that slows down or speeds up during the
        // bench affects both alike.
        for (int i = 0; i < runs; ++i) {
            // NAN is dropped before the median because it compares false with every number, which
            // would upset the sorting.
            if (const double s = start_to_docked_s(x, SETTINGS, false); !std::isnan(s))
                normal.push_back(s);
            if (const double s = start_to_docked_s(x, MIX_ON_SETTINGS, true); !std::isnan(s))
                no_sound.push_back(s);
        }
        std::printf("{\"start_to_docked_s\": %s, \"no_sound_start_to_docked_s\": %s}\n",
                    number(median(normal), 4).c_str(), number(median(no_sound), 4).c_str());
        return 0;
    });
}

int run_transfer_bench(std::size_t large_mb) {
    return on_private_display([&](test::XSession&) {
        const TransferFigures t = transfer_figures(1, large_mb);
        std::printf(
            "{\"push_1000_small_ratio\": %s, \"pull_1000_small_ratio\": %s, \"push_tree_ratio\": "
            "%s, "
            "\"pull_tree_ratio\": %s, \"conflict_check_overhead\": %s, \"push_large_ratio\": %s, "
            "\"pull_large_ratio\": %s}\n",
            number(t.push_1000_small_ratio, 3).c_str(), number(t.pull_1000_small_ratio, 3).c_str(),
            number(t.push_tree_ratio, 3).c_str(), number(t.pull_tree_ratio, 3).c_str(),
            number(t.conflict_check_overhead, 4).c_str(), number(t.push_large_ratio, 3).c_str(),
            number(t.pull_large_ratio, 3).c_str());
        // Plain text for the reader after the JSON line, so a program that takes in the figures
        // should read the first line alone.
        std::printf(
            "push tree %.2f s / %.2f s, pull tree %.2f s / %.2f s, check %.3f s / push %.2f s\n",
            t.push_tree_s, t.push_tree_direct_s, t.pull_tree_s, t.pull_tree_direct_s,
            t.conflict_check_s, t.push_small_s);
        return 0;
    });
}

int run_docking_bench(int runs) {
    return on_private_display([&](test::XSession& x) {
        XProbe probe;
        // Measured once and used for all runs, so it holds only as long as the panel is laid out
        // the same way each time.
        const PanelMap map = measure_panel();
        std::vector<RunFigures> figures;
        for (int i = 0; i < runs; ++i) figures.push_back(program_run(x, probe, map, false));
        auto med = [&](double RunFigures::*field) {
            // Takes the median of one field over the runs that have it. With 4.1, NAN and 4.3 in
            // three runs, two values go in.
            std::vector<double> v;
            for (const auto& r : figures)
                if (!std::isnan(r.*field)) v.push_back(r.*field);
            return median(v);
        };
        std::printf(
            "{\"start_to_docked_s\": %s, \"idle_cpu_percent\": %s, \"idle_wakeups_per_s\": %s, "
            "\"dock_toggle_gui_stall_ms\": %s, \"window_to_docked_ms\": %s}\n",
            number(med(&RunFigures::start_to_docked_s), 3).c_str(),
            number(med(&RunFigures::idle_cpu_percent), 4).c_str(),
            number(med(&RunFigures::idle_wakeups_per_s), 2).c_str(),
            number(med(&RunFigures::dock_toggle_gui_stall_ms), 1).c_str(),
            number(med(&RunFigures::window_to_docked_ms), 1).c_str());
        std::fflush(stdout);
        return 0;
    });
}

int run_bench(const BenchOptions& options) {
    return on_private_display([&](test::XSession& x) {
        XProbe probe;

        note("measuring the panel");
        const PanelMap map = measure_panel();
        std::vector<RunFigures> runs;
        for (int i = 0; i < options.program_runs; ++i) {
            note("program run " + std::to_string(i + 1) + " of " +
                 std::to_string(options.program_runs));
            runs.push_back(program_run(x, probe, map, true));
            // A second, separate start with different settings. It can follow directly because
            // program_run has already stopped its own program, whose windows would otherwise be
            // taken for the new ones.
            runs.back().no_sound_start_to_docked_s = start_to_docked_s(x, MIX_ON_SETTINGS, true);
        }
        auto med = [&](double RunFigures::*field) {
            std::vector<double> v;
            for (const auto& r : runs)
                if (!std::isnan(r.*field)) v.push_back(r.*field);
            return median(v);
        };
        note("composing a recording");
        const ComposeSpeed compose = compose_speed();
        note("control panel with 10 000 presets");
        const PresetFigures presets = preset_figures(options.program_runs);
        note("file transfer window (" + std::to_string(options.large_mb) + " MB large file)");
        const TransferFigures t = transfer_figures(options.list_runs, options.large_mb);

        // One table feeds both the printed text and the JSON, so a figure added here appears in
        // both. `what` is a std::string because some descriptions are put together from measured
        // times.
        struct Row {
            const char* key;
            double value;
            int decimals;
            std::string what;
        };
        const std::string large = std::to_string(options.large_mb) + " MB";
        // The keys are fixed names for whoever reads the JSON. Those with 500mb in them stay the
        // same for another file size, and the description beside them gives the size really used.
        const std::vector<Row> rows = {
            {"start_to_docked_s", med(&RunFigures::start_to_docked_s), 3,
             "program start to both mirror windows in the container"},
            {"no_sound_start_to_docked_s", med(&RunFigures::no_sound_start_to_docked_s), 3,
             "the same with the voice-chat mix on and no sound server answering"},
            {"floor_s", start_floor_seconds(), 3, "fixed start-up waits of the mirror start"},
            {"start_overhead_ratio", med(&RunFigures::start_overhead_ratio), 2,
             "start_to_docked_s / the same two mirror command lines started by hand to both shown"},
            {"panel_shown_s", med(&RunFigures::panel_shown_s), 3,
             "program start to the control panel mapped"},
            {"adb_runs_per_start", med(&RunFigures::adb_runs_per_start), 0,
             "the program's own adb runs from its start to both windows docked"},
            {"idle_cpu_percent", med(&RunFigures::idle_cpu_percent), 2,
             "program's threads, docked, panel open, status line settled, 10 s"},
            {"idle_wakeups_per_s", med(&RunFigures::idle_wakeups_per_s), 2,
             "times the program's threads were put on a CPU per second, same 10 s"},
            {"layout_latency_ms", med(&RunFigures::layout_latency_ms), 2,
             "Bottom X typed + Return to the docked window's new position"},
            {"rss_mb", med(&RunFigures::rss_mb), 1, "resident memory after the idle period"},
            {"recording_cpu_percent", med(&RunFigures::recording_cpu_percent), 2,
             "program's threads while recording both screens, 10 s"},
            {"compose_speed", compose.wall, 2,
             "seconds of composed 1920x1080 + 1240x1080 video per second of composing"},
            {"compose_cpu_speed", compose.cpu, 2,
             "the same per second of ffmpeg's CPU time over all cores (the machine to itself)"},
            {"presets_10000_open_ms", presets.open_ms, 1,
             "control panel with 10 000 presets, built to shown"},
            {"presets_10000_save_ms", presets.save_ms, 1,
             "one more preset saved (10 000 before) to its row listed"},
            {"list_10000_ms", t.list_10000_ms, 1,
             "device folder of 10 000 files to all rows shown"},
            {"push_1000_small_ratio", t.push_1000_small_ratio, 2,
             "1000 x 10 KB: window " + number(t.push_small_s, 2) + " s / adb push " +
                 number(t.push_small_direct_s, 2) + " s"},
            {"pull_1000_small_ratio", t.pull_1000_small_ratio, 2,
             "1000 x 10 KB: window " + number(t.pull_small_s, 2) + " s / adb pull " +
                 number(t.pull_small_direct_s, 2) + " s"},
            {"push_500mb_ratio", t.push_large_ratio, 2,
             large + ": window " + number(t.push_large_s, 2) + " s / adb push " +
                 number(t.push_large_direct_s, 2) + " s"},
            {"pull_500mb_ratio", t.pull_large_ratio, 2,
             large + ": window " + number(t.pull_large_s, 2) + " s / adb pull " +
                 number(t.pull_large_direct_s, 2) + " s"},
            {"push_tree_ratio", t.push_tree_ratio, 2,
             "1000 x 10 KB in 50 folders: window " + number(t.push_tree_s, 2) + " s / adb push " +
                 number(t.push_tree_direct_s, 2) + " s"},
            {"pull_tree_ratio", t.pull_tree_ratio, 2,
             "1000 x 10 KB in 50 folders: window " + number(t.pull_tree_s, 2) + " s / adb pull " +
                 number(t.pull_tree_direct_s, 2) + " s"},
            {"conflict_check_overhead", t.conflict_check_overhead, 3,
             "look for files already there (1000, all found) " + number(t.conflict_check_s, 3) +
                 " s / the window's push of 1000 files"},
            {"dock_toggle_gui_stall_ms", med(&RunFigures::dock_toggle_gui_stall_ms), 1,
             "longest unanswered _NET_WM_PING of the panel around Undock and Dock"},
            {"window_to_docked_ms", med(&RunFigures::window_to_docked_ms), 1,
             "a mirror window's mapping to it shown in the container (the top mirror killed)"},
            {"restart_gui_stall_ms", med(&RunFigures::restart_gui_stall_ms), 1,
             "longest unanswered _NET_WM_PING of the panel during Restart"},
            {"wireless_connect_gui_stall_ms", med(&RunFigures::wireless_connect_gui_stall_ms), 1,
             "longest unanswered _NET_WM_PING of the wireless dialog while Connect Now waits on an "
             "adb that hangs 10 s"},
            {"settings_writes_per_save", med(&RunFigures::settings_writes_per_save), 0,
             "writes of config.json for one layout save"},
        };
        std::printf("\n%-26s %12s  %s\n", "figure", "value", "what");
        for (const auto& r : rows)
            std::printf("%-26s %12s  %s\n", r.key, number(r.value, r.decimals).c_str(),
                        r.what.c_str());
        std::printf("(medians of %d program runs and %d listings; ratios from one run each)\n\n",
                    options.program_runs, options.list_runs);
        std::string json = "{";
        // Up to the first row the text is just the opening brace, of size 1, so no comma is put
        // before that row. Values get one decimal more than in the table: 1.2346 prints as 1.23
        // there and as 1.235 here.
        for (const auto& r : rows)
            json += std::string(json.size() > 1 ? ", " : "") + "\"" + r.key +
                    "\": " + number(r.value, r.decimals + 1);
        json += "}";
        std::printf("%s\n", json.c_str());
        std::fflush(stdout);
        return 0;
    });
}

}  // namespace vexmir::bench
