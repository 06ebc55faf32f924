#pragma once
// What the profile dialogs learn about a connected device through adb: where adb is, which
// device is attached, its model and a few other properties, and its displays with their pixel
// sizes. Stateless free functions that never throw; the output parsers are separate so they can
// be checked on captured outputs.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexmir {

inline constexpr std::chrono::milliseconds ADB_INFO_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds ADB_DISPLAY_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_SERVER_TIMEOUT{30000};
// Keeps adb from flashing a console window on Windows.
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;

// Result key → Android system property, in reading order.
inline constexpr std::array<std::pair<const char*, const char*>, 6> DEVICE_PROPS = {{
    {"model", "ro.product.model"},
    {"manufacturer", "ro.product.manufacturer"},
    {"android", "ro.build.version.release"},
    {"api_level", "ro.build.version.sdk"},
    {"cpu_abi", "ro.product.cpu.abi"},
    {"device", "ro.product.device"},
}};

// All six keys of DEVICE_PROPS; a value is absent when reading its property failed.
using DeviceInfo = std::map<std::string, std::optional<std::string>>;

struct DisplayInfo {
    std::string id;  // Android display id, decimal digits
    int width = 0;
    int height = 0;
    bool operator==(const DisplayInfo&) const = default;
};

struct AdbDeviceLine {
    std::string serial;
    std::string state;
    bool operator==(const AdbDeviceLine&) const = default;
};

// Finds the adb program: bin/ in the working directory, then bin/ beside the executable, then
// the executable search path. Absent, with a warning naming the places checked, when missing.
std::optional<std::string> resolve_adb(const std::string& name = "adb");

// Serial of the first device that allows debugging; unauthorized ones are logged and passed
// over. Absent without a path, on adb failure or when nothing usable is attached.
std::optional<std::string> detect_device(const std::optional<std::string>& adb_path,
                                         std::chrono::milliseconds timeout = ADB_SERVER_TIMEOUT);

// The device's model and five other properties, each read on its own so one failure does not
// lose the others.
DeviceInfo get_device_info(const std::optional<std::string>& adb_path, const std::string& serial,
                           std::chrono::milliseconds timeout = ADB_INFO_TIMEOUT);

// The device's displays as it reports them (order kept, nothing merged); empty on failure.
std::vector<DisplayInfo> get_display_list(const std::optional<std::string>& adb_path,
                                          const std::string& serial,
                                          std::chrono::milliseconds timeout = ADB_DISPLAY_TIMEOUT);

// `adb devices` output: header skipped, one entry per line of at least two words.
std::vector<AdbDeviceLine> parse_adb_devices(const std::string& output);

// `dumpsys display | grep mViewports` output: each display id paired with the nearest
// deviceWidth/deviceHeight that follow it on the same line.
std::vector<DisplayInfo> parse_display_list(const std::string& output);

// "[{'id': '0', 'width': 1920, 'height': 1080}, ...]" for log lines.
std::string format_display_list(const std::vector<DisplayInfo>& displays);

}  // namespace vexmir
