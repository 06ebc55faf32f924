#pragma once
// The two mirror windows of one device as one event-driven owner: it holds the profile, the
// scale and the window sizes, owns both scrcpy processes as children and reacts to their end,
// runs a start as timed steps (top window, its check, the pause the second display needs,
// bottom window, its check), looks at the device on a worker thread before each start, and
// brings back a mirror that ended by itself after a back-off. It says what happened through its
// signals; nothing here waits on adb, scrcpy or pactl on the thread that owns it.

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adb/device_detection.h"
#include "adb/device_link.h"
#include "device_profile.h"
#include "geometry.h"
#include "mirror/mirror_processes.h"
#include "mirror/recovery_pacing.h"
#include "mirror/scrcpy_command.h"
#include "mirror/scrcpy_program.h"
#include "mirror/sound_route.h"

namespace vexmir {

inline constexpr const char* NO_SOUND_MESSAGE =
    "No sound from the handheld: the sound server could not be reached";
inline constexpr const char* NO_ROUTE_MESSAGE =
    "No audio routing: the sound server could not be set up";

enum class Screen { Top = 0, Bottom = 1 };

// "top" or "bottom": names the log files and log lines.
const char* screen_label(Screen screen);

// Why the mirrors start; the owner words its status lines by it.
enum class StartCause { Launch, Restart, Connection, Recovery };

// How a mirror window ended by itself.
enum class MirrorEnd {
    ClosedByUser,  // scrcpy ended normally: its window was closed or its quit shortcut pressed
    DeviceLost,    // scrcpy said the device was disconnected
    Failed,        // a crash, a kill or an error
};

// Where the mirror windows open on the screen (scrcpy's --window-x and --window-y).
struct WindowOrigins {
    Point top;
    Point bottom;
};

// Which screens get a mirror window: both, or one alone (the other's mirror does not run). The
// window of a screen shown alone also carries the device's sound and the gamepad.
enum class ShownScreens { Both, Top, Bottom };

// What the session is started with; the profile and scale can change later (configure).
struct MirrorSettings {
    DeviceProfile profile;
    double scale = 0.6;
    int max_fps = 120;
    bool swap_screens = false;
    bool audio_routing = false;
    std::optional<std::string> scrcpy_program;
    // The sound output the game sound plays on (a sink's name); "" for the default output.
    std::string game_output;
    ShownScreens shown = ShownScreens::Both;
};

// A start that fails the same way this many times in a row is not tried again by itself.
inline constexpr int MIRROR_FAILURE_LIMIT = 5;
// How many log files of each screen are kept.
inline constexpr int MIRROR_LOGS_KEPT = 20;

class MirrorSession : public QObject {
    Q_OBJECT

  public:
    // link says which device to mirror and may change it; it outlives the session.
    MirrorSession(DeviceLink& link, MirrorSettings settings, QObject* parent = nullptr);
    // Kills what still runs and removes the audio route; stop() is the polite way.
    ~MirrorSession() override;

    // Takes a profile and a scale for the next start: new window sizes and bit rates. A profile
    // whose sizes give no window ratio is replaced by the built-in AYN Thor profile.
    void configure(const DeviceProfile& profile, double scale);
    void set_max_fps(int fps) { settings_.max_fps = fps; }
    int max_fps() const { return settings_.max_fps; }
    // True when the mirrors' sound goes through the route to the voice-chat mix.
    bool audio_routing() const { return route_ != nullptr; }
    // Whether the game sound is also mixed into the default microphone, and the output it
    // plays on ("" for the default); applied to the running mirrors at once where the platform
    // has a sound route.
    void set_sound(bool voice_chat_mix, const std::string& game_output);
    const std::string& game_output() const { return settings_.game_output; }
    const DeviceProfile& profile() const { return settings_.profile; }
    double scale() const { return settings_.scale; }
    bool swap_screens() const { return settings_.swap_screens; }
    Size top_size() const { return sizes_.top; }
    Size bottom_size() const { return sizes_.bottom; }
    const std::optional<std::string>& scrcpy_program() const { return settings_.scrcpy_program; }
    void set_scrcpy_program(std::optional<std::string> program);
    // What `scrcpy --version` told; read once, by the first survey.
    const ScrcpyVersionCheck& scrcpy_version() const { return version_; }
    // The device the running mirrors show; absent when none runs.
    const std::optional<std::string>& mirrored_serial() const { return mirrored_serial_; }

    // Where the windows of a start open, asked right after windowsExpected; absent leaves it
    // to scrcpy.
    void set_origin_source(std::function<std::optional<WindowOrigins>()> source) {
        origin_source_ = std::move(source);
    }
    // The wireless handheld to look for on the network while its device is away ("" for none).
    void set_wireless_host_source(std::function<std::string()> source) {
        wireless_host_source_ = std::move(source);
    }
    // Whether a recovery may start now (not while the user is in a dialog); asked again later.
    void set_recovery_gate(std::function<bool()> gate) { recovery_gate_ = std::move(gate); }

