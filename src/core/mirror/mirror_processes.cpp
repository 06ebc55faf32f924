#include "mirror/mirror_processes.h"

#include <fmt/format.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "adb/adb.h"
#include "logging.h"
#include "platform/process_platform.h"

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

// Sends the child's output to a fresh log file under logs/, or nowhere when that fails.
void attach_log_file(QProcess& process, const std::string& label,
                     std::vector<std::string>& log_files) {
    try {
        fs::path folder = fs::current_path() / "logs";
        fs::create_directories(folder);
        fs::path file = folder / ("scrcpy_" + label + "_" + local_stamp("%Y%m%d_%H%M%S") + ".log");
        std::ofstream probe(file, std::ios::trunc);
        if (!probe) throw std::runtime_error("cannot open " + file.string());
        log_files.push_back(file.string());
        process.setStandardOutputFile(QString::fromStdString(file.string()), QIODevice::Append);
    } catch (const std::exception& e) {
        log()->warn("Failed to create scrcpy log file: {}", e.what());
        process.setStandardOutputFile(QProcess::nullDevice());
    }
}

// One start attempt; throws std::runtime_error when the process does not start or dies at once.
QProcess* start_once(const MirrorLaunch& launch, MirrorProcessList list) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    attach_log_file(*process, launch.label, list.log_files);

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

    if (process->waitForFinished(static_cast<int>(SCRCPY_CREATION_DELAY.count())))
        throw std::runtime_error(fmt::format("Scrcpy {} process died immediately (exit code: {})",
                                             launch.label, process->exitCode()));
    QProcess* raw = process.get();
    qint64 pid = raw->processId();
    list.processes.push_back(MirrorProcess{std::move(process), pid});
    log()->info("Scrcpy {} window started successfully (PID: {})", launch.label, pid);
    return raw;
}

}  // namespace

std::string log_rule() { return std::string(LOG_MULT, '='); }

QProcess* start_mirror_process(const MirrorLaunch& launch, MirrorProcessList list) {
    std::string last_error;
    for (int attempt = 1; attempt <= launch.attempts; ++attempt) {
        try {
            return start_once(launch, list);
        } catch (const std::runtime_error& e) {
            last_error = e.what();
            log()->warn("Scrcpy {} start attempt {}/{} failed: {}", launch.label, attempt,
                        launch.attempts, last_error);
            if (attempt < launch.attempts) std::this_thread::sleep_for(SCRCPY_RETRY_DELAY);
        }
    }
    log()->error("All {} attempts to start scrcpy {} window failed", launch.attempts, launch.label);
    throw std::runtime_error(last_error);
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
