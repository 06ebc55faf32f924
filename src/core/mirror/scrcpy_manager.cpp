#include "mirror/scrcpy_manager.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "command_runner.h"
#include "logging.h"
#include "mirror/audio_router.h"
#include "platform/process_platform.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("scrcpy_manager"); }

std::string rule() { return std::string(LOG_MULT, '='); }

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::string local_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// max_fps comes from settings that may hold a number, a numeric string or garbage.
int fps_from(const Json& value) {
    try {
        if (value.is_number()) return static_cast<int>(value.get<double>());
        if (value.is_string()) return std::stoi(value.get<std::string>());
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

ScrcpyManager::ScrcpyManager(std::optional<double> scale_, bool discord_audio_routing,
                             const Json& max_fps_, std::optional<DeviceProfile> profile_) {
    profile = profile_ ? *profile_ : *find_builtin_profile("ayn_thor");
    if (!profile.get_screen_width_ratio()) {
        log()->error(
            "Profile '{}' has a zero or negative screen size; falling back to the built-in "
            "AYN Thor profile",
            profile.display_name());
        profile = *find_builtin_profile("ayn_thor");
    }
    max_fps = fps_from(max_fps_);
    if (max_fps <= 0) max_fps = std::stoi(DEFAULT_MAX_FPS);
    scale = scale_ ? *scale_ : profile.default_ui_scale;
    log()->info(
        "Initializing ScrcpyManager (profile={}, scale={}, audio=True, discord_audio_routing={}, "
        "max_fps={})",
        profile.name, float_text(scale), bool_text(discord_audio_routing), max_fps);
    if (discord_audio_routing && platform_is_linux())
        audio_router = std::make_unique<AudioRouter>();

    top_size.w = static_cast<int>(profile.top_screen_width * scale);
    top_size.h = static_cast<int>(profile.top_screen_height * scale);
    bottom_size.w = static_cast<int>(top_size.w * *profile.get_screen_width_ratio());
    bottom_size.h = static_cast<int>(static_cast<double>(bottom_size.w) *
                                     profile.bottom_screen_height / profile.bottom_screen_width);

    scrcpy_bin = resolve_bin("scrcpy");
    if (scrcpy_bin) {
        log()->info("scrcpy binary found: {}", *scrcpy_bin);
        _check_scrcpy_version();
    } else {
        log()->warn("scrcpy binary not found");
    }
    adb_bin = resolve_bin("adb");
    if (adb_bin)
        log()->info("adb binary found: {}", *adb_bin);
    else
        log()->warn("adb binary not found");
}

ScrcpyManager::~ScrcpyManager() {
    // Children still tracked here are ended by QProcess's destructor; stop() is the polite way.
    for (auto& p : processes) p.process->kill();
    for (auto& p : processes) p.process->waitForFinished(1000);
}

std::optional<std::string> ScrcpyManager::resolve_bin(const std::string& name) const {
    fs::path local = fs::current_path() / "bin" / (name + executable_suffix());
    std::error_code ec;
    if (fs::exists(local, ec)) {
        log()->info("Found {} in local bin folder: {}", name, local.string());
        return local.string();
    }
    QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!found.isEmpty()) {
        log()->info("Found {} in system PATH: {}", name, found.toStdString());
        return found.toStdString();
    }
    log()->warn("Binary '{}' not found in local bin or system PATH", name);
    return std::nullopt;
}

void ScrcpyManager::_check_scrcpy_version() {
    CommandResult r = run_command(*scrcpy_bin, {"--version"}, {.timeout = std::chrono::seconds(5)});
    std::smatch m;
    std::string text = r.out + r.err;
    static const std::regex version_re(R"(scrcpy\s+v?(\d+)\.(\d+))");
    const std::string needed = fmt::format("{}.{}", SCRCPY_MIN_MAJOR, SCRCPY_MIN_MINOR);
    if (!std::regex_search(text, m, version_re)) {
        log()->warn(
            "Could not read the scrcpy version (found: unknown); scrcpy {} or newer is "
            "needed for the mirror windows",
            needed);
        return;
    }
    int major = std::stoi(m[1]), minor = std::stoi(m[2]);
    if (std::pair(major, minor) < std::pair(SCRCPY_MIN_MAJOR, SCRCPY_MIN_MINOR))
        log()->warn("scrcpy {}.{} found; scrcpy {} or newer is needed for the mirror windows",
                    major, minor, needed);
}

std::vector<std::string> ScrcpyManager::get_displays(const std::string& serial_) {
    if (!scrcpy_bin) return {};
    CommandResult r = run_command(*scrcpy_bin, {"-s", serial_, "--list-displays"},
                                  {.timeout = std::chrono::seconds(5)});
    if (r.outcome == CommandResult::Outcome::NotStarted || r.timed_out()) {
        log()->error("Failed to query displays: {}", r.error);
        return {};
    }
    std::string text = r.out + r.err;
    static const std::regex id_re(R"(--display-id=(\d+))");
    std::set<std::string> unique;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id_re);
         it != std::sregex_iterator(); ++it)
        unique.insert((*it)[1]);
    std::vector<std::string> ids(unique.begin(), unique.end());
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return std::stoull(a) < std::stoull(b);
    });
    log()->info("Detected displays: {}", list_text(ids));
    return ids;
}

