#pragma once
// The settings file config/config.json. Nothing is cached: every read goes to the file and
// every write rewrites the whole file, keeping members the program does not know.

#include <mutex>
#include <optional>
#include <string>

#include "json_file.h"

namespace vexmir {

class ConfigManager {
  public:
    // Creates the file's folder; throws when it cannot be made.
    explicit ConfigManager(std::string path);

    // The whole object; empty when the file is missing or damaged. A damaged file is moved aside
    // to "config.json.corrupt" first. Never throws.
    Json load() const;
    // What the user should be told about a damaged file that a load set aside, once.
    std::optional<std::string> take_damage_notice() const;
    // Rewrites the file with the object; throws on failure.
    void save(const Json& data) const;
    // What the user should be told about the last failed save: "Settings not saved: <cause>",
    // once per cause. A save that succeeds lets the next failure be told again.
    std::optional<std::string> take_save_failure_notice() const;
    // The member, or default_value when absent.
    Json get(const std::string& key, const Json& default_value = nullptr) const;
    // load, assign, save; a failing save throws.
    void set(const std::string& key, const Json& value) const;
    // Like set for each member of the object in turn, with one write of the file.
    void update(const Json& members) const;

    const std::string path;

  private:
    void set_aside() const;

    mutable std::mutex notice_mutex_;
    mutable std::optional<std::string> damage_notice_;
    mutable std::optional<std::string> failure_cause_;  // of the last save, when it failed
    mutable std::optional<std::string> failure_notice_;
};

}  // namespace vexmir
