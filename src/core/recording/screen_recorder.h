#pragma once
// Recording both screens as one video: two recording-only scrcpy processes beside the mirrors
// (one per display, the top one with the device's sound), each saving its display's stream as it
// comes, then, once both have finished their files, ffmpeg laying them out as the screens are
// docked, aligned by when each recording really started. Owns its processes and timers and says
// what happened with signals; nothing here waits on the thread that owns it. The recording
// processes are started and read on a thread of their own, so that the moment each says its
// recording started is taken as it says it, however busy the owner's thread is.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "recording/recording_plan.h"

namespace vexmir {

enum class RecorderState {
    Idle,
    Recording,  // both processes run
    Finishing,  // asked to end; their files are being finished
    Composing,  // ffmpeg lays them out
};

// How a message of the recorder reads on the status line.
enum class RecorderNote { Info, Success, Warning, Error };

// What a recording starts with: the running mirrors' device and displays, the layout to compose.
struct RecordingStart {
    std::string scrcpy;
    std::string serial;
    std::optional<std::string> top_display;  // absent: that screen is not recorded
    std::optional<std::string> bottom_display;
    std::map<std::string, std::string> environment;  // added to the program's own
    int max_fps = COMPOSE_FPS;
    ComposeLayout layout;
    std::filesystem::path folder;
};

// A recording process ends by itself within this long of being asked to (finishing its file);
// after that it is killed.
inline constexpr std::chrono::seconds RECORDING_STOP_TIMEOUT{5};

class Recorder : public QObject {
    Q_OBJECT

  public:
    // find_ffmpeg is asked at each composition, so that an ffmpeg installed meanwhile is used.
    explicit Recorder(std::function<std::optional<std::string>()> find_ffmpeg,
                      QObject* parent = nullptr);
    // Kills what still runs and removes a half-composed video.
    ~Recorder() override;

    // Starts both recordings; false (and said why) when they cannot start.
    bool start(const RecordingStart& start);
    // Ends the recordings cleanly, then composes them; `why` (when not empty) begins what is
    // said at the end. Ignored unless recording.
    void stop(const std::string& why = "");
    // Ends the composition; the per-screen recordings stay.
    void cancel_compose();

    RecorderState state() const { return state_; }
    bool busy() const { return state_ != RecorderState::Idle; }
    // When the first recording started (when the start was asked, until then).
    std::chrono::steady_clock::time_point recording_since() const { return since_; }
    // How far the composition is, 0 to 100.
    int compose_percent() const { return percent_; }
    const RecordingFiles& files() const { return files_; }

  signals:
    // The state or the composition's progress changed.
    void changed();
    // Something for the status line; `note` is a RecorderNote.
    void said(const QString& text, int note);
    // Back to Idle: everything is finished, composed or given up.
    void idle();

  private:
    class Processes;
    struct Take {
        bool running = false;
        std::filesystem::path file;
        std::string label;  // "top" or "bottom"
        std::string output;
        std::optional<std::chrono::steady_clock::time_point> started_at;
        std::optional<std::chrono::steady_clock::time_point> ended_at;
        std::optional<ScreenArea> placement;
        bool with_audio = false;
        bool ending = false;
    };

    void on_line(int index, const std::string& line, std::chrono::steady_clock::time_point at);
    void on_finished(int index, int code, bool crashed);
    void after_recording();
    void compose();
    void on_compose_finished(int code, bool crashed);
    void say(const std::string& text, RecorderNote note);
    void become(RecorderState state);

    std::function<std::optional<std::string>()> find_ffmpeg_;
    RecorderState state_ = RecorderState::Idle;
    RecordingFiles files_;
    std::filesystem::path folder_;
    Size canvas_;
    std::array<Take, 2> takes_;
    QThread process_thread_;
    Processes* processes_ = nullptr;  // lives on process_thread_
    std::chrono::steady_clock::time_point since_;
    std::string why_;
    QTimer kill_timer_;
    QProcess* composer_ = nullptr;
    std::string compose_errors_;
    std::string compose_buffer_;
    std::chrono::milliseconds compose_duration_{0};
    int percent_ = 0;
    bool cancelled_ = false;
};

}  // namespace vexmir
