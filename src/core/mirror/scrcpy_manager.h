#pragma once
// The two mirror windows of one device: holds the paths of scrcpy and adb, the device serial and
// how it is connected, the profile and the window sizes, and owns the running mirror processes,
// their log files and the audio route. The work itself is done by the modules it includes:
// mirror/scrcpy_command.h (the command lines), mirror/scrcpy_program.h (version, display
// listing), mirror/mirror_processes.h (starting and stopping), adb/device_link.h (server,
// detection, wireless, clean-up).

#include <QProcess>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adb/adb_parser.h"
#include "adb/device_link.h"
#include "device_profile.h"
#include "geometry.h"
#include "json_file.h"
#include "mirror/mirror_processes.h"
#include "mirror/scrcpy_command.h"
#include "mirror/scrcpy_program.h"

namespace vexmir {

class AudioRouter;
class ScrcpyManager;

// A mirror window that ended: "top" or "bottom", and what to tell the user.
struct EndedMirror {
    std::string label;
    std::string message;
};

// Where the mirror windows open on the screen (scrcpy's --window-x and --window-y).
struct WindowOrigins {
    Point top;
    Point bottom;
};

// One start of the mirror windows as steps: the top window, the pause the second display needs,
// the bottom window and the final check. The caller waits between the steps (an event loop's
// timer, or a sleep), so no step blocks for long. Must not outlive its manager; going away early
// kills the window still on trial and leaves the started ones to the manager.
class MirrorStart {
  public:
    // The bottom window, when there is one, starts bottom_delay after the top one, on the
    // display bottom_display.
    MirrorStart(ScrcpyManager& manager, MirrorLaunch top, std::optional<MirrorLaunch> bottom,
                std::string bottom_display, std::chrono::milliseconds bottom_delay);
    ~MirrorStart();
    MirrorStart(const MirrorStart&) = delete;
    MirrorStart& operator=(const MirrorStart&) = delete;

    // Runs the next step; returns how long to wait before the following one, or nothing once
    // the start is over (see error()).
    std::optional<std::chrono::milliseconds> advance();
    // Why the start failed; absent while it runs and after a success.
    const std::optional<std::string>& error() const { return error_; }
    // The processes started so far, top first.
    const std::vector<QProcess*>& started() const { return started_; }

  private:
    enum class Step { Top, Bottom, Check, Over };
    // Ends the start with the message; nothing more to wait for.
    std::optional<std::chrono::milliseconds> fail(const std::string& message);

    ScrcpyManager& manager_;
    MirrorLaunch top_;
    std::optional<MirrorLaunch> bottom_;
    std::string bottom_display_;
    std::chrono::milliseconds bottom_delay_;
    size_t first_new_;
    Step step_ = Step::Top;
    std::unique_ptr<MirrorWindowStart> window_;
    std::vector<QProcess*> started_;
    std::optional<std::string> error_;
};

class ScrcpyManager {
  public:
    // Resolves both programs and fixes the four window sizes; starts nothing. A profile whose
    // sizes cannot give a window ratio is replaced by the built-in AYN Thor profile. With
    // swap_screens, the top window shows the display the profile puts at the bottom.
    ScrcpyManager(std::optional<double> scale, bool discord_audio_routing, const Json& max_fps,
                  std::optional<DeviceProfile> profile = std::nullopt, bool swap_screens = false);
    ~ScrcpyManager();
    ScrcpyManager(const ScrcpyManager&) = delete;
    ScrcpyManager& operator=(const ScrcpyManager&) = delete;

    // Finds a program (find_program: bin/ under the working directory, bin/ beside the
    // executable, then the search path); absent when none has it.
    std::optional<std::string> resolve_bin(const std::string& name) const;

    // Display ids scrcpy lists for the device, ascending by number; empty on any failure.
    std::vector<std::string> get_displays(const std::string& serial);