std::vector<QProcess*> ScrcpyManager::start_scrcpy(const std::optional<std::string>& serial_,
                                                   bool swap_screens) {
    log()->info(rule());
    log()->info("Starting scrcpy instances (Swap Screens: {})", bool_text(swap_screens));
    log()->info(rule());
    if (serial_) serial = serial_;
    if (!serial) {
        log()->error("Cannot start scrcpy: No device serial provided");
        throw std::runtime_error("No device serial provided to ScrcpyManager.start_scrcpy");
    }
    if (!scrcpy_bin) {
        log()->error("Cannot start scrcpy: scrcpy binary not found");
        throw std::runtime_error("scrcpy binary not found");
    }

    std::vector<std::string> displays = get_displays(*serial);
    if (displays.empty()) {
        log()->warn("No displays detected via --list-displays. Falling back to default ID 0.");
        displays = {"0"};
    }
    auto listed = [&](const std::string& id) {
        return std::find(displays.begin(), displays.end(), id) != displays.end();
    };
    std::string top;
    std::optional<std::string> bottom;
    if (listed(profile.top_display_id) && listed(profile.bottom_display_id)) {
        top = profile.top_display_id;
        bottom = profile.bottom_display_id;
        log()->info("Using profile display IDs: top={}, bottom={}", top, *bottom);
    } else {
        top = displays.front();
        if (displays.size() >= 2) bottom = displays.back();
    }
    if (profile.flipped_screens != swap_screens && bottom) {
        std::swap(top, *bottom);
        log()->info("Swapping screen order (profile.flipped_screens / user swap).");
    }
    if (displays.size() == 1)
        log()->warn("Only one display detected. Dual screen mode might not work as expected.");

    std::optional<std::map<std::string, std::string>> env;
    if (audio_router) {
        env = audio_router->setup();
        if (env) {
            std::string vars;
            for (const auto& [k, v] : *env) vars += (vars.empty() ? "" : ", ") + k + "=" + v;
            log()->info("Discord audio routing active ({})", vars);
        }
    }

    std::vector<std::string> common = {*scrcpy_bin,
                                       "-s",
                                       *serial,
                                       "--render-driver",
                                       DEFAULT_RENDER_DRIVER,
                                       "--video-codec",
                                       DEFAULT_VIDEO_CODEC,
                                       std::string("--video-codec-options=") + SCRCPY_CODEC_OPTIONS,
                                       "--no-mipmaps",
                                       "--no-power-on",
                                       "--no-cleanup",
                                       "--print-fps"};
    for (const auto& option : platform_mirror_options()) common.push_back(option);
    common.push_back("--mouse-bind=++++");

    double f = std::pow(scale, BITRATE_CALC_SCALE_FACTOR);
    std::string top_rate =
        std::to_string(std::max(TOP_BITRATE_MINIMUM, static_cast<int>(TOP_BITRATE_SCALE * f))) +
        "M";
    std::string bottom_rate = std::to_string(std::max(BOTTOM_BITRATE_MINIMUM,
                                                      static_cast<int>(BOTTOM_BITRATE_SCALE * f))) +
                              "M";
    log()->info("Video bitrates - Top: {}, Bottom: {}", top_rate, bottom_rate);
    std::string top_fps = std::to_string(max_fps);
    std::string bottom_fps = std::to_string(std::min(max_fps, 60));
    log()->info("FPS caps - Top: {}, Bottom: {}", top_fps, bottom_fps);

    std::vector<std::string> top_cmd = common;
    top_cmd.insert(top_cmd.end(), {"--display-id", top, "--window-title", TOP_SCREEN_WINDOW_TITLE,
                                   "--window-width", std::to_string(top_size.w), "--video-bit-rate",
                                   top_rate, "--max-fps", top_fps, "--gamepad=uhid"});
    top_cmd.insert(top_cmd.end(), profile.extra_scrcpy_args_top.begin(),
                   profile.extra_scrcpy_args_top.end());
    log()->info("Starting TOP window ({}) on Display {}", TOP_SCREEN_WINDOW_TITLE, top);
    log()->debug(join_command(top_cmd.front(), {top_cmd.begin() + 1, top_cmd.end()}));
    std::vector<QProcess*> started{_start_with_retry(top_cmd, "top", env)};

    if (bottom && *bottom != top) {
        double wait = std::max(std::chrono::duration<double>(DISPLAY_INIT_DELAY).count(),
                               profile.screen_launch_delay);
        log()->info("Waiting {}s before starting bottom window", float_text(wait));
        sleep_for(std::chrono::milliseconds(static_cast<long long>(wait * 1000)));
        std::vector<std::string> bottom_cmd = common;
        bottom_cmd.insert(
            bottom_cmd.end(),
            {"--display-id", *bottom, "--window-title", BOTTOM_SCREEN_WINDOW_TITLE,
             "--window-width", std::to_string(bottom_size.w), "--video-bit-rate", bottom_rate,
             "--no-audio", "--max-fps", bottom_fps, "--gamepad=disabled"});
        bottom_cmd.insert(bottom_cmd.end(), profile.extra_scrcpy_args_bottom.begin(),
                          profile.extra_scrcpy_args_bottom.end());
        log()->info("Starting BOTTOM window ({}) on Display {}", BOTTOM_SCREEN_WINDOW_TITLE,
                    *bottom);
        log()->debug(join_command(bottom_cmd.front(), {bottom_cmd.begin() + 1, bottom_cmd.end()}));
        started.push_back(_start_with_retry(bottom_cmd, "bottom", env));
    } else {
        log()->info("Skipping bottom window (only 1 display found or same ID)");
    }
    return started;
}