    // Looks at the device (finding one when none is known), then starts both windows on it;
    // without a device, waits for one. Ignored while a start runs or the session stops.
    void start(StartCause cause);
    // Ends the running mirrors (politely, then by force), cleans up on the device and starts
    // again; ignored while a start runs.
    void restart(StartCause cause);
    // Ends everything for good: the start, the recovery, the mirrors, the audio route and what
    // they left on the device; emits stopped() once all of it is done.
    void stop();
    // The mirrors are on screen where the user wants them: the back-off starts afresh.
    void mirrors_shown();

    // The answer to profileNeeded: the profile and scale the start goes on with (from the
    // event loop, not inside the caller). Ignored when no start waits for one.
    void use_profile(const DeviceProfile& profile, double scale);
    // True while a start waits for use_profile.
    bool choosing_profile() const { return phase_ == Phase::ChoosingProfile; }

    bool starting() const {
        return phase_ == Phase::Surveying || phase_ == Phase::ChoosingProfile ||
               phase_ == Phase::Starting || phase_ == Phase::Ending;
    }
    // True while ended mirrors are to come back or a device is waited for.
    bool recovering() const { return recovery_timer_.isActive(); }
    // Why the current or last start began.
    StartCause cause() const { return cause_; }
    // True once the session has begun to stop.
    bool stopping() const { return phase_ == Phase::Stopping || phase_ == Phase::Stopped; }
    // The process id of a running mirror window, 0 when none runs.
    qint64 pid(Screen screen) const;
    // The display a running mirror window shows; absent when none runs.
    std::optional<std::string> display_of(Screen screen) const {
        if (!pid(screen)) return std::nullopt;
        return screen == Screen::Top ? top_display_ : bottom_display_;
    }
    // What the last survey read of the device it found (model, displays, serial number).
    const std::optional<DeviceDescription>& device_description() const { return description_; }

  signals:
    // A device was found for a start.
    void deviceFound(const QString& serial, const QString& serial_number);
    // The start waits for the device's profile: the owner answers with use_profile, however
    // long the choice takes. A stop or a restart meanwhile ends the wait (profileWaitEnded).
    void profileNeeded(const QString& serial, const QString& serial_number);
    // The start that waited for a profile was given up; no answer is wanted any more.
    void profileWaitEnded();
    // Mirror windows are about to open: the container should exist and be searched.
    void windowsExpected(bool top, bool bottom);
    // Every window of the start runs.
    void started(vexmir::StartCause cause);
    // The start failed; it is tried again in retry_seconds, or not at all when 0.
    void startFailed(vexmir::StartCause cause, const QString& reason, int retry_seconds);
    // A running mirror window ended by itself; `message` names the screen and the reason.
    // Unless closed by the user or given up, it is brought back after `retry_seconds`.
    void mirrorEnded(vexmir::Screen screen, vexmir::MirrorEnd how, const QString& message,
                     int retry_seconds);
    // The same failure came MIRROR_FAILURE_LIMIT times in a row: nothing is tried until a
    // restart.
    void gaveUp(const QString& reason);
    // No device to mirror: what to tell the user (the wait, and advice on unusable devices).
    void waitingForDevice(const QStringList& lines);
    // The windows about to start again are gone; the owner forgets them.
    void windowsGone(bool top, bool bottom);
    // Sound is missing (the mirror plays without it, or the route could not be built): what to
    // tell the user.
    void soundProblem(const QString& message);
    // stop() has ended everything.
    void stopped();

  private:
    enum class Phase { Idle, Ending, Surveying, ChoosingProfile, Starting, Stopping, Stopped };
    struct Mirror {
        QProcess* process = nullptr;
        qint64 pid = 0;
        std::string log_file;
        bool accepted = false;  // lived through its check
        bool ending = false;    // asked to end by us
    };
    struct Survey;