    // Starts the top window and, with a second display, the bottom one. Throws
    // std::runtime_error without a serial, without scrcpy, or when a window fails every attempt.
    std::vector<QProcess*> start_scrcpy(const std::optional<std::string>& serial);
    // Checks and prepares a start like start_scrcpy (throwing the same errors) and hands it back
    // as steps for the caller to run; with origins, each window opens at its origin. Displays
    // listed beforehand (list_scrcpy_displays) spare the listing here.
    std::unique_ptr<MirrorStart> begin_start(
        const std::optional<std::string>& serial,
        std::optional<WindowOrigins> origins = std::nullopt,
        const std::optional<std::vector<std::string>>& listed_displays = std::nullopt);
    // Takes a profile and a scale for the next start: new window sizes and bit rates.
    void configure(const DeviceProfile& new_profile, double new_scale);

    // The mirror windows that have ended since they started, each reported once, with their
    // messages ("Top screen: ERROR: Could not find any ADB device"). stop() ends windows
    // unreported.
    std::vector<EndedMirror> take_ended_mirrors();

    // Tears the audio route down, ends every mirror process (politely, then by force) and
    // cleans up on the device. Never throws; safe to call any number of times.
    void stop();
    // stop() without the clean-up on the device, which the caller does elsewhere
    // (clean_up_device); true when there were mirror processes to end.
    bool end_mirrors();

    // The device to mirror: the stored serial, else the first usable one adb lists (with one
    // server restart when none is listed). Sets serial and connection_mode.
    std::optional<std::string> detect_device();
    // Takes the outcome of a detection made elsewhere (detect_first_device) like detect_device.
    void use_detection(const DeviceDetection& found);

    // Connects to the device at address:port; on success it becomes serial, mode "wireless".
    bool connect_wireless(const std::string& ip_address, int port = DEFAULT_WIRELESS_PORT);
    // Connects again to the handheld at host that was connected before, at the address it
    // offers on the network now (its port may have changed); the serial, or absent when it is
    // not found or the connection fails. Does nothing for an empty host.
    std::optional<std::string> reconnect_wireless(const std::string& host);
    // Pairs with a device showing a pairing code. The code goes to adb only through standard
    // input; it is never logged. Changes neither serial nor connection_mode.
    bool pair_wireless(const std::string& ip_address, int pairing_port,
                       const std::string& pairing_code);
    // Disconnects target (else serial) when it is a wireless serial; true when there was nothing
    // to disconnect. Clears serial and connection_mode when it was the current serial.
    bool disconnect_wireless(const std::optional<std::string>& target = std::nullopt);

    DeviceProfile profile;
    // The user's exchange of the two windows' displays, fixed for the manager's life.
    const bool swap_screens;
    int max_fps = 120;
    double scale = 0.6;
    std::vector<MirrorProcess> processes;
    std::vector<std::string> log_files;
    std::optional<std::string> serial;
    // How the current device is attached; absent while no device is known.
    std::optional<ConnectionMode> connection_mode;
    std::unique_ptr<AudioRouter> audio_router;
    // Window sizes of the top and bottom mirror, same physical scale.
    Size top_size;
    Size bottom_size;
    std::optional<std::string> scrcpy_bin;
    std::optional<std::string> adb_bin;
    int scrcpy_retry_count = SCRCPY_RETRY_COUNT;
    // What `scrcpy --version` told at construction: the version, and the user's message when it
    // was unreadable or too old (start_scrcpy refuses a version known to be too old).
    ScrcpyVersionCheck scrcpy_version;
    // The devices the last detection saw listed but could not use (no permissions, ...).
    std::vector<AdbDevice> unusable_devices;
    // Why the last pairing failed, in words for the user, when the cause is known; absent
    // otherwise.
    std::optional<std::string> wireless_problem;

  private:
    // The two window sizes for the profile, the scale and the swap.
    void size_windows();
    // Records serial with the connection mode its form gives.
    void set_device(const std::string& device_serial, ConnectionMode mode);
};

}  // namespace vexmir
