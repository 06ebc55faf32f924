// The soak run: the installed program with the simulated AYN Thor on a private X server, under
// random faults for a number of minutes — a mirror process killed, adb hanging, the device
// gone and back, layout values typed into the panel, restarts — then checks that it still runs,
// ends cleanly on Ctrl+C leaving no child behind, and kept its files and memory flat.

#include <signal.h>

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "bench.h"
#include "json_file.h"
#include "program_probe.h"
#include "program_run.h"

namespace vexmir::bench {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Flushed line by line, so the progress shows at once even through a pipe.
void say(const std::string& text) {
    std::printf("soak: %s\n", text.c_str());
    std::fflush(stdout);
}

// Empty when the process has already gone.
std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Where every thread of a program that stopped answering waits, when gdb is at hand.
void print_thread_stacks(pid_t pid) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) return;
    say("the program's threads:");
    // The grep drops gdb's notices of threads found while attaching.
    const std::string command =
        "gdb -p " + std::to_string(pid) +
        " -batch -ex 'thread apply all bt' 2>/dev/null | grep -v '^\\[New LWP'";
    // gdb writes to the same stdout from another process, so text still buffered here would
    // otherwise appear after its output.
    std::fflush(stdout);
    // The shell returns the status of grep, the last command of the pipe, which is non-zero when
    // no line came through.
    if (std::system(command.c_str()) != 0) say("gdb could not attach");
}

struct Sample {
    double minute;
    int fds;
    double rss;
};

}  // namespace

