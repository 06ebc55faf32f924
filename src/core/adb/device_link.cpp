/*
 * Finds, connects, pairs and lets go of devices through adb. The free functions do one blocking
 * job each, log how it went and reduce it to a small result; DeviceLink holds the current device
 * and runs the slow jobs in the background. Its work functions get copies of what they need, and
 * the result functions alone change the members. The list of addresses the user disconnected ties
 * the parts together: DeviceChoice carries it into each search, so a handheld let go by hand is
 * not picked up again until connect_to reaches it.
 */
#include "adb/device_link.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include <QPointer>
#include <mutex>
#include <thread>
#include <vector>

#include "adb/adb_parser.h"
#include "adb/mdns.h"
#include "adb/qr_pairing.h"
#include "background.h"
#include "logging.h"
#include "shutdown_request.h"
#include "text.h"

namespace vexmir {
namespace {

// Part of the mirror manager's log.
auto log() { return logging::get("scrcpy_manager"); }

// The message for an adb too old to pair.
std::string pairing_needs_newer_adb(const std::optional<AdbToolsVersion>& version) {
    return fmt::format(
        "Pairing needs adb from platform-tools {} or newer{}. Install newer platform-tools, or "
        "put their adb into Vexmir's bin folder.",
        ADB_PAIR_MIN_TOOLS_MAJOR, version ? "; this adb is " + version->text : "");
}

}  // namespace

std::optional<std::string> device_state_advice(const AdbDevice& device) {
    switch (device.state) {
        case AdbDeviceState::NoPermissions:
            return fmt::format(
                "No permission to open USB device {}: add a udev rule for it (or join the "
                "plugdev group), then reconnect the cable.",
                device.serial);
        case AdbDeviceState::Unauthorized:
            return fmt::format(
                "Device {} is not authorized: accept \"Allow USB debugging\" on the handheld.",
                device.serial);
        case AdbDeviceState::Offline:
            return fmt::format(
                "Device {} is offline: reconnect the cable or restart wireless debugging.",
                device.serial);
        // Usable devices and states such as "recovery" have no advice.
        default:
            return std::nullopt;
    }
}

// Returns nothing on purpose of its callers' flow: a failure is only logged, and the device query
// that follows shows whether a server answers.
void start_adb_server(const Adb& adb) {
    CommandResult r = adb.start_server();
    if (r.timed_out())
        log()->error("ADB start-server timed out");
    else if (!r.exited())
        log()->error("Failed to start ADB server: {}", r.error);
    else if (r.exit_code != 0)
        log()->warn("ADB start-server returned code {}", r.exit_code);
}

void kill_adb_server(const Adb& adb) {
    CommandResult r = adb.kill_server();
    // A non-zero exit is not logged; only a command that did not run to its end is.
    if (!r.exited()) log()->warn("adb kill-server failed: {}", r.error);
}

bool DeviceChoice::refuses(const std::string& serial) const {
    const std::string host = serial.substr(0, serial.rfind(':'));
    return std::any_of(refused.begin(), refused.end(), [&](const std::string& gone) {
        return gone == serial || gone.substr(0, gone.rfind(':')) == host;
    });
}

DeviceDetection DeviceChoice::pick(const std::vector<AdbDevice>& listed) const {
    DeviceDetection found;
    // Goes through the whole list even after a match, so unusable holds every device that needs
    // advice. Example: with A offline, B and C usable and nothing wanted or refused, serial is B
    // and unusable is A.
    for (const auto& device : listed) {
        if (!device.usable())
            found.unusable.push_back(device);
        else if (!found.serial && (!wanted || device.serial == *wanted) && !refuses(device.serial))
            found.serial = device.serial;
    }
    return found;
}

DeviceDetection query_first_device(const Adb& adb, const DeviceChoice& choice) {
    CommandResult r = adb.devices(ADB_DEVICES_TIMEOUT, AdbStderr::Forward);
    if (r.timed_out()) {
        log()->error("ADB devices command timed out");
        return {};
    }
    if (!r.exited()) {
        log()->error("Unexpected error during device detection: {}", r.error);
        return {};
    }
    if (r.exit_code != 0) {
        log()->error(
            "ADB devices command failed: Command '{} devices' returned non-zero exit "
            "status {}.",
            adb.program(), r.exit_code);
        return {};
    }
    log()->debug("ADB devices output:\n{}", r.out);
    const std::vector<AdbDevice> listed = parse_adb_devices(r.out);
    DeviceDetection found = choice.pick(listed);
    // The unusable devices still go back to the caller, so it can tell an empty list from one with
    // an unauthorized handheld.
    if (!found.serial) {
        log()->warn("No devices found in ADB device list");
        return found;
    }
    const std::string& serial = *found.serial;
    if (connection_mode_of(serial) == ConnectionMode::Wireless)
        log()->debug("Wireless device detected: {}", serial);
    else
        log()->debug("USB device detected: {}", serial);
    // Counts every usable device listed, including those the choice passed over.
    const auto usable = std::count_if(listed.begin(), listed.end(),
                                      [](const AdbDevice& device) { return device.usable(); });
    if (usable > 1) log()->info("Multiple devices found ({}), using first: {}", usable, serial);
    return found;
}

DeviceDetection look_for_device(const Adb& adb, const DeviceChoice& choice,
                                const std::string& wireless_host) {
    DeviceDetection found;
    // A failed listing does not end the search; the wireless part below is still tried.
    CommandResult r = adb.devices();
    if (r.ok())
        found = choice.pick(parse_adb_devices(r.out));
    else
        log()->debug("adb devices failed while waiting for a device: {}", r.error);
    const std::optional<std::string>& serial = choice.wanted;
    // The network is searched only when the listing gave nothing, a host is known and the user has
    // not let that host go.
    if (found.serial || wireless_host.empty() || choice.refuses(wireless_host)) return found;
    std::optional<std::string> address = find_wireless_address(adb, wireless_host, 1);
    // Without discovery (an older adb, or a handheld in fixed-port tcpip mode) the address the
    // connection had is tried as it was.
    if (!address && is_wireless_serial(serial)) address = serial;
    // The address becomes the serial only after adb confirms the connection. The unusable devices
    // from the listing stay in the result either way.
    if (address && connect_device(adb, *address)) found.serial = address;
    return found;
}

DeviceDetection detect_first_device(const Adb& adb, const DeviceChoice& choice) {
    DeviceDetection found;
    for (int attempt = 1; attempt <= ADB_SERVER_START_RETRIES; ++attempt) {
        start_adb_server(adb);
        // Each attempt replaces the last result, so after the final one the unusable devices are
        // those of the latest listing.
        found = query_first_device(adb, choice);
        if (found.serial) return found;
        // The last attempt skips the kill and the pause, as no attempt follows to use them; the
        // server is left running.
        if (attempt < ADB_SERVER_START_RETRIES) {
            log()->warn("No device on attempt {}/{}; restarting adb server and retrying", attempt,
                        ADB_SERVER_START_RETRIES);
            kill_adb_server(adb);
            std::this_thread::sleep_for(ADB_SERVER_RETRY_DELAY);
        }
    }
    log()->warn("No device detected after all adb attempts");
    return found;
}

std::optional<AdbToolsVersion> adb_tools_version(const Adb& adb) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<AdbToolsVersion>> known;
    // Held while adb runs, so callers arriving together wait for one answer instead of each
    // starting adb.
    std::lock_guard lock(mutex);
    if (auto it = known.find(adb.program()); it != known.end()) return it->second;
    CommandResult r = adb.version();
    std::optional<AdbToolsVersion> version = r.ok() ? parse_adb_version(r.out) : std::nullopt;
    if (version)
        log()->info("adb version: {}", version->text);
    else
        log()->warn("Could not read the adb version: {}", r.exited() ? trim(r.err) : r.error);
    // An unreadable version is stored as well, so each program path is asked once in the life of
    // the process.
    known[adb.program()] = version;
    return version;
}

