/*
 * Runs the top and bottom scrcpy windows of one device as a state machine on the event loop. A
 * start goes from a survey on a worker thread, through the wait for a profile, to launches paced
 * by step_timer_; phase_ says where it stands. Ends of processes arrive in on_finished, which
 * retries, plans a recovery or carries on with a stop. Mirrors, launches and the to_start_ and
 * to_recover_ flags are indexed by screen. Sound routes are built and removed by background jobs
 * that run one at a time, and a stop waits for them.
 */
#include "mirror/mirror_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "adb/adb.h"
#include "adb/device_detection.h"
#include "background.h"
#include "logging.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "shutdown_request.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("scrcpy_manager"); }

// The enum's value is the position in mirrors_, launches_, to_start_ and to_recover_: 0 for the
// top window, 1 for the bottom one.
constexpr size_t index(Screen screen) { return static_cast<size_t>(screen); }
constexpr Screen SCREENS[] = {Screen::Top, Screen::Bottom};

// "top screen", "bottom screen" or "both screens".
std::string screens_text(std::array<bool, 2> which) {
    // Expects at least one flag set; with neither, the text would name the bottom screen.
    if (which[0] && which[1]) return "both screens";
    return which[0] ? "top screen" : "bottom screen";
}

}  // namespace

const char* screen_label(Screen screen) { return screen == Screen::Top ? "top" : "bottom"; }

// What a look at the device found, on a worker thread.
struct MirrorSession::Survey {
    // Absent when the wanted serial was taken as it is, without asking adb; after_survey then
    // leaves the link's own state alone.
    std::optional<DeviceDetection> detection;
    std::optional<std::string> serial;
    std::optional<DeviceDescription> description;
    std::vector<std::string> displays;
    // Absent when the version was known already or there is no scrcpy program; version_ then keeps
    // its value.
    std::optional<ScrcpyVersionCheck> version;
    SoundServerState sound_server = SoundServerState::Unknown;
};

MirrorSession::MirrorSession(DeviceLink& link, MirrorSettings settings, QObject* parent)
    : QObject(parent), link_(link), settings_(std::move(settings)) {
    // An absent ratio means a size or diagonal that is not positive, from which no window sizes
    // can be worked out. The replacement happens before size_windows runs.
    if (!settings_.profile.get_screen_width_ratio()) {
        log()->error(
            "Profile '{}' has a zero or negative screen size; falling back to the built-in "
            "AYN Thor profile",
            settings_.profile.display_name());
        // Dereferenced unchecked: the built-in table must keep a row with this key.
        settings_.profile = *find_builtin_profile("ayn_thor");
    }
    log()->info(
        "Initializing ScrcpyManager (profile={}, scale={}, audio=True, discord_audio_routing={}, "
        "max_fps={})",
        settings_.profile.name, float_text(settings_.scale), bool_text(settings_.audio_routing),
        settings_.max_fps);
    // The route object is only made here; start_on has it built when the window that plays the
    // sound starts.
    if (settings_.audio_routing) route_ = make_sound_route(settings_.game_output);
    size_windows();
    for (QTimer* timer : {&step_timer_, &recovery_timer_, &kill_timer_}) timer->setSingleShot(true);
    // The waits between the windows are the device's needs, not hints: none may end early.
    step_timer_.setTimerType(Qt::PreciseTimer);
    connect(&step_timer_, &QTimer::timeout, this, [this] { step(); });
    connect(&recovery_timer_, &QTimer::timeout, this, [this] { recover(); });
    // Runs when a polite end took longer than PROCESS_TERMINATE_TIMEOUT. The kill makes each
    // process finish, and on_finished then carries on as after a polite end.
    connect(&kill_timer_, &QTimer::timeout, this, [this] {
        for (size_t i = 0; i < mirrors_.size(); ++i)
            if (Mirror& m = mirrors_[i]; m.ending && m.process) {
                log()->warn("Process {} (PID: {}) did not terminate, forcing kill", i, m.pid);
                m.process->kill();
            }
    });
}

MirrorSession::~MirrorSession() {
    // Ended without ceremony; stop() is the polite way.
    for (Mirror& m : mirrors_)
        if (m.process) {
            // Disconnected first, so that waitForFinished cannot deliver the end to on_finished
            // while the session is being destroyed.
            m.process->disconnect(this);
            m.process->kill();
            m.process->waitForFinished(1000);
        }
}

void MirrorSession::size_windows() {
    sizes_ = mirror_window_sizes(settings_.profile, settings_.scale, settings_.swap_screens);
}

// Changes what the next launch uses; windows already running keep the size they were started with.
// The profile is settled before the sizes are worked out from it.
void MirrorSession::configure(const DeviceProfile& profile, double scale) {
    settings_.profile = profile;
    settings_.scale = scale;
    if (!settings_.profile.get_screen_width_ratio())
        settings_.profile = *find_builtin_profile("ayn_thor");
    size_windows();
    log()->info("Mirror windows set up for profile {} at scale {}", settings_.profile.name,
                float_text(scale));
}

void MirrorSession::set_scrcpy_program(std::optional<std::string> program) {
    settings_.scrcpy_program = std::move(program);
    // Makes the next survey ask the new program for its version, as version_ still describes the
    // old one.
    version_read_ = false;
}

// Gives 0 for a window still on trial or already asked to end, so a caller sees a process id only
// while the window counts as running.
qint64 MirrorSession::pid(Screen screen) const {
    const Mirror& m = mirrors_[index(screen)];
    return m.process && m.accepted && !m.ending ? m.pid : 0;
}

// ---- Starting ----