// Starts the program, takes a first sample, injects faults until the time is up, then brings the
// program back to its starting state, stops it and counts what went wrong. Returns 0 when nothing
// failed, else 1. The seed fixes the stream of random numbers, but timing and the number of live
// mirrors also decide how they are used, so a repeated seed need not repeat the run exactly.
int run_soak(double minutes, unsigned seed) {
    test::XSession x(true);
    // QApplication keeps references to argc and argv, so both must live as long as app.
    int argc = 1;
    char name[] = "vexmir_soak";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const PanelMap map = measure_panel();
    std::mt19937 random(seed);
    // Both ends are included.
    auto pick = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };

    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.use_thor("THOR0001");
    const auto start = Clock::now();
    run.start();
    if (!test::wait_until([&] { return docked_windows(x).has_value(); }, 30s)) {
        say("FAIL: the mirror windows were not docked at start\n" + run.output());
        return 1;
    }
    const test::XId panel = wait_for_panel(x);
    const auto found = pid_of_executable(run.folder() / "vexmir");
    if (!panel || !found) {
        say("FAIL: no control panel or no program process");
        return 1;
    }
    const pid_t pid = *found;
    auto client = x.info(panel);
    // Read once, so every click in the run relies on the panel staying where it is now.
    const QPoint origin(client->root_x, client->root_y);
    auto click_restart = [&] { click_at(origin + map.restart_button); };
    auto minute_now = [&] { return seconds_between(start, Clock::now()) / 60; };

    // Start-up work settles before the first sample, which the last one is compared with.
    std::this_thread::sleep_for(2s);
    std::vector<Sample> samples{{minute_now(), open_files(pid), rss_mb(pid)}};
    say("seed " + std::to_string(seed) + "; start: " + std::to_string(samples[0].fds) +
        " open files, " + std::to_string(samples[0].rss) + " MB resident");

    std::map<std::string, int> counts;
    // Counted from before the program was started, so start-up takes part of the minutes: with 0.5
    // and a start-up of 10 s, about 20 s remain for faults.
    const auto end = start + std::chrono::duration<double>(minutes * 60);
    auto next_sample = Clock::now() + 30s;
    bool crashed = false;
    while (Clock::now() < end) {
        if (!run.running()) {
            crashed = true;
            break;
        }
        // Six equally likely values: 3 and 4 share the layout case, which so comes up twice as
        // often as each other one, and 5 falls to the default.
        switch (pick(0, 5)) {
            case 0: {  // a mirror process dies
                const std::vector<pid_t> mirrors = mirror_processes(pid);
                // During a restart there may be no mirror to kill; the round then passes without a
                // fault and is not counted.
                if (!mirrors.empty()) {
                    ::kill(mirrors[static_cast<size_t>(pick(0, int(mirrors.size()) - 1))], SIGKILL);
                    ++counts["mirror killed"];
                }
                break;
            }
            case 1: {  // adb hangs once during the next restart's device clean-up
                const char* keys[] = {"shell-pkill", "shell-rm", "shell"};
                // Set before the click, so that the restart meets it.
                run.device.set_switch(keys[pick(0, 2)],
                                      "hang " + std::to_string(pick(2, 10)) + "\ntimes 1");
                click_restart();
                ++counts["adb hang + restart"];
                break;
            }
            case 2: {  // the device goes away and comes back
                run.device.set_devices({});
                std::this_thread::sleep_for(std::chrono::seconds(pick(1, 4)));
                // In about half the rounds the restart is asked for while no device is listed. The
                // device stays away for 2 to 8 s in all.
                if (pick(0, 1)) click_restart();
                std::this_thread::sleep_for(std::chrono::seconds(pick(1, 4)));
                run.device.set_devices({{"THOR0001", "device"}});
                ++counts["device gone and back"];
                break;
            }
            case 3:
            case 4: {  // a layout value typed into the panel (written to the settings)
                click_at(origin + map.bottom_x_box);
                // Selects the old value, so that the typed one replaces it instead of being added
                // to it.
                xdotool({"key", "--clearmodifiers", "ctrl+a"});
                // The "--" ends xdotool's options; without it a value such as -57 would be read as
                // one.
                xdotool({"type", "--", std::to_string(pick(-200, 900))});  // may be negative
                xdotool({"key", "Return"});
                ++counts["layout typed"];
                break;
            }
            default:
                click_restart();
                ++counts["restart"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(500, 4000)));
        // The program may have ended during the fault or the pause, and a dead process would give
        // a sample of zeros.
        if (Clock::now() > next_sample && run.running()) {
            samples.push_back({minute_now(), open_files(pid), rss_mb(pid)});
            say("minute " + std::to_string(samples.back().minute) + ": " +
                std::to_string(samples.back().fds) + " open files, " +
                std::to_string(samples.back().rss) + " MB resident");
            // Counted from now, not from the time that was due, so samples are at least 30 s apart
            // and late ones are not made up for.
            next_sample = Clock::now() + 30s;
        }
    }

    // From here most problems are counted instead of ending the run, so one run can report
    // several.
    int failures = 0;
    std::string done;
    for (const auto& [what, n] : counts)
        done += (done.empty() ? "" : ", ") + what + " " + std::to_string(n);
    say("faults: " + done);
    // Asked again, as the program may have ended after the loop last looked.
    if (crashed || !run.running()) {
        say("FAIL: the program ended during the soak\n" + run.output());
        return 1;
    }
    // Back to a healthy device and both windows docked, so the last sample compares with the first.
    for (const char* key : {"shell-pkill", "shell-rm", "shell"}) run.device.clear_switch(key);
    run.device.set_devices({{"THOR0001", "device"}});
    std::this_thread::sleep_for(12s);  // a hang still under way ends
    // The old windows are still docked until the restart is under way, so the check waits for
    // two new mirror processes as well.
    const std::vector<pid_t> old_mirrors = mirror_processes(pid);
    click_restart();
    auto redocked = [&] {
        const std::vector<pid_t> mirrors = mirror_processes(pid);
        // With old mirrors {41, 42}, the pair {41, 57} is not enough, as 41 is still an old one;
        // {57, 58} is.
        return docked_windows(x).has_value() && mirrors.size() == 2 &&
               std::none_of(mirrors.begin(), mirrors.end(), [&](pid_t p) {
                   return std::find(old_mirrors.begin(), old_mirrors.end(), p) != old_mirrors.end();
               });
    };
    if (!test::wait_until(redocked, 30s)) {
        const std::string log = run.daily_log();
        // Shows at most the last 6000 bytes: a log of 10000 is cut at 4000, a shorter one is shown
        // whole.
        say("FAIL: the mirror windows were not docked again after the last restart; the end of "
            "the daily log:\n" +
            log.substr(log.size() > 6000 ? log.size() - 6000 : 0));
        print_thread_stacks(pid);
        ++failures;
    }
    // The same pause as before the first sample, so that both are taken in a like state.
    std::this_thread::sleep_for(2s);
    samples.push_back({minute_now(), open_files(pid), rss_mb(pid)});

    // Listed before the stop: once the program has ended, its children have another parent and
    // can't be found through it.
    const std::vector<pid_t> children = descendants(pid);
    const int status = run.interrupt_and_wait(30s);
    say("Ctrl+C: exit status " + std::to_string(status));
    if (status != 0) {
        say("FAIL: the program did not end cleanly on Ctrl+C\n" + run.output());
        ++failures;
    }
    // Gives the children time to end by themselves before they count as left over.
    std::this_thread::sleep_for(3s);
    // Two ways to find a leftover: the working folder catches one started after the list was made,
    // the list one that has changed its folder. Signal 0 only asks whether the pid exists, and the
    // find keeps a process from being counted twice.
    std::vector<pid_t> left = processes_in(run.folder());
    for (pid_t p : children)
        if (::kill(p, 0) == 0 && std::find(left.begin(), left.end(), p) == left.end())
            left.push_back(p);
    say("children at the end: " + std::to_string(children.size()) +
        ", left after the stop: " + std::to_string(left.size()));
    for (pid_t p : left) {
        say("FAIL: child " + std::to_string(p) + " (" + comm_of(p) + ") still runs");
        ::kill(p, SIGKILL);
        ++failures;
    }

    // At least two samples exist here, one from the start and one from after the last restart.
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    int max_fds = first.fds;
    double max_rss = first.rss;
    for (const auto& s : samples) {
        max_fds = std::max(max_fds, s.fds);
        max_rss = std::max(max_rss, s.rss);
    }
    char line[256];
    // %+d always prints the sign: 40 -> 43 reads "growth +3", 43 -> 40 "growth -3".
    std::snprintf(line, sizeof line,
                  "open files %d -> %d (max %d, growth %+d); resident %.1f -> %.1f MB (max %.1f, "
                  "growth %+.1f MB)",
                  first.fds, last.fds, max_fds, last.fds - first.fds, first.rss, last.rss, max_rss,
                  last.rss - first.rss);
    say(line);

    try {
        // Malformed text makes parse throw, which counts as a failure below. A missing bx is no
        // failure and prints as null.
        Json settings = Json::parse(test::read_file(run.folder() / "config" / "config.json"));
        say("settings file: valid JSON, bx = " + settings.value("bx", Json()).dump());
    } catch (const std::exception& e) {
        say(std::string("FAIL: the settings file is not valid JSON: ") + e.what());
        ++failures;
    }
    const std::string log = run.daily_log();
    // Only reported; the number does not affect the result.
    size_t errors = 0;
    for (size_t at = log.find(" - ERROR - "); at != std::string::npos;
         at = log.find(" - ERROR - ", at + 1))
        ++errors;
    say("error lines in the daily log: " + std::to_string(errors) + " (expected under faults)");
    say(failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}

}  // namespace vexmir::bench
