// User device profiles in config/custom_profiles.json: whole-file reads, atomic whole-file
// writes, and a damaged file set aside rather than overwritten.

#include "custom_profile_store.h"

#include <QString>
#include <QUuid>
#include <filesystem>
#include <stdexcept>

#include "json_file.h"
#include "logging.h"
#include "numbers.h"

namespace vexmir {
namespace {

auto log() { return logging::get("custom_profile_store"); }

QString lower(const std::string& text) { return QString::fromStdString(text).toLower(); }

}  // namespace

struct CustomProfileStore::Contents {
    Json object = Json::object();
    // Empty when the file may be rewritten; else why it must be left alone.
    std::string unwritable_reason;
};

CustomProfileStore::CustomProfileStore(std::string path_) : path(std::move(path_)) {
    auto folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return;
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        log()->error("Failed to create custom profile directory: {}", e.what());
        throw;
    }
}

CustomProfileStore::Contents CustomProfileStore::read() const {
    Contents contents;
    JsonRead read = read_json_file(path);
    switch (read.status) {
        case JsonReadStatus::Missing:
            break;
        case JsonReadStatus::Damaged:
            // The next write moves the damaged file aside before replacing it.
            log()->error("JSON decode error in {}: {}", path, read.error);
            break;
        case JsonReadStatus::Unreadable:
            // A file that cannot even be opened may still hold the user's profiles: replacing it
            // would lose them without a trace, so writes are refused until it can be read.
            log()->error("Failed to read {}: {}", path, read.error);
            contents.unwritable_reason = path + " exists but cannot be read: " + read.error;
            break;
        case JsonReadStatus::Ok:
            if (read.value.is_object())
                contents.object = std::move(read.value);
            else
                log()->error("custom_profiles.json doesn't contain a dictionary. Resetting.");
            break;
    }
    return contents;
}

namespace {

// Earlier versions stored a flipped profile with the internal display's id as the bottom one and
// then exchanged the ids again at launch, so the internal display was shown on top after all.
// Such a record is told by its ids: devices list their displays by rising id, internal first.
bool ids_stored_exchanged(const DeviceProfile& profile) {
    auto top = parse_integer<long long>(profile.top_display_id);
    auto bottom = parse_integer<long long>(profile.bottom_display_id);
    return profile.flipped_screens && top && bottom && *top > *bottom;
}

// The same windows as before, internal display on top, each display with its own size.
DeviceProfile as_shown_before(DeviceProfile profile) {
    std::swap(profile.top_display_id, profile.bottom_display_id);
    std::swap(profile.top_screen_width, profile.bottom_screen_width);
    std::swap(profile.top_screen_height, profile.bottom_screen_height);
    std::swap(profile.top_screen_size, profile.bottom_screen_size);
    profile.flipped_screens = false;
    return profile;
}

}  // namespace

std::string CustomProfileStore::make_key(const std::string& name) {
    QString stem = lower(name).replace(' ', '_');
    QString digits = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
    return (stem + "_" + digits).toStdString();
}

std::vector<ProfileEntry> CustomProfileStore::load_all() const {
    std::vector<ProfileEntry> profiles;
    const Json object = read().object;
    for (const auto& [key, record] : object.items()) {
        try {
            DeviceProfile profile = profile_from_json(record);
            // The window sizes divide by these; a profile without them cannot be mirrored.
            if (!profile.get_screen_width_ratio())
                throw std::invalid_argument("screen sizes and diagonals must be positive");
            if (ids_stored_exchanged(profile)) {
                log()->info(
                    "Custom profile '{}' was stored with exchanged display ids; reading it "
                    "as internal display {} on top",
                    key, profile.bottom_display_id);
                profile = as_shown_before(std::move(profile));
            }
            profiles.emplace_back(key, std::move(profile));
        } catch (const std::exception& e) {
            log()->warn("Skipping messed up for custom profile '{}': {}", key, e.what());
        }
    }
    return profiles;
}

std::string CustomProfileStore::save(const DeviceProfile& profile,
                                     const std::optional<std::string>& overwrite_key) const {
    Contents contents = read();
    std::string key;
    if (overwrite_key && contents.object.contains(*overwrite_key)) {
        key = *overwrite_key;
    } else {
        // Eight random hex digits practically never repeat, but a repeat must not replace
        // another profile.
        do key = make_key(profile.name);
        while (contents.object.contains(key));
    }
    contents.object[key] = profile_to_json(profile);
    try {
        if (!contents.unwritable_reason.empty())
            throw std::runtime_error(contents.unwritable_reason);
        write_json_file(path, contents.object);
    } catch (const std::exception& e) {
        log()->error("Failed to save custom profile '{}': {}", profile.name, e.what());
        throw;
    }
    log()->info("Custom profile saved: '{}' (key: '{}')", profile.name, key);
    return key;
}

std::vector<DeviceProfile> CustomProfileStore::find_all_by_device_name(
    const std::string& device_name) const {
    const QString wanted = lower(device_name);
    std::vector<DeviceProfile> found;
    for (auto& [key, profile] : load_all())
        if (lower(profile.name) == wanted) found.push_back(std::move(profile));
    return found;
}

bool CustomProfileStore::delete_profile(const std::string& key) const {
    Contents contents = read();
    auto it = contents.object.find(key);
    if (it == contents.object.end()) {
        log()->warn("Cannot delete key '{}': not found in custom profiles", key);
        return false;
    }
    std::string name = "Unknown";
    if (it->is_object() && it->contains("name") && it->at("name").is_string())
        name = it->at("name").get<std::string>();
    contents.object.erase(key);
    write_json_file(path, contents.object);
    log()->info("Custom profile deleted: '{}' (key: '{}')", name, key);
    return true;
}

}  // namespace vexmir