void MirrorSession::start(StartCause cause) {
    if (starting() || stopping()) return;
    recovery_timer_.stop();
    cause_ = cause;
    gave_up_ = false;
    failure_count_ = 0;
    // A window that already runs is left alone. With both screens shown and only the top one
    // running, this gives {false, true}.
    to_start_ = {!mirrors_[0].process && settings_.shown != ShownScreens::Bottom,
                 !mirrors_[1].process && settings_.shown != ShownScreens::Top};
    if (!to_start_[0] && !to_start_[1]) return;
    begin_survey(false);
}

void MirrorSession::restart(StartCause cause) {
    // A pending profile choice is given up first, which puts the phase back to Idle before the
    // check below.
    end_profile_wait();
    if (starting() || stopping()) return;
    recovery_timer_.stop();
    to_recover_ = {false, false};
    cause_ = cause;
    gave_up_ = false;
    failure_count_ = 0;
    to_start_ = {settings_.shown != ShownScreens::Bottom, settings_.shown != ShownScreens::Top};
    // Read before end_mirrors, which clears the processes. When something ran, the survey also
    // cleans up the device and start_on replaces the sound route.
    const bool any = mirrors_[0].process || mirrors_[1].process;
    end_mirrors({true, true}, [this, any] { begin_survey(any); });
}

void MirrorSession::begin_survey(bool clean_up) {
    phase_ = Phase::Surveying;
    // Stays set until after_survey; finish_stop does not go on while it is, because the worker may
    // still be talking to the device.
    survey_out_ = true;
    route_afresh_ = clean_up;
    const bool waiting = cause_ == StartCause::Recovery;
    std::string host;
    // A network host matters only when no device is chosen or the chosen one is wireless; a device
    // on a cable is never looked for there.
    if (wireless_host_source_ && (!link_.serial() || is_wireless_serial(link_.serial()))) {
        host = wireless_host_source_();
        // Cuts the port off the serial: handheld:5555 gives handheld.
        if (host.empty() && is_wireless_serial(link_.serial()))
            host = link_.serial()->substr(0, link_.serial()->rfind(':'));
        // The network is looked at at the back-off's pace while waiting: a failing connect can
        // take seconds.
        if (waiting && !pacing_.may_try_network(std::chrono::steady_clock::now())) host.clear();
    }
    // The link chooses the device; the survey only looks.
    const DeviceChoice choice = link_.choice();
    // The worker gets copies of what it needs and touches no member, so the session may change
    // meanwhile. The old serial is copied too, since start_on overwrites mirrored_serial_ later.
    run_in_background(
        this,
        [adb = link_.adb_program(), scrcpy = settings_.scrcpy_program, choice,
         old = mirrored_serial_, clean_up, waiting, host, need_version = !version_read_,
         look_at_sound = needs_sound_server()] {
            // A shutdown request ends the adb and scrcpy commands here at once.
            ShutdownCutsWaits cut_waits;
            Survey survey;
            // scrcpy's version is read while adb looks at the device.
            std::future<std::optional<ScrcpyVersionCheck>> version =
                std::async(std::launch::async, [&]() -> std::optional<ScrcpyVersionCheck> {
                    if (!need_version || !scrcpy) return std::nullopt;
                    ShutdownCutsWaits cut;
                    return check_scrcpy_version(*scrcpy, adb);
                });
            // So is the sound server the sound screen's mirror would play through.
            std::future<SoundServerState> sound_server =
                std::async(std::launch::async, [look_at_sound] {
                    if (!look_at_sound) return SoundServerState::Unknown;
                    ShutdownCutsWaits cut;
                    return look_at_sound_server();
                });
            // Three cases follow. A recovery looks for the device even when one is wanted, as it
            // may be gone; a first start without a wanted device takes what detection finds;
            // otherwise the wanted serial stands as it is.
            survey.serial = choice.wanted;
            if (adb && waiting) {
                survey.detection = look_for_device(Adb(*adb), choice, host);
                survey.serial = survey.detection->serial;
            } else if (adb && !choice.wanted) {
                log()->info("Starting ADB device detection");
                survey.detection = detect_first_device(Adb(*adb), choice);
                survey.serial = survey.detection->serial;
                // A wireless handheld connected before is looked for on the network.
                if (!survey.serial && !host.empty() && !choice.refuses(host)) {
                    log()->info("Looking for the wireless device at {}", host);
                    std::optional<std::string> address = find_wireless_address(Adb(*adb), host);
                    // The address counts only once the connection succeeded. It goes into the
                    // detection as well, so that the link and the survey name the same device.
                    if (address && connect_device(Adb(*adb), *address)) {
                        survey.serial = address;
                        survey.detection->serial = address;
                    }
                }
            }
            // A device that went away took what the old mirrors left on it.
            if (clean_up && old && adb && survey.serial == old) clean_up_device(Adb(*adb), *old);
            // Both results are collected before the early return below, so a version read while no
            // device was there is still kept by after_survey.
            survey.version = version.get();
            survey.sound_server = sound_server.get();
            if (!survey.serial) return survey;
            survey.description = describe_device(adb, *survey.serial);
            for (const DisplayInfo& display : survey.description->displays)
                survey.displays.push_back(display.id);
            // scrcpy's own listing costs a start of its server on the device: only when the
            // device's display query told nothing.
            if (survey.displays.empty() && scrcpy)
                survey.displays = list_scrcpy_displays(*scrcpy, *survey.serial, adb);
            return survey;
        },
        [this](const Survey& survey) { after_survey(survey); });
}

