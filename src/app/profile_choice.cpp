/*
 * Settles on one device profile by trying sources in turn and hands it to a single callback.
 * choose() gives up an earlier choice, then creates a context object whose lifetime stands for the
 * new one. The answer from known() and the answer from the selector both go through the same
 * lambda, which queues finish() on that context. finish() and cancel() each empty the callback and
 * the context, so a choice is answered at most once.
 */
#include "profile_choice.h"

#include <QDialog>

#include "device_profile_map.h"
#include "dialogs/device_selector.h"
#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("launcher"); }
}  // namespace

ProfileChoice::ProfileChoice(ConfigManager& settings, CustomProfileStore& custom_profiles,
                             std::optional<std::string> command_line_key, Problem problem)
    : settings_(settings),
      custom_profiles_(custom_profiles),
      command_line_key_(std::move(command_line_key)),
      problem_(std::move(problem)) {}

// Custom profiles are searched first, so one that shares its key with a built-in profile wins. The
// store is loaded at each call, and the result is a copy that does not depend on it.
std::optional<DeviceProfile> ProfileChoice::by_key(const std::string& key) {
    for (const auto& [k, profile] : custom_profiles_.load_all())
        if (k == key) return profile;
    if (const DeviceProfile* builtin = find_builtin_profile(key)) return *builtin;
    return std::nullopt;
}

std::optional<DeviceProfile> ProfileChoice::remembered(const std::string& serial,
                                                       const std::optional<std::string>& number) {
    DeviceProfileMap map(settings_);
    const std::optional<std::string> key = map.look_up(serial, number);
    if (!key) return std::nullopt;
    std::optional<DeviceProfile> profile = by_key(*key);
    // A remembered key whose profile no longer exists counts as nothing remembered, so the caller
    // goes on to the next source.
    if (!profile) return std::nullopt;
    log()->info("Using remembered profile '{}' for {}", *key, serial);
    // Noted after the profile was found, so that a key without a profile is not spread to the
    // serial number.
    if (number) map.note_serial_number(*number, *key);
    return profile;
}

std::optional<DeviceProfile> ProfileChoice::known(const std::string& serial,
                                                  const std::optional<std::string>& number) {
    if (command_line_key_) {
        if (auto chosen = by_key(*command_line_key_)) {
            log()->info("Using profile '{}' from the command line for {}", *command_line_key_,
                        serial);
            return chosen;
        }
        // The flag is set as it is tested: later calls with the same unknown key skip the message
        // but still fall through to the remembered profile.
        if (!std::exchange(command_line_problem_said_, true)) {
            const std::string text = "Profile '" + *command_line_key_ +
                                     "' from the command line is not known; using the "
                                     "device's own profile.";
            log()->error(text);
            if (problem_) problem_(text);
        }
    }
    return remembered(serial, number);
}

void ProfileChoice::choose(const std::string& serial, const std::optional<std::string>& number,
                           const std::optional<DeviceDescription>& device,
                           const std::optional<std::string>& adb_program, QWidget* parent,
                           std::function<void(const DeviceProfile&)> done) {
    // Must come before the new state is stored, because cancel() clears done_ and pending_.
    cancel();
    done_ = std::move(done);
    pending_ = std::make_unique<QObject>();
    // The pointer turns null when this choice's context is destroyed, even if a newer choice has
    // put another one in pending_. Queuing on the context also means that its destruction discards
    // an answer still waiting in the event loop.
    QPointer<QObject> context = pending_.get();
    auto chosen = [this, context](std::optional<DeviceProfile> profile) {
        // Answered from the event loop, whatever path the choice took; a choice given up
        // meanwhile answers nothing.
        if (!context) return;
        QMetaObject::invokeMethod(
            context, [this, profile = std::move(profile)] { finish(profile); },
            Qt::QueuedConnection);
    };
    if (std::optional<DeviceProfile> profile = known(serial, number)) {
        chosen(profile);
        return;
    }
    // The start has read the device already; only a device it did not read is read now.
    if (device && device->serial == serial)
        dialog_ = choose_device_profile(*device, &custom_profiles_, parent, chosen);
    else
        select_device_profile(adb_program, serial, &custom_profiles_, parent, context, chosen,
                              [this](QDialog* dialog) { dialog_ = dialog; });
}

void ProfileChoice::finish(std::optional<DeviceProfile> profile) {
    // The callback is taken out and the context dropped before the call, so choosing() is already
    // false inside the callback and a choose() made from there keeps its new state.
    auto done = std::exchange(done_, nullptr);
    pending_.reset();
    if (!profile) {
        log()->info("Falling back to built-in AYN Thor profile");
        // The built-in table must keep an entry under this key, since the pointer is dereferenced
        // directly.
        profile = *find_builtin_profile("ayn_thor");
    }
    if (done) done(*profile);
}

void ProfileChoice::cancel() {
    done_ = nullptr;
    // The context goes before the dialog closes: an answer given while closing finds it null and
    // is dropped.
    pending_.reset();
    if (QPointer<QDialog> dialog = std::exchange(dialog_, nullptr)) dialog->close();
}

}  // namespace vexmir
