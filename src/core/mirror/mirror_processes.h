#pragma once
// Starting and stopping the mirror processes: one start attempt after another until the window
// lives, each attempt with its own log file under logs/, vertical sync off and a raised
// priority; stopping asks politely, waits, then kills.

#include <QProcess>

#include <chrono>
#include <map>
#include <memory>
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

// A running mirror process with the id it was started under (QProcess forgets it at exit).
struct MirrorProcess {
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    std::string label;     // "top" or "bottom"
    std::string log_file;  // empty when its output is discarded
    bool end_reported = false;
};

// Variables added to the program's own environment for a mirror process.
using ExtraEnvironment = std::optional<std::map<std::string, std::string>>;

// One mirror window to start.
struct MirrorLaunch {
    std::vector<std::string> command;  // program first
    std::string label;                 // "top" or "bottom": names the log file and log lines
    ExtraEnvironment environment;
    int attempts = SCRCPY_RETRY_COUNT;
};

// The processes of the running mirror windows and the log files of every start attempt, in
// start order.
struct MirrorProcessList {
    std::vector<MirrorProcess>& processes;
    std::vector<std::string>& log_files;
};

// Starting one mirror window as steps, so that the caller chooses how to wait between them (an
// event loop's timer or a sleep). A process counts as started when it still runs
// SCRCPY_CREATION_DELAY after its start; a failed attempt is tried again after
// SCRCPY_RETRY_DELAY while attempts remain. The started process is appended to the list.
class MirrorWindowStart {
  public:
    MirrorWindowStart(MirrorLaunch launch, MirrorProcessList list);
    // Kills and reaps a process still on trial.
    ~MirrorWindowStart();
    MirrorWindowStart(const MirrorWindowStart&) = delete;
    MirrorWindowStart& operator=(const MirrorWindowStart&) = delete;

    // Runs the next step; returns how long to wait before the following one, or nothing once
    // the window has started or every attempt has failed.
    std::optional<std::chrono::milliseconds> advance();
    // The started process, null until then.
    QProcess* started() const { return started_; }
    // True once every attempt has failed.
    bool failed() const { return failed_; }
    // Why every attempt failed: the last error line of scrcpy's log, else how the last attempt
    // ended.
    const std::string& error() const { return error_; }

  private:
    std::optional<std::chrono::milliseconds> attempt_failed(const std::string& what,
                                                            const std::string& log_file);

    MirrorLaunch launch_;
    MirrorProcessList list_;
    int attempt_ = 0;
    std::optional<MirrorProcess> trial_;
    QProcess* started_ = nullptr;
    bool failed_ = false;
    std::string error_;
};

// Asks every running process to end, waits up to PROCESS_TERMINATE_TIMEOUT for each, kills the
// rest, and empties the list of processes. Logs each step; never throws.
void stop_mirror_processes(std::vector<MirrorProcess>& processes);

// Kills every process still running and reaps it, without logging (the owner is going away).
void kill_mirror_processes(std::vector<MirrorProcess>& processes);

// The "=" rule of the log banners.
std::string log_rule();

// The line of a mirror's log that tells best why it ended: the last error line ("ERROR: ...",
// "unrecognized option ..."), else the last warning ("WARN: Device disconnected"); absent when
// there is neither.
std::optional<std::string> last_error_line(const std::string& log_text);

// "Top screen" for the label "top", "Bottom screen" for "bottom".
std::string screen_name(const std::string& label);

// True once the process has ended; polls it, so it also works outside an event loop.
bool mirror_ended(MirrorProcess& mirror);

// The user's message for a mirror that has ended: the screen, then the last error line of its
// log, else its exit status ("Top screen: ERROR: Could not find any ADB device").
std::string mirror_end_message(const MirrorProcess& mirror);

}  // namespace vexmir