void MirrorSession::after_survey(const Survey& survey) {
    // Cleared first, because finish_stop returns at once while it is set.
    survey_out_ = false;
    if (survey.version) {
        version_ = *survey.version;
        version_read_ = true;
    }
    // A stop asked for during the survey has been waiting for this moment; whatever device was
    // found is not used.
    if (stopping()) {
        finish_stop();
        return;
    }
    if (survey.detection) link_.use_detection(*survey.detection);
    if (!survey.serial) {
        phase_ = Phase::Idle;
        QStringList lines;
        if (cause_ == StartCause::Recovery && link_.serial())
            lines << QString::fromStdString("Waiting for device " + *link_.serial() + "...");
        for (const auto& device : link_.unusable_devices())
            if (auto advice = device_state_advice(device)) lines << QString::fromStdString(*advice);
        // While recovering, the same advice is not said again at each look; it is repeated only
        // when its lines change. A start of another cause says it even when nothing changed.
        if (lines != said_while_waiting_ || cause_ != StartCause::Recovery) {
            said_while_waiting_ = lines;
            for (const QString& line : lines) log()->info(line.toStdString());
            emit waitingForDevice(lines);
        }
        // Looked for again soon; a device that comes is started like one that came back.
        to_recover_ = to_start_;
        cause_ = StartCause::Recovery;
        // Without an adb program no device could turn up, so no further look is planned.
        if (link_.adb_program()) recover_later(DEVICE_WAIT_POLL);
        return;
    }
    if (cause_ == StartCause::Recovery) pacing_.device_found();
    said_while_waiting_.clear();
    description_ = survey.description;
    const QString serial = QString::fromStdString(*survey.serial);
    const QString number =
        QString::fromStdString(description_ ? description_->serial_number.value_or("") : "");
    emit deviceFound(serial, number);
    // The start waits for the owner's profile, which may take the user's time.
    phase_ = Phase::ChoosingProfile;
    // Survey and phase are in place before the signal goes out, because a receiver may call
    // use_profile from within it.
    chosen_survey_ = std::make_unique<Survey>(survey);
    emit profileNeeded(serial, number);
}

void MirrorSession::use_profile(const DeviceProfile& profile, double scale) {
    // An answer that comes when none is awaited, or a second one before the first has been acted
    // on, is ignored.
    if (phase_ != Phase::ChoosingProfile || profile_chosen_) return;
    profile_chosen_ = true;
    configure(profile, scale);
    // Not inside the emission that asked: the start goes on from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before the phase is looked at, so that a later wait can be answered even when
            // this one was given up.
            profile_chosen_ = false;
            // A stop or restart may have ended the wait between the answer and this call; the
            // survey is gone then.
            if (phase_ != Phase::ChoosingProfile) return;
            // Moved into a local, so it lives through start_on while the member is already empty
            // for the next start.
            const std::unique_ptr<Survey> survey = std::move(chosen_survey_);
            start_on(*survey);
        },
        Qt::QueuedConnection);
}

// Does nothing in other phases, so callers may use it without checking. The survey is thrown away:
// a later start looks at the device again.
void MirrorSession::end_profile_wait() {
    if (phase_ != Phase::ChoosingProfile) return;
    log()->info("The wait for a profile ended");
    chosen_survey_.reset();
    phase_ = Phase::Idle;
    emit profileWaitEnded();
}

void MirrorSession::start_on(const Survey& survey) {
    const ScrcpyVersionCheck& version = version_;
    std::optional<std::string> refusal;
    if (!settings_.scrcpy_program) {
        log()->error("Cannot start scrcpy: scrcpy binary not found");
        refusal = "scrcpy binary not found";
    } else if (version.version && scrcpy_too_old(*version.version)) {
        refusal = version.problem;
    } else if (!version.version || version.version->major >= SCRCPY_REMOVED_OPTIONS_MAJOR) {
        // A version that could not be read is checked like a new one. The first message is kept,
        // so the top window's arguments are named before the bottom one's.
        for (const auto* extra : {&settings_.profile.extra_scrcpy_args_top,
                                  &settings_.profile.extra_scrcpy_args_bottom})
            if (!refusal) refusal = removed_option_message(*extra);
    }
    if (refusal) {
        log()->error("Cannot start scrcpy: {}", *refusal);
        phase_ = Phase::Idle;
        // Recorded although nothing was started on it. The 0 below stands for no further attempt
        // being planned.
        mirrored_serial_ = survey.serial;
        // A refusal is not tried again: only a change of program or profile helps.
        emit startFailed(cause_, QString::fromStdString(*refusal), 0);
        return;
    }

    log()->info(log_rule());
    log()->info("Starting scrcpy instances (Swap Screens: {})", bool_text(settings_.swap_screens));
    log()->info(log_rule());
    std::vector<std::string> displays = survey.displays;
    if (displays.empty()) {
        log()->warn("No displays detected via --list-displays. Falling back to default ID 0.");
        displays = {"0"};
    }
    const DisplayChoice choice =
        choose_displays(displays, settings_.profile, settings_.swap_screens);
    if (choice.from_profile)
        log()->info("Using profile display IDs: top={}, bottom={}",
                    settings_.profile.top_display_id, settings_.profile.bottom_display_id);
    if (choice.swapped) log()->info("Swapping screen order (profile.flipped_screens / user swap).");
    if (displays.size() == 1)
        log()->warn("Only one display detected. Dual screen mode might not work as expected.");

    // With no sound server to play through, the sound screen starts silent at once: it would
    // only end for want of one.
    if (survey.sound_server == SoundServerState::Unreachable) go_silent();
    // The sound route is built while the top window starts; its stream is moved onto the route
    // once both are there. A route still standing from before is named to the mirrors at once.
    ExtraEnvironment env = audio_environment_;
    // Used only when no finished route has supplied its environment. With a route on its way the
    // player is told no particular output; without one it gets the chosen output directly.
    if ((route_ || !settings_.game_output.empty()) && !env)
        env = sound_player_environment(route_ ? "" : settings_.game_output);
    // When the window that plays the sound is already running and only the other one starts, its
    // route stays as it is.
    if (to_start_[index(sound_screen())]) {
        // The new route takes its place in route_ before the old one is queued for removal.
        // next_route_job removes before it builds, so the two do not stand side by side.
        if (route_afresh_ && route_) {
            audio_environment_.reset();
            retire_route(std::exchange(route_, make_sound_route(settings_.game_output)));
        }
        build_audio_route();
    }
    // Added last, so these values win over sound variables of the same name; env is created here
    // when nothing needed it before.
    for (const auto& [name, value] : scrcpy_environment(link_.adb_program())) {
        if (!env) env.emplace();
        (*env)[name] = value;
    }
    const ScrcpyCommandInput input{*settings_.scrcpy_program,
                                   *survey.serial,
                                   settings_.profile,
                                   sizes_,
                                   mirror_bit_rates(settings_.scale),
                                   mirror_fps_caps(settings_.max_fps),
                                   choice,
                                   platform_mirror_options()};
    log()->info("Video bitrates - Top: {}, Bottom: {}", input.bit_rates.top,
                input.bit_rates.bottom);
    log()->info("FPS caps - Top: {}, Bottom: {}", input.fps_caps.top, input.fps_caps.bottom);
    // The top launch is prepared even when only the bottom screen is shown, since it has to be
    // there if the top window runs in its stead.
    launches_[0] = MirrorLaunch{scrcpy_top_command(input), "top", env};
    launches_[1].reset();
    const bool bottom_alone = settings_.shown == ShownScreens::Bottom;
    if (settings_.shown != ShownScreens::Top)
        if (auto bottom = scrcpy_bottom_command(input, bottom_alone))
            launches_[1] = MirrorLaunch{*bottom, "bottom", env};
    // A second display that is not there: only the top window runs, also in its stead.
    if (!launches_[1]) to_start_[1] = false;
    // With only the bottom screen shown but no bottom display, the flags went from {false, true}
    // to {false, false} and become {true, false} here.
    if (!to_start_[0] && !to_start_[1]) to_start_[0] = true;
    // Must come after the launches are built: sound_screen answers Bottom only when launches_[1]
    // is filled, so the launch used here exists.
    if (sound_off_) launches_[index(sound_screen())]->command.push_back("--no-audio-playback");
    // The profile can lengthen the wait but not shorten it: a delay of 0.5 s still gives 1200 ms,
    // one of 3 s gives 3000 ms.
    const double wait = std::max(std::chrono::duration<double>(DISPLAY_INIT_DELAY).count(),
                                 settings_.profile.screen_launch_delay);
    bottom_delay_ = std::chrono::milliseconds(static_cast<long long>(wait * 1000));
    bottom_display_ = choice.bottom.value_or("");
    top_display_ = choice.top;
    mirrored_serial_ = survey.serial;
    begin_windows();
}

