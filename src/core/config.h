#pragma once
// The settings file config/config.json. Nothing is cached: every read goes to the file and
// every write rewrites the whole file, keeping members the program does not know.

#include <string>

#include "json_file.h"

namespace vexmir {

class ConfigManager {
  public:
    // Creates the file's folder; throws when it cannot be made.
    explicit ConfigManager(std::string path);

    // The whole object; empty when the file is missing or damaged. Never throws.
    Json load() const;
    // Rewrites the file with the object; throws on failure.
    void save(const Json& data) const;
    // The member, or default_value when absent.
    Json get(const std::string& key, const Json& default_value = nullptr) const;
    // load, assign, save; a failing save throws.
    void set(const std::string& key, const Json& value) const;

    const std::string path;
};

}  // namespace vexmir
