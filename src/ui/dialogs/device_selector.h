#pragma once
// Chooses the profile of a freshly detected device that has no remembered profile: the user's
// profile of that model, else a built-in one, else one the user creates in the profile dialog.
// The copy chosen carries the display ids and sizes the device reports now. The device is read
// in the background; the choice is made on the caller's thread.

#include <functional>
#include <optional>
#include <string>

#include "adb/device_detection.h"
#include "custom_profile_store.h"
#include "device_profile.h"

class QObject;
class QWidget;

namespace vexmir {

// Chooses for a device already read; absent when it has fewer than two displays or the user
// cancelled the profile dialog.
std::optional<DeviceProfile> choose_device_profile(const DeviceDescription& device,
                                                   CustomProfileStore* custom_store,
                                                   QWidget* parent_window);

// Reads the device's model and displays in the background, then chooses on context's thread
// and calls done with the profile; absent when the device cannot be described (no serial or
// adb, fewer than two displays) or the user cancelled the profile dialog. Nothing is called
// when context is gone before the device has been read.
void select_device_profile(const std::optional<std::string>& adb_bin,
                           const std::optional<std::string>& serial,
                           CustomProfileStore* custom_store, QWidget* parent_window,
                           QObject* context,
                           std::function<void(std::optional<DeviceProfile>)> done);

// The same for a caller that needs the profile before it goes on: waits in a nested event loop,
// so that the windows keep answering while adb runs.
std::optional<DeviceProfile> show_device_selector(const std::optional<std::string>& adb_bin,
                                                  const std::optional<std::string>& serial,
                                                  CustomProfileStore* custom_store,
                                                  QWidget* parent_window);

// Lower case, "_" and "-" as blanks, trimmed: how models meet built-in profile names.
std::string normalise_model_name(const std::string& name);

}  // namespace vexmir