    void size_windows();
    // Ends the given mirrors, then runs next.
    void end_mirrors(std::array<bool, 2> which, std::function<void()> next);
    void begin_survey(bool clean_up);
    void after_survey(const Survey& survey);
    // Starts the windows on the device a survey found, with the profile chosen for it.
    void start_on(const Survey& survey);
    // A start that waits for a profile is given up.
    void end_profile_wait();
    void begin_windows();
    // Starts one attempt of the screen's window.
    void launch(Screen screen);
    void step();
    // A window lived through its check (or was closed by the user in it): the next one starts
    // after the pause the second display needs, or the start is done.
    void after_window_started(Screen screen);
    void on_finished(Screen screen, QProcess* process, int code, QProcess::ExitStatus status);
    void attempt_failed(Screen screen, const std::string& why);
    void fail_start(const std::string& reason);
    void finish_start();
    // A failure at `now` with this reason: the delay before the next try, or absent once the
    // same failure came MIRROR_FAILURE_LIMIT times.
    std::optional<std::chrono::seconds> note_failure(const std::string& reason);
    void recover_later(std::chrono::milliseconds delay);
    void recover();
    void drop(Screen screen);
    void finish_stop();
    // The top window could not open a sound output: it runs again at once without playback.
    void play_top_without_sound();
    // No sound server answers: the sound screen's mirrors start without playback from now on;
    // the user is told once.
    void go_silent();
    // Whether the next start's sound screen depends on the sound server being there.
    bool needs_sound_server() const;
    // Asks for the sound route to be built once the route work before it is done.
    void build_audio_route();
    // Runs the next piece of route work (a removal first, then a build), one at a time.
    void next_route_job();
    // The screen whose mirror plays the device's sound: the top one, unless the bottom one is
    // shown alone.
    Screen sound_screen() const;
    // Moves the top window's sound where it belongs: into the route while it stands, else onto
    // the chosen output (back onto the default one when it was moved away from it).
    void follow_top_stream();
    // The top window's stream is of a process that is gone: nothing is moving it.
    void forget_top_stream();
    // Removes a route that is no longer wanted, in the background, before any new one is built.
    void retire_route(std::shared_ptr<SoundRoute> route);

    DeviceLink& link_;
    MirrorSettings settings_;
    MirrorSizes sizes_;
    ScrcpyVersionCheck version_;
    bool version_read_ = false;
    // The voice-chat mix while it is on; shared with the worker that builds or removes it.
    std::shared_ptr<SoundRoute> route_;
    // What the standing route gives the mirrors; absent until its build is back.
    std::optional<SoundEnvironment> audio_environment_;

    std::function<std::optional<WindowOrigins>()> origin_source_;
    std::function<std::string()> wireless_host_source_;
    std::function<bool()> recovery_gate_;

    Phase phase_ = Phase::Idle;
    // A survey runs in the background and has not answered yet.
    bool survey_out_ = false;
    std::optional<DeviceDescription> description_;
    // What the survey of a start that waits for its profile found, and whether it was answered.
    std::unique_ptr<Survey> chosen_survey_;
    bool profile_chosen_ = false;
    // Whether the survey's start rebuilds the route.
    bool route_afresh_ = false;
    // Route work: one job (a build or a removal) at a time, removals first, so that a route is
    // built only once the one before it is gone; the user's microphone that a removed route gave
    // back, for the route built right after it.
    bool route_job_running_ = false;
    bool route_build_asked_ = false;
    std::vector<std::shared_ptr<SoundRoute>> routes_leaving_;
    std::optional<std::string> handed_user_source_;
    bool mirrors_ended_ = false;
    // The top window plays no sound: the sound server could not be reached.
    bool sound_off_ = false;
    bool cleaning_device_ = false;
    StartCause cause_ = StartCause::Launch;
    std::array<Mirror, 2> mirrors_;
    std::optional<std::string> mirrored_serial_;

    // The start in progress: which windows, their command lines, the screen on trial and the
    // attempts it has had.
    std::array<bool, 2> to_start_{false, false};
    std::array<std::optional<MirrorLaunch>, 2> launches_;
    std::optional<Screen> on_trial_;
    int attempt_ = 0;
    std::chrono::milliseconds bottom_delay_{0};
    std::chrono::steady_clock::time_point top_launched_at_;
    QTimer step_timer_;
    std::string top_display_;
    std::string bottom_display_;
    // The step the timer runs next: a window's start, the check of the window on trial, or
    // another attempt of it.
    enum class Step { LaunchTop, LaunchBottom, Check, Retry } next_step_ = Step::LaunchTop;
    // Moves the top window's sound into the route once its stream appears (scrcpy 4 ignores
    // PULSE_SINK).
    std::unique_ptr<QObject> stream_mover_;
    // The sink the mover takes the stream to, and whether the stream was moved at all.
    std::string stream_target_;
    bool stream_moved_ = false;
    std::optional<std::chrono::steady_clock::time_point> up_since_;

    // Bringing ended mirrors back: which, the pace, the timer, the last failure and its count.
    std::array<bool, 2> to_recover_{false, false};
    RecoveryPacing pacing_;
    QTimer recovery_timer_;
    std::string last_failure_;
    int failure_count_ = 0;
    bool gave_up_ = false;
    QStringList said_while_waiting_;

    // Ending mirrors: the kill timer and what follows once they are gone.
    QTimer kill_timer_;
    std::function<void()> after_end_;
    // Whether the stop cleans up on the device: only after mirrors ran.
    bool clean_up_at_stop_ = false;
};

}  // namespace vexmir