QProcess* ScrcpyManager::_start_with_retry(
    const std::vector<std::string>& command, const std::string& label,
    const std::optional<std::map<std::string, std::string>>& env) {
    std::string last_error;
    for (int attempt = 1; attempt <= scrcpy_retry_count; ++attempt) {
        try {
            return _start_once(command, label, env);
        } catch (const std::runtime_error& e) {
            last_error = e.what();
            log()->warn("Scrcpy {} start attempt {}/{} failed: {}", label, attempt,
                        scrcpy_retry_count, last_error);
            if (attempt < scrcpy_retry_count) sleep_for(SCRCPY_RETRY_DELAY);
        }
    }
    log()->error("All {} attempts to start scrcpy {} window failed", scrcpy_retry_count, label);
    throw std::runtime_error(last_error);
}

QProcess* ScrcpyManager::_start_once(const std::vector<std::string>& command,
                                     const std::string& label,
                                     const std::optional<std::map<std::string, std::string>>& env) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    try {
        fs::path folder = fs::current_path() / "logs";
        fs::create_directories(folder);
        fs::path file = folder / ("scrcpy_" + label + "_" + local_stamp("%Y%m%d_%H%M%S") + ".log");
        std::ofstream probe(file, std::ios::trunc);
        if (!probe) throw std::runtime_error("cannot open " + file.string());
        log_files.push_back(file.string());
        process->setStandardOutputFile(QString::fromStdString(file.string()), QIODevice::Append);
    } catch (const std::exception& e) {
        log()->warn("Failed to create scrcpy log file: {}", e.what());
        process->setStandardOutputFile(QProcess::nullDevice());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (env)
        for (const auto& [k, v] : *env)
            environment.insert(QString::fromStdString(k), QString::fromStdString(v));
    environment.insert("SDL_RENDER_VSYNC", "0");
    process->setProcessEnvironment(environment);
    apply_creation_flags(*process, 0x08000000);

    QStringList args;
    for (auto it = command.begin() + 1; it != command.end(); ++it)
        args << QString::fromStdString(*it);
    process->start(QString::fromStdString(command.front()), args);
    if (!process->waitForStarted(5000))
        throw std::runtime_error("Failed to start scrcpy " + label + ": " +
                                 process->errorString().toStdString());
    std::string refusal = set_niceness(process->processId(), SCRCPY_NICE);
    if (!refusal.empty()) log()->debug("Could not raise scrcpy {} priority: {}", label, refusal);

    if (process->waitForFinished(static_cast<int>(SCRCPY_CREATION_DELAY.count())))
        throw std::runtime_error(fmt::format("Scrcpy {} process died immediately (exit code: {})",
                                             label, process->exitCode()));
    QProcess* raw = process.get();
    qint64 pid = raw->processId();
    processes.push_back(MirrorProcess{std::move(process), pid});
    log()->info("Scrcpy {} window started successfully (PID: {})", label, pid);
    return raw;
}

