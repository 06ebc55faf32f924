/*
 * Keeps the table of which profile key belongs to which device inside the shared settings
 * document. Each call asks config_ afresh and holds no copy between calls. Reads treat a table
 * that is not an object as empty; remember replaces such a table, while forget and
 * note_serial_number leave it alone.
 */
#include "device_profile_map.h"

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("device_profile_map"); }

constexpr char PROFILES_KEY[] = "device_profiles";
constexpr char SCALES_KEY[] = "device_scales";

// The settings' member of that name as an object to write into: a member of another shape
// (edited by hand) is replaced.
Json& object_member(Json& settings, const char* name) {
    Json& member = settings[name];
    if (!member.is_object()) member = Json::object();
    return member;
}

// An entry that is not a string counts as absent, so a hand-edited number or null falls through to
// the next lookup instead of throwing.
std::optional<std::string> key_in(const Json& mapping, const std::string& name) {
    auto it = mapping.find(name);
    if (it == mapping.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> DeviceProfileMap::look_up(
    const std::string& serial, const std::optional<std::string>& number) const {
    const Json mapping = config_.get(PROFILES_KEY);
    if (!mapping.is_object()) return std::nullopt;
    if (std::optional<std::string> key = key_in(mapping, serial)) return key;
    return number ? key_in(mapping, *number) : std::nullopt;
}

void DeviceProfileMap::note_serial_number(const std::string& number, const std::string& key) {
    Json mapping = config_.get(PROFILES_KEY);
    if (!mapping.is_object() || key_in(mapping, number) == key) return;
    log()->info("Remembering profile '{}' for serial number {}", key, number);
    mapping[number] = key;
    config_.store({{PROFILES_KEY, mapping}});
}

void DeviceProfileMap::remember(const std::string& serial, const std::optional<std::string>& number,
                                const std::string& key) {
    Json settings = config_.load();
    Json& mapping = object_member(settings, PROFILES_KEY);
    mapping[serial] = key;
    if (number) mapping[*number] = key;
    // This may add a member to settings, and an ordered_json object keeps its members in a vector,
    // so the mapping reference may dangle afterwards; it must not be used past this point.
    object_member(settings, SCALES_KEY).erase(serial);
    config_.save(settings);
}

void DeviceProfileMap::forget(const std::string& serial, const std::optional<std::string>& number) {
    Json settings = config_.load();
    auto mapping = settings.find(PROFILES_KEY);
    if (mapping == settings.end() || !mapping->is_object()) return;
    size_t gone = mapping->erase(serial);
    if (number) gone += mapping->erase(*number);
    if (gone > 0) config_.save(settings);
}

}  // namespace vexmir
