// Device queries over adb for the start and the profile dialogs: each is one short adb command
// with a time-out, its output parsed leniently, and any failure logged and turned into "nothing".

#include "adb/device_detection.h"

#include <fmt/format.h>

#include <future>

#include "logging.h"
#include "program_finder.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("device_detection"); }

// These queries run from the dialogs; on Windows adb gets no console window of its own.
Adb adb_for(const std::string& path) { return Adb(path, CREATE_NO_WINDOW); }

// Walks DEVICE_PROPS instead of the map, so the log shows the reading order and not the map's
// sorted keys. A key that is missing or has no value prints as None.
std::string format_device_info(const DeviceInfo& info) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, property] : DEVICE_PROPS) {
        auto it = info.find(key);
        std::string value = it != info.end() && it->second ? "'" + *it->second + "'" : "None";
        text += fmt::format("{}'{}': {}", first ? "" : ", ", key, value);
        first = false;
    }
    return text + "}";
}

}  // namespace

std::optional<std::string> resolve_adb(const std::string& name) {
    ProgramLookup lookup = find_program(name);
    // Only a failed lookup lists the places checked, as "['first', 'second']". The other two
    // branches differ just in the log text; the path is returned the same way.
    if (!lookup.path) {
        std::string checked = "[";
        for (size_t i = 0; i < lookup.checked.size(); ++i)
            checked += (i ? ", '" : "'") + lookup.checked[i] + "'";
        checked += "]";
        log()->warn("Binary '{}' not found (checked: {})", name, checked);
    } else if (lookup.place == ProgramPlace::SearchPath) {
        log()->info("Found {} in system PATH: {}", name, *lookup.path);
    } else {
        log()->info("Found {} at: {}", name, *lookup.path);
    }
    return lookup.path;
}

