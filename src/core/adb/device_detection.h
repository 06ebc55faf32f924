#pragma once
// What the profile dialogs learn about a connected device through adb: where adb is, which
// device is attached, its model and a few other properties, and its displays with their pixel
// sizes. Stateless free functions that never throw; the commands are those of adb/adb.h and the
// output parsers those of adb/adb_parser.h. Each waits on adb, so the dialogs run them in the
// background.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adb/adb.h"
#include "adb/adb_parser.h"
#include "device_profile.h"

namespace vexmir {

// How long the profile dialogs' detection waits for `start-server` and for `devices` each: a
// cold server on a slow machine may take longer than the mirror manager's own detection allows.
inline constexpr std::chrono::milliseconds DETECT_DEVICE_TIMEOUT{30000};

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

// Finds the adb program through find_program: bin/ in the working directory, then bin/ beside
// the executable, then the executable search path. Absent, with a warning naming the places
// checked, when missing.
std::optional<std::string> resolve_adb(const std::string& name = "adb");

// Serial of the first device that allows debugging; unauthorized ones are logged and passed
// over. Absent without a path, on adb failure or when nothing usable is attached.
std::optional<std::string> detect_device(const std::optional<std::string>& adb_path,
                                         std::chrono::milliseconds timeout = DETECT_DEVICE_TIMEOUT);

// Every property of the device, read in one run; absent when the run failed.
std::optional<std::map<std::string, std::string>> read_device_properties(
    const std::optional<std::string>& adb_path, const std::string& serial,
    std::chrono::milliseconds timeout = ADB_INFO_TIMEOUT);

// The device's model and five other properties, from one run of read_device_properties; all
// absent when it failed, a value that is not plain text absent on its own.
DeviceInfo get_device_info(const std::optional<std::string>& adb_path, const std::string& serial,
                           std::chrono::milliseconds timeout = ADB_INFO_TIMEOUT);

// A device as the start and the new-profile dialog need it: its model ("Unknown Device" when the
// properties hold none), its displays and, for a wireless serial, the serial-number property.
struct DeviceDescription {
    std::string serial;
    std::string model;
    std::vector<DisplayInfo> displays;
    std::optional<std::string> serial_number;
};

// Reads serial's properties and display list, at the same time.
DeviceDescription describe_device(const std::optional<std::string>& adb_path,
                                  const std::string& serial);

// The serial-number property of a wireless device, which stays while the port in its serial
// changes from one connection to the next; absent for other serials and when adb cannot tell.
std::optional<std::string> read_serial_number(const std::optional<std::string>& adb_path,
                                              const std::string& serial);

// The profile with the device's first (internal) and second listed display as its ids, and each
// display's pixel size on the window that shows it (the first one's on the bottom window when
// the profile is flipped). Diagonals and everything else stay.
DeviceProfile with_listed_displays(DeviceProfile profile, const DisplayInfo& first,
                                   const DisplayInfo& second);

// The device's displays as it reports them (order kept, nothing merged); empty on failure.
std::vector<DisplayInfo> get_display_list(const std::optional<std::string>& adb_path,
                                          const std::string& serial,
                                          std::chrono::milliseconds timeout = ADB_DISPLAY_TIMEOUT);

}  // namespace vexmir
