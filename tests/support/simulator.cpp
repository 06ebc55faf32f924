// Test side of the device simulator: writes the state folder the simulated programs read.

#include "simulator.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim_state.h"

namespace vexmir::test {

namespace {

// An unset variable gives nullopt and one set to an empty text gives "", so restore_variable can
// bring back either state. The old value is copied into a string before setenv, which may change
// the storage getenv points into.
std::optional<std::string> swap_variable(const char* name, const std::string& value) {
    std::optional<std::string> previous;
    if (const char* old = std::getenv(name)) previous = old;
    setenv(name, value.c_str(), 1);
    return previous;
}

void restore_variable(const char* name, const std::optional<std::string>& previous) {
    if (previous)
        setenv(name, previous->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

// The destructor's body puts both variables back before the member dir_ removes the folder, so
// VEXMIR_SIM_STATE does not outlive what it names. Devices that overlap must end in reverse order,
// since each one restores the values it found.
SimulatedDevice::SimulatedDevice() {
    std::filesystem::create_directories(storage_dir());
    previous_state_ = swap_variable("VEXMIR_SIM_STATE", dir_.path().string());
    previous_adb_ = swap_variable("ADB", adb_path());
}

SimulatedDevice::~SimulatedDevice() {
    restore_variable("VEXMIR_SIM_STATE", previous_state_);
    restore_variable("ADB", previous_adb_);
}

std::filesystem::path SimulatedDevice::bin_dir() { return VEXMIR_SIM_BIN_DIR; }
std::string SimulatedDevice::adb_path() { return (bin_dir() / "adb").string(); }
std::string SimulatedDevice::scrcpy_path() { return (bin_dir() / "scrcpy").string(); }

// The folder is volumes/<name> inside the state folder. Adding a name twice returns the same
// folder with its contents kept.
std::filesystem::path SimulatedDevice::add_volume(const std::string& name) {
    auto folder = dir_.path() / "volumes" / name;
    std::filesystem::create_directories(folder);
    return folder;
}

void SimulatedDevice::use_thor(const std::string& serial) {
    sim::write_thor_state(dir_.path(), serial);
}

// Replaces the whole list: {{"A", "device"}, {"B", "offline"}} is written as "A device" and "B
// offline", one per line, and an empty vector leaves no devices.
void SimulatedDevice::set_devices(
    const std::vector<std::pair<std::string, std::string>>& serial_and_state) {
    std::string text;
    for (const auto& [serial, state] : serial_and_state) text += serial + " " + state + "\n";
    sim::write_text(dir_ / "devices", text);
}

// Rewrites the file without the old line of that name and appends the new one, so a name occurs
// once and the property set last stands last. The name ends at the first '=', so a value may hold
// further ones.
void SimulatedDevice::set_property(const std::string& name, const std::string& value) {
    std::string text;
    for (const auto& line : sim::read_lines(dir_ / "props"))
        if (line.substr(0, line.find('=')) != name) text += line + "\n";
    sim::write_text(dir_ / "props", text + name + "=" + value + "\n");
}

// A display with id "4", width 1240 and height 1080 becomes the line "4 1240x1080".
void SimulatedDevice::set_displays(const std::vector<SimDisplay>& displays) {
    std::string text;
    for (const auto& d : displays)
        text += d.id + " " + std::to_string(d.width) + "x" + std::to_string(d.height) + "\n";
    sim::write_text(dir_ / "displays", text);
}

void SimulatedDevice::remove_sound_server() { sim::write_text(dir_ / "no_sound_server", ""); }

void SimulatedDevice::play_sound() { sim::write_text(dir_ / "plays_sound", ""); }

void SimulatedDevice::use_real_timings() {
    sim::write_text(dir_ / "timings", "device 0.03\nlist-displays 0.6\nfirst-frame 1.0\n");
}

void SimulatedDevice::set_dumpsys_display(const std::string& text) {
    sim::write_text(dir_ / "dumpsys_display", text);
}

void SimulatedDevice::set_reachable(const std::vector<std::string>& host_ports) {
    std::string text;
    for (const auto& h : host_ports) text += h + "\n";
    sim::write_text(dir_ / "reachable", text);
}

void SimulatedDevice::set_pair_code(const std::string& code) {
    sim::write_text(dir_ / "pair_code", code + "\n");
}

void SimulatedDevice::set_mdns_services(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    sim::write_text(dir_ / "mdns_services", text);
}

void SimulatedDevice::set_scrcpy_version(const std::string& version) {
    sim::write_text(dir_ / "scrcpy_version", version + "\n");
}

void SimulatedDevice::set_adb_version(const std::string& version) {
    sim::write_text(dir_ / "adb_version", version + "\n");
}

// The wait is one number for all silent targets, and a later call replaces both it and the list.
// std::to_string writes six decimals, so 0.5 is stored as "0.500000".
void SimulatedDevice::set_silent(const std::vector<std::string>& host_ports, double wait) {
    std::string text;
    for (const auto& h : host_ports) text += h + "\n";
    sim::write_text(dir_ / "silent", text);
    sim::write_text(dir_ / "connect_wait", std::to_string(wait) + "\n");
}

void SimulatedDevice::set_switch(const std::string& key, const std::string& directives) {
    std::error_code ec;
    // The count goes before the new directives are written, so they do not start with invocations
    // counted for the old ones. The error code keeps a failed removal from throwing.
    std::filesystem::remove(dir_ / "switches" / (key + ".count"), ec);
    sim::write_text(dir_ / "switches" / key, directives + "\n");
}

// Removes the directives and their count together. Clearing a key that was never set does nothing.
void SimulatedDevice::clear_switch(const std::string& key) {
    std::error_code ec;
    std::filesystem::remove(dir_ / "switches" / key, ec);
    std::filesystem::remove(dir_ / "switches" / (key + ".count"), ec);
}

std::vector<std::pair<std::string, std::string>> SimulatedDevice::devices() const {
    return sim::State(dir_.path()).devices();
}

std::vector<std::vector<std::string>> SimulatedDevice::calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(sim::read_text(dir_ / "calls.log"));
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, a line that is not valid JSON parses to a discarded value,
        // which is no array and is skipped instead of ending the test.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_array()) out.push_back(parsed.get<std::vector<std::string>>());
    }
    return out;
}

// calls() builds a new vector from the log each time, so its entries can be moved out. An empty
// argv is ruled out before front() is read.
std::vector<std::vector<std::string>> SimulatedDevice::calls_of(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    for (auto& call : calls())
        if (!call.empty() && call.front() == program) out.push_back(std::move(call));
    return out;
}

}  // namespace vexmir::test
