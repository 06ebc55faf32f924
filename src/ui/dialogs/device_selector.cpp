#include "dialogs/device_selector.h"

#include <algorithm>

#include "adb/device_detection.h"
#include "dialogs/device_profile_dialog.h"
#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("device_selector"); }

std::string display_text(const DisplayInfo& d) {
    return fmt::format("{{'id': '{}', 'width': {}, 'height': {}}}", d.id, d.width, d.height);
}
}  // namespace

std::string normalise_model_name(const std::string& name) {
    std::string text = name;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return (c == '_' || c == '-') ? ' ' : static_cast<char>(std::tolower(c));
    });
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::optional<DeviceProfile> show_device_selector(const std::optional<std::string>& adb_bin,
                                                  const std::optional<std::string>& serial,
                                                  CustomProfileStore* custom_store,
                                                  QWidget* parent_window) {
    if (!serial || !adb_bin) {
        log()->warn("No device serial or adb binary provided to selector.");
        return std::nullopt;
    }
    DeviceInfo info = get_device_info(adb_bin, *serial);
    std::string model = info["model"].value_or("Unknown Device");
    log()->info("Device detected: '{}' with serial {}", model, *serial);

    std::vector<DisplayInfo> displays = get_display_list(adb_bin, *serial);
    if (displays.size() < 2) {
        log()->error("Device {} does not have at least 2 active displays.", *serial);
        return std::nullopt;
    }
    log()->info("Displays found: {}", format_display_list(displays));

    std::optional<DeviceProfile> match;
    if (custom_store) {
        auto mine = custom_store->find_all_by_device_name(model);
        if (!mine.empty()) {
            match = mine.back();
            log()->info("Auto-selected custom profile: '{}'", match->display_name());
        }
    }
    if (!match) {
        const std::string wanted = normalise_model_name(model);
        for (const auto& [key, profile] : BUILTIN_PROFILES)
            if (normalise_model_name(profile.name) == wanted) {
                match = profile;
                log()->info("Auto-selected built-in profile for '{}'", model);
                break;
            }
    }
    if (!match) {
        log()->info("No profiles match '{}'. Prompting user to create a new profile...", model);
        DeviceProfileDialog dialog(parent_window, model, displays,
                                   [custom_store](const DeviceProfile& profile) {
                                       if (custom_store) custom_store->save(profile);
                                   });
        match = dialog.run();
        if (!match) {
            log()->info("User cancelled creating a new profile configuration.");
            return std::nullopt;
        }
    }

    const DisplayInfo& top = match->flipped_screens ? displays[1] : displays[0];
    const DisplayInfo& bottom = match->flipped_screens ? displays[0] : displays[1];
    log()->info("Applying specs: top={}, bottom={}, flipped={}", display_text(top),
                display_text(bottom), bool_text(match->flipped_screens));
    return with_listed_displays(*match, displays[0], displays[1]);
}

}  // namespace vexmir
