#include "mirror/mirror_processes.h"

#include <fmt/format.h>

#include <QProcessEnvironment>
#include <QStringList>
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
std::string attach_log_file(QProcess& process, const std::string& label,
                            std::vector<std::string>& log_files) {
    try {
        fs::path folder = app_folders().logs;
        fs::create_directories(folder);
        fs::path file = folder / ("scrcpy_" + label + "_" + local_stamp("%Y%m%d_%H%M%S") + ".log");
        std::ofstream probe(file, std::ios::trunc);
        if (!probe) throw std::runtime_error("cannot open " + file.string());
        log_files.push_back(file.string());
        process.setStandardOutputFile(QString::fromStdString(file.string()), QIODevice::Append);
        return file.string();
    } catch (const std::exception& e) {
        log()->warn("Failed to create scrcpy log file: {}", e.what());
        process.setStandardOutputFile(QProcess::nullDevice());
        return "";
    }
}

std::string read_log(const std::string& path) {
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts one attempt; the process is on trial until it has lived SCRCPY_CREATION_DELAY. Throws
// std::runtime_error when the program does not start.
MirrorProcess launch_attempt(const MirrorLaunch& launch, std::vector<std::string>& log_files,
                             std::string& log_file) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    log_file = attach_log_file(*process, launch.label, log_files);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (launch.environment)
        for (const auto& [name, value] : *launch.environment)
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    environment.insert("SDL_RENDER_VSYNC", "0");
    process->setProcessEnvironment(environment);
    apply_creation_flags(*process, CREATE_NO_WINDOW);
    end_with_program(*process);

    QStringList args;
    for (auto it = launch.command.begin() + 1; it != launch.command.end(); ++it)
        args << QString::fromStdString(*it);
    process->start(QString::fromStdString(launch.command.front()), args);
    if (!process->waitForStarted(5000))
        throw std::runtime_error("Failed to start scrcpy " + launch.label + ": " +
                                 process->errorString().toStdString());
    std::string refusal = set_niceness(process->processId(), SCRCPY_NICE);
    if (!refusal.empty())
        log()->debug("Could not raise scrcpy {} priority: {}", launch.label, refusal);
    qint64 pid = process->processId();
    return MirrorProcess{std::move(process), pid, launch.label, log_file};
}

}  // namespace

std::string log_rule() { return std::string(LOG_MULT, '='); }

std::optional<std::string> last_error_line(const std::string& log_text) {
    std::optional<std::string> warning;
    std::optional<std::string> error;
    std::istringstream in(log_text);
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trim(raw);
        if (line.find("ERROR") != std::string::npos ||
            line.find("unrecognized option") != std::string::npos ||
            line.find("invalid option") != std::string::npos)
            error = line;
        else if (line.find("WARN") != std::string::npos)
            warning = line;
    }
    return error ? error : warning;
}

std::string screen_name(const std::string& label) {
    std::string name = label + " screen";
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

bool mirror_ended(MirrorProcess& mirror) {
    return mirror.process->state() == QProcess::NotRunning || mirror.process->waitForFinished(0);
}

std::string mirror_end_message(const MirrorProcess& mirror) {
    const QProcess& p = *mirror.process;
    std::string why;
    if (auto line = last_error_line(read_log(mirror.log_file)))
        why = *line;
    else if (p.exitStatus() == QProcess::CrashExit)
        why = "scrcpy was killed";
    else
        why = fmt::format("scrcpy ended with exit code {}", p.exitCode());
    return screen_name(mirror.label) + ": " + why;
}

MirrorWindowStart::MirrorWindowStart(MirrorLaunch launch, MirrorProcessList list)
    : launch_(std::move(launch)), list_(list) {}

MirrorWindowStart::~MirrorWindowStart() {
    if (trial_) {
        trial_->process->kill();
        trial_->process->waitForFinished(1000);
    }
}

std::optional<std::chrono::milliseconds> MirrorWindowStart::advance() {
    if (trial_) {
        if (mirror_ended(*trial_)) {
            const std::string what =
                fmt::format("Scrcpy {} process died immediately (exit code: {})", launch_.label,
                            trial_->process->exitCode());
            const std::string log_file = trial_->log_file;
            trial_.reset();
            return attempt_failed(what, log_file);
        }
        list_.processes.push_back(std::move(*trial_));
        trial_.reset();
        started_ = list_.processes.back().process.get();
        return std::nullopt;
    }
    if (started_ || failed_) return std::nullopt;
    if (attempt_ >= launch_.attempts) return attempt_failed("no start attempt allowed", "");
    ++attempt_;
    std::string log_file;
    try {
        trial_ = launch_attempt(launch_, list_.log_files, log_file);
    } catch (const std::runtime_error& e) {
        return attempt_failed(e.what(), log_file);
    }
    return SCRCPY_CREATION_DELAY;
}

std::optional<std::chrono::milliseconds> MirrorWindowStart::attempt_failed(
    const std::string& what, const std::string& log_file) {
    log()->warn("Scrcpy {} start attempt {}/{} failed: {}", launch_.label, attempt_,
                launch_.attempts, what);
    if (attempt_ < launch_.attempts) return SCRCPY_RETRY_DELAY;
    log()->error("All {} attempts to start scrcpy {} window failed", launch_.attempts,
                 launch_.label);
    // What scrcpy said tells the user more than how the attempt ended.
    auto line = last_error_line(read_log(log_file));
    failed_ = true;
    error_ = line ? screen_name(launch_.label) + ": " + *line : what;
    return std::nullopt;
}

void stop_mirror_processes(std::vector<MirrorProcess>& processes) {
    log()->info("Stopping {} scrcpy process(es)", processes.size());
    for (size_t i = 0; i < processes.size(); ++i) {
        QProcess& p = *processes[i].process;
        if (p.state() != QProcess::NotRunning) {
            log()->info("Terminating process {} (PID: {})", i, processes[i].pid);
            request_terminate(p);
        } else {
            log()->info("Process {} (PID: {}) already stopped", i, processes[i].pid);
        }
    }
    log()->info("Waiting for processes to terminate gracefully...");
    for (size_t i = 0; i < processes.size(); ++i) {
        QProcess& p = *processes[i].process;
        if (p.state() == QProcess::NotRunning) continue;
        qint64 pid = processes[i].pid;
        if (p.waitForFinished(
                static_cast<int>(std::chrono::milliseconds(PROCESS_TERMINATE_TIMEOUT).count()))) {
            log()->info("Process {} (PID: {}) terminated gracefully", i, pid);
            continue;
        }
        log()->warn("Process {} (PID: {}) did not terminate, forcing kill", i, pid);
        p.kill();
    }
    size_t count = processes.size();
    // The killed children are reaped as the QProcess objects go.
    for (auto& p : processes) p.process->waitForFinished(1000);
    processes.clear();
    log()->info("Cleared {} process(es) from tracking list", count);
}

void kill_mirror_processes(std::vector<MirrorProcess>& processes) {
    for (auto& p : processes) p.process->kill();
    for (auto& p : processes) p.process->waitForFinished(1000);
}

}  // namespace vexmir
