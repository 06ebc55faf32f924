#include "adb/tool_install.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <string>
#include <vector>

#include "command_runner.h"
#include "logging.h"
#include "platform/process_platform.h"

namespace vexmir {
namespace {

// Part of the mirror manager's log.
auto log() { return logging::get("scrcpy_manager"); }

}  // namespace

bool install_mirror_tools() {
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
    // pkexec may ask for a password on the terminal, so the streams stay the program's own.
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

}  // namespace vexmir
