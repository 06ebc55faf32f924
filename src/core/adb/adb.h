#pragma once
// The adb commands the core runs, one function each, with one time-out constant per command.
// Each returns the command runner's result unchanged, so callers tell a missing program, a
// time-out and an exit status apart. Nothing here logs or parses; the parsers are in
// adb/adb_parser.h and the callers decide what a result means.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "command_runner.h"

namespace vexmir {

inline constexpr std::chrono::milliseconds ADB_START_SERVER_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_KILL_SERVER_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_DEVICES_TIMEOUT{10000};
// Longer than adb's own 10 s wait for a silent target, so that its "failed to connect" is read.
inline constexpr std::chrono::milliseconds ADB_CONNECT_TIMEOUT{15000};
inline constexpr std::chrono::milliseconds ADB_PAIR_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_DISCONNECT_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_VERSION_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds ADB_MDNS_TIMEOUT{5000};
// Each property read of the device information.
inline constexpr std::chrono::milliseconds ADB_INFO_TIMEOUT{5000};
// The `dumpsys display` viewport query.
inline constexpr std::chrono::milliseconds ADB_DISPLAY_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds ADB_PKILL_TIMEOUT{3000};
inline constexpr std::chrono::milliseconds ADB_FORWARD_REMOVE_TIMEOUT{3000};
inline constexpr std::chrono::milliseconds ADB_REVERSE_REMOVE_TIMEOUT{3000};

// Keeps adb from flashing a console window on Windows.
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;

// The device-side command whose output lists the displays' viewports.
inline constexpr const char* DUMPSYS_VIEWPORTS_COMMAND = "dumpsys display | grep mViewports";

// Where adb's standard error goes: into the result, or to the program's own standard error.
enum class AdbStderr { Capture, Forward };

// One adb program and how its children are created. Every command takes its time-out, defaulting
// to the command's constant; commands for one device begin with "-s" and the serial.
class Adb {
  public:
    // creation_flags are Windows process creation flags (CREATE_NO_WINDOW); ignored elsewhere.
    explicit Adb(std::string program, unsigned long creation_flags = 0);

    const std::string& program() const { return program_; }

    // `adb version`; parse the output with parse_adb_version.
    CommandResult version(std::chrono::milliseconds timeout = ADB_VERSION_TIMEOUT) const;
    // `adb start-server`.
    CommandResult start_server(std::chrono::milliseconds timeout = ADB_START_SERVER_TIMEOUT) const;
    // `adb kill-server`.
    CommandResult kill_server(std::chrono::milliseconds timeout = ADB_KILL_SERVER_TIMEOUT) const;
    // `adb devices`; parse the output with parse_adb_devices.
    CommandResult devices(std::chrono::milliseconds timeout = ADB_DEVICES_TIMEOUT,
                          AdbStderr stderr_mode = AdbStderr::Capture) const;
    // `adb connect TARGET` (address:port).
    CommandResult connect(const std::string& target,
                          std::chrono::milliseconds timeout = ADB_CONNECT_TIMEOUT) const;
    // `adb pair TARGET`, the code followed by a line end on standard input only (never on the
    // command line); standard error joins standard output. stop, when given, ends it early.
    CommandResult pair(const std::string& target, const std::string& code,
                       std::function<bool()> stop = {},
                       std::chrono::milliseconds timeout = ADB_PAIR_TIMEOUT) const;
    // `adb mdns check`: whether adb's network discovery works.
    CommandResult mdns_check(std::chrono::milliseconds timeout = ADB_MDNS_TIMEOUT) const;
    // `adb mdns services`; parse the output with parse_mdns_services. stop, when given, ends
    // the command early (see CommandOptions::stop).
    CommandResult mdns_services(std::function<bool()> stop = {},
                                std::chrono::milliseconds timeout = ADB_MDNS_TIMEOUT) const;
    // `adb disconnect TARGET`.
    CommandResult disconnect(const std::string& target,
                             std::chrono::milliseconds timeout = ADB_DISCONNECT_TIMEOUT) const;
    // `adb -s SERIAL shell getprop PROPERTY`.
    CommandResult getprop(const std::string& serial, const std::string& property,
                          std::chrono::milliseconds timeout = ADB_INFO_TIMEOUT) const;
    // `adb -s SERIAL shell getprop`: every property in one run; parse it with
    // parse_property_listing.
    CommandResult getprop_all(const std::string& serial,
                              std::chrono::milliseconds timeout = ADB_INFO_TIMEOUT) const;
    // `adb -s SERIAL shell "dumpsys display | grep mViewports"`; the pipe runs on the device.
    // Parse the output with parse_display_list.
    CommandResult dumpsys_viewports(const std::string& serial,
                                    std::chrono::milliseconds timeout = ADB_DISPLAY_TIMEOUT) const;
    // `adb -s SERIAL shell pkill -f PATTERN`; exits non-zero when nothing matched.
    CommandResult pkill(const std::string& serial, const std::string& pattern,
                        std::chrono::milliseconds timeout = ADB_PKILL_TIMEOUT) const;
    // `adb -s SERIAL forward --remove-all`.
    CommandResult remove_forwards(const std::string& serial, std::chrono::milliseconds timeout =
                                                                 ADB_FORWARD_REMOVE_TIMEOUT) const;
    // `adb -s SERIAL reverse --remove-all`.
    CommandResult remove_reverses(const std::string& serial, std::chrono::milliseconds timeout =
                                                                 ADB_REVERSE_REMOVE_TIMEOUT) const;

  private:
    CommandResult run(const std::vector<std::string>& args, CommandOptions options) const;

    std::string program_;
    unsigned long creation_flags_;
};

}  // namespace vexmir
