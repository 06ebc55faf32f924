#pragma once
// The simulated device's side of `adb shell`, `adb push` and `adb pull`. The device's internal
// storage (/storage/emulated/0, /sdcard) is the state folder's storage/, and each folder under
// volumes/ is a further volume /storage/<name>; the folders above them are fixed and read-only.
// The shell understands the handful of commands the program sends (getprop, the display dump,
// pkill, ls, mkdir, mv, rm, echo) with POSIX quoting and `| grep` stages. The device's shell user
// is not root, so the owner bits of real folders decide what it may read, enter and change, even
// when the simulator itself runs as root.

#include <string>
#include <vector>

#include "sim_state.h"
#include "sim_switches.h"

namespace vexmir::sim {

// Runs one command line as the device's shell would; returns its exit status.
int run_device_shell(const State& state, const std::string& command_line, const Output& output);

// `adb push LOCAL... REMOTE` and `adb pull REMOTE... LOCAL` (arguments after the subcommand).
// The switch's `slow` and `partial` act on every file copied, so interrupted and failed copies
// leave the half-written file they would leave in real life.
int push_files(const State& state, const std::vector<std::string>& args, const Output& output,
               const Switch& faults);
int pull_files(const State& state, const std::vector<std::string>& args, const Output& output,
               const Switch& faults);

}  // namespace vexmir::sim