bool connect_device(const Adb& adb, const std::string& target) {
    CommandResult r = adb.connect(target);
    if (r.timed_out()) {
        log()->error("Wireless connection to {} timed out", target);
        return false;
    }
    if (!r.exited()) {
        log()->error("Error during wireless connection: {}", r.error);
        return false;
    }
    if (!trim(r.err).empty()) log()->debug("adb connect stderr: {}", trim(r.err));
    // Both must agree: adb can exit 0 after a failed connect, so the text is checked along with
    // the status.
    if (r.exit_code == 0 && adb_connect_succeeded(r.out)) {
        log()->debug("Successfully connected to {}", target);
        return true;
    }
    log()->warn("Failed to connect to {}: {}", target, trim(r.out));
    return false;
}

PairResult pair_device(const Adb& adb, const std::string& target, const std::string& code,
                       std::function<bool()> stop) {
    const std::optional<AdbToolsVersion> version = adb_tools_version(adb);
    // Only a version known to be too old stops here. An unknown one goes on, and adb's own answer
    // settles it.
    if (version && version->major < ADB_PAIR_MIN_TOOLS_MAJOR) {
        PairResult old{false, pairing_needs_newer_adb(version)};
        log()->warn("Pairing failed: {}", *old.problem);
        return old;
    }
    CommandResult r = adb.pair(target, code, std::move(stop));
    // A stop is an expected end, so it is tested first and logged as information, not as an error.
    if (r.stopped()) {
        log()->info("Pairing with {} stopped", target);
        return {};
    }
    if (r.timed_out()) {
        log()->error("Wireless pairing with {} timed out", target);
        return {};
    }
    if (!r.exited()) {
        log()->error("Error during wireless pairing: {}", r.error);
        return {};
    }
    // The output also holds standard error, since Adb::pair merges the two. Lower-casing makes the
    // word match in any spelling of its capitals.
    if (r.exit_code == 0 && ascii_lower(r.out).find("paired") != std::string::npos) {
        log()->debug("Successfully paired with {}", target);
        return {true, std::nullopt};
    }
    log()->warn("Pairing failed: {}", trim(r.out));
    // adb 29 answers "adb: unknown command pair" whatever its version line said.
    if (r.out.find("unknown command pair") != std::string::npos)
        return {false, pairing_needs_newer_adb(version)};
    return {};
}