void ScrcpyManager::stop() {
    log()->info(rule());
    log()->info("Stopping ScrcpyManager");
    log()->info(rule());
    if (audio_router) audio_router->teardown();
    if (processes.empty()) {
        log()->info("No scrcpy processes to stop");
        return;
    }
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
    log_files.clear();
    _device_cleanup();
    log()->info("ScrcpyManager stopped successfully");
    log()->info(rule());
}

void ScrcpyManager::_device_cleanup() {
    if (!serial || !adb_bin) {
        if (!serial) log()->debug("Skipping device cleanup: no serial");
        if (!adb_bin) log()->debug("Skipping device cleanup: no ADB binary");
        return;
    }
    log()->info("Performing device-side cleanup for {}", *serial);
    const CommandOptions opts{.timeout = SCRCPY_TERMINATE_TIMEOUT};
    for (const char* name : {"scrcpy-server", "app_process"}) {
        CommandResult r =
            run_command(*adb_bin, {"-s", *serial, "shell", "pkill", "-f", name}, opts);
        if (r.ok())
            log()->info("{} killed successfully", name);
        else if (r.exited())
            log()->debug("pkill {} returned {} (may not have been running)", name, r.exit_code);
        else if (r.timed_out())
            log()->warn("Timeout killing {}", name);
        else
            log()->warn("Error killing {}: {}", name, r.error);
    }
    struct Removal {
        const char* command;
        const char* done;
        const char* failed;
    };
    for (const Removal& step :
         {Removal{"forward", "Port forwards removed", "port forwards"},
          Removal{"reverse", "Reverse forwards removed", "reverse forwards"}}) {
        CommandResult r =
            run_command(*adb_bin, {"-s", *serial, step.command, "--remove-all"}, opts);
        if (r.ok())
            log()->info(step.done);
        else
            log()->warn(
                "Error removing {}: {}", step.failed,
                r.exited() ? fmt::format("exit status {}: {}", r.exit_code, trim(r.err)) : r.error);
    }
    log()->info("Device-side cleanup complete");
}

