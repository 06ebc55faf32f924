#pragma once
// What the bench and the soak run read about the running program: its threads' CPU time and
// wake-ups, its memory and open files (from /proc), its descendants, the docked state of
// the mirror windows on the X server, and where the panel's controls are.

#include <sys/types.h>

#include <QPoint>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "x_session.h"

namespace vexmir::bench {

using Clock = std::chrono::steady_clock;

// Seconds (or milliseconds) between two instants.
double seconds_between(Clock::time_point from, Clock::time_point to);
double ms_between(Clock::time_point from, Clock::time_point to);
// The middle value (the mean of the two middle ones for an even count); NaN when empty.
double median(std::vector<double> values);

// The process whose executable is this file; absent when none runs.
std::optional<pid_t> pid_of_executable(const std::filesystem::path& executable);

// Sums over the process's own threads (not its children), from their schedstat (nanoseconds, not
// the clock ticks of stat, which miss a thread that runs briefly between two ticks).
struct ThreadTotals {
    long long cpu_ns = 0;     // time on a CPU
    long long run_count = 0;  // times a thread was put on a CPU: its wake-ups
};
ThreadTotals thread_totals(pid_t pid);
// Resident memory in MiB, and the number of open file descriptors.
double rss_mb(pid_t pid);
int open_files(pid_t pid);
// Every process below this one (children, their children, ...).
std::vector<pid_t> descendants(pid_t pid);
// The program's running scrcpy processes.
std::vector<pid_t> mirror_processes(pid_t program);
// Processes whose working directory is this folder (the program's children inherit it).
std::vector<pid_t> processes_in(const std::filesystem::path& folder);

// The docked mirror windows: both found as direct children of the container.
struct Docked {
    test::XId container = 0;
    test::XId top = 0;
    test::XId bottom = 0;
};
std::optional<Docked> docked_windows(const test::XSession& x);
// The control panel's window once it is shown (it opens after the mirrors start); 0 when it
// does not show within 20 s.
test::XId wait_for_panel(const test::XSession& x);

// Offsets of the controls the bench clicks, inside the panel's client area.
struct PanelMap {
    QPoint bottom_x_box;
    QPoint restart_button;
    QPoint wireless_button;
    QPoint record_button;
    QPoint dock_button;
    // Inside the wireless dialog's client area.
    QPoint connect_ip_box;
    QPoint connect_button;
};
// Measures them on an identical panel and wireless dialog built in this process (same code,
// fonts and screen).
PanelMap measure_panel();

// Moves the pointer to a screen position and clicks; types text; runs xdotool.
bool xdotool(const std::vector<std::string>& args);
void click_at(QPoint screen);

}  // namespace vexmir::bench
