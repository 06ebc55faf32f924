#pragma once
// Which device profile each device uses: the settings member "device_profiles" maps a device
// serial to a profile key. A wireless device's serial holds its port, which changes from one
// connection to the next, so such a device is also remembered by its serial-number property.
// Every operation reads the settings file afresh and writes it at most once.

#include <optional>
#include <string>

#include "config.h"

namespace vexmir {

class DeviceProfileMap {
  public:
    explicit DeviceProfileMap(const ConfigManager& config) : config_(config) {}

    // The key remembered for serial, else for number (a wireless device's serial number). A key
    // found under the serial is remembered under the number too when the number holds another,
    // so that the next connection, on another port, finds it; a failing write is logged and the
    // key is still given.
    std::optional<std::string> look_up(
        const std::string& serial, const std::optional<std::string>& number = std::nullopt) const;
    // Remembers key for serial and, when given, for number, and forgets the scale remembered
    // for serial (it was set for the profile the device used before). Throws when the settings
    // cannot be written.
    void remember(const std::string& serial, const std::optional<std::string>& number,
                  const std::string& key) const;
    // Forgets the keys remembered for serial and number; writes nothing when there were none.
    // Throws when the settings cannot be written.
    void forget(const std::string& serial,
                const std::optional<std::string>& number = std::nullopt) const;

  private:
    const ConfigManager& config_;
};

}  // namespace vexmir