std::optional<std::string> detect_device(const std::optional<std::string>& adb_path,
                                         std::chrono::milliseconds timeout) {
    log()->info("Starting device detection with ADB");
    if (!adb_path) {
        log()->error("Cannot detect device: ADB binary not found");
        return std::nullopt;
    }
    const Adb adb = adb_for(*adb_path);
    // The time-out applies to each of the two commands, so with the default 30 s the wait can
    // reach about 60 s.
    CommandResult server = adb.start_server(timeout);
    // Only a server command that did not run to its end stops the detection. After a non-zero exit
    // the listing is still asked for, and its result decides.
    if (!server.exited()) {
        log()->error("Failed to start ADB server: {}", server.error);
        return std::nullopt;
    }
    CommandResult listing = adb.devices(timeout);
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
    // The first usable device in adb's order ends the loop, so an unauthorized one listed after it
    // is not logged.
    for (const auto& device : parse_adb_devices(listing.out)) {
        if (device.usable()) {
            log()->info("Device detected: {}", device.serial);
            return device.serial;
        }
        if (device.state == AdbDeviceState::Unauthorized)
            log()->warn("Unauthorized device: {} (check device for prompt)", device.serial);
    }
    log()->warn("No authorized devices found");
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> read_device_properties(
    const std::optional<std::string>& adb_path, const std::string& serial,
    std::chrono::milliseconds timeout) {
    if (!adb_path) {
        log()->error("Cannot read device info: ADB binary not found");
        return std::nullopt;
    }
    // One getprop run brings all properties, so the six values of DEVICE_PROPS cost one trip to
    // the device and not six.
    CommandResult result = adb_for(*adb_path).getprop_all(serial, timeout);
    if (result.timed_out()) {
        log()->warn("Timeout fetching the device's properties");
        return std::nullopt;
    }
    if (!result.exited()) {
        log()->error("Error fetching the device's properties: {}", result.error);
        return std::nullopt;
    }
    // Returns absent and not an empty map, so callers can tell a failed run from a device that
    // listed nothing.
    if (result.exit_code != 0) return std::nullopt;
    return parse_property_listing(result.out);
}

DeviceInfo device_info_from(const std::optional<std::map<std::string, std::string>>& properties) {
    DeviceInfo info;
    for (const auto& [key, property] : DEVICE_PROPS) {
        // Sets the key before any early continue, so the result holds all six keys even when
        // properties is absent. Callers can look a key up without testing whether it is there.
        info[key] = std::nullopt;
        if (!properties) continue;
        auto found = properties->find(property);
        if (found == properties->end()) continue;
        // Trimmed before the check, so whitespace around the value does not get it rejected. A
        // rejected value leaves the key absent while the others are kept.
        const std::string value = trim(found->second);
        if (has_control_characters(value))
            log()->warn("Ignored {}: not plain text ({})", property, value);
        else
            info[key] = value;
    }
    log()->debug("Device info: {}", format_device_info(info));
    return info;
}

DeviceInfo get_device_info(const std::optional<std::string>& adb_path, const std::string& serial,
                           std::chrono::milliseconds timeout) {
    return device_info_from(read_device_properties(adb_path, serial, timeout));
}

std::vector<DisplayInfo> get_display_list(const std::optional<std::string>& adb_path,
                                          const std::string& serial,
                                          std::chrono::milliseconds timeout) {
    if (!adb_path) {
        log()->error("Error fetching display list: ADB binary not found");
        return {};
    }
    CommandResult result = adb_for(*adb_path).dumpsys_viewports(serial, timeout);
    if (result.timed_out()) {
        log()->warn("Timeout fetching display list");
        return {};
    }
    if (!result.exited()) {
        log()->error("Error fetching display list: {}", result.error);
        return {};
    }
    // The exit status is not consulted: output without a viewport line simply parses to an empty
    // list, the same answer as a failure.
    auto displays = parse_display_list(result.out);
    log()->info("Displays found: {}", format_display_list(displays));
    return displays;
}

DeviceDescription describe_device(const std::optional<std::string>& adb_path,
                                  const std::string& serial) {
    // Two round trips to the device at once rather than one after the other.
    auto displays =
        std::async(std::launch::async, [&] { return get_display_list(adb_path, serial); });
    // Runs on the calling thread while the display query runs on its own, so the wait follows the
    // longer time-out (10 s) and not the sum (15 s). The task refers to this function's
    // parameters, which is sound because displays.get() below waits for it, and the future's
    // destructor would on an early exit.
    const auto properties = read_device_properties(adb_path, serial, ADB_INFO_TIMEOUT);
    DeviceInfo info = device_info_from(properties);
    DeviceDescription device{serial, info["model"].value_or("Unknown Device"), displays.get(), {}};
    // Takes the number from the properties already read, which spares the extra adb run of
    // read_serial_number. For a USB serial the field stays absent.
    if (properties && is_wireless_serial(serial))
        if (auto number = properties->find("ro.serialno"); number != properties->end() &&
                                                           !trim(number->second).empty() &&
                                                           !has_control_characters(number->second))
            device.serial_number = trim(number->second);
    return device;
}

std::optional<std::string> read_serial_number(const std::optional<std::string>& adb_path,
                                              const std::string& serial) {
    // A serial that is not wireless returns here without running adb.
    if (!adb_path || !is_wireless_serial(serial)) return std::nullopt;
    CommandResult prop = adb_for(*adb_path).getprop(serial, "ro.serialno");
    // getprop ends its output with a line end, which trim removes. An unset property prints an
    // empty line, so it ends up absent like a failed run.
    std::string number = prop.ok() ? trim(prop.out) : "";
    if (number.empty()) return std::nullopt;
    return number;
}

DeviceProfile with_listed_displays(DeviceProfile profile, const DisplayInfo& first,
                                   const DisplayInfo& second) {
    // Only the sizes follow the flip; the ids below stay first for top and second for bottom.
    // Example: with first 1920x1080, second 1240x1080 and a flipped profile, the top window gets
    // 1240x1080 while top_display_id is still first.id.
    const DisplayInfo& top = profile.flipped_screens ? second : first;
    const DisplayInfo& bottom = profile.flipped_screens ? first : second;
    profile.top_display_id = first.id;
    profile.bottom_display_id = second.id;
    profile.top_screen_width = top.width;
    profile.top_screen_height = top.height;
    profile.bottom_screen_width = bottom.width;
    profile.bottom_screen_height = bottom.height;
    return profile;
}

}  // namespace vexmir
