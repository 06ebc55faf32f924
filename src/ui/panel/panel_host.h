#pragma once
// What the control panel needs from the program that runs it: the layout values, the scale and
// frame-rate cap, the docking state, the run's lifetime and the side windows. The launcher
// implements it; tests use a fake. The panel holds no layout state of its own: the host's values
// are the truth and every panel action writes them first.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QRect>

#include "adb/file_transfer_adb.h"
#include "device_profile.h"
#include "dialogs/wireless_dialog.h"
#include "geometry.h"
#include "mirror/sound_route.h"
#include "status_kind.h"
#include "value_bounds.h"

class QWidget;

namespace vexmir {

class ConfigManager;
class PresetStore;
class Recorder;

class PanelHost {
  public:
    virtual ~PanelHost() = default;

    // Saves the layout, stops the mirrors and ends the GUI event loop.
    virtual void stop() = 0;

    // The current positions of the two mirror windows.
    virtual Layout current_layout() const = 0;
    // Replaces the positions, set for the windows as they run now; the windows follow at the
    // next sync.
    virtual void set_layout(const Layout& layout) = 0;
    // A preset's positions, and its scale when it has one: the positions hold for the windows
    // of that scale, also after the restart that applies it.
    virtual void use_preset(const Layout& layout, std::optional<double> scale) = 0;
    // The positions a reset goes back to: the narrower window centred on the wider one.
    virtual Layout default_layout() const = 0;
    // Writes the positions and the scale to the settings; false when they could not be written
    // (the host says why on the status line, once per cause). Never raises, as the two below.
    virtual bool save_layout() = 0;

    // The mirror scale the user has chosen (it applies at the next restart).
    virtual double current_scale() const = 0;
    virtual void set_scale(double scale) = 0;
    // The scale the running mirror windows were started with.
    virtual double applied_scale() const = 0;
    // Writes the scale alone to the settings; false when it could not be written.
    virtual bool save_scale() = 0;

    // The frame-rate cap of the top mirror window.
    virtual int fps_cap() const = 0;
    // Stores a new cap in the settings, false when it could not be; it applies at the next
    // restart.
    virtual bool set_max_fps(int fps) = 0;
    // Stops and starts the two mirror windows again.
    virtual void restart_app() = 0;

    // True while the user wants the mirror windows held in the container.
    virtual bool is_docked() const = 0;
    // Undocks both windows and hides the container, or the reverse.
    virtual void toggle_dock() = 0;
    // Places the docked windows from the current layout now.
    virtual void force_sync() = 0;
    // The container's rectangle on the screen, absent while undocked or unknown.
    virtual std::optional<QRect> capture_region() = 0;

    // Whether the container stays above other windows; remembered.
    virtual bool keep_above() const { return false; }
    virtual void set_keep_above(bool /*above*/) {}

    // The sound route, where the system has one (Linux with a sound server): whether the game
    // sound is also mixed into the default microphone for voice chat, and the output it plays
    // on ("" for the default output). Both apply at once and are remembered.
    virtual bool sound_route_available() const { return false; }
    virtual bool voice_chat_mix() const { return false; }
    virtual void set_voice_chat_mix(bool /*on*/) {}
    virtual std::string game_output() const { return {}; }
    virtual void set_game_output(const std::string& /*name*/) {}
    // Lists the sound outputs in the background; `done` gets them on the GUI thread.
    virtual void list_sound_outputs(std::function<void(std::vector<SoundOutput>)> /*done*/) {}

    // The profile the mirror windows run with.
    virtual DeviceProfile active_profile() const = 0;
    // The adb program and the mirrored device's serial, absent when unknown.
    virtual std::optional<std::string> adb_program() const = 0;
    virtual std::optional<std::string> device_serial() const = 0;
    // How long a file copy may go without moving a byte before it fails (settings key
    // `transfer_stall_timeout`, seconds).
    virtual std::chrono::milliseconds transfer_stall_timeout() const {
        return TRANSFER_STALL_TIMEOUT;
    }
    // The settings file, where side windows remember their choices; none keeps nothing.
    virtual ConfigManager* settings_store() { return nullptr; }
    // The named layout presets of this installation.
    virtual PresetStore& preset_store() = 0;

    // Recording both screens: the recorder whose state the panel shows (none: not offered),
    // "Record"/"Stop Recording", and "Cancel" of the composition.
    virtual const Recorder* recorder() const { return nullptr; }
    virtual void toggle_recording() {}
    virtual void cancel_compose() {}

    // Opens the wireless dialog modally and waits for it; absent when it could not open.
    virtual std::optional<WirelessResult> open_wireless_dialog() = 0;
    // Opens the device profile editor over the parent and waits for it.
    virtual void open_profile_editor(QWidget* parent) = 0;
};

}  // namespace vexmir
