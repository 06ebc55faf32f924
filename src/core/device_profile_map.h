#pragma once
// Which device profile each device uses: the settings member "device_profiles" maps a device
// serial to a profile key. A wireless device's serial holds its port, which changes from one
// connection to the next, so such a device is also remembered by its serial-number property.
// Looking up only reads; remembering and forgetting write the settings file at most once.

#include <optional>
#include <string>

#include "config.h"

namespace vexmir {

class DeviceProfileMap {
  public:
    explicit DeviceProfileMap(ConfigManager& config) : config_(config) {}

    // The key remembered for serial, else for number (a wireless device's serial number). The
    // number is written beside the serial whenever a profile is remembered, so the next
    // connection, on another port, finds it.
    std::optional<std::string> look_up(
        const std::string& serial, const std::optional<std::string>& number = std::nullopt) const;
    // Remembers key for serial and, when given, for number, and forgets the scale remembered
    // for serial (it was set for the profile the device used before). Throws when the settings
    // cannot be written.
    void remember(const std::string& serial, const std::optional<std::string>& number,
                  const std::string& key);
    // Writes the key under number too when it holds another, so that a device remembered by a
    // wireless serial alone (with the port of that day) is found after the port changed; a
    // failing write is said by the settings, and changes nothing else.
    void note_serial_number(const std::string& number, const std::string& key);
    // Forgets the keys remembered for serial and number; writes nothing when there were none.
    // Throws when the settings cannot be written.
    void forget(const std::string& serial, const std::optional<std::string>& number = std::nullopt);

  private:
    ConfigManager& config_;
};

}  // namespace vexmir
