#pragma once
// Which device profile a device's mirrors run with: the command line's for the whole run, else
// the one remembered for the device (by its serial, or for a wireless device by its serial
// number), else the selector's choice (the user's profile of its model, a built-in one, or one
// made in the profile dialog), else the built-in AYN Thor profile. The choice is asynchronous:
// the profile dialog opens without a nested event loop and the answer comes when it closes.

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "adb/device_detection.h"
#include "config.h"
#include "custom_profile_store.h"
#include "device_profile.h"

class QDialog;
class QWidget;

namespace vexmir {

class ProfileChoice : public QObject {
  public:
    // What the user should know about the choice (a command line profile that is not known).
    using Problem = std::function<void(const std::string&)>;

    // command_line_key: the profile the command line names for this run, if any.
    ProfileChoice(ConfigManager& settings, CustomProfileStore& custom_profiles,
                  std::optional<std::string> command_line_key, Problem problem);

    // A custom or built-in profile by its key; absent when no profile has it.
    std::optional<DeviceProfile> by_key(const std::string& key);
    // The profile remembered for a device, absent when none is. A device found by its serial
    // has its serial number noted beside it, for its next connection on another port.
    std::optional<DeviceProfile> remembered(const std::string& serial,
                                            const std::optional<std::string>& number);
    // The profile for this run that needs no asking: the command line's, else the remembered
    // one; absent when neither is there.
    std::optional<DeviceProfile> known(const std::string& serial,
                                       const std::optional<std::string>& number);

    // Chooses a device's profile and calls done with it from the event loop (never inside this
    // call): known() when there, else the selector on the device as read (read now when
    // `device` describes another one), else AYN Thor. The profile dialog opens over parent.
    void choose(const std::string& serial, const std::optional<std::string>& number,
                const std::optional<DeviceDescription>& device,
                const std::optional<std::string>& adb_program, QWidget* parent,
                std::function<void(const DeviceProfile&)> done);
    // Gives up a choice under way: its dialog closes and its done is not called.
    void cancel();
    // True while a choice waits for the device or the user.
    bool choosing() const { return pending_ != nullptr; }

  private:
    // Ends the choice under way with a profile (the selector's, or absent for AYN Thor).
    void finish(std::optional<DeviceProfile> profile);

    ConfigManager& settings_;
    CustomProfileStore& custom_profiles_;
    const std::optional<std::string> command_line_key_;
    Problem problem_;
    bool command_line_problem_said_ = false;
    // The choice under way: what it calls, and its context (gone with a cancel).
    std::function<void(const DeviceProfile&)> done_;
    std::unique_ptr<QObject> pending_;
    QPointer<QDialog> dialog_;
};

}  // namespace vexmir
