#pragma once
// Pure readers of what adb prints: the device list, the display viewports, and the shape of a
// wireless serial. No processes, no logging, so each is checked on captured outputs.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// The state adb reports for a device. Only Device can be used.
enum class AdbDeviceState {
    Device,         // "device"
    Unauthorized,   // "unauthorized": the debugging prompt has not been accepted yet
    Offline,        // "offline"
    NoPermissions,  // "no permissions (...)": a USB device this user may not open
    Other,          // anything else ("recovery", "sideload", "authorizing", ...)
};

struct AdbDevice {
    std::string serial;
    AdbDeviceState state = AdbDeviceState::Other;
    // Everything after the serial, trimmed (the long listing's details included).
    std::string state_text;

    bool usable() const { return state == AdbDeviceState::Device; }
    bool operator==(const AdbDevice&) const = default;
};

struct DisplayInfo {
    std::string id;  // Android display id, decimal digits
    int width = 0;
    int height = 0;
    bool operator==(const DisplayInfo&) const = default;
};

// How the device is reached; the texts "usb" and "wireless" are what logs and dialogs show.
enum class ConnectionMode { Usb, Wireless };

// `adb devices` output, one entry per device line in adb's order. The serial is the first word;
// the state word after it decides the state. The header, the "* daemon ..." lines of a starting
// server, blank lines and lines without a state are passed over.
std::vector<AdbDevice> parse_adb_devices(const std::string& output);

// The state of one state text ("device", "no permissions (user in plugdev group; ...)").
AdbDeviceState parse_adb_device_state(const std::string& state_text);

// `dumpsys display | grep mViewports` output: each display id paired with the nearest
// deviceWidth/deviceHeight that follow it on the same line, in the device's order.
std::vector<DisplayInfo> parse_display_list(const std::string& output);

// `getprop` output without a name: one "[name]: [value]" line per property. Lines of another
// shape (a value spread over several lines) are passed over.
std::map<std::string, std::string> parse_property_listing(const std::string& output);

// "[{'id': '0', 'width': 1920, 'height': 1080}, ...]" for log lines.
std::string format_display_list(const std::vector<DisplayInfo>& displays);

// True when adb reaches the device over the network: the serial begins with an IPv4 address and a
// port (192.168.1.20:5555), or is an mDNS name of wireless debugging
// (adb-R58M12345-AbCdEf._adb-tls-connect._tcp). Absent, empty and host names are not.
bool is_wireless_serial(const std::optional<std::string>& serial);

// The adb release in `adb version` output: the "Version 29.0.6-debian" line (the platform-tools
// version) as text and its first number.
struct AdbToolsVersion {
    int major = 0;
    std::string text;
    bool operator==(const AdbToolsVersion&) const = default;
};
std::optional<AdbToolsVersion> parse_adb_version(const std::string& output);

// Whether `adb connect` output reports a connection ("connected to", "already connected to").
// adb exits 0 on failures too, so the text decides: "failed to connect", "failed to resolve
// host" and the like are failures even though they hold the word "connect".
bool adb_connect_succeeded(const std::string& output);

// Wireless for a wireless serial, else USB.
ConnectionMode connection_mode_of(const std::string& serial);

}  // namespace vexmir
