#pragma once
// The simulated handheld lives in a plain state folder that both simulated programs read on every
// invocation: no daemon, so tests set up a device by writing a few text files. Changes made by
// the programs themselves (connect, disconnect, switch counters) and the call log go through a
// lock so that concurrent invocations never lose an update or interleave a line.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexmir::sim {

namespace fs = std::filesystem;

struct SimDisplay {
    std::string id;
    int width = 0;
    int height = 0;
};

using DeviceList = std::vector<std::pair<std::string, std::string>>;  // serial, state

// The folder every invocation works on: VEXMIR_SIM_STATE when set (created empty if missing),
// else "sim-state" beside the executable's folder, created with the AYN Thor defaults when missing.
fs::path locate_state_dir();

// Writes the AYN Thor as it shows up over USB: one device, its six properties, both displays.
void write_thor_state(const fs::path& dir, const std::string& serial = "THOR0001");

// Whole-file helpers; a missing file reads as empty. Writes replace the file atomically.
std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
// The file's lines without line ends; blank lines dropped.
std::vector<std::string> read_lines(const fs::path& path);

class State {
  public:
    explicit State(fs::path dir) : dir_(std::move(dir)) {}
    const fs::path& dir() const { return dir_; }
    fs::path storage() const { return dir_ / "storage"; }
    // Each folder in here is a further volume, /storage/<its name> on the device.
    fs::path volumes() const { return dir_ / "volumes"; }

    DeviceList devices() const;
    // True when the serial is listed in state "device".
    bool usable(const std::string& serial) const;
    std::vector<std::string> usable_serials() const;
    std::map<std::string, std::string> props() const;
    std::vector<SimDisplay> displays() const;
    std::optional<SimDisplay> display(const std::string& id) const;
    std::vector<std::string> reachable() const { return read_lines(dir_ / "reachable"); }
    std::optional<std::string> file(const std::string& name) const;
    // Seconds a step of the real tools takes, from the `timings` file (`<name> <seconds>` lines);
    // 0 when not given, so that tests run at full speed.
    double timing(const std::string& name) const;

    // Runs the change with the folder's lock held; the device list is read and written whole.
    void update_devices(const std::function<void(DeviceList&)>& change) const;
    // Runs any read-modify-write with the folder's lock held.
    void with_lock(const std::function<void()>& action) const;

    // Appends one line to calls.log: a JSON array of the program name and its arguments.
    void log_call(const std::string& program, const std::vector<std::string>& args) const;

  private:
    fs::path dir_;
};

}  // namespace vexmir::sim
