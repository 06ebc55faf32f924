#include "config.h"

#include <filesystem>
#include <utility>

#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("config"); }
}  // namespace

ConfigManager::ConfigManager(std::string path_) : path(std::move(path_)) {
    log()->info("Initializing ConfigManager with path: {}", path);
    auto folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return;
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        log()->error("Failed to create config directory: {}", e.what());
        throw;
    }
}

Json ConfigManager::load() const {
    JsonRead read = read_json_file(path);
    switch (read.status) {
        case JsonReadStatus::Missing:
            log()->debug("Config file does not exist: {}, returning defaults", path);
            return Json::object();
        case JsonReadStatus::Damaged:
            log()->error("JSON decode error reading {}: {}", path, read.error);
            set_aside();
            return Json::object();
        case JsonReadStatus::Unreadable:
            log()->error("Error loading config: {}", read.error);
            return Json::object();
        case JsonReadStatus::Ok:
            break;
    }
    if (!read.value.is_object()) {
        // Valid JSON of another shape carries no settings; treat it like a damaged file.
        log()->error("Error loading config: {} does not hold a JSON object", path);
        set_aside();
        return Json::object();
    }
    log()->debug("Loaded config: {}", read.value.dump());
    return read.value;
}

void ConfigManager::set_aside() const {
    // Moved aside at once, so that the user's file is kept whatever is written next and the
    // defaults are used from here on.
    try {
        const auto aside = set_aside_if_damaged(path);
        if (!aside) return;
        std::string notice =
            "Settings file was damaged; kept as " + aside->filename().string() + ", defaults used";
        log()->warn("{}", notice);
        std::lock_guard lock(notice_mutex_);
        damage_notice_ = std::move(notice);
    } catch (const std::exception& e) {
        log()->error("{}", e.what());
    }
}

std::optional<std::string> ConfigManager::take_damage_notice() const {
    std::lock_guard lock(notice_mutex_);
    return std::exchange(damage_notice_, std::nullopt);
}

void ConfigManager::save(const Json& data) const {
    log()->info("Saving config: {}", data.dump());
    try {
        write_json_file(path, data);
    } catch (const std::exception& e) {
        log()->error("Failed to save config: {}", e.what());
        std::string cause = write_failure_cause(e);
        std::lock_guard lock(notice_mutex_);
        if (failure_cause_ != cause) failure_notice_ = "Settings not saved: " + cause;
        failure_cause_ = std::move(cause);
        throw;
    }
    {
        std::lock_guard lock(notice_mutex_);
        failure_cause_.reset();
        failure_notice_.reset();
    }
    log()->info("Config saved successfully");
}

std::optional<std::string> ConfigManager::take_save_failure_notice() const {
    std::lock_guard lock(notice_mutex_);
    return std::exchange(failure_notice_, std::nullopt);
}

Json ConfigManager::get(const std::string& key, const Json& default_value) const {
    Json data = load();
    auto it = data.find(key);
    return it == data.end() ? default_value : *it;
}

void ConfigManager::set(const std::string& key, const Json& value) const {
    update(Json{{key, value}});
}

void ConfigManager::update(const Json& members) const {
    Json data = load();
    for (const auto& [key, value] : members.items()) data[key] = value;
    save(data);
}

}  // namespace vexmir
