#pragma once
// The link to the device over adb: the server, picking the device to mirror, wireless connect,
// pair and disconnect, and the clean-up on the device after the mirrors end. The free functions
// run one adb operation each (they may wait, so they run on worker threads), log their outcome
// and never throw. DeviceLink is the one owner of "which device": its serial, how it is
// attached and the adb program; it runs the operations in the background and says when the
// device changes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "adb/adb.h"
#include "adb/adb_parser.h"

namespace vexmir {

inline constexpr int ADB_SERVER_START_RETRIES = 2;
inline constexpr std::chrono::milliseconds ADB_SERVER_RETRY_DELAY{600};
inline constexpr int DEFAULT_WIRELESS_PORT = 5555;
// The first platform-tools release whose adb knows `adb pair`.
inline constexpr int ADB_PAIR_MIN_TOOLS_MAJOR = 30;

// What to tell the user about a device adb lists but that cannot be used (no permissions,
// unauthorized, offline); absent for a usable device and for states without advice.
std::optional<std::string> device_state_advice(const AdbDevice& device);

// One look at adb's device list: the device chosen, and the listed devices that cannot be used,
// in adb's order.
struct DeviceDetection {
    std::optional<std::string> serial;
    std::vector<AdbDevice> unusable;
};

// The result of `adb pair`; `problem` says in the user's words why it failed when the cause is
// known to lie outside the handheld and the code (an adb too old to pair).
struct PairResult {
    bool paired = false;
    std::optional<std::string> problem;
};

// Which listed device a look takes: the one wanted (none: any), the first usable one in adb's
// order, never one at an address the user disconnected in this run.
struct DeviceChoice {
    std::optional<std::string> wanted;
    // Wireless addresses the user disconnected; a serial at one of their hosts is refused.
    std::vector<std::string> refused;

    bool refuses(const std::string& serial) const;
    // The device taken from a listing, with the unusable ones.
    DeviceDetection pick(const std::vector<AdbDevice>& listed) const;
};

// Starts the adb server; failures are logged and otherwise ignored.
void start_adb_server(const Adb& adb);

// Stops the adb server; failures are logged and otherwise ignored.
void kill_adb_server(const Adb& adb);

// The first usable device adb lists, in adb's order, with the unusable ones; no serial (logged)
// when none is usable or the listing fails. Logs whether it is wireless and how many were usable.
DeviceDetection query_first_device(const Adb& adb, const DeviceChoice& choice = {});

// One quiet look while waiting for a device to come (back): the device the choice takes, with
// the unusable devices listed. Neither starts nor restarts adb's server and logs nothing above
// debug, so it can be repeated every few seconds. Failing that, with a wireless host, the
// handheld there is connected again at the address it offers on the network, else at a wanted
// wireless serial's own address.
DeviceDetection look_for_device(const Adb& adb, const DeviceChoice& choice,
                                const std::string& wireless_host);

// Starts the server and asks for a device; when none is usable, restarts the server once
// (after ADB_SERVER_RETRY_DELAY) and asks again; the unusable devices are those of the last
// listing.
DeviceDetection detect_first_device(const Adb& adb, const DeviceChoice& choice = {});

// The platform-tools version of the adb program (`adb version`), read once per program and
// remembered; absent when it cannot be read.
std::optional<AdbToolsVersion> adb_tools_version(const Adb& adb);

// `adb connect` to target (address:port): true when adb exits 0 and says "connected" (which
// also covers "already connected").
bool connect_device(const Adb& adb, const std::string& target);

// `adb pair` with target (address:port), the code on standard input only: paired when adb exits
// 0 and says "paired". An adb older than platform-tools 30 cannot pair; it is not asked.
// stop, when given, ends the pairing early (its adb child is killed).
PairResult pair_device(const Adb& adb, const std::string& target, const std::string& code,
                       std::function<bool()> stop = {});

// Where the handheld at host offers wireless debugging now, from `adb mdns services` (asked
// `attempts` times, a second apart, while the list is still filling): Android picks a new port
// each time wireless debugging is switched on. Absent when this adb cannot discover handhelds
// or none at host is offered.
std::optional<std::string> find_wireless_address(const Adb& adb, const std::string& host,
                                                 int attempts = 2);

// `adb disconnect` of target: true when adb exits 0 or does not know the target (nothing was
// connected there).
bool disconnect_device(const Adb& adb, const std::string& target);

// Ends scrcpy's server on the device and removes every port forward and reverse forward, each
// best effort.
void clean_up_device(const Adb& adb, const std::string& serial);

// What a connection attempt came to: the serial connected (the address, whose port may differ
// from the one asked for when the handheld offers another on the network), absent on failure.
struct ConnectOutcome {
    std::optional<std::string> serial;
};

class DeviceLink : public QObject {
    Q_OBJECT

  public:
    explicit DeviceLink(std::optional<std::string> adb_program, QObject* parent = nullptr);

    const std::optional<std::string>& adb_program() const { return adb_; }
    void set_adb_program(std::optional<std::string> program) { adb_ = std::move(program); }
    // The device to mirror, absent while none is known.
    const std::optional<std::string>& serial() const { return serial_; }
    // How that device is attached; absent while none is known.
    std::optional<ConnectionMode> connection_mode() const { return mode_; }
    // The devices the last detection saw listed but could not use (no permissions, ...).
    const std::vector<AdbDevice>& unusable_devices() const { return unusable_; }
    // A wireless address the user disconnected in this run: it is not connected again by itself
    // until the user connects again.
    bool user_disconnected(const std::string& address) const;
    // How a look for the device chooses now: the device when one is known (unless the user
    // disconnected it), else any usable one but those the user disconnected.
    DeviceChoice choice() const;

    // Makes serial the device (its mode read from its form), or forgets the device.
    void set_device(const std::optional<std::string>& serial);
    // Takes the outcome of a detection made on a worker: the unusable devices always, the serial
    // when one was found.
    void use_detection(const DeviceDetection& found);

    // Each of these runs adb in the background and calls done on context's thread, unless the
    // context is gone by then.
    //
    // `adb connect` to host:port; when that port no longer answers, at the port the handheld at
    // host offers on the network now. Success makes it the device.
    void connect_to(const std::string& host, int port, QObject* context,
                    std::function<void(const ConnectOutcome&)> done);
    // `adb pair` with host:port; the code goes to adb on standard input only. stop, when given,
    // is asked from the worker and ends the pairing (its adb child is killed).
    void pair(const std::string& host, int port, const std::string& code, QObject* context,
              std::function<void(const PairResult&)> done, std::function<bool()> stop = {});
    // Drops the wireless connection to the device; a USB device still attached becomes the
    // device. done(false) when adb could not disconnect (nothing changes then).
    void disconnect_wireless(QObject* context, std::function<void(bool)> done);

  signals:
    // The device, or how it is attached, changed.
    void deviceChanged();

  private:
    std::optional<std::string> adb_;
    std::optional<std::string> serial_;
    std::optional<ConnectionMode> mode_;
    std::vector<AdbDevice> unusable_;
    std::vector<std::string> disconnected_by_user_;
};

}  // namespace vexmir
