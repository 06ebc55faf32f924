// Device queries over adb for the profile dialogs: each is one short adb command with a
// time-out, its output parsed leniently, and any failure logged and turned into "nothing".

#include "adb/device_detection.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>
#include <sstream>

#include "command_runner.h"
#include "logging.h"
#include "platform/process_platform.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("device_detection"); }

CommandOptions adb_options(std::chrono::milliseconds timeout) {
    CommandOptions options;
    options.timeout = timeout;
    options.creation_flags = CREATE_NO_WINDOW;
    return options;
}

std::string format_device_info(const DeviceInfo& info) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, _] : DEVICE_PROPS) {
        auto it = info.find(key);
        std::string value = it != info.end() && it->second ? "'" + *it->second + "'" : "None";
        text += fmt::format("{}'{}': {}", first ? "" : ", ", key, value);
        first = false;
    }
    return text + "}";
}

}  // namespace

std::optional<std::string> resolve_adb(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string file_name = name + executable_suffix();

    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) candidates.push_back(cwd / "bin" / file_name);
    // A built program has no separate source tree: the installation's own bin/ sits beside the
    // executable, which is only known once the application object exists.
    if (QCoreApplication::instance()) {
        fs::path beside =
            fs::path(QCoreApplication::applicationDirPath().toStdString()) / "bin" / file_name;
        if (candidates.empty() || beside != candidates.front()) candidates.push_back(beside);
    }

    for (const auto& candidate : candidates) {
        if (fs::exists(candidate, ec)) {
            log()->info("Found {} at: {}", name, candidate.string());
            return candidate.string();
        }
    }
    QString on_path = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!on_path.isEmpty()) {
        std::string path = QDir::toNativeSeparators(on_path).toStdString();
        log()->info("Found {} in system PATH: {}", name, path);
        return path;
    }
    std::string checked = "[";
    for (size_t i = 0; i < candidates.size(); ++i)
        checked += (i ? ", '" : "'") + candidates[i].string() + "'";
    checked += "]";
    log()->warn("Binary '{}' not found (checked: {})", name, checked);
    return std::nullopt;
}

std::vector<AdbDeviceLine> parse_adb_devices(const std::string& output) {
    std::vector<AdbDeviceLine> devices;
    std::istringstream in(trim(output));
    std::string line;
    std::getline(in, line);  // "List of devices attached"
    while (std::getline(in, line)) {
        std::istringstream words(line);
        AdbDeviceLine device;
        if (words >> device.serial >> device.state) devices.push_back(device);
    }
    return devices;
}

std::optional<std::string> detect_device(const std::optional<std::string>& adb_path,
                                         std::chrono::milliseconds timeout) {
    log()->info("Starting device detection with ADB");
    if (!adb_path) {
        log()->error("Cannot detect device: ADB binary not found");
        return std::nullopt;
    }
    CommandResult server = run_command(*adb_path, {"start-server"}, adb_options(timeout));
    if (!server.exited()) {
        log()->error("Failed to start ADB server: {}", server.error);
        return std::nullopt;
    }
    CommandResult listing = run_command(*adb_path, {"devices"}, adb_options(timeout));
    if (listing.timed_out()) {
        log()->error("'adb devices' timed out");
        return std::nullopt;
    }
    if (!listing.exited()) {
        log()->error("Device detection failed: {}", listing.error);
        return std::nullopt;
    }
    if (listing.exit_code != 0) {
        log()->error("'adb devices' failed with code {}", listing.exit_code);
        return std::nullopt;
    }
    for (const auto& device : parse_adb_devices(listing.out)) {
        if (device.state == "device") {
            log()->info("Device detected: {}", device.serial);
            return device.serial;
        }
        if (device.state == "unauthorized")
            log()->warn("Unauthorized device: {} (check device for prompt)", device.serial);
    }
    log()->warn("No authorized devices found");
    return std::nullopt;
}

DeviceInfo get_device_info(const std::optional<std::string>& adb_path, const std::string& serial,
                           std::chrono::milliseconds timeout) {
    DeviceInfo info;
    for (const auto& [key, property] : DEVICE_PROPS) {
        info[key] = std::nullopt;
        if (!adb_path) continue;
        CommandResult result = run_command(*adb_path, {"-s", serial, "shell", "getprop", property},
                                           adb_options(timeout));
        if (result.timed_out())
            log()->warn("Timeout fetching {}", property);
        else if (!result.exited())
            log()->error("Error fetching {}: {}", property, result.error);
        else if (result.exit_code == 0)
            info[key] = trim(result.out);
    }
    if (!adb_path) log()->error("Cannot read device info: ADB binary not found");
    log()->debug("Device info: {}", format_device_info(info));
    return info;
}

std::vector<DisplayInfo> parse_display_list(const std::string& output) {
    // "." stops at line ends, so a display id only pairs with sizes on its own line; the lazy
    // ".*?" takes the nearest width after it.
    static const QRegularExpression pattern(
        R"(displayId=(\d+).*?deviceWidth=(\d+),\s*deviceHeight=(\d+))");
    std::vector<DisplayInfo> displays;
    auto matches = pattern.globalMatch(QString::fromStdString(output));
    while (matches.hasNext()) {
        auto match = matches.next();
        bool width_ok = false;
        bool height_ok = false;
        DisplayInfo display{match.captured(1).toStdString(), match.captured(2).toInt(&width_ok),
                            match.captured(3).toInt(&height_ok)};
        // Digits beyond any real screen size cannot be held; such a match is no display.
        if (width_ok && height_ok) displays.push_back(display);
    }
    return displays;
}

std::string format_display_list(const std::vector<DisplayInfo>& displays) {
    std::string text = "[";
    for (size_t i = 0; i < displays.size(); ++i)
        text += fmt::format("{}{{'id': '{}', 'width': {}, 'height': {}}}", i ? ", " : "",
                            displays[i].id, displays[i].width, displays[i].height);
    return text + "]";
}

std::vector<DisplayInfo> get_display_list(const std::optional<std::string>& adb_path,
                                          const std::string& serial,
                                          std::chrono::milliseconds timeout) {
    if (!adb_path) {
        log()->error("Error fetching display list: ADB binary not found");
        return {};
    }
    CommandResult result =
        run_command(*adb_path, {"-s", serial, "shell", "dumpsys display | grep mViewports"},
                    adb_options(timeout));
    if (result.timed_out()) {
        log()->warn("Timeout fetching display list");
        return {};
    }
    if (!result.exited()) {
        log()->error("Error fetching display list: {}", result.error);
        return {};
    }
    auto displays = parse_display_list(result.out);
    log()->info("Displays found: {}", format_display_list(displays));
    return displays;
}

}  // namespace vexmir