void MirrorSession::begin_windows() {
    phase_ = Phase::Starting;
    emit windowsExpected(to_start_[0], to_start_[1]);
    // A receiver of the signal may have stopped the session; nothing must be launched then.
    if (stopping()) return;
    // The windows open where the container holds them, not over the panel.
    if (std::optional<WindowOrigins> origins = origin_source_ ? origin_source_() : std::nullopt) {
        // Writes into the stored commands, so a retry opens its window at the same place. start_on
        // builds the commands anew each time, so the arguments do not pile up.
        auto place = [](MirrorLaunch& launch, Point at) {
            launch.command.insert(launch.command.end(), {"--window-x", std::to_string(at.x),
                                                         "--window-y", std::to_string(at.y)});
        };
        place(*launches_[0], origins->top);
        if (launches_[1]) place(*launches_[1], origins->bottom);
    }
    attempt_ = 0;
    // When the top window is not wanted, the bottom one starts at once, without the wait between
    // the two.
    next_step_ = to_start_[0] ? Step::LaunchTop : Step::LaunchBottom;
    step();
}

// Carries out the one step that next_step_ names. Whoever starts step_timer_ sets next_step_
// first; an early end of the process stops the timer, so Check is not reached for a dead window.
void MirrorSession::step() {
    switch (next_step_) {
        case Step::LaunchTop: {
            const auto& cmd = launches_[0]->command;
            log()->info("Starting TOP window ({}) on Display {}", TOP_SCREEN_WINDOW_TITLE,
                        top_display_);
            log()->debug(join_command(cmd.front(), {cmd.begin() + 1, cmd.end()}));
            launch(Screen::Top);
            return;
        }
        case Step::LaunchBottom: {
            const auto& cmd = launches_[1]->command;
            log()->info("Starting BOTTOM window ({}) on Display {}", BOTTOM_SCREEN_WINDOW_TITLE,
                        bottom_display_);
            log()->debug(join_command(cmd.front(), {cmd.begin() + 1, cmd.end()}));
            launch(Screen::Bottom);
            return;
        }
        case Step::Retry:
            // on_trial_ and attempt_ survive the failed attempt, so this launches the same screen
            // and counts on.
            launch(*on_trial_);
            return;
        case Step::Check: {
            // The window lived through its first moments: it counts as started.
            const Screen screen = *on_trial_;
            mirrors_[index(screen)].accepted = true;
            on_trial_.reset();
            // Each window gets its own full number of attempts.
            attempt_ = 0;
            // Comes after accepted is set, as follow_top_stream ignores a window still on trial.
            if (screen == sound_screen()) follow_top_stream();
            after_window_started(screen);
            return;
        }
    }
}

void MirrorSession::after_window_started(Screen screen) {
    if (screen == Screen::Top && to_start_[1]) {
        log()->info("Waiting {}s before starting bottom window",
                    float_text(std::chrono::duration<double>(bottom_delay_).count()));
        // The wait counts from the top window's start; its check lies inside it.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - top_launched_at_);
        next_step_ = Step::LaunchBottom;
        // With a delay of 1200 ms and the check 300 ms after the launch, about 900 ms are left.
        // When retries have used up the time, the result is held at 0.
        step_timer_.start(std::max(bottom_delay_ - waited, std::chrono::milliseconds(0)));
        return;
    }
    if (screen == Screen::Top && !launches_[1])
        log()->info("Skipping bottom window (only 1 display found or same ID)");
    finish_start();
}

