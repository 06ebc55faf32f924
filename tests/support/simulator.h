#pragma once
// A simulated handheld for tests: a fresh state folder for the simulated adb and scrcpy, pointed
// to by VEXMIR_SIM_STATE while it lives, with setters for what the device reports, switches that
// make single commands misbehave, and the log of every invocation. The pairing code is never
// logged, so there is no way to read back what a program wrote to adb's standard input.

#include <filesystem>
#include <optional>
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
    // Empty state: no devices, no properties, no displays. Sets VEXMIR_SIM_STATE, and ADB to the
    // simulated adb as a developer's shell would have it for scrcpy (the previous values come
    // back at the end), so construct one device per test.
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
    // What `adb mdns services` lists: "name<TAB>type<TAB>host:port" lines, printed as they are.
    void set_mdns_services(const std::vector<std::string>& lines);
    // What `scrcpy --version` reports ("3.3.4" when not set); options removed in 3.0 are
    // refused from 3.0 on, --gamepad before 2.7.
    void set_scrcpy_version(const std::string& version);
    // The platform-tools release `adb version` reports ("29.0.6-debian"); before 30, adb knows
    // no `pair`.
    void set_adb_version(const std::string& version);
    // Targets whose `adb connect` is accepted and never answered: adb gives up after `wait`
    // seconds (10 for the real one) with "failed to connect to HOST:PORT".
    void set_silent(const std::vector<std::string>& host_ports, double wait);
    // No sound server reachable: a mirror that plays sound ends at once, as scrcpy does.
    void remove_sound_server();
    // Mirrors that play sound open a real stream on the sound server, as scrcpy does.
    void play_sound();
    // The real tools' pace: a round trip to the handheld for each adb command that reaches it,
    // `scrcpy --list-displays` pushing its server first, a mirror's first frame (measured on real
    // devices); without it every step is immediate.
    void use_real_timings();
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
    std::optional<std::string> previous_state_;
    std::optional<std::string> previous_adb_;
};

}  // namespace vexmir::test
