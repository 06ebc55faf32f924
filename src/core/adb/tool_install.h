#pragma once
// Installing adb and scrcpy through the system's package manager on Linux: offered only with the
// packages the system has, at most once per program version.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// The settings key that remembers for which program version the install was offered.
inline constexpr const char* INSTALL_OFFERED_VERSION_KEY = "install_offered_version";
// Where the user learns to get scrcpy when the system cannot install it.
inline constexpr const char* SCRCPY_NEEDED_NOTICE =
    "scrcpy 2.7 or newer is needed: https://github.com/Genymobile/scrcpy/releases";

enum class PackageManager { Pacman, Apt };

// The tools the mirrors need and do not have.
struct MissingTools {
    bool adb = false;
    bool scrcpy = false;
};

// The package manager on the search path, pacman first; absent when there is none.
std::optional<PackageManager> find_package_manager();

// The packages the manager's repositories hold the missing tools in, in the order adb, scrcpy.
std::vector<std::string> tool_packages(PackageManager manager, MissingTools missing);

// The packages to offer: those of `wanted` the system has, none when the offer was already
// made for this program version.
std::vector<std::string> packages_to_offer(const std::vector<std::string>& wanted,
                                           const std::function<bool(const std::string&)>& has,
                                           const std::string& offered_version,
                                           const std::string& program_version);

// True when `apt-cache policy NAME` printed a real candidate (a virtual or unknown name has
// "Candidate: (none)" or no output at all).
bool apt_policy_has_candidate(const std::string& policy_output);

// What an offer to install came to: whether it was made (the caller then remembers the program
// version in the settings key INSTALL_OFFERED_VERSION_KEY) and whether the install ran and
// succeeded.
struct ToolInstall {
    bool offered = false;
    bool installed = false;
};

// Offers the missing tools' packages once per program version (offered_version: the version the
// settings say it was last offered for): runs pkexec with the package manager, which asks for the
// password. Nothing is offered without a package manager, without packages the system has, or
// when already offered (all logged). Waits for the user: run it off the GUI thread.
ToolInstall offer_tool_install(MissingTools missing, const std::string& offered_version,
                               const std::string& program_version);

}  // namespace vexmir
