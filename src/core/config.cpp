#include "config.h"

#include <filesystem>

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
        return Json::object();
    }
    log()->debug("Loaded config: {}", read.value.dump());
    return read.value;
}

void ConfigManager::save(const Json& data) const {
    log()->info("Saving config: {}", data.dump());
    try {
        write_json_file(path, data);
    } catch (const std::exception& e) {
        log()->error("Failed to save config: {}", e.what());
        throw;
    }
    log()->info("Config saved successfully");
}

Json ConfigManager::get(const std::string& key, const Json& default_value) const {
    Json data = load();
    auto it = data.find(key);
    return it == data.end() ? default_value : *it;
}

void ConfigManager::set(const std::string& key, const Json& value) const {
    Json data = load();
    data[key] = value;
    save(data);
}

}  // namespace vexmir
