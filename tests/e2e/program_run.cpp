#include "program_run.h"

#include <signal.h>

#include <ctime>
#include <regex>

namespace vexmir::test {
namespace fs = std::filesystem;

ProgramRun::ProgramRun(const std::string& settings) {
    for (const char* name : {"bin", "config", "logs"}) fs::create_directories(dir_ / name);
    fs::copy_file(VEXMIR_PROGRAM, dir_ / "vexmir");
    fs::copy(VEXMIR_ASSETS, dir_ / "assets", fs::copy_options::recursive);
    fs::create_symlink(SimulatedDevice::adb_path(), dir_ / "bin" / "adb");
    fs::create_symlink(SimulatedDevice::scrcpy_path(), dir_ / "bin" / "scrcpy");
    if (!settings.empty()) write_file(dir_ / "config" / "config.json", settings);
}

ProgramRun::~ProgramRun() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void ProgramRun::start(const QStringList& arguments) {
    process_.setWorkingDirectory(QString::fromStdString(dir_.path().string()));
    auto env = QProcessEnvironment::systemEnvironment();
    // No sound server for the audio route: it must fall back quietly.
    env.insert("PULSE_SERVER", "unix:/nonexistent/vexmir-test");
    env.remove("XDG_SESSION_TYPE");
    // An adb that cannot see the device: the program must hand scrcpy the adb it found.
    env.insert("ADB", "/nonexistent/adb");
    process_.setProcessEnvironment(env);
    // Files rather than pipes: a pipe nobody drains while the test waits would fill up and stop
    // the program at its next log line.
    process_.setStandardOutputFile(QString::fromStdString((dir_ / "stdout.txt").string()));
    process_.setStandardErrorFile(QString::fromStdString((dir_ / "stderr.txt").string()));
    process_.start(QString::fromStdString((dir_ / "vexmir").string()), arguments);
    process_.waitForStarted(5000);
}

bool ProgramRun::running() {
    // Lets the process object notice an end that came while nothing waited on it.
    if (process_.state() == QProcess::Running) process_.waitForFinished(0);
    return process_.state() == QProcess::Running;
}

std::string ProgramRun::output() const { return stdout_text() + stderr_text(); }

std::string ProgramRun::stdout_text() const { return read_file(dir_ / "stdout.txt"); }

std::string ProgramRun::stderr_text() const { return read_file(dir_ / "stderr.txt"); }

int ProgramRun::wait(std::chrono::seconds timeout) {
    if (!process_.waitForFinished(static_cast<int>(timeout.count() * 1000))) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void ProgramRun::send(int signal_number) {
    ::kill(static_cast<pid_t>(process_.processId()), signal_number);
}

int ProgramRun::interrupt_and_wait(std::chrono::seconds timeout) {
    send(SIGINT);
    return wait(timeout);
}

std::string ProgramRun::daily_log() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "vexmir_%Y%m%d.log", &local);
    return read_file(dir_ / "logs" / name);
}

std::vector<pid_t> ProgramRun::mirror_pids() const {
    const std::string log = daily_log();
    std::vector<pid_t> pids;
    std::regex started(R"(Scrcpy (top|bottom) window started successfully \(PID: (\d+)\))");
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
        pids.push_back(static_cast<pid_t>(std::stol((*it)[2])));
    return pids;
}

bool mirrors_docked(XSession& x) {
    XId container = x.client_named("Vexmir Container");
    if (!container) return false;
    for (const char* name : {"Vexmir Top Screen", "Vexmir Bottom Screen"}) {
        XId w = x.child_named(container, name);
        if (!w || !x.is_viewable(w)) return false;
    }
    return true;
}

}  // namespace vexmir::test
