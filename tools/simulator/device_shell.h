#pragma once
// The simulated device's side of `adb shell`, `adb push` and `adb pull`. The device's internal
// storage (/storage/emulated/0, /sdcard) is the state folder's storage/; the folders above it are
// fixed and read-only. The shell understands the handful of commands the program sends (getprop,
// the display dump, pkill, ls, mkdir, mv, rm, echo) with POSIX quoting and `| grep` stages.

#include <string>
#include <vector>

#include "sim_state.h"
#include "sim_switches.h"

namespace vexmir::sim {

// Runs one command line as the device's shell would; returns its exit status.
int run_device_shell(const State& state, const std::string& command_line, const Output& output);

// `adb push LOCAL... REMOTE` and `adb pull REMOTE... LOCAL` (arguments after the subcommand).
int push_files(const State& state, const std::vector<std::string>& args, const Output& output);
int pull_files(const State& state, const std::vector<std::string>& args, const Output& output);

}  // namespace vexmir::sim
