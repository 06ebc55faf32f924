#pragma once
// Starting one mirror process and reading why one ended: each start attempt gets its own log file
// under logs/ (the newest MIRROR_LOGS_KEPT of each screen are kept), vertical sync off and a
// raised priority; scrcpy's log says best why a mirror ended.

#include <QObject>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

inline constexpr std::chrono::milliseconds DISPLAY_INIT_DELAY{1200};
inline constexpr std::chrono::milliseconds SCRCPY_CREATION_DELAY{300};
inline constexpr std::chrono::milliseconds SCRCPY_RETRY_DELAY{700};
inline constexpr int SCRCPY_RETRY_COUNT = 2;
inline constexpr int SCRCPY_NICE = -5;
inline constexpr std::chrono::seconds PROCESS_TERMINATE_TIMEOUT{2};
// Length of the "=" rule that frames the start and stop banners in the log.
inline constexpr int LOG_MULT = 60;

// Variables added to the program's own environment for a mirror process.
using ExtraEnvironment = std::optional<std::map<std::string, std::string>>;

// One mirror window to start.
struct MirrorLaunch {
    std::vector<std::string> command;  // program first
    std::string label;                 // "top" or "bottom": names the log file and log lines
    ExtraEnvironment environment;
};

// A mirror process just started: a child of the parent it was started for.
struct StartedMirror {
    QProcess* process = nullptr;
    qint64 pid = 0;
    std::string log_file;  // empty when its output is discarded
};

// Starts the process (it has not necessarily reached exec yet: a failure to start arrives as
// QProcess::errorOccurred). The newest `logs_kept` log files of the label stay in logs/.
StartedMirror start_mirror_process(const MirrorLaunch& launch, QObject* parent, int logs_kept);

// Removes the oldest scrcpy_{label}_*.log files in folder beyond the newest `keep`.
void prune_mirror_logs(const std::filesystem::path& folder, const std::string& label, int keep);

// The whole text of a mirror's log file; empty when there is none.
std::string read_mirror_log(const std::string& path);

// The "=" rule of the log banners.
std::string log_rule();

// The first error line of a mirror's log that tells why it failed ("ERROR: ...",
// "unrecognized option ..."), passing over harmless ones ("ERROR: Could not load icon"); else
// the last warning; absent when there is neither.
std::optional<std::string> first_error_line(const std::string& log_text);

// What scrcpy logs when its sound output cannot open: SDL left to choose its own driver finds no
// device; SDL told to use PulseAudio's interface finds no server to connect to (SDL 2 and SDL 3
// alike).
inline constexpr const char* NO_AUDIO_DEVICE_LINE = "Could not open audio device";
inline constexpr const char* NO_AUDIO_INIT_LINE = "Could not initialize SDL audio";

// True when a mirror's log says its sound output could not open.
bool sound_output_failed(const std::string& log_text);

// Why a mirror ended, from its log and its exit: the device lost ("Device disconnected"),
// killed ("scrcpy was killed"), closed by the user (exit status 0), or scrcpy's first error.
struct MirrorEndReason {
    enum class Kind { DeviceLost, Killed, Closed, Failed } kind;
    std::string text;
};
MirrorEndReason mirror_end_reason(const std::string& log_text, int exit_code, bool crashed);

// "Top screen" for the label "top", "Bottom screen" for "bottom".
std::string screen_name(const std::string& label);

}  // namespace vexmir