// Starts one attempt and puts it on trial. The caller must have dropped the previous process of
// this screen, as its entry is overwritten here with accepted and ending unset.
void MirrorSession::launch(Screen screen) {
    ++attempt_;
    on_trial_ = screen;
    if (screen == Screen::Top) top_launched_at_ = std::chrono::steady_clock::now();
    StartedMirror started = start_mirror_process(*launches_[index(screen)], this, MIRROR_LOGS_KEPT);
    QProcess* process = started.process;
    mirrors_[index(screen)] = Mirror{process, started.pid, started.log_file};
    // The process is captured as well as the screen, so that on_finished can tell a late signal of
    // an earlier attempt from the current one.
    connect(process, &QProcess::finished, this,
            [this, screen, process](int code, QProcess::ExitStatus status) {
                on_finished(screen, process, code, status);
            });
    // Qt emits no finished signal for a program that could not be started, so that case is caught
    // here; other errors are left to finished.
    connect(process, &QProcess::errorOccurred, this,
            [this, screen, process](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart || mirrors_[index(screen)].process != process)
                    return;
                // Otherwise the pending check would accept a window that does not exist.
                step_timer_.stop();
                attempt_failed(screen, "Failed to start scrcpy " +
                                           std::string(screen_label(screen)) + ": " +
                                           process->errorString().toStdString());
            });
    next_step_ = Step::Check;
    step_timer_.start(SCRCPY_CREATION_DELAY);
}

void MirrorSession::attempt_failed(Screen screen, const std::string& why) {
    const std::string label = screen_label(screen);
    log()->warn("Scrcpy {} start attempt {}/{} failed: {}", label, attempt_, SCRCPY_RETRY_COUNT,
                why);
    // Copied before drop, which clears the entry that holds it.
    const std::string log_file = mirrors_[index(screen)].log_file;
    drop(screen);
    // The count covers all attempts, not the retries alone: with 2, attempt 1 is followed by one
    // retry after 700 ms, and a failure of attempt 2 ends the start.
    if (attempt_ < SCRCPY_RETRY_COUNT) {
        next_step_ = Step::Retry;
        step_timer_.start(SCRCPY_RETRY_DELAY);
        return;
    }
    log()->error("All {} attempts to start scrcpy {} window failed", SCRCPY_RETRY_COUNT, label);
    // What scrcpy said tells the user more than how the attempt ended.
    const std::optional<std::string> line = first_error_line(read_mirror_log(log_file));
    fail_start(line ? screen_name(label) + ": " + *line : why);
}

// Ends a start that failed. A window that already passed its check keeps running; wanted windows
// without a process are marked for recovery, so a bottom window failing beside a running top one
// leaves {false, true}.
void MirrorSession::fail_start(const std::string& reason) {
    step_timer_.stop();
    if (on_trial_ && !mirrors_[index(*on_trial_)].accepted) drop(*on_trial_);
    on_trial_.reset();
    attempt_ = 0;
    phase_ = Phase::Idle;
    for (Screen screen : SCREENS)
        if (to_start_[index(screen)] && !mirrors_[index(screen)].process)
            to_recover_[index(screen)] = true;
    const std::optional<std::chrono::seconds> delay = note_failure(reason);
    // No delay means that the failure limit was reached: the user hears that the session gave up,
    // and no timer is set.
    if (!delay) {
        emit gaveUp(QString::fromStdString(reason));
        return;
    }
    log()->info("Trying the mirrors again in {} s", delay->count());
    emit startFailed(cause_, QString::fromStdString(reason), static_cast<int>(delay->count()));
    recover_later(*delay);
}

void MirrorSession::finish_start() {
    phase_ = Phase::Idle;
    for (Screen screen : SCREENS)
        if (to_start_[index(screen)] && mirrors_[index(screen)].process)
            log()->info("Scrcpy {} window started successfully (PID: {})", screen_label(screen),
                        mirrors_[index(screen)].pid);
    to_start_ = {false, false};
    // on_finished measures the length of the run from here to decide whether earlier failures
    // still count.
    up_since_ = std::chrono::steady_clock::now();
    pacing_.started(*up_since_);
    emit started(cause_);
}

// ---- Ends ----

