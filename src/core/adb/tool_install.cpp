/*
 * Finds the system's package manager, works out which packages would supply the missing tools, and
 * runs one elevated install for those the repositories hold. offer_tool_install drives the
 * sequence: platform check, manager lookup, package names, filtering, then run_install. An early
 * exit before the install returns a default ToolInstall, so the caller sees that nothing was
 * offered. The filtering and the apt output parsing take plain values or a callback, so they work
 * without running a package manager.
 */
#include "adb/tool_install.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <iterator>

#include "command_runner.h"
#include "logging.h"
#include "platform/process_platform.h"
#include "shutdown_request.h"
#include "text.h"

namespace vexmir {
namespace {

// Part of the mirror manager's log.
auto log() { return logging::get("scrcpy_manager"); }

constexpr std::chrono::milliseconds PACKAGE_QUERY_TIMEOUT{15000};
// Longest wait between two looks at the shutdown request, and also the limit on waiting for a
// killed process to end.
constexpr int INSTALL_POLL_MS = 100;

// Pacman's exit status answers the question by itself. `apt-cache policy` can succeed for a name
// it has no candidate for, so its output has to be read as well.
bool system_has_package(PackageManager manager, const std::string& package) {
    CommandOptions options;
    options.timeout = PACKAGE_QUERY_TIMEOUT;
    // The parser looks for the English label "Candidate:", which a translated locale would change.
    options.environment = {{"LC_ALL", "C"}};
    if (manager == PackageManager::Pacman)
        return run_command("pacman", {"-Si", package}, options).ok();
    CommandResult policy = run_command("apt-cache", {"policy", package}, options);
    return policy.ok() && apt_policy_has_candidate(policy.out);
}

// Runs the install with the program's own standard streams (pkexec may ask for the password on
// the terminal); gives up when a shutdown request cuts the start-up.
bool run_install(PackageManager manager, const std::vector<std::string>& packages) {
    std::vector<std::string> command =
        manager == PackageManager::Pacman
            ? std::vector<std::string>{"pkexec", "pacman", "-S", "--noconfirm"}
            : std::vector<std::string>{"pkexec", "apt-get", "install", "-y"};
    command.insert(command.end(), packages.begin(), packages.end());
    // Only for the log lines: the process gets its program and arguments separately, with no shell
    // in between.
    std::string line = join_command(command.front(), {command.begin() + 1, command.end()});
    log()->info("Running install command: {}", line);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QStringList args;
    for (auto it = command.begin() + 1; it != command.end(); ++it)
        args << QString::fromStdString(*it);
    process.start(QString::fromStdString(command.front()), args);
    // No time limit here; a false return means the program could not be started, for example
    // because pkexec is absent.
    if (!process.waitForStarted(-1)) {
        log()->error("Unexpected error during ADB installation: {}",
                     process.errorString().toStdString());
        return false;
    }
    while (!process.waitForFinished(INSTALL_POLL_MS)) {
        if (ShutdownCutsWaits::cut_now()) {
            log()->warn("Installation abandoned: shutdown requested");
            process.kill();
            process.waitForFinished(INSTALL_POLL_MS);
            return false;
        }
    }
    // The exit code means something only after a normal exit, so a crash counts as failure
    // whatever the code says.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        log()->info("ADB installation successful.");
        return true;
    }
    log()->error("Installation command failed: Command '{}' returned non-zero exit status {}.",
                 line, process.exitCode());
    return false;
}

}  // namespace

std::optional<PackageManager> find_package_manager() {
    if (!QStandardPaths::findExecutable("pacman").isEmpty()) return PackageManager::Pacman;
    if (!QStandardPaths::findExecutable("apt-get").isEmpty()) return PackageManager::Apt;
    return std::nullopt;
}

std::vector<std::string> tool_packages(PackageManager manager, MissingTools missing) {
    std::vector<std::string> packages;
    // Debian's "android-tools-adb" is only a name that the "adb" package provides.
    if (missing.adb)
        packages.push_back(manager == PackageManager::Pacman ? "android-tools" : "adb");
    if (missing.scrcpy) packages.push_back("scrcpy");
    return packages;
}

std::vector<std::string> packages_to_offer(const std::vector<std::string>& wanted,
                                           const std::function<bool(const std::string&)>& has,
                                           const std::string& offered_version,
                                           const std::string& program_version) {
    // Tested before the filter, so a repeated offer never calls `has`, which may run a slow
    // package query.
    if (offered_version == program_version) return {};
    std::vector<std::string> offer;
    std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(offer), has);
    return offer;
}

bool apt_policy_has_candidate(const std::string& policy_output) {
    static const std::string label = "Candidate:";
    const auto at = policy_output.find(label);
    if (at == std::string::npos) return false;
    const auto end = policy_output.find('\n', at);
    // For "  Candidate: (none)\n" the label is at 2 and the newline at 19, so 7 characters are
    // taken from 12 and trimmed to "(none)". Without a newline, `end` is npos and substr stops at
    // the end of the text.
    const std::string value =
        trim(policy_output.substr(at + label.size(), end - at - label.size()));
    return !value.empty() && value != "(none)";
}

ToolInstall offer_tool_install(MissingTools missing, const std::string& offered_version,
                               const std::string& program_version) {
    log()->info("Attempting to install ADB...");
    if (!platform_is_linux()) {
        log()->warn("Automatic ADB installation is only supported on Linux.");
        return {};
    }
    std::optional<PackageManager> manager = find_package_manager();
    if (!manager) {
        log()->error("No supported package manager found (pacman, apt).");
        return {};
    }
    log()->info(*manager == PackageManager::Pacman ? "Detected pacman package manager"
                                                   : "Detected apt package manager");
    std::vector<std::string> packages = packages_to_offer(
        tool_packages(*manager, missing),
        [&](const std::string& name) {
            bool has = system_has_package(*manager, name);
            if (!has) log()->warn("The package manager has no package '{}'", name);
            return has;
        },
        offered_version, program_version);
    if (packages.empty()) {
        // Packages the system lacks were already logged by the callback above, so only the
        // repeated offer needs its own line.
        if (offered_version == program_version)
            log()->info("Installation was already offered for version {}; not asking again",
                        program_version);
        return {};
    }
    // A failed, declined or abandoned install still counts as offered, so a caller that stores the
    // version does not ask again until the program version changes.
    return {true, run_install(*manager, packages)};
}

}  // namespace vexmir
