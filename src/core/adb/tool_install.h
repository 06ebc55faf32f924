#pragma once
// Installing adb and scrcpy through the system's package manager on Linux.

namespace vexmir {

// Installs both tools with pkexec and pacman (preferred) or apt-get, waiting for the package
// manager with the program's own standard streams. True when the install command succeeded;
// false on other platforms, without a known package manager or on failure (all logged).
bool install_mirror_tools();

}  // namespace vexmir
