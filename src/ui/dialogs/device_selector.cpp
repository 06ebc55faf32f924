/*
 * Matches a detected device to a profile and hands the result to a callback. select_device_profile
 * has the device described in the background and passes the description to choose_device_profile,
 * which tries the user's profiles, then the built-in table, then a dialog. The first two routes
 * call done before returning; the dialog route calls it from the finished signal. Whichever route
 * supplies the profile, with_device_displays replaces its displays with those just reported, and
 * this needs at least two displays, which is checked first.
 */
#include "dialogs/device_selector.h"

#include <QDialog>

#include <algorithm>

#include "adb/device_detection.h"
#include "background.h"
#include "dialogs/device_profile_dialog.h"
#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("device_selector"); }

// Doubled braces are how fmt writes a literal brace, so id 0 at 1920 by 1080 reads {'id': '0',
// 'width': 1920, 'height': 1080}.
std::string display_text(const DisplayInfo& d) {
    return fmt::format("{{'id': '{}', 'width': {}, 'height': {}}}", d.id, d.width, d.height);
}

}  // namespace

namespace {

// The chosen profile with the displays the device reports now.
DeviceProfile with_device_displays(const DeviceProfile& chosen,
                                   const std::vector<DisplayInfo>& displays) {
    // Both indexes rely on the caller having checked for two displays. The swap serves the log
    // line alone.
    const DisplayInfo& top = chosen.flipped_screens ? displays[1] : displays[0];
    const DisplayInfo& bottom = chosen.flipped_screens ? displays[0] : displays[1];
    log()->info("Applying specs: top={}, bottom={}, flipped={}", display_text(top),
                display_text(bottom), bool_text(chosen.flipped_screens));
    // The displays go in as the device listed them, not as top and bottom, because the profile
    // carries its own flipped flag.
    return with_listed_displays(chosen, displays[0], displays[1]);
}

}  // namespace

QDialog* choose_device_profile(const DeviceDescription& device, CustomProfileStore* custom_store,
                               QWidget* parent_window,
                               std::function<void(std::optional<DeviceProfile>)> done) {
    const std::string& model = device.model;
    const std::vector<DisplayInfo>& displays = device.displays;
    log()->info("Device detected: '{}' with serial {}", model, device.serial);
    if (displays.size() < 2) {
        log()->error("Device {} does not have at least 2 active displays.", device.serial);
        done(std::nullopt);
        return nullptr;
    }
    log()->info("Displays found: {}", format_display_list(displays));

    std::optional<DeviceProfile> match;
    if (custom_store) {
        auto mine = custom_store->find_all_by_device_name(model);
        if (!mine.empty()) {
            // When several user profiles fit the model, the last one in the store's order wins.
            match = mine.back();
            log()->info("Auto-selected custom profile: '{}'", match->display_name());
        }
    }
    if (!match) {
        // Both sides are normalised, so a model reported as "AYN_Thor" meets a built-in name "AYN
        // Thor": each becomes "ayn thor".
        const std::string wanted = normalise_model_name(model);
        for (const auto& [key, profile] : BUILTIN_PROFILES)
            if (normalise_model_name(profile.name) == wanted) {
                match = profile;
                log()->info("Auto-selected built-in profile for '{}'", model);
                break;
            }
    }
    if (match) {
        done(with_device_displays(*match, displays));
        return nullptr;
    }
    log()->info("No profiles match '{}'. Prompting user to create a new profile...", model);
    // The save callback keeps the bare store pointer, so a store that is given has to outlive the
    // dialog.
    auto* dialog = new DeviceProfileDialog(parent_window, model, displays,
                                           [custom_store](const DeviceProfile& profile) {
                                               if (custom_store) custom_store->save(profile);
                                           });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The displays are captured by copy because the dialog outlives this call, and the caller's
    // description may be gone when it finishes.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, displays, done = std::move(done)] {
                         const std::optional<DeviceProfile> saved = dialog->saved_profile();
                         if (!saved) {
                             log()->info("User cancelled creating a new profile configuration.");
                             done(std::nullopt);
                             return;
                         }
                         done(with_device_displays(*saved, displays));
                     });
    dialog->open();
    return dialog;
}

std::string normalise_model_name(const std::string& name) {
    std::string text = name;
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return (c == '_' || c == '-') ? ' ' : static_cast<char>(std::tolower(c));
    });
    auto begin = text.find_first_not_of(" \t\r\n");
    // A name of blanks, "_" or "-" alone ends here as empty; without this exit substr would throw
    // on npos.
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

void select_device_profile(const std::optional<std::string>& adb_bin,
                           const std::optional<std::string>& serial,
                           CustomProfileStore* custom_store, QWidget* parent_window,
                           QObject* context, std::function<void(std::optional<DeviceProfile>)> done,
                           std::function<void(QDialog*)> opened) {
    if (!serial || !adb_bin) {
        log()->warn("No device serial or adb binary provided to selector.");
        done(std::nullopt);
        return;
    }
    run_in_background(
        context, [adb = *adb_bin, serial = *serial] { return describe_device(adb, serial); },
        [custom_store, parent_window, done = std::move(done),
         opened = std::move(opened)](const DeviceDescription& device) {
            // Null means done has already run, so opened hears of a dialog only while there is one
            // to close.
            QDialog* dialog = choose_device_profile(device, custom_store, parent_window, done);
            if (dialog && opened) opened(dialog);
        });
}

}  // namespace vexmir
