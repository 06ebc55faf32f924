#pragma once
// The mirror manager's link to the device over adb: the server, picking the device to mirror,
// wireless connect, pair and disconnect, and the clean-up on the device after the mirrors end.
// Each operation logs its outcome and never throws; the manager keeps the serial it returns.

#include <chrono>
#include <optional>
#include <string>

#include "adb/adb.h"

namespace vexmir {

inline constexpr int ADB_SERVER_START_RETRIES = 2;
inline constexpr std::chrono::milliseconds ADB_SERVER_RETRY_DELAY{600};
inline constexpr int DEFAULT_WIRELESS_PORT = 5555;

// Starts the adb server; failures are logged and otherwise ignored.
void start_adb_server(const Adb& adb);

// Stops the adb server; failures are logged and otherwise ignored.
void kill_adb_server(const Adb& adb);

// The first usable device adb lists, in adb's order; absent (logged) when none is usable or the
// listing fails. Logs whether it is wireless and how many were usable.
std::optional<std::string> query_first_device(const Adb& adb);

// Starts the server and asks for a device; when none is usable, restarts the server once
// (after ADB_SERVER_RETRY_DELAY) and asks again.
std::optional<std::string> detect_first_device(const Adb& adb);

// `adb connect` to target (address:port): true when adb exits 0 and says "connected" (which
// also covers "already connected").
bool connect_device(const Adb& adb, const std::string& target);

// `adb pair` with target (address:port), the code on standard input only: true when adb exits
// 0 and says "paired".
bool pair_device(const Adb& adb, const std::string& target, const std::string& code);

// `adb disconnect` of target: true when adb exits 0.
bool disconnect_device(const Adb& adb, const std::string& target);

// Ends scrcpy's server on the device and removes every port forward and reverse forward, each
// best effort.
void clean_up_device(const Adb& adb, const std::string& serial);

}  // namespace vexmir