std::optional<std::string> find_wireless_address(const Adb& adb, const std::string& host,
                                                 int attempts) {
    // Asked once before the loop, because repeating the listing is pointless while adb's discovery
    // does not work.
    if (std::optional<std::string> problem = mdns_problem(adb)) {
        log()->info("Not looking for {} on the network: {}", host, *problem);
        return std::nullopt;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        CommandResult r = adb.mdns_services();
        if (r.ok())
            if (auto found = find_connect_service(parse_mdns_services(r.out), host)) {
                log()->info("{} offers wireless debugging at {}", host, found->address());
                return found->address();
            }
        // Pauses between attempts but not after the last: three attempts sleep for 2 s in all, a
        // single one not at all. A failed listing uses up an attempt like an empty one.
        if (attempt < attempts) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    log()->info("{} offers no wireless debugging on the network", host);
    return std::nullopt;
}

bool disconnect_device(const Adb& adb, const std::string& target) {
    CommandResult r = adb.disconnect(target);
    if (r.timed_out()) {
        log()->error("Disconnect timed out");
        return false;
    }
    if (!r.exited()) {
        log()->error("Error during disconnect: {}", r.error);
        return false;
    }
    if (r.exit_code == 0) {
        log()->debug("Successfully disconnected {}", target);
        return true;
    }
    // The target is already in the state asked for, so this counts as success despite the non-zero
    // exit.
    if (r.err.find("no such device") != std::string::npos) {
        log()->info("{} was not connected; nothing to disconnect", target);
        return true;
    }
    log()->warn("Disconnect returned non-zero: {}", trim(r.err));
    return false;
}

// Every step runs whatever became of the one before, so one failure does not leave the remaining
// processes or forwards untouched. Results are only logged.
void clean_up_device(const Adb& adb, const std::string& serial) {
    log()->info("Performing device-side cleanup for {}", serial);
    for (const char* name : {"scrcpy-server", "app_process"}) {
        CommandResult r = adb.pkill(serial, name);
        // The order of the tests matters: after ok, an exited command is one with a non-zero
        // status, normally no matching process, so it is logged at debug level only.
        if (r.ok())
            log()->info("{} killed successfully", name);
        else if (r.exited())
            log()->debug("pkill {} returned {} (may not have been running)", name, r.exit_code);
        else if (r.timed_out())
            log()->warn("Timeout killing {}", name);
        else
            log()->warn("Error killing {}: {}", name, r.error);
    }
    // Shared by both removals. The error text comes from adb's standard error when it exited, else
    // from the command runner.
    auto report = [](const CommandResult& r, const char* done, const char* what) {
        if (r.ok())
            log()->info(done);
        else
            log()->warn(
                "Error removing {}: {}", what,
                r.exited() ? fmt::format("exit status {}: {}", r.exit_code, trim(r.err)) : r.error);
    };
    report(adb.remove_forwards(serial), "Port forwards removed", "port forwards");
    report(adb.remove_reverses(serial), "Reverse forwards removed", "reverse forwards");
    log()->info("Device-side cleanup complete");
}

DeviceLink::DeviceLink(std::optional<std::string> adb_program, QObject* parent)
    : QObject(parent), adb_(std::move(adb_program)) {}

bool DeviceLink::user_disconnected(const std::string& address) const {
    // Builds a choice just for the test, so the rule that ignores ports stays in refuses alone.
    return DeviceChoice{std::nullopt, disconnected_by_user_}.refuses(address);
}

DeviceChoice DeviceLink::choice() const {
    DeviceChoice choice{serial_, disconnected_by_user_};
    // Without this a refused serial would remain the only one wanted, and pick could not return
    // any device. Dropping it lets another device take over.
    if (choice.wanted && choice.refuses(*choice.wanted)) choice.wanted.reset();
    return choice;
}

void DeviceLink::set_device(const std::optional<std::string>& serial) {
    std::optional<ConnectionMode> mode;
    if (serial) mode = connection_mode_of(*serial);
    // Setting the same device again emits nothing, so repeated detections do not disturb the
    // listeners.
    if (serial == serial_ && mode == mode_) return;
    serial_ = serial;
    mode_ = mode;
    // Emitted after both members are set, so a listener reads the new serial and mode together.
    emit deviceChanged();
}

void DeviceLink::use_detection(const DeviceDetection& found) {
    // Replaced even when nothing was found, while the current device stays unless a new serial
    // came.
    unusable_ = found.unusable;
    if (found.serial) set_device(found.serial);
}

void DeviceLink::connect_to(const std::string& host, int port, QObject* context,
                            std::function<void(const ConnectOutcome&)> done) {
    if (!adb_) {
        log()->error("Cannot connect wireless: ADB binary not found");
        // Without adb the callback runs at once, before connect_to returns, so callers must be
        // ready for it during the call.
        done({});
        return;
    }
    // The link takes the outcome even when the caller is gone by then.
    run_in_background(
        this,
        [adb = *adb_, host, port]() -> ConnectOutcome {
            // A shutdown request ends a connect that hangs at once.
            ShutdownCutsWaits cut_waits;
            const Adb link(adb);
            const std::string target = host + ":" + std::to_string(port);
            if (connect_device(link, target)) return {target};
            // Wireless debugging picks a new port each time it is switched on.
            std::optional<std::string> moved = find_wireless_address(link, host, 1);
            // Finding the same address again would only repeat the attempt that just failed, so a
            // second connect needs a different port.
            if (moved && *moved != target && connect_device(link, *moved)) return {*moved};
            return {};
        },
        [this, host, caller = QPointer<QObject>(context),
         done = std::move(done)](const ConnectOutcome& outcome) {
            if (outcome.serial) {
                // Connecting to a host takes back an earlier disconnect, whatever port it had
                // then. This comes before set_device, so listeners to deviceChanged already find
                // the host accepted.
                std::erase_if(disconnected_by_user_, [&](const std::string& gone) {
                    return gone.substr(0, gone.rfind(':')) == host;
                });
                set_device(outcome.serial);
            }
            // The guarded pointer is null once the caller is destroyed; the link keeps the outcome
            // and only the callback is skipped.
            if (caller) done(outcome);
        });
}

void DeviceLink::pair(const std::string& host, int port, const std::string& code, QObject* context,
                      std::function<void(const PairResult&)> done, std::function<bool()> stop) {
    if (!adb_) {
        log()->error("Cannot pair wireless: ADB binary not found");
        done({});
        return;
    }
    // Bound to the caller's context and not to the link, because pairing changes none of the
    // link's members.
    run_in_background(
        context,
        [adb = *adb_, target = host + ":" + std::to_string(port), code, stop = std::move(stop)] {
            return pair_device(Adb(adb), target, code, stop);
        },
        std::move(done));
}

void DeviceLink::disconnect_wireless(QObject* context, std::function<void(bool)> done) {
    if (!adb_) {
        log()->error("Cannot disconnect wireless: ADB binary not found");
        done(false);
        return;
    }
    // Covers a USB device and no device at all. Nothing is left to drop, so the caller is told it
    // succeeded.
    if (!is_wireless_serial(serial_)) {
        log()->info("No wireless connection to disconnect");
        done(true);
        return;
    }
    struct Outcome {
        bool disconnected = false;
        DeviceDetection remaining;
    };
    // What may take over: anything but the handheld let go now and those let go before.
    DeviceChoice remaining{std::nullopt, disconnected_by_user_};
    // Added to the copy only. The member list gets the address below, once the disconnect has
    // succeeded, so a failed one leaves the handheld eligible.
    remaining.refused.push_back(*serial_);
    run_in_background(
        this,
        [adb = *adb_, target = *serial_, choice = remaining] {
            const Adb link(adb);
            Outcome outcome;
            outcome.disconnected = disconnect_device(link, target);
            // One quiet look: a device on a cable takes over from the dropped link.
            if (outcome.disconnected) outcome.remaining = look_for_device(link, choice, "");
            return outcome;
        },
        [this, target = *serial_, caller = QPointer<QObject>(context),
         done = std::move(done)](const Outcome& outcome) {
            if (outcome.disconnected) {
                // Recorded before set_device, so a listener asking for the choice during
                // deviceChanged already has this handheld refused. With no remaining device the
                // serial passed on is absent, which clears the current one.
                disconnected_by_user_.push_back(target);
                unusable_ = outcome.remaining.unusable;
                // Another device may have been chosen meanwhile; only the dropped one goes.
                if (serial_ == target) set_device(outcome.remaining.serial);
            }
            if (caller) done(outcome.disconnected);
        });
}

}  // namespace vexmir
