/*
 * Launches one scrcpy process with its output going to a log file, and later turns that log's text
 * into a reason the user can read. start_mirror_process opens the log first, prunes older ones,
 * sets the environment and then starts the program. The caller keeps the returned path and passes
 * the file's text, from read_mirror_log, to the functions that judge it. Those look just at their
 * arguments and keep no state between calls.
 */
#include "mirror/mirror_processes.h"

#include <fmt/format.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "adb/adb.h"
#include "app_folders.h"
#include "logging.h"
#include "platform/process_platform.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Part of the mirror manager's log.
auto log() { return logging::get("scrcpy_manager"); }

// The expanded text must fit in 31 characters and a terminating zero; the one format used here
// gives 15: eight digits, an underscore and six digits.
std::string local_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);  // MinGW has it with _POSIX_THREAD_SAFE_FUNCTIONS
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// Sends the child's output to a fresh log file under logs/, or nowhere when that fails; returns
// the file's path, or "" when there is none.
std::string attach_log_file(QProcess& process, const std::string& label) {
    try {
        fs::path folder = app_folders().logs;
        fs::create_directories(folder);
        fs::path file = folder / ("scrcpy_" + label + "_" + local_stamp("%Y%m%d_%H%M%S") + ".log");
        // Opening the file here shows at once whether it can be written, and empties one left from
        // the same second; QProcess then appends to it.
        std::ofstream probe(file, std::ios::trunc);
        if (!probe) throw std::runtime_error("cannot open " + file.string());
        process.setStandardOutputFile(QString::fromStdString(file.string()), QIODevice::Append);
        return file.string();
    } catch (const std::exception& e) {
        log()->warn("Failed to create scrcpy log file: {}", e.what());
        process.setStandardOutputFile(QProcess::nullDevice());
        return "";
    }
}

}  // namespace

std::string read_mirror_log(const std::string& path) {
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void prune_mirror_logs(const fs::path& folder, const std::string& label, int keep) {
    const std::string prefix = "scrcpy_" + label + "_";
    std::vector<fs::path> logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".log")) logs.push_back(entry.path());
    }
    if (static_cast<int>(logs.size()) <= keep) return;
    // The names carry the start's date and time, so their order is their age.
    std::sort(logs.begin(), logs.end());
    // With 7 logs and keep at 5, i takes 0 and 1, the two oldest. A file that cannot be removed is
    // passed over.
    for (size_t i = 0; i + keep < logs.size(); ++i)
        if (!fs::remove(logs[i], error)) log()->debug("Could not remove {}", logs[i].string());
}

StartedMirror start_mirror_process(const MirrorLaunch& launch, QObject* parent, int logs_kept) {
    auto* process = new QProcess(parent);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // The new log exists before the pruning, so it counts among the newest logs_kept. Without a
    // log file nothing is pruned.
    std::string log_file = attach_log_file(*process, launch.label);
    if (!log_file.empty())
        prune_mirror_logs(fs::path(log_file).parent_path(), launch.label, logs_kept);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (launch.environment)
        for (const auto& [name, value] : *launch.environment)
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    // Set after the launch's own variables, so it wins over a value given there or inherited.
    environment.insert("SDL_RENDER_VSYNC", "0");
    process->setProcessEnvironment(environment);
    apply_creation_flags(*process, CREATE_NO_WINDOW);
    end_with_program(*process);

    QStringList args;
    // The first element is the program itself, so command must not be empty.
    for (auto it = launch.command.begin() + 1; it != launch.command.end(); ++it)
        args << QString::fromStdString(*it);
    process->start(QString::fromStdString(launch.command.front()), args);
    // Zero when no process was created; there is then no priority to set.
    const qint64 pid = process->processId();
    if (pid > 0) {
        std::string refusal = set_niceness(pid, SCRCPY_NICE);
        if (!refusal.empty())
            log()->debug("Could not raise scrcpy {} priority: {}", launch.label, refusal);
    }
    return StartedMirror{process, pid, log_file};
}

std::string log_rule() { return std::string(LOG_MULT, '='); }

// Stops at the first real error; a warning is kept only in case no error follows. The lines WARN
// a, WARN b, ERROR c give ERROR c, and without the last one WARN b.
std::optional<std::string> first_error_line(const std::string& log_text) {
    // scrcpy 3 logs this at start when its icon file is missing; the mirror works without it.
    static const char* const harmless[] = {"Could not load icon"};
    std::optional<std::string> warning;
    std::istringstream in(log_text);
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trim(raw);
        if (line.find("ERROR") != std::string::npos ||
            line.find("unrecognized option") != std::string::npos ||
            line.find("invalid option") != std::string::npos) {
            // A harmless line is skipped altogether: it is neither returned nor kept as a warning.
            if (std::none_of(std::begin(harmless), std::end(harmless),
                             [&](const char* h) { return line.find(h) != std::string::npos; }))
                return line;
        } else if (line.find("WARN") != std::string::npos) {
            warning = line;
        }
    }
    return warning;
}

bool sound_output_failed(const std::string& log_text) {
    std::istringstream in(log_text);
    for (std::string line; std::getline(in, line);)
        if (line.find("ERROR") != std::string::npos &&
            (line.find(NO_AUDIO_DEVICE_LINE) != std::string::npos ||
             line.find(NO_AUDIO_INIT_LINE) != std::string::npos))
            return true;
    return false;
}

MirrorEndReason mirror_end_reason(const std::string& log_text, int exit_code, bool crashed) {
    using Kind = MirrorEndReason::Kind;
    // The lost device wins over the crash flag and the exit code, so a log with this line gives
    // DeviceLost even when the code is 0.
    if (log_text.find("Device disconnected") != std::string::npos)
        return {Kind::DeviceLost, "Device disconnected"};
    if (crashed) return {Kind::Killed, "scrcpy was killed"};
    if (exit_code == 0) return {Kind::Closed, "closed"};
    // A warning can be the reason too when the log holds no error; with neither, the exit code is
    // all there is to tell.
    if (auto line = first_error_line(log_text)) return {Kind::Failed, *line};
    return {Kind::Failed, fmt::format("scrcpy ended with exit code {}", exit_code)};
}

std::string screen_name(const std::string& label) {
    std::string name = label + " screen";
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace vexmir
