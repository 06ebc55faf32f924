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

class QDialog;
class QObject;
class QWidget;

namespace vexmir {

// Chooses for a device already read: done gets the user's profile of its model, else a built-in
// one, else the one the user makes in the profile dialog, which opens with open() over the parent
// (done is called once it closes); absent when the device has fewer than two displays or the user
// cancelled. Returns that dialog while it is open, so that the caller can close it (done then
// gets absent); null when done was called already.
QDialog* choose_device_profile(const DeviceDescription& device, CustomProfileStore* custom_store,
                               QWidget* parent_window,
                               std::function<void(std::optional<DeviceProfile>)> done);

// Reads the device's model and displays in the background, then chooses on context's thread
// and calls done with the profile; absent when the device cannot be described (no serial or
// adb, fewer than two displays) or the user cancelled the profile dialog. Nothing is called
// when context is gone before the device has been read. opened, when given, is told of the
// profile dialog when one opens.
void select_device_profile(const std::optional<std::string>& adb_bin,
                           const std::optional<std::string>& serial,
                           CustomProfileStore* custom_store, QWidget* parent_window,
                           QObject* context, std::function<void(std::optional<DeviceProfile>)> done,
                           std::function<void(QDialog*)> opened = {});

// Lower case, "_" and "-" as blanks, trimmed: how models meet built-in profile names.
std::string normalise_model_name(const std::string& name);

}  // namespace vexmir
