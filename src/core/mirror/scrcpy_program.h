#pragma once
// What the mirror manager asks of the scrcpy program itself, apart from mirroring: its version
// and the displays it lists for a device. The readers of both outputs are pure.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// Oldest scrcpy that accepts every mirror option we pass (--gamepad is the newest).
inline constexpr int SCRCPY_MIN_MAJOR = 2;
inline constexpr int SCRCPY_MIN_MINOR = 7;
inline constexpr std::chrono::milliseconds SCRCPY_VERSION_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds SCRCPY_LIST_DISPLAYS_TIMEOUT{5000};

struct ScrcpyVersion {
    int major = 0;
    int minor = 0;
    bool operator==(const ScrcpyVersion&) const = default;
};

// The version in `scrcpy --version` output ("scrcpy 3.3.4 <https://...>"); absent when none.
std::optional<ScrcpyVersion> parse_scrcpy_version(const std::string& output);

// The variables every scrcpy child gets on top of the program's own environment: ADB names the
// adb Vexmir found, since scrcpy otherwise runs whichever adb is on the search path.
std::map<std::string, std::string> scrcpy_environment(const std::optional<std::string>& adb_bin);

// What `scrcpy --version` told: the version when readable, and the user's message when it is
// unreadable or older than SCRCPY_MIN_MAJOR.SCRCPY_MIN_MINOR.
struct ScrcpyVersionCheck {
    std::optional<ScrcpyVersion> version;
    std::optional<std::string> problem;
};

// Runs `scrcpy --version` and logs a warning when the version cannot be read or is too old.
// Never throws.
ScrcpyVersionCheck check_scrcpy_version(const std::string& scrcpy_bin,
                                        const std::optional<std::string>& adb_bin);

// True when the version is older than SCRCPY_MIN_MAJOR.SCRCPY_MIN_MINOR.
bool scrcpy_too_old(const ScrcpyVersion& version);

// The display ids in `scrcpy --list-displays` output ("--display-id=4"), each once, ascending by
// number.
std::vector<std::string> parse_scrcpy_display_ids(const std::string& output);

// Runs `scrcpy -s SERIAL --list-displays` and returns the ids it lists; empty (and logged) when
// the program cannot run or times out. The exit status is not looked at.
std::vector<std::string> list_scrcpy_displays(const std::string& scrcpy_bin,
                                              const std::string& serial,
                                              const std::optional<std::string>& adb_bin);

}  // namespace vexmir