bool ScrcpyManager::install_adb() {
    log()->info("Attempting to install ADB...");
    if (!platform_is_linux()) {
        log()->warn("Automatic ADB installation is only supported on Linux.");
        return false;
    }
    std::vector<std::string> command;
    if (!QStandardPaths::findExecutable("pacman").isEmpty()) {
        log()->info("Detected pacman package manager");
        command = {"pkexec", "pacman", "-S", "--noconfirm", "android-tools", "scrcpy"};
    } else if (!QStandardPaths::findExecutable("apt-get").isEmpty()) {
        log()->info("Detected apt package manager");
        command = {"pkexec", "apt-get", "install", "-y", "android-tools-adb", "scrcpy"};
    } else {
        log()->error("No supported package manager found (pacman, apt).");
        return false;
    }
    std::string line = join_command(command.front(), {command.begin() + 1, command.end()});
    log()->info("Running install command: {}", line);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QStringList args;
    for (auto it = command.begin() + 1; it != command.end(); ++it)
        args << QString::fromStdString(*it);
    process.start(QString::fromStdString(command.front()), args);
    if (!process.waitForStarted(-1)) {
        log()->error("Unexpected error during ADB installation: {}",
                     process.errorString().toStdString());
        return false;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        log()->info("ADB installation successful.");
        return true;
    }
    log()->error("Installation command failed: Command '{}' returned non-zero exit status {}.",
                 line, process.exitCode());
    return false;
}

bool ScrcpyManager::_is_wireless_serial(const std::optional<std::string>& s) {
    if (!s || s->empty() || s->find(':') == std::string::npos) return false;
    static const std::regex wireless_re(R"(^\d+\.\d+\.\d+\.\d+:\d+)");
    return std::regex_search(*s, wireless_re);
}

std::optional<std::string> ScrcpyManager::detect_device() {
    log()->info("Starting ADB device detection");
    if (serial) {
        log()->debug("Device already detected: {}", *serial);
        return serial;
    }
    if (!adb_bin) {
        log()->error("Cannot detect device: ADB binary not found");
        return std::nullopt;
    }
    for (int attempt = 1; attempt <= ADB_SERVER_START_RETRIES; ++attempt) {
        _start_adb_server();
        if (auto found = _query_first_device()) return found;
        if (attempt < ADB_SERVER_START_RETRIES) {
            log()->warn("No device on attempt {}/{}; restarting adb server and retrying", attempt,
                        ADB_SERVER_START_RETRIES);
            _kill_adb_server();
            sleep_for(ADB_SERVER_RETRY_DELAY);
        }
    }
    log()->warn("No device detected after all adb attempts");
    return std::nullopt;
}

void ScrcpyManager::_start_adb_server() {
    CommandResult r = run_command(*adb_bin, {"start-server"}, {.timeout = ADB_SERVER_TIMEOUT});
    if (r.timed_out())
        log()->error("ADB start-server timed out");
    else if (!r.exited())
        log()->error("Failed to start ADB server: {}", r.error);
    else if (r.exit_code != 0)
        log()->warn("ADB start-server returned code {}", r.exit_code);
}

void ScrcpyManager::_kill_adb_server() {
    CommandResult r = run_command(*adb_bin, {"kill-server"}, {.timeout = ADB_SERVER_TIMEOUT});
    if (!r.exited()) log()->warn("adb kill-server failed: {}", r.error);
}