void MirrorSession::on_finished(Screen screen, QProcess* process, int code,
                                QProcess::ExitStatus status) {
    Mirror& mirror = mirrors_[index(screen)];
    // The signal belongs to a process that has been replaced or dropped already.
    if (mirror.process != process) return;
    if (mirror.ending) {
        if (status == QProcess::NormalExit)
            log()->info("Process {} (PID: {}) terminated gracefully", index(screen), mirror.pid);
        drop(screen);
        // Only the last of the ending windows carries the work on; until then the kill timer keeps
        // watching the others.
        if (std::none_of(mirrors_.begin(), mirrors_.end(),
                         [](const Mirror& m) { return m.ending; })) {
            kill_timer_.stop();
            // after_end_ is emptied before the call, because the continuation may be finish_stop,
            // which returns while it is set, or may start another round of ending.
            if (auto next = std::exchange(after_end_, nullptr)) next();
        }
        return;
    }
    // Checked before the other reasons, so a missing sound output is answered with a silent window
    // instead of counting as a failure. Once sound_off_ is set this is passed over, so it cannot
    // loop.
    if (screen == sound_screen() && !sound_off_ &&
        sound_output_failed(read_mirror_log(mirror.log_file))) {
        play_top_without_sound();
        return;
    }
    const MirrorEndReason reason =
        mirror_end_reason(read_mirror_log(mirror.log_file), code, status == QProcess::CrashExit);
    const std::string message = screen_name(screen_label(screen)) + ": " + reason.text;
    // scrcpy ends cleanly only when its window is closed (or its quit shortcut pressed): the
    // user's close stays a close however early it comes, and the start goes on without it.
    if (reason.kind == MirrorEndReason::Kind::Closed && phase_ == Phase::Starting) {
        log()->info("{} was closed during the start", screen_name(screen_label(screen)));
        drop(screen);
        if (screen == sound_screen()) forget_top_stream();
        // Without this, a failure of the other window would have fail_start mark this one for
        // recovery and bring back what the user closed.
        to_start_[index(screen)] = false;
        // A window closed during its trial is passed over as if it had started, so a bottom window
        // still follows the top one. When it was already accepted, the running timer leads on by
        // itself.
        if (on_trial_ == screen) {
            step_timer_.stop();
            on_trial_.reset();
            attempt_ = 0;
            after_window_started(screen);
        }
        emit mirrorEnded(screen, MirrorEnd::ClosedByUser, QString::fromStdString(message), 0);
        return;
    }
    if (!mirror.accepted) {
        step_timer_.stop();
        attempt_failed(screen, fmt::format("Scrcpy {} process died immediately (exit code: {})",
                                           screen_label(screen), code));
        return;
    }
    // Dropped before fail_start, which marks for recovery only the wanted windows that have no
    // process.
    drop(screen);
    if (screen == sound_screen()) forget_top_stream();
    if (phase_ == Phase::Starting) {
        // It lived through its check, then died while the other window started.
        log()->error("Scrcpy {} window ended during start: {}", screen_label(screen), message);
        fail_start(message);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A run that lasted had recovered: its end starts the count of failures afresh.
    if (up_since_ && now - *up_since_ >= RECOVERY_STABLE_RUN) failure_count_ = 0;
    if (reason.kind == MirrorEndReason::Kind::Closed) {
        log()->info("{} was closed", screen_name(screen_label(screen)));
        emit mirrorEnded(screen, MirrorEnd::ClosedByUser, QString::fromStdString(message), 0);
        return;
    }
    log()->error(message);
    const MirrorEnd how = reason.kind == MirrorEndReason::Kind::DeviceLost ? MirrorEnd::DeviceLost
                                                                           : MirrorEnd::Failed;
    // Set before the check below, so that a recovery already waiting picks this screen up as well.
    to_recover_[index(screen)] = true;
    if (recovering()) {
        // A second end while the first waits for its restart: that restart takes both.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::milliseconds(recovery_timer_.remainingTime()));
        // Whole seconds are cut off downwards, so 400 ms left would read 0; at least 1 is passed
        // on, because 0 is used for no further attempt.
        emit mirrorEnded(screen, how, QString::fromStdString(message),
                         static_cast<int>(std::max<long long>(left.count(), 1)));
        return;
    }
    const std::optional<std::chrono::seconds> delay = note_failure(reason.text);
    if (!delay) {
        emit gaveUp(QString::fromStdString(message));
        return;
    }
    log()->info("Reconnecting {} in {} s", screens_text(to_recover_), delay->count());
    emit mirrorEnded(screen, how, QString::fromStdString(message),
                     static_cast<int>(delay->count()));
    recover_later(*delay);
}

// Counts equal faults in a row and returns the wait before the next attempt, or nothing once
// MIRROR_FAILURE_LIMIT is reached. "Top screen: Device disconnected" and plain "Device
// disconnected" both count as "Device disconnected"; another fault starts again at 1.
std::optional<std::chrono::seconds> MirrorSession::note_failure(const std::string& reason) {
    // The screen's name is left out: the same fault on either screen is the same fault.
    const std::string fault =
        reason.substr(reason.find(": ") == std::string::npos ? 0 : reason.find(": ") + 2);
    if (fault == last_failure_) {
        ++failure_count_;
    } else {
        last_failure_ = fault;
        failure_count_ = 1;
    }
    if (failure_count_ >= MIRROR_FAILURE_LIMIT) {
        log()->error("The mirrors failed {} times in a row ({}); not trying again until a restart",
                     failure_count_, fault);
        gave_up_ = true;
        recovery_timer_.stop();
        return std::nullopt;
    }
    return pacing_.next_restart(std::chrono::steady_clock::now());
}

// Resets only the pacing of restarts. The count of equal failures stays, so windows that show up
// and soon die of the same fault still reach the limit.
void MirrorSession::mirrors_shown() { pacing_.reset(); }

void MirrorSession::recover_later(std::chrono::milliseconds delay) {
    // A timer already running keeps its time, so a further failure does not put the recovery off.
    if (!recovery_timer_.isActive()) recovery_timer_.start(delay);
}

void MirrorSession::recover() {
    if (stopping() || gave_up_ || !link_.adb_program()) return;
    // Not during a start, nor while the user is in a dialog (a connection may be coming).
    if (starting() || (recovery_gate_ && !recovery_gate_())) {
        // Nothing is lost by waiting: to_recover_ keeps its flags until a recovery really begins.
        recover_later(DEVICE_WAIT_POLL);
        return;
    }
    cause_ = StartCause::Recovery;
    to_start_ = to_recover_;
    for (Screen screen : SCREENS)
        if (mirrors_[index(screen)].process) to_start_[index(screen)] = false;
    // Cleared once handed over to to_start_; a failure of the coming start sets the flags again.
    to_recover_ = {false, false};
    if (!to_start_[0] && !to_start_[1]) return;
    // The device is cleaned up only when neither window runs, as the cleanup could disturb one
    // still mirroring from it.
    const bool nothing_runs = !mirrors_[0].process && !mirrors_[1].process;
    emit windowsGone(to_start_[0], to_start_[1]);
    begin_survey(nothing_runs && mirrored_serial_.has_value());
}

void MirrorSession::drop(Screen screen) {
    Mirror& mirror = mirrors_[index(screen)];
    if (mirror.process) {
        // After this no signal of the process reaches the session. It is deleted later rather than
        // at once, because drop is also called from handlers of the process's own signals.
        mirror.process->disconnect(this);
        mirror.process->deleteLater();
    }
    mirror = Mirror{};
}

// Asks the chosen windows to end and calls next when they are gone: at once when none is running,
// else from on_finished after the last one.
void MirrorSession::end_mirrors(std::array<bool, 2> which, std::function<void()> next) {
    log()->info(log_rule());
    log()->info("Stopping ScrcpyManager");
    log()->info(log_rule());
    forget_top_stream();
    // A stop keeps its own phase, so that stopping() stays true while the windows end.
    if (!stopping()) phase_ = Phase::Ending;
    size_t count = 0;
    for (Screen screen : SCREENS)
        if (which[index(screen)] && mirrors_[index(screen)].process) ++count;
    if (count == 0) {
        log()->info("No scrcpy processes to stop");
        next();
        return;
    }
    emit windowsGone(which[0] && mirrors_[0].process, which[1] && mirrors_[1].process);
    log()->info("Stopping {} scrcpy process(es)", count);
    bool waiting = false;
    for (Screen screen : SCREENS) {
        Mirror& mirror = mirrors_[index(screen)];
        if (!which[index(screen)] || !mirror.process) continue;
        // Such a process will send no finished signal any more; waiting for it would leave next
        // uncalled.
        if (mirror.process->state() == QProcess::NotRunning) {
            log()->info("Process {} (PID: {}) already stopped", index(screen), mirror.pid);
            drop(screen);
            continue;
        }
        log()->info("Terminating process {} (PID: {})", index(screen), mirror.pid);
        // Makes on_finished treat the end as asked for, with no retry or recovery, and lets the
        // kill timer find the process if it lingers.
        mirror.ending = true;
        request_terminate(*mirror.process);
        waiting = true;
    }
    log()->info("Cleared {} process(es) from tracking list", count);
    if (!waiting) {
        next();
        return;
    }
    log()->info("Waiting for processes to terminate gracefully...");
    after_end_ = std::move(next);
    kill_timer_.start(PROCESS_TERMINATE_TIMEOUT);
}

void MirrorSession::stop() {
    if (stopping()) return;
    // Has to come before the phase changes, as it acts only while the phase is ChoosingProfile.
    end_profile_wait();
    phase_ = Phase::Stopping;
    step_timer_.stop();
    recovery_timer_.stop();
    // Drops what a restart wanted to do once its windows had ended; otherwise it would begin a new
    // survey, and finish_stop would keep waiting for it.
    after_end_ = nullptr;
    // The window on trial goes with the rest.
    on_trial_.reset();
    // Noted now, because the processes are gone by the time the device cleanup is reached.
    clean_up_at_stop_ = mirrors_[0].process || mirrors_[1].process;
    finish_stop();
}

// Called again each time something the stop waits for is done: the survey, the windows, the route
// jobs. Each call goes as far as it can and returns, so every part must bear being passed
// repeatedly.
void MirrorSession::finish_stop() {
    // A survey under way may find a device to start on: the stop goes on once it is back.
    if (phase_ == Phase::Stopped || survey_out_ || after_end_) return;
    // The route goes while the mirrors end, after any route work under way.
    if (route_) {
        audio_environment_.reset();
        retire_route(std::exchange(route_, nullptr));
    }
    if (!mirrors_ended_ || mirrors_[0].process || mirrors_[1].process) {
        // Set before the call, since end_mirrors calls back at once when nothing runs and would
        // otherwise be entered without end.
        mirrors_ended_ = true;
        end_mirrors({true, true}, [this] { finish_stop(); });
        return;
    }
    // next_route_job calls back here when its queue is empty. cleaning_device_ keeps the cleanup,
    // and with it the stopped signal, to a single run.
    if (route_job_running_ || !routes_leaving_.empty() || cleaning_device_) return;
    cleaning_device_ = true;
    run_in_background(
        this,
        [adb = link_.adb_program(), serial = mirrored_serial_, clean_up = clean_up_at_stop_] {
            // When nothing ran as the stop began, the worker does no cleanup, but the stop still
            // ends through the same callback.
            if (!clean_up) return;
            if (serial && adb)
                clean_up_device(Adb(*adb), *serial);
            else if (!serial)
                log()->debug("Skipping device cleanup: no serial");
            else
                log()->debug("Skipping device cleanup: no ADB binary");
        },
        [this] {
            log()->info("ScrcpyManager stopped successfully");
            log()->info(log_rule());
            phase_ = Phase::Stopped;
            emit stopped();
        });
}

void MirrorSession::play_top_without_sound() {
    go_silent();
    log()->warn("The top window could not open a sound output; starting it without sound");
    const Screen screen = sound_screen();
    // Changes the stored command, so retries of this start are silent too; later starts get the
    // option from start_on because sound_off_ is set.
    launches_[index(screen)]->command.push_back("--no-audio-playback");
    // Read before drop resets the entry.
    const bool on_trial = !mirrors_[index(screen)].accepted;
    drop(screen);
    forget_top_stream();
    if (on_trial) {
        // Still in its first moments: the start goes on with the silent window.
        step_timer_.stop();
        // The silent window gets the full number of attempts, not what the attempt with sound left
        // over.
        attempt_ = 0;
        launch(screen);
        return;
    }
    // Not a failure of the mirror: back at once, without counting towards giving up.
    to_recover_[index(screen)] = true;
    recover_later(std::chrono::milliseconds(0));
}

// One way for this session: nothing here sets sound_off_ back, so the user is told once.
void MirrorSession::go_silent() {
    if (sound_off_) return;
    sound_off_ = true;
    emit soundProblem(QString::fromUtf8(NO_SOUND_MESSAGE));
}

// Judged from settings_.shown and to_start_, because this start's launches are built only later,
// in start_on.
bool MirrorSession::needs_sound_server() const {
    // Only a mirror told to play through the sound server's interface depends on it; left to
    // itself, SDL may find another way to play, and says so when it finds none.
    return !sound_off_ && (route_ || !settings_.game_output.empty()) &&
           (settings_.shown == ShownScreens::Bottom ? to_start_[1] : to_start_[0]);
}

void MirrorSession::build_audio_route() {
    // Without sound there is nothing to route.
    if (!route_ || sound_off_) return;
    // Only notes the wish; when another job is running, the build is taken up once that one has
    // finished.
    route_build_asked_ = true;
    next_route_job();
}

// The caller must already have replaced or cleared route_. The queue and then the job share
// ownership, so the route lives until its teardown is done.
void MirrorSession::retire_route(std::shared_ptr<SoundRoute> route) {
    routes_leaving_.push_back(std::move(route));
    next_route_job();
}

// Runs one job at a time and is called again by each job's end. Removals go first, so a new route
// is set up only after the old ones are gone.
void MirrorSession::next_route_job() {
    if (route_job_running_) return;
    if (!routes_leaving_.empty()) {
        std::shared_ptr<SoundRoute> route = routes_leaving_.front();
        routes_leaving_.erase(routes_leaving_.begin());
        route_job_running_ = true;
        run_in_background(
            this,
            [route] {
                // Asked before teardown, while the route still stands, so the result can be handed
                // to the next route's setup.
                std::optional<std::string> user_source = route->user_source();
                route->teardown();
                return user_source;
            },
            [this](const std::optional<std::string>& user_source) {
                route_job_running_ = false;
                // The microphone it gave back goes to a route built right after it, never read
                // again from a server that may still be on its way back from the old mix.
                if (user_source) handed_user_source_ = user_source;
                if (!stopping()) {
                    // The stream fell back to the default output with the route's sink: from
                    // there it goes where it now belongs.
                    forget_top_stream();
                    follow_top_stream();
                }
                next_route_job();
            });
        return;
    }
    if (route_ && route_build_asked_ && !stopping()) {
        route_build_asked_ = false;
        route_job_running_ = true;
        // The exchange hands the remembered microphone over once; a later build does not get the
        // same one again.
        run_in_background(
            this,
            [route = route_, user_source = std::exchange(handed_user_source_, std::nullopt)] {
                return route->setup(user_source);
            },
            [this, route = route_](const std::optional<SoundEnvironment>& environment) {
                route_job_running_ = false;
                // The route may have been replaced while it was being set up. Its result is then
                // ignored, and its own entry in routes_leaving_ has it removed.
                if (route == route_ && !stopping()) {
                    audio_environment_ = environment;
                    // Without an environment the route could not be set up; the mirrors go on
                    // without it and the user is told.
                    if (!environment) emit soundProblem(QString::fromUtf8(NO_ROUTE_MESSAGE));
                    if (environment) {
                        std::string vars;
                        for (const auto& [k, v] : *environment)
                            vars += (vars.empty() ? "" : ", ") + k + "=" + v;
                        log()->info("Discord audio routing active ({})", vars);
                    }
                    // The route's sink exists only now, so a window accepted earlier has its
                    // stream moved here.
                    follow_top_stream();
                }
                next_route_job();
            });
        return;
    }
    // Nothing is built right after the last removal: a later route reads the user's microphone
    // afresh, as the user may have chosen another meanwhile.
    handed_user_source_.reset();
    route_build_asked_ = false;
    // The queue is empty, which is what a stop under way may have been waiting for.
    if (stopping()) finish_stop();
}

Screen MirrorSession::sound_screen() const {
    // Falls back to the top window when no bottom launch exists, since the top one then runs in
    // its stead.
    return settings_.shown == ShownScreens::Bottom && launches_[1] ? Screen::Bottom : Screen::Top;
}

// Called after each change that may alter where the sound belongs: a window accepted, a route
// built or removed, new settings. It does nothing when the stream already follows the right
// target.
void MirrorSession::follow_top_stream() {
    const Mirror& top = mirrors_[index(sound_screen())];
    if (!top.process || !top.accepted || top.ending || sound_off_) return;
    // A finished route comes first, then the chosen output, then the way back to the default; with
    // none of these the stream is left where it is.
    std::optional<std::string> target;
    if (route_ && audio_environment_)
        target = route_->game_sink();
    else if (route_)
        return;  // the route is being built: its sink is not there yet
    else if (!settings_.game_output.empty())
        target = settings_.game_output;
    else if (stream_moved_)
        target = "";  // back onto the default output
    if (!target || (stream_mover_ && stream_target_ == *target)) return;
    stream_mover_ = follow_sound_stream(top.pid, *target);
    // When no mover was made, target and stream_moved_ keep their values, so a later call tries
    // again.
    if (!stream_mover_) return;
    stream_target_ = *target;
    stream_moved_ = true;
}

void MirrorSession::forget_top_stream() {
    stream_mover_.reset();
    stream_target_.clear();
    stream_moved_ = false;
}

void MirrorSession::set_sound(bool voice_chat_mix, const std::string& game_output) {
    // Compared before the setting is overwritten below.
    const bool output_changed = game_output != settings_.game_output;
    settings_.audio_routing = voice_chat_mix;
    settings_.game_output = game_output;
    if (stopping()) return;
    log()->info("Voice-chat mix: {}, game sound on: {}", bool_text(voice_chat_mix),
                game_output.empty() ? "the default output" : game_output);
    // A route is made for one output, so a changed output needs a new route even when the mix
    // stays on.
    if (route_ && (!voice_chat_mix || output_changed)) {
        audio_environment_.reset();
        retire_route(std::exchange(route_, nullptr));
    }
    if (voice_chat_mix && !route_) {
        route_ = make_sound_route(game_output);
        // Built now only when the window that plays the sound has a process; otherwise start_on
        // builds it with the next start.
        if (mirrors_[index(sound_screen())].process) build_audio_route();
    }
    follow_top_stream();
}

}  // namespace vexmir
