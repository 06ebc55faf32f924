#pragma once
// A simulated handheld for tests: a fresh state folder for the simulated adb and scrcpy, pointed
// to by VEXMIR_SIM_STATE while it lives, with setters for what the device reports, switches that
// make single commands misbehave, and the log of every invocation. The pairing code is never
// logged, so there is no way to read back what a program wrote to adb's standard input.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace vexmir::test {

struct SimDisplay {
    std::string id;
    int width;
    int height;
};

class SimulatedDevice {
  public:
    // Empty state: no devices, no properties, no displays. Sets VEXMIR_SIM_STATE (the previous
    // value comes back at the end), so construct one device per test.
    SimulatedDevice();
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const std::filesystem::path& state_dir() const { return dir_.path(); }
    // The folder standing for the device's /storage/emulated/0.
    std::filesystem::path storage_dir() const { return dir_.path() / "storage"; }
    // Adds a volume (an SD card, a USB stick) that the device shows as /storage/<name>; returns
    // the folder standing for it.
    std::filesystem::path add_volume(const std::string& name);

    // The simulated programs, built with the test helpers.
    static std::string adb_path();
    static std::string scrcpy_path();
    static std::filesystem::path bin_dir();

    // An AYN Thor on USB: "<serial> device", ro.product.model "AYN Thor" and five more
    // properties, displays 0 (1920x1080) and 4 (1240x1080).
    void use_thor(const std::string& serial = "THOR0001");
    void set_devices(const std::vector<std::pair<std::string, std::string>>& serial_and_state);
    void set_property(const std::string& name, const std::string& value);
    void set_displays(const std::vector<SimDisplay>& displays);
    // Verbatim output of the display query, instead of the one made from the displays.
    void set_dumpsys_display(const std::string& text);
    // What `adb connect` reaches ("host:port" each).
    void set_reachable(const std::vector<std::string>& host_ports);
    void set_pair_code(const std::string& code);
    void set_scrcpy_version(const std::string& version);
    // Directives for one key, one per line ("exit 1\nstderr boom"); resets its `times` count.
    void set_switch(const std::string& key, const std::string& directives);
    void clear_switch(const std::string& key);

    // The device list as the programs see it now (connect and disconnect change it).
    std::vector<std::pair<std::string, std::string>> devices() const;
    // Every invocation's argv, program name first ("adb", "-s", ...), oldest first.
    std::vector<std::vector<std::string>> calls() const;
    std::vector<std::vector<std::string>> calls_of(const std::string& program) const;

  private:
    TempDir dir_;
    bool had_previous_ = false;
    std::string previous_;
};

}  // namespace vexmir::test