std::optional<std::string> ScrcpyManager::_query_first_device() {
    CommandResult r = run_command(*adb_bin, {"devices"},
                                  {.timeout = ADB_SERVER_TIMEOUT, .capture_stderr = false});
    if (r.timed_out()) {
        log()->error("ADB devices command timed out");
        return std::nullopt;
    }
    if (!r.exited()) {
        log()->error("Unexpected error during device detection: {}", r.error);
        return std::nullopt;
    }
    if (r.exit_code != 0) {
        log()->error(
            "ADB devices command failed: Command '{} devices' returned non-zero exit "
            "status {}.",
            *adb_bin, r.exit_code);
        return std::nullopt;
    }
    log()->debug("ADB devices output:\n{}", r.out);
    std::vector<std::string> serials;
    std::istringstream lines(trim(r.out));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        if (line.find("device") == std::string::npos ||
            line.find("unauthorized") != std::string::npos)
            continue;
        std::istringstream words(line);
        std::string first;
        if (words >> first) serials.push_back(first);
    }
    if (serials.empty()) {
        log()->warn("No devices found in ADB device list");
        return std::nullopt;
    }
    serial = serials.front();
    if (_is_wireless_serial(serial)) {
        connection_mode = "wireless";
        log()->debug("Wireless device detected: {}", *serial);
    } else {
        connection_mode = "usb";
        log()->debug("USB device detected: {}", *serial);
    }
    if (serials.size() > 1)
        log()->info("Multiple devices found ({}), using first: {}", serials.size(), *serial);
    return serial;
}

bool ScrcpyManager::connect_wireless(const std::string& ip_address, int port) {
    if (!adb_bin) {
        log()->error("Cannot connect wireless: ADB binary not found");
        return false;
    }
    std::string target = ip_address + ":" + std::to_string(port);
    CommandResult r = run_command(*adb_bin, {"connect", target}, {.timeout = ADB_CONNECT_TIMEOUT});
    if (r.timed_out()) {
        log()->error("Wireless connection to {} timed out", target);
        return false;
    }
    if (!r.exited()) {
        log()->error("Error during wireless connection: {}", r.error);
        return false;
    }
    if (!trim(r.err).empty()) log()->debug("adb connect stderr: {}", trim(r.err));
    if (r.exit_code == 0 && ascii_lower(r.out).find("connected") != std::string::npos) {
        serial = target;
        connection_mode = "wireless";
        log()->debug("Successfully connected to {}", target);
        return true;
    }
    log()->warn("Failed to connect to {}: {}", target, trim(r.out));
    return false;
}

bool ScrcpyManager::pair_wireless(const std::string& ip_address, int pairing_port,
                                  const std::string& pairing_code) {
    if (!adb_bin) {
        log()->error("Cannot pair wireless: ADB binary not found");
        return false;
    }
    std::string target = ip_address + ":" + std::to_string(pairing_port);
    CommandResult r = run_command(
        *adb_bin, {"pair", target},
        {.timeout = ADB_CONNECT_TIMEOUT, .input = pairing_code + "\n", .merge_stderr = true});
    if (r.timed_out()) {
        log()->error("Wireless pairing with {} timed out", target);
        return false;
    }
    if (!r.exited()) {
        log()->error("Error during wireless pairing: {}", r.error);
        return false;
    }
    if (r.exit_code == 0 && ascii_lower(r.out).find("paired") != std::string::npos) {
        log()->debug("Successfully paired with {}", target);
        return true;
    }
    log()->warn("Pairing failed: {}", trim(r.out));
    return false;
}

bool ScrcpyManager::disconnect_wireless(const std::optional<std::string>& target_) {
    if (!adb_bin) {
        log()->error("Cannot disconnect wireless: ADB binary not found");
        return false;
    }
    std::optional<std::string> target = target_ ? target_ : serial;
    if (!target || !_is_wireless_serial(target)) {
        log()->info("No wireless connection to disconnect");
        return true;
    }
    CommandResult r =
        run_command(*adb_bin, {"disconnect", *target}, {.timeout = ADB_CONNECT_TIMEOUT});
    if (r.timed_out()) {
        log()->error("Disconnect timed out");
        return false;
    }
    if (!r.exited()) {
        log()->error("Error during disconnect: {}", r.error);
        return false;
    }
    if (r.exit_code == 0) {
        if (target == serial) {
            serial.reset();
            connection_mode.reset();
        }
        log()->debug("Successfully disconnected {}", *target);
        return true;
    }
    log()->warn("Disconnect returned non-zero: {}", trim(r.err));
    return false;
}

}  // namespace vexmir
