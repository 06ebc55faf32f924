/*
 * Looks at a running program from outside and drives it with synthetic input. The process
 * functions list /proc, read the small files and links below each pid and pick out what they need;
 * a process that ends between listing and reading mostly shows as an empty text or an error code,
 * and is passed over or counted as zero. The window functions ask an X session by title, and
 * measure_panel builds the controls in this process to learn where they lie. Nothing is kept
 * between calls, so a result is a snapshot that may soon be out of date.
 */
#include "program_probe.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "dialogs/wireless_dialog.h"
#include "gui_suite.h"
#include "launcher.h"
#include "mirror/scrcpy_command.h"
#include "panel/control_panel.h"
#include "stateless.h"

namespace vexmir::bench {
namespace fs = std::filesystem;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Works on its own copy, so sorting leaves the caller's order alone. For {4, 1, 3, 2}, n is 4 and
// the result is (values[1] + values[2]) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// Entries of /proc named by digits alone are processes; the rest, such as "meminfo", are skipped.
std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Reads to the end of the stream, as files in /proc report a size of 0. A file that cannot be
// opened gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The fields of a stat line after the command name (which may hold blanks), field 3 first.
std::vector<std::string> stat_fields(const std::string& line) {
    // "42 (a b) S 7 ..." gives {"S", "7", ...}, so the parent's pid is at index 1. The search runs
    // from the right because the name may itself hold a ')'.
    std::vector<std::string> fields;
    auto close = line.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream in(line.substr(close + 2));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The colon keeps a key from matching a longer one that starts with it. stoll skips the blanks
// before the number and stops at the unit after it; an absent key gives 0.
long long status_value(const std::string& status, const std::string& key) {
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    return 0;
}

}  // namespace

// The link holds an absolute path with symbolic links resolved, so the argument must be spelled
// that way to match.
std::optional<pid_t> pid_of_executable(const fs::path& executable) {
    for (pid_t pid : all_pids()) {
        std::error_code ec;
        fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
        if (!ec && exe == executable) return pid;
    }
    return std::nullopt;
}

// A thread that has ended is no longer listed, so its share drops out and a later total can be
// lower than an earlier one.
ThreadTotals thread_totals(pid_t pid) {
    ThreadTotals totals;
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        // "time on a CPU (ns)  time waiting to run (ns)  timeslices run"
        std::istringstream in(read_all(task.path() / "schedstat"));
        long long on_cpu = 0, waiting = 0, slices = 0;
        if (!(in >> on_cpu >> waiting >> slices)) continue;
        totals.cpu_ns += on_cpu;
        totals.run_count += slices;
    }
    return totals;
}

// VmRSS is in units of 1024 bytes: 20480 there gives 20.0.
double rss_mb(pid_t pid) {
    return static_cast<double>(status_value(
               read_all(fs::path("/proc") / std::to_string(pid) / "status"), "VmRSS")) /
           1024.0;
}

int open_files(pid_t pid) {
    int n = 0;
    std::error_code ec;
    // increment(ec) ends the count on an error, where the ++ of a range-for would throw.
    for (auto it = fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Maps each parent to its children in one pass over /proc, then walks down from pid, which is not
// itself in the result. With 20 below 10 and 30 below 20, descendants(10) gives {20, 30}. A
// process whose parent has ended gets a new parent and is no longer reached.
std::vector<pid_t> descendants(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    for (pid_t p : all_pids()) {
        auto fields = stat_fields(read_all(fs::path("/proc") / std::to_string(p) / "stat"));
        if (fields.size() > 1) children.emplace(static_cast<pid_t>(std::stol(fields[1])), p);
    }
    std::vector<pid_t> found, queue{pid};
    while (!queue.empty()) {
        pid_t parent = queue.back();
        queue.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            queue.push_back(it->second);
        }
    }
    return found;
}

std::vector<pid_t> mirror_processes(pid_t program) {
    std::vector<pid_t> found;
    for (pid_t p : descendants(program)) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(p) / "exe", ec);
        if (!ec && exe.filename() == "scrcpy") found.push_back(p);
    }
    return found;
}

std::vector<pid_t> processes_in(const fs::path& folder) {
    std::vector<pid_t> found;
    for (pid_t p : all_pids()) {
        std::error_code ec;
        // The call on the left sets ec before the right side tests it; on an error the returned
        // path is empty.
        if (fs::read_symlink(fs::path("/proc") / std::to_string(p) / "cwd", ec) == folder && !ec)
            found.push_back(p);
    }
    return found;
}

std::optional<Docked> docked_windows(const test::XSession& x) {
    Docked d;
    d.container = x.client_named("Vexmir Container");
    if (!d.container) return std::nullopt;
    d.top = x.child_named(d.container, TOP_SCREEN_WINDOW_TITLE);
    d.bottom = x.child_named(d.container, BOTTOM_SCREEN_WINDOW_TITLE);
    if (!d.top || !d.bottom) return std::nullopt;
    return d;
}

test::XId wait_for_panel(const test::XSession& x) {
    test::XId panel = 0;
    test::wait_until(
        [&] {
            panel = x.client_named("Vexmir Control Panel");
            return panel && x.is_viewable(panel);
        },
        std::chrono::seconds(20));
    // The wait may have timed out with a window that exists but is not shown, so both conditions
    // are tested again.
    return panel && x.is_viewable(panel) ? panel : 0;
}

PanelMap measure_panel() {
    test::MeasuringFolder folder;
    PanelMap map;
    {
        Launcher launcher(std::make_unique<StatelessDockManager>());
        ControlPanel panel(launcher);
        QWidget* window = panel.window();
        // Lets pending layout and show events run, so that the positions read below are settled.
        QCoreApplication::processEvents();
        // Relative to the window, so the caller adds the client area's position on the screen.
        auto centre = [&](QWidget* w) { return w->mapTo(window, w->rect().center()); };
        map.bottom_x_box = centre(panel.slider_row(PanelSlider::BottomX).entry());
        map.restart_button = centre(panel.widgets().restart_button);
        map.wireless_button = centre(panel.widgets().wireless_button);
        map.record_button = centre(panel.recording_row().record_button());
        map.dock_button = centre(panel.widgets().dock_button);
        DeviceLink link(std::nullopt);
        WirelessConnectionDialog dialog(nullptr, link, nullptr);
        QCoreApplication::processEvents();
        auto in_dialog = [&](QWidget* w) { return w->mapTo(&dialog, w->rect().center()); };
        map.connect_ip_box = in_dialog(dialog.widgets().connect_ip_edit);
        map.connect_button = in_dialog(dialog.widgets().connect_button);
        dialog.hide();
    }
    return map;
}

// Waits for xdotool to end. The arguments reach it without a shell, so they need no quoting; a
// failed start or a crash gives a negative code and so false.
bool xdotool(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    return QProcess::execute("xdotool", list) == 0;
}

void click_at(QPoint screen) {
    // The click goes to wherever the pointer is, so --sync first waits until it has moved.
    xdotool({"mousemove", "--sync", std::to_string(screen.x()), std::to_string(screen.y())});
    xdotool({"click", "1"});
}

}  // namespace vexmir::bench
