#pragma once
// The two mirror windows: finds scrcpy and adb, sizes both windows from the device profile,
// starts one scrcpy per Android display (top first), detects the device, manages wireless adb,
// and stops everything again. Owns its child processes, their log files and the audio route.

#include <QProcess>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_profile.h"
#include "geometry.h"
#include "json_file.h"

namespace vexmir {

class AudioRouter;

inline constexpr const char* DEFAULT_MAX_FPS = "120";
inline constexpr const char* DEFAULT_RENDER_DRIVER = "opengl";
inline constexpr const char* DEFAULT_VIDEO_CODEC = "h264";
inline constexpr const char* SCRCPY_CODEC_OPTIONS =
    "low-latency=1,priority=0,operating-rate=120,bitrate-mode=2,complexity=0,"
    "i-frame-interval=10,intra-refresh-period=60";
inline constexpr double BITRATE_CALC_SCALE_FACTOR = 1.5;
inline constexpr int TOP_BITRATE_SCALE = 32;
inline constexpr int TOP_BITRATE_MINIMUM = 8;
inline constexpr int BOTTOM_BITRATE_SCALE = 24;
inline constexpr int BOTTOM_BITRATE_MINIMUM = 6;
inline constexpr const char* TOP_SCREEN_WINDOW_TITLE = "Vexmir Top Screen";
inline constexpr const char* BOTTOM_SCREEN_WINDOW_TITLE = "Vexmir Bottom Screen";
inline constexpr std::chrono::milliseconds DISPLAY_INIT_DELAY{1200};
inline constexpr std::chrono::milliseconds SCRCPY_CREATION_DELAY{300};
inline constexpr std::chrono::milliseconds SCRCPY_RETRY_DELAY{700};
inline constexpr int SCRCPY_RETRY_COUNT = 2;
inline constexpr int SCRCPY_NICE = -5;
inline constexpr int LOG_MULT = 60;
// Oldest scrcpy that accepts every mirror option we pass (--gamepad is the newest).
inline constexpr int SCRCPY_MIN_MAJOR = 2;
inline constexpr int SCRCPY_MIN_MINOR = 7;

inline constexpr int ADB_SERVER_START_RETRIES = 2;
inline constexpr std::chrono::milliseconds ADB_SERVER_RETRY_DELAY{600};
inline constexpr std::chrono::seconds ADB_CONNECT_TIMEOUT{10};
inline constexpr int DEFAULT_WIRELESS_PORT = 5555;

inline constexpr std::chrono::seconds PROCESS_TERMINATE_TIMEOUT{2};
inline constexpr std::chrono::seconds SCRCPY_TERMINATE_TIMEOUT{3};
inline constexpr std::chrono::seconds ADB_TASKKILL_TIMEOUT{5};

// A running mirror process with the id it was started under (QProcess forgets it at exit).
struct MirrorProcess {
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
};

class ScrcpyManager {
  public:
    // Time-out of start-server, kill-server and devices during the manager's own detection.
    static constexpr std::chrono::seconds ADB_SERVER_TIMEOUT{10};

    // Resolves both programs and fixes the four window sizes; starts nothing. A profile whose
    // sizes cannot give a window ratio is replaced by the built-in AYN Thor profile.
    ScrcpyManager(std::optional<double> scale, bool discord_audio_routing, const Json& max_fps,
                  std::optional<DeviceProfile> profile = std::nullopt);
    ~ScrcpyManager();
    ScrcpyManager(const ScrcpyManager&) = delete;
    ScrcpyManager& operator=(const ScrcpyManager&) = delete;

    // bin/<name> under the working directory, else the search path; absent when neither has it.
    std::optional<std::string> resolve_bin(const std::string& name) const;

    // Display ids scrcpy lists for the device, ascending by number; empty on any failure.
    std::vector<std::string> get_displays(const std::string& serial);

    // Starts the top window and, with a second display, the bottom one. Throws
    // std::runtime_error without a serial, without scrcpy, or when a window fails every attempt.
    std::vector<QProcess*> start_scrcpy(const std::optional<std::string>& serial,
                                        bool swap_screens);

    // Tears the audio route down, ends every mirror process (politely, then by force) and
    // cleans up on the device. Never throws; safe to call any number of times.
    void stop();

    // Installs adb and scrcpy with the system's package manager (Linux only).
    bool install_adb();
    static bool _is_wireless_serial(const std::optional<std::string>& serial);
    // The device to mirror: the stored serial, else the first usable one adb lists (with one
    // server restart when none is listed). Sets serial and connection_mode.
    std::optional<std::string> detect_device();
    void _start_adb_server();
    void _kill_adb_server();
    std::optional<std::string> _query_first_device();

    bool connect_wireless(const std::string& ip_address, int port = DEFAULT_WIRELESS_PORT);
    // The code goes to adb only through standard input; it is never logged.
    bool pair_wireless(const std::string& ip_address, int pairing_port,
                       const std::string& pairing_code);
    bool disconnect_wireless(const std::optional<std::string>& target = std::nullopt);

    DeviceProfile profile;
    int max_fps = 120;
    double scale = 0.6;
    std::vector<MirrorProcess> processes;
    std::vector<std::string> log_files;
    std::optional<std::string> serial;
    std::optional<std::string> connection_mode;
    std::unique_ptr<AudioRouter> audio_router;
    // Window sizes of the top and bottom mirror, same physical scale.
    Size top_size;
    Size bottom_size;
    std::optional<std::string> scrcpy_bin;
    std::optional<std::string> adb_bin;
    int scrcpy_retry_count = SCRCPY_RETRY_COUNT;

  private:
    QProcess* _start_with_retry(const std::vector<std::string>& command, const std::string& label,
                                const std::optional<std::map<std::string, std::string>>& env);
    QProcess* _start_once(const std::vector<std::string>& command, const std::string& label,
                          const std::optional<std::map<std::string, std::string>>& env);
    void _check_scrcpy_version();
    void _device_cleanup();
};

}  // namespace vexmir
