/*
 * Turns text printed by adb into plain values and classifies serials, keeping no state between
 * calls beyond compiled patterns. Listings are read leniently: an entry of an unexpected shape is
 * skipped and the rest still count, while a single answer such as the version comes back absent.
 * Device lines pass through parse_adb_device_state for their state, and connection_mode_of rests
 * on is_wireless_serial, so a new kind of wireless serial needs adding in one place.
 */
#include "adb/adb_parser.h"

#include <string_view>

#include <fmt/format.h>

#include <QRegularExpression>
#include <QString>
#include <regex>
#include <sstream>

#include "numbers.h"
#include "text.h"

namespace vexmir {

AdbDeviceState parse_adb_device_state(const std::string& state_text) {
    std::istringstream words(state_text);
    std::string first;
    std::string second;
    words >> first >> second;
    if (first == "device") return AdbDeviceState::Device;
    if (first == "unauthorized") return AdbDeviceState::Unauthorized;
    if (first == "offline") return AdbDeviceState::Offline;
    // The second word is compared by its beginning, so punctuation stuck to it, as in "no
    // permissions; see ...", still counts.
    if (first == "no" && second.rfind("permissions", 0) == 0) return AdbDeviceState::NoPermissions;
    return AdbDeviceState::Other;
}

std::vector<AdbDevice> parse_adb_devices(const std::string& output) {
    std::vector<AdbDevice> devices;
    std::istringstream in(output);
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = trim(raw);
        if (line.empty() || line.front() == '*' || line.rfind("List of devices", 0) == 0) continue;
        // Example: in "R58M12345\tdevice" the tab is at 9, so the serial is the first nine
        // characters and the state text is "device".
        const auto serial_end = line.find_first_of(" \t\r\f\v");
        if (serial_end == std::string::npos) continue;  // a serial without a state
        AdbDevice device;
        device.serial = line.substr(0, serial_end);
        device.state_text = trim(std::string_view(line).substr(serial_end));
        device.state = parse_adb_device_state(device.state_text);
        devices.push_back(device);
    }
    return devices;
}

std::map<std::string, std::string> parse_property_listing(const std::string& output) {
    std::map<std::string, std::string> properties;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + at, end - at);
        // Steps past the line end before any check, so a skipped line cannot stall the loop. For a
        // last line without a line end this gives size + 1, which ends it too.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t split = line.find("]: [");
        // The shortest valid line is "[]: []", six characters. Testing the size first also keeps
        // front and back from being called on an empty view.
        if (line.size() < 6 || line.front() != '[' || line.back() != ']' ||
            split == std::string_view::npos)
            continue;
        // For "[a]: [bc]" split is 2 and the size 9: the name is 1 character from 1, the value 2
        // characters from 6. The first "]: [" divides the line, so a later one stays in the value.
        // emplace keeps the first of two equal names.
        properties.emplace(std::string(line.substr(1, split - 1)),
                           std::string(line.substr(split + 4, line.size() - split - 5)));
    }
    return properties;
}

std::vector<DisplayInfo> parse_display_list(const std::string& output) {
    // "." stops at line ends, so a display id only pairs with sizes on its own line; the lazy
    // ".*?" takes the nearest width after it.
    static const QRegularExpression pattern(
        R"(displayId=([0-9]+).*?deviceWidth=([0-9]+),\s*deviceHeight=([0-9]+))");
    std::vector<DisplayInfo> displays;
    // Each search resumes where the last match ended, so several viewports on one line give one
    // entry each. Equal ids are not merged.
    auto matches = pattern.globalMatch(QString::fromStdString(output));
    while (matches.hasNext()) {
        auto match = matches.next();
        auto width = parse_integer<int>(match.captured(2).toStdString());
        auto height = parse_integer<int>(match.captured(3).toStdString());
        // Digits beyond any real screen size cannot be held; such a match is no display.
        if (width && height) displays.push_back({match.captured(1).toStdString(), *width, *height});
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

bool is_wireless_serial(const std::optional<std::string>& serial) {
    if (!serial || serial->empty()) return false;
    static const std::regex address_re(R"(^\d+\.\d+\.\d+\.\d+:\d+)");
    static const std::regex mdns_re(R"(^adb-\S+\._adb-tls-connect\._tcp\.?$)");
    return std::regex_search(*serial, address_re) || std::regex_search(*serial, mdns_re);
}

std::optional<AdbToolsVersion> parse_adb_version(const std::string& output) {
    // Example: "Version 29.0.6-debian" gives "29.0.6-debian" as group 1 and "29" as group 2. The
    // capital letter and the line start keep the "Android Debug Bridge version ..." line from
    // matching.
    static const std::regex version_re(R"((?:^|\n)Version\s+((\d+)[^\s]*))");
    std::smatch m;
    if (!std::regex_search(output, m, version_re)) return std::nullopt;
    // Digits beyond an int are no version.
    const auto major = parse_integer<int>(m[2].str());
    if (!major) return std::nullopt;
    return AdbToolsVersion{*major, m[1]};
}

bool adb_connect_succeeded(const std::string& output) {
    const std::string text = ascii_lower(output);
    // Failure words are looked for first, so one of them outweighs a "connected to" elsewhere in
    // the output.
    for (const char* failure : {"failed", "cannot", "unable", "error"})
        if (text.find(failure) != std::string::npos) return false;
    return text.find("connected to") != std::string::npos;
}

ConnectionMode connection_mode_of(const std::string& serial) {
    return is_wireless_serial(serial) ? ConnectionMode::Wireless : ConnectionMode::Usb;
}

}  // namespace vexmir
