#pragma once
// Chooses the profile of a freshly detected device that has no remembered profile: the user's
// profile of that model, else a built-in one, else one the user creates in the profile dialog.
// The copy returned carries the display ids and sizes the device reports now.

#include <optional>
#include <string>

#include "custom_profile_store.h"
#include "device_profile.h"

class QWidget;

namespace vexmir {

std::optional<DeviceProfile> show_device_selector(const std::optional<std::string>& adb_bin,
                                                  const std::optional<std::string>& serial,
                                                  CustomProfileStore* custom_store,
                                                  QWidget* parent_window);

// Lower case, "_" and "-" as blanks, trimmed: how models meet built-in profile names.
std::string normalise_model_name(const std::string& name);

}  // namespace vexmir
