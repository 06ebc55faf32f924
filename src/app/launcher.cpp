#include "launcher.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "adb/tool_install.h"
#include "app_folders.h"
#include "background.h"
#include "device_profile_map.h"
#include "dialogs/device_selector.h"
#include "entry_point.h"
#include "logging.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "program_finder.h"
#include "screen_fit.h"
#include "shutdown_request.h"
#include "system_platform.h"
#include "text.h"
#include "value_bounds.h"

namespace vexmir {

namespace {

auto log() { return logging::get("launcher"); }

// The path of one of the settings files in the settings folder.
std::string settings_file(const char* name) { return (app_folders().config / name).string(); }

// Logs the first line of the construction before the stores announce themselves.
std::string announce_construction(const char* first_store_name) {
    log()->info("Initializing Launcher");
    return settings_file(first_store_name);
}

std::string q_string(const QString& text) { return text.toStdString(); }

// The modal dialog the user is in, if any (none without widgets at all).
QWidget* active_modal() {
    return qobject_cast<QApplication*>(QCoreApplication::instance())
               ? QApplication::activeModalWidget()
               : nullptr;
}

// More dialogs than the program ever stacks; bounds the closing should one refuse to go.
constexpr int MAX_NESTED_DIALOGS = 8;

const char* screen_text(Screen screen) {
    return screen == Screen::Top ? "Top screen" : "Bottom screen";
}

}  // namespace

Launcher::Launcher(DockKind dock_kind, LaunchOptions options)
    : Launcher(dock_kind, make_dock_manager(dock_kind), std::move(options)) {}

Launcher::Launcher(DockKind dock_kind, std::unique_ptr<DockManager> dock_manager,
                   LaunchOptions options)
    : Launcher(std::move(dock_manager), std::move(options)) {
    floating_ = dock_kind == DockKind::Floating;
    docking_->set_floating(floating_);
}

Launcher::Launcher(std::unique_ptr<DockManager> dock_manager, LaunchOptions options)
    : presets_(announce_construction("layout.json")),
      config_(settings_file("config.json")),
      custom_profiles_(settings_file("custom_profiles.json")),
      launch_options_(std::move(options)) {
    read_settings();
    dock_ = std::move(dock_manager);
    build();
}

Launcher::~Launcher() {
    // The panel goes before what it shows; the docking before the dock manager it uses.
    panel_.reset();
    docking_.reset();
}

void Launcher::read_settings() {
    const Json stored_scale = config_.get("global_scale");
    scale_stored_ = !stored_scale.is_null();
    global_scale_ =
        bounded_number(scale_stored_ ? stored_scale : Json(DEFAULT_GLOBAL_SCALE), GLOBAL_SCALE_MIN,
                       GLOBAL_SCALE_MAX, DEFAULT_GLOBAL_SCALE, "global_scale");
    launch_scale_ = global_scale_;
    Json mode = config_.get("layout_mode", "DUAL");
    const std::string mode_text = launch_options_.layout_mode.value_or(
        mode.is_string() ? mode.get<std::string>() : mode.dump());
    if (std::optional<LayoutMode> mode_read = layout_mode_from_text(mode_text)) {
        layout_mode_ = *mode_read;
        log()->info("Initial Layout Mode: {}", mode_text);
    } else {
        log()->warn("Value of 'layout_mode' is not DUAL, TOP or BOTTOM, using DUAL: {}", mode_text);
    }
    swap_screens_ = strict_bool(config_.get("swap_screens", false), false, "swap_screens");
    log()->info("Swap Screens: {}", bool_text(swap_screens_));
    audio_routing_ =
        strict_bool(config_.get("discord_audio_routing", true), true, "discord_audio_routing");
    const Json output = config_.get("game_sound_output", "");
    game_output_ = output.is_string() ? output.get<std::string>() : "";
    keep_above_ = strict_bool(config_.get("always_on_top", false), false, "always_on_top");
    max_fps_ = allowed_fps(config_.get("max_fps", DEFAULT_FPS_CAP), "max_fps");
    log()->info("Max FPS: {}", max_fps_);
    read_placement();
}

namespace {

std::optional<Point> stored_point(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto x =
        json_whole_int(value.value("x", Json()), -PRESET_POSITION_LIMIT, PRESET_POSITION_LIMIT);
    const auto y =
        json_whole_int(value.value("y", Json()), -PRESET_POSITION_LIMIT, PRESET_POSITION_LIMIT);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

Json point_json(const std::optional<Point>& at) {
    return at ? Json{{"x", at->x}, {"y", at->y}} : Json();
}

// A screen's area in the window system's pixels: Qt's are scaled by the device pixel ratio,
// around the screen's own origin.
WindowGeometry physical_area(const QScreen& screen, bool available_only) {
    const QRect whole = screen.geometry();
    const QRect area = available_only ? screen.availableGeometry() : whole;
    const double ratio = screen.devicePixelRatio();
    auto physical = [&](int at, int origin) {
        return origin + static_cast<int>(std::lround((at - origin) * ratio));
    };
    return {physical(area.x(), whole.x()), physical(area.y(), whole.y()),
            static_cast<int>(std::lround(area.width() * ratio)),
            static_cast<int>(std::lround(area.height() * ratio))};
}

// Where a container fits on the primary screen beside the control panel; absent without a
// screen.
std::optional<WindowGeometry> room_beside_the_panel() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const WindowGeometry available = physical_area(*screen, true);
    const QRect logical = screen->availableGeometry();
    const int panel_x = control_panel_position(logical.width(), logical.height()).x;
    return room_beside_panel(
        available,
        available.x + static_cast<int>(std::lround(panel_x * screen->devicePixelRatio())));
}

}  // namespace

void Launcher::read_placement() {
    const Json placement = config_.get("window_placement", Json::object());
    if (!placement.is_object()) return;
    std::vector<WindowGeometry> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(physical_area(*screen, false));
    // A place on a screen that is no longer connected is dropped: the default place is used.
    auto on_screen = [&](const char* key) -> std::optional<Point> {
        std::optional<Point> at = stored_point(placement.value(key, Json()));
        if (at && !on_a_screen(*at, screens)) {
            log()->info("Remembered place of the {} window is off every screen; not used", key);
            return std::nullopt;
        }
        return at;
    };
    container_origin_ = on_screen("container");
    top_origin_ = on_screen("top");
    bottom_origin_ = on_screen("bottom");
    placed_docked_ = placement.value("docked", true) != false;
}

void Launcher::note_placement() {
    placed_docked_ = docking_->docked();
    if (std::optional<WindowGeometry> area = docking_->container_area())
        container_origin_ = Point{area->x, area->y};
    if (!placed_docked_) {
        if (auto at = docking_->window_origin(Screen::Top)) top_origin_ = at;
        if (auto at = docking_->window_origin(Screen::Bottom)) bottom_origin_ = at;
    }
}

void Launcher::save_placement() {
    note_placement();
    Json placement = {{"docked", placed_docked_}, {"container", point_json(container_origin_)}};
    if (!placed_docked_) {
        placement["top"] = point_json(top_origin_);
        placement["bottom"] = point_json(bottom_origin_);
    }
    save_settings({{"window_placement", placement}});
}

void Launcher::fit_to_screen() {
    if (scale_stored_ || fitted_ || floating_) return;
    fitted_ = true;
    const std::optional<WindowGeometry> room = room_beside_the_panel();
    if (!room) return;
    const DeviceProfile profile = session_->profile();
    auto size_at = [&](double scale) {
        const MirrorSizes sizes = mirror_window_sizes(profile, scale, swap_screens_);
        return container_size_for(
            layout_mode_, {stacked_layout(sizes.top, sizes.bottom), sizes.top, sizes.bottom});
    };
    const double scale =
        fitting_scale(size_at, {room->w, room->h}, global_scale_, GLOBAL_SCALE_MIN);
    if (scale >= global_scale_) return;
    log()->info("Scale {} makes the mirrors fit beside the panel ({}x{} free)", float_text(scale),
                room->w, room->h);
    global_scale_ = launch_scale_ = scale;
    session_->configure(profile, scale);
    reset_layout();
    // Said with the start's outcome, so that neither hides the other.
    fit_notice_ = "Scale set to " + float_text(scale) +
                  " so that both screens fit on this screen (Global Scale changes it)";
}

Point Launcher::first_container_place(Size size) const {
    const Point fallback{DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y};
    if (container_origin_) return *container_origin_;
    const std::optional<WindowGeometry> room = room_beside_the_panel();
    if (!room || floating_) return fallback;
    return place_within(fallback, size, *room);
}

void Launcher::build() {
    link_ = std::make_unique<DeviceLink>(find_tool("adb"));
    session_ = std::make_unique<MirrorSession>(
        *link_, MirrorSettings{*find_builtin_profile("ayn_thor"), launch_scale_, max_fps_,
                               swap_screens_, audio_routing_, find_tool("scrcpy"), game_output_,
                               layout_mode_ == LayoutMode::Top      ? ShownScreens::Top
                               : layout_mode_ == LayoutMode::Bottom ? ShownScreens::Bottom
                                                                    : ShownScreens::Both});
    reset_layout();
    log()->info("Layout Reset: Top({},{}), Bottom({}, {}) at Scale {}", layout_.top.x,
                layout_.top.y, layout_.bottom.x, layout_.bottom.y, float_text(global_scale_));

    docking_ = std::make_unique<DockingController>(
        *dock_, *session_, layout_mode_,
        [this] {
            return MirrorGeometry{layout_, session_->top_size(), session_->bottom_size()};
        },
        [this](Size size) { return first_container_place(size); });
    docking_->set_keep_above(keep_above_);
    docking_->set_docked(placed_docked_);
    connect(docking_.get(), &DockingController::windowsShown, session_.get(),
            &MirrorSession::mirrors_shown);
    connect(docking_.get(), &DockingController::dockChanged, this, [this] { refresh_panel(); });
    connect(docking_.get(), &DockingController::problem, this, [this](const QString& message) {
        say(q_string(message), StatusKind::Warning, LINK_STATUS_SECONDS);
    });
    session_->set_origin_source([this]() -> std::optional<WindowOrigins> {
        // Floating windows come back where the user left them.
        if (!docking_->docked() && (top_origin_ || bottom_origin_)) {
            const Point elsewhere{DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y};
            return WindowOrigins{top_origin_.value_or(elsewhere),
                                 bottom_origin_.value_or(elsewhere)};
        }
        return docking_->docked_origins();
    });
    session_->set_wireless_host_source([this] {
        const Json ip = config_.get("wireless_connect_ip", "");
        return ip.is_string() ? ip.get<std::string>() : std::string();
    });
    // Not while the user is in a dialog: a connection may be coming.
    session_->set_recovery_gate([] { return active_modal() == nullptr; });

    connect(session_.get(), &MirrorSession::deviceFound, this,
            [this](const QString& serial, const QString& number) {
                on_device_found(q_string(serial),
                                number.isEmpty() ? std::nullopt : std::optional(q_string(number)));
            });
    connect(session_.get(), &MirrorSession::windowsExpected, this,
            [this](bool top, bool bottom) { on_windows_expected(top, bottom); });
    connect(session_.get(), &MirrorSession::started, this,
            [this](StartCause cause) { on_started(cause); });
    connect(session_.get(), &MirrorSession::startFailed, this,
            [this](StartCause cause, const QString& reason, int retry) {
                on_start_failed(cause, q_string(reason), retry);
            });
    connect(session_.get(), &MirrorSession::mirrorEnded, this,
            [this](Screen screen, MirrorEnd how, const QString& message, int retry) {
                on_mirror_ended(screen, how, q_string(message), retry);
            });
    connect(session_.get(), &MirrorSession::gaveUp, this,
            [this](const QString& reason) { on_gave_up(q_string(reason)); });
    connect(session_.get(), &MirrorSession::waitingForDevice, this,
            [this](const QStringList& lines) { on_waiting_for_device(lines); });
    connect(session_.get(), &MirrorSession::soundProblem, this, [this](const QString& message) {
        say(q_string(message), StatusKind::Warning, LINK_STATUS_SECONDS);
    });
    connect(session_.get(), &MirrorSession::stopped, this, [this] { on_session_stopped(); });
    connect(link_.get(), &DeviceLink::deviceChanged, this, [this] { on_device_changed(); });

    record_at_start_ = launch_options_.record;
    recorder_ = std::make_unique<Recorder>([] { return find_tool("ffmpeg"); });
    connect(recorder_.get(), &Recorder::changed, this, [this] {
        if (panel_) panel_->sync_recording();
    });
    connect(recorder_.get(), &Recorder::said, this, [this](const QString& text, int note) {
        constexpr StatusKind kinds[] = {StatusKind::Info, StatusKind::Success, StatusKind::Warning,
                                        StatusKind::Error};
        say(q_string(text), kinds[note], LINK_STATUS_SECONDS);
    });
    // A recording finished at the end of the run lets the run end.
    connect(recorder_.get(), &Recorder::idle, this, [this] {
        if (stopped_ && panel_) panel_->end_run();
    });
    // The recording ends with the mirrors it records beside: a restart, a recovery, a lost device.
    connect(session_.get(), &MirrorSession::windowsGone, this,
            [this] { recorder_->stop("The mirrors restarted: the recording stopped"); });
    connect(session_.get(), &MirrorSession::mirrorEnded, this, [this](Screen, MirrorEnd how) {
        if (how == MirrorEnd::DeviceLost)
            recorder_->stop("Device disconnected: the recording stopped");
    });
}

Layout Launcher::default_layout() const {
    return stacked_layout(session_->top_size(), session_->bottom_size());
}

void Launcher::reset_layout() { layout_ = default_layout(); }

// ---- The run ----

void Launcher::launch() {
    running_ = true;
    watch_interrupts([this] {
        QMetaObject::invokeMethod(
            this, [this] { on_interrupt(); }, Qt::QueuedConnection);
    });
    {
        // A shutdown request cuts the waits for the package manager short.
        ShutdownCutsWaits cut_waits;
        provide_tools();
    }
    if (!link_->adb_program())
        report_problem(
            "adb not found: install the adb package, or put adb into Vexmir's bin folder.");
    if (!session_->scrcpy_program())
        report_problem(std::string("scrcpy not found: ") + SCRCPY_NEEDED_NOTICE);
    if (shutdown_requested) {
        on_interrupt();
        watch_interrupts({});
        return;
    }
    // The look at the device runs in the background while the panel is built; what it finds
    // reaches the panel through the event loop.
    start_mirrors();
    try {
        open_control_panel();
    } catch (const std::exception& e) {
        log()->error("Failed to init control panel UI: {}", e.what());
        running_ = false;
        return;
    }
    if (!stopped_) panel_->run();
    watch_interrupts({});
    // Out of the event loop now, so the panel can go with its window.
    panel_.reset();
}

void Launcher::start_mirrors() {
    running_ = true;
    session_->start(StartCause::Launch);
}

void Launcher::provide_tools() {
    std::optional<std::string> adb = link_->adb_program();
    std::optional<std::string> scrcpy = session_->scrcpy_program();
    if (adb && scrcpy) return;
    log()->info("Dependencies (adb or scrcpy) not found. Attempting to install...");
    if (platform_is_linux() && offer_tool_install(config_, {!adb, !scrcpy}, PROGRAM_VERSION)) {
        link_->set_adb_program(find_tool("adb"));
        session_->set_scrcpy_program(find_tool("scrcpy"));
    }
    if (!link_->adb_program() || !session_->scrcpy_program())
        log()->error(
            "Required binaries not found and automatic installation failed/not supported.");
    if (!session_->scrcpy_program()) {
        std::printf("[INFO] %s\n", SCRCPY_NEEDED_NOTICE);
        std::fflush(stdout);
    }
}

ControlPanel& Launcher::open_control_panel() {
    running_ = true;
    panel_ = std::make_unique<ControlPanel>(*this);
    if (floating_) say(FLOATING_NOTICE, StatusKind::Warning, LINK_STATUS_SECONDS);
    if (auto notice = config_.take_damage_notice())
        pending_problems_.insert(pending_problems_.begin(), *notice);
    if (!pending_problems_.empty()) {
        std::string text;
        for (const auto& problem : pending_problems_) text += (text.empty() ? "" : "\n") + problem;
        pending_problems_.clear();
        say(text, StatusKind::Error, LINK_STATUS_SECONDS);
    }
    say_progress("Looking for a handheld...");
    return *panel_;
}

void Launcher::stop() {
    if (!running_) return;
    running_ = false;
    save_layout();
    save_placement();
    // This may run inside one of the panel's own handlers: hide it now, it goes after the loop.
    if (panel_) panel_->shut();
    recorder_->stop();
    session_->stop();
}

void Launcher::on_session_stopped() {
    stopped_ = true;
    // A recording being finished or composed holds the end until it is done.
    if (recorder_->busy()) {
        log()->info("Finishing the recording before the end");
        std::printf("[INFO] Composing the recording before exit (Ctrl+C again cancels it)\n");
        std::fflush(stdout);
        return;
    }
    if (panel_) panel_->end_run();
}

void Launcher::on_interrupt() {
    log()->info("Shutdown requested via signal");
    // Once the run is ending, a further request cancels the composing that holds it.
    if (!running_) recorder_->cancel_compose();
    // Dialogs open on the panel go too, a message over a dialog included: each runs a loop of
    // its own, and the panel's loop can only end once they have.
    for (int open = 0; open < MAX_NESTED_DIALOGS; ++open) {
        QWidget* modal = active_modal();
        if (!modal) break;
        modal->close();
        if (modal->isVisible()) modal->hide();
    }
    if (running_) {
        stop();
    } else if (!stopped_) {
        running_ = true;
        stop();
    }
}

void Launcher::restart_app() {
    if (session_->starting()) {
        // A look for the device on its own goes first; the user's Restart follows it.
        if (session_->cause() == StartCause::Recovery) {
            log()->info("Restart follows the look for the device under way");
            restart_pending_ = true;
            return;
        }
        log()->info("Restart ignored: the mirror windows are still starting");
        return;
    }
    restart_pending_ = false;
    note_placement();
    log()->info("Restarting scrcpy instances...");
    ended_messages_.clear();
    status_is_progress_ = true;  // the Restart's own progress replaces what was said before
    session_->restart(StartCause::Restart);
}

// ---- What the session says ----

void Launcher::on_device_found(const std::string& serial,
                               const std::optional<std::string>& number) {
    const StartCause cause = session_->cause();
    // A device the profile was not chosen for (connected after launch) gets one like at launch.
    use_profile_for(serial, number, cause == StartCause::Launch || serial != profile_serial_);
    if (cause == StartCause::Launch) reset_layout();
    fit_to_screen();
    const ScrcpyVersionCheck& version = session_->scrcpy_version();
    if (version.problem && !scrcpy_problem_said_) {
        scrcpy_problem_said_ = true;
        report_problem(*version.problem);
    }
    refresh_panel();
}

void Launcher::use_profile_for(const std::string& serial, const std::optional<std::string>& number,
                               bool ask) {
    std::optional<DeviceProfile> profile;
    if (ask)
        profile = resolve_profile_for(serial, number);
    else if (launch_options_.profile_key)
        profile = profile_by_key(*launch_options_.profile_key);
    if (!profile) profile = remembered_profile(serial, number);
    profile_serial_ = serial;
    const Size top = session_->top_size(), bottom = session_->bottom_size();
    launch_scale_ = global_scale_;
    session_->configure(profile.value_or(session_->profile()), global_scale_);
    log()->info("Active device profile: {}", session_->profile().display_name());
    if (session_->top_size() != top || session_->bottom_size() != bottom) reset_layout();
}

void Launcher::on_windows_expected(bool top, bool /*bottom*/) {
    if (session_->cause() != StartCause::Recovery)
        say_progress(top ? "Starting the top screen..." : "Starting the bottom screen...");
}

void Launcher::on_started(StartCause cause) {
    const std::string serial = session_->mirrored_serial().value_or("");
    switch (cause) {
        case StartCause::Launch:
        case StartCause::Restart:
            if (cause == StartCause::Launch) log()->info("Started scrcpy with device: {}", serial);
            // The start's progress gives way to its outcome; a problem said meanwhile stays.
            if (status_is_progress_)
                say("Connected to " + serial + (fit_notice_.empty() ? "" : "\n" + fit_notice_),
                    StatusKind::Success, fit_notice_.empty() ? 5.0 : 10.0);
            fit_notice_.clear();
            break;
        case StartCause::Connection:
            log()->info("Connected to {}", serial);
            say("Connected to " + connection_serial_, StatusKind::Success, 5.0);
            break;
        case StartCause::Recovery:
            log()->info("Mirrors started again on {}", serial);
            say("Connected to " + serial, StatusKind::Success, 5.0);
            break;
    }
    ended_messages_.clear();
    if (std::exchange(record_at_start_, false)) start_recording();
    refresh_panel();
    after_start();
}

void Launcher::on_start_failed(StartCause cause, const std::string& reason, int retry_seconds) {
    log()->error("{}: {}",
                 cause == StartCause::Restart || cause == StartCause::Recovery
                     ? "Failed to restart scrcpy"
                     : "Failed to start scrcpy",
                 reason);
    after_start();
    if (retry_seconds == 0) {
        report_problem(reason);
        return;
    }
    say((cause == StartCause::Connection ? "Failed: " : "") + reason + "\nTrying again in " +
            std::to_string(retry_seconds) + " s...",
        StatusKind::Error, LINK_STATUS_SECONDS);
}

void Launcher::on_mirror_ended(Screen screen, MirrorEnd how, const std::string& message,
                               int /*retry_seconds*/) {
    if (how == MirrorEnd::ClosedByUser) {
        say(std::string(screen_text(screen)) + " was closed: click Restart to bring it back",
            StatusKind::Warning, WAITING_STATUS_SECONDS);
        return;
    }
    ended_messages_.push_back(message);
    std::string text;
    for (const auto& line : ended_messages_) text += line + "\n";
    const bool both = ended_messages_.size() > 1;
    say(text + "Reconnecting " +
            (both                    ? "both screens"
             : screen == Screen::Top ? "top screen"
                                     : "bottom screen") +
            "...",
        StatusKind::Warning, LINK_STATUS_SECONDS);
}

void Launcher::on_gave_up(const std::string& reason) {
    after_start();
    const std::string text = reason + "\nStopped trying after " +
                             std::to_string(MIRROR_FAILURE_LIMIT) +
                             " failures in a row: click Restart to try again";
    log()->error(text);
    say(text, StatusKind::Error, WAITING_STATUS_SECONDS);
}

void Launcher::on_waiting_for_device(const QStringList& lines) {
    const StartCause cause = session_->cause();
    after_start();
    if (cause == StartCause::Launch) {
        for (const QString& line : lines) report_problem(q_string(line));
        log()->info("No device detected at startup. User can connect via the Wireless dialog.");
        std::printf(
            "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n");
        std::fflush(stdout);
        return;
    }
    if (cause != StartCause::Recovery) {
        log()->error("No device found during restart");
        for (const QString& line : lines) report_problem(q_string(line));
    }
    if (cause != StartCause::Recovery || lines.isEmpty()) return;
    std::string text;
    for (const QString& line : lines) {
        log()->info(q_string(line));
        text += (text.empty() ? "" : "\n") + q_string(line);
    }
    say(text, StatusKind::Warning, WAITING_STATUS_SECONDS);
}

void Launcher::on_device_changed() {
    if (!running_ || in_wireless_dialog_) return;
    const std::optional<std::string>& serial = link_->serial();
    // A dropped link: the mirrors end by themselves and the recovery takes over.
    if (!serial || serial == session_->mirrored_serial()) return;
    // A start under way may find this device itself; whatever it finds, this one follows.
    if (session_->starting()) {
        device_change_pending_ = true;
        return;
    }
    device_change_pending_ = false;
    connection_serial_ = *serial;
    log()->info("Mirroring {} from now on", connection_serial_);
    ended_messages_.clear();
    session_->restart(StartCause::Connection);
}

void Launcher::after_start() {
    if (!restart_pending_ && !device_change_pending_) return;
    // Once the session has finished saying what happened.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (session_->starting()) return;
            if (std::exchange(restart_pending_, false)) {
                device_change_pending_ = false;
                restart_app();
            } else if (std::exchange(device_change_pending_, false)) {
                on_device_changed();
            }
        },
        Qt::QueuedConnection);
}

// ---- Docking ----

void Launcher::toggle_dock() { docking_->toggle(); }

void Launcher::force_sync() { docking_->place(); }

void Launcher::set_keep_above(bool above) {
    docking_->set_keep_above(above);
    save_settings({{"always_on_top", above}});
}

std::optional<QRect> Launcher::capture_region() {
    std::optional<WindowGeometry> region = docking_->capture_region();
    if (!region) return std::nullopt;
    return QRect(region->x, region->y, region->w, region->h);
}

// ---- Settings ----

bool Launcher::save_settings(const Json& members) {
    try {
        config_.update(members);
        return true;
    } catch (const std::exception& e) {
        log()->error("Failed to save configuration: {}", e.what());
        if (auto notice = config_.take_save_failure_notice())
            say(*notice, StatusKind::Error, LINK_STATUS_SECONDS);
        return false;
    }
}

bool Launcher::save_layout() {
    const bool saved = save_settings({{"tx", layout_.top.x},
                                      {"ty", layout_.top.y},
                                      {"bx", layout_.bottom.x},
                                      {"by", layout_.bottom.y},
                                      {"global_scale", global_scale_}});
    if (saved) log()->info("Saved configuration (Scale: {})", float_text(global_scale_));
    return saved;
}

bool Launcher::save_scale() {
    // The user's own scale: no later start fits it to the screen.
    scale_stored_ = true;
    return save_settings({{"global_scale", global_scale_}});
}

bool Launcher::set_max_fps(int fps) {
    max_fps_ = fps;
    session_->set_max_fps(max_fps_);
    if (!save_settings({{"max_fps", max_fps_}})) return false;
    log()->info("Saved max_fps preference: {}", max_fps_);
    return true;
}

// ---- Sound ----

bool Launcher::sound_route_available() const { return AudioRouter::is_supported(); }

void Launcher::set_voice_chat_mix(bool on) {
    audio_routing_ = on;
    session_->set_sound(on, session_->game_output());
    save_settings({{"discord_audio_routing", on}});
}

void Launcher::set_game_output(const std::string& name) {
    session_->set_sound(audio_routing_, name);
    save_settings({{"game_sound_output", name}});
}

void Launcher::list_sound_outputs(std::function<void(std::vector<SoundOutput>)> done) {
    run_in_background(
        this, [] { return vexmir::list_sound_outputs(); },
        [done = std::move(done)](const std::vector<SoundOutput>& outputs) { done(outputs); });
}

std::chrono::milliseconds Launcher::transfer_stall_timeout() const {
    const std::optional<double> seconds = json_number(config_.get("transfer_stall_timeout", 60));
    if (!seconds || !(*seconds > 0) || *seconds > 86400) return TRANSFER_STALL_TIMEOUT;
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
}

void Launcher::apply_profile_scale(double scale) {
    global_scale_ = scale;
    scale_stored_ = true;
}

// ---- Profiles ----

std::optional<DeviceProfile> Launcher::remembered_profile(
    const std::string& serial, const std::optional<std::string>& number) {
    const std::optional<std::string> key = DeviceProfileMap(config_).look_up(serial, number);
    if (!key) return std::nullopt;
    std::optional<DeviceProfile> profile = profile_by_key(*key);
    if (profile) log()->info("Using remembered profile '{}' for {}", *key, serial);
    return profile;
}

std::optional<DeviceProfile> Launcher::profile_by_key(const std::string& key) {
    for (const auto& [k, profile] : custom_profiles_.load_all())
        if (k == key) return profile;
    if (const DeviceProfile* builtin = find_builtin_profile(key)) return *builtin;
    return std::nullopt;
}

DeviceProfile Launcher::resolve_profile_for(const std::string& serial,
                                            const std::optional<std::string>& number) {
    if (launch_options_.profile_key) {
        if (auto chosen = profile_by_key(*launch_options_.profile_key)) {
            log()->info("Using profile '{}' from the command line for {}",
                        *launch_options_.profile_key, serial);
            return *chosen;
        }
        report_problem("Profile '" + *launch_options_.profile_key +
                       "' from the command line is not known; using the device's own profile.");
    }
    if (auto remembered = remembered_profile(serial, number)) return *remembered;
    try {
        // The start has read the device already; only a device it did not read is read now.
        const std::optional<DeviceDescription>& read = session_->device_description();
        if (auto chosen = read && read->serial == serial
                              ? choose_device_profile(*read, &custom_profiles_, nullptr)
                              : show_device_selector(link_->adb_program(), serial,
                                                     &custom_profiles_, nullptr))
            return *chosen;
    } catch (const std::exception& e) {
        log()->error("Device selector failed: {}", e.what());
    }
    log()->info("Falling back to built-in AYN Thor profile");
    return *find_builtin_profile("ayn_thor");
}

// ---- Side windows ----

std::optional<WirelessResult> Launcher::open_wireless_dialog() {
    std::optional<WirelessResult> result;
    in_wireless_dialog_ = true;
    try {
        result = run_wireless_dialog(panel_ ? panel_->window() : nullptr, link_.get(), &config_);
    } catch (const std::exception& e) {
        log()->error("Wireless dialog unavailable: {}", e.what());
    }
    in_wireless_dialog_ = false;
    if (result == WirelessResult::Connected && link_->serial())
        log()->info("Processing dialog connection: {}", *link_->serial());
    // A connection made there, or a cable that took over from a dropped link.
    on_device_changed();
    return result;
}

void Launcher::open_profile_editor(QWidget* parent) {
    show_device_profile_editor(parent, custom_profiles_, *this);
}

// ---- Recording ----

void Launcher::toggle_recording() {
    if (recorder_->state() == RecorderState::Recording)
        recorder_->stop();
    else
        start_recording();
}

void Launcher::start_recording() {
    if (recorder_->busy()) return;
    // Both windows are recorded once the start under way has them.
    if (session_->starting()) {
        record_at_start_ = true;
        say_progress("Recording begins once both screens run...");
        return;
    }
    const std::optional<std::string> top = session_->display_of(Screen::Top);
    const std::optional<std::string> bottom = session_->display_of(Screen::Bottom);
    if (!session_->mirrored_serial() || !session_->scrcpy_program() || (!top && !bottom)) {
        say("Recording needs the mirror windows running", StatusKind::Error, LINK_STATUS_SECONDS);
        return;
    }
    // The composed video has the device's resolution: the first shown screen's display width
    // over its window's sets the scale.
    const bool show_top = top && layout_mode_ != LayoutMode::Bottom;
    const bool show_bottom = bottom && layout_mode_ != LayoutMode::Top;
    const std::optional<std::string>& reference = show_top ? top : bottom;
    const int window_width = (show_top ? session_->top_size() : session_->bottom_size()).w;
    double device_scale = 1.0 / session_->scale();
    if (const auto& device = session_->device_description())
        for (const DisplayInfo& display : device->displays)
            if (reference && display.id == *reference && display.width > 0 && window_width > 0)
                device_scale = static_cast<double>(display.width) / window_width;
    const ComposeLayout layout =
        compose_layout(layout_, session_->top_size(), session_->bottom_size(), device_scale,
                       show_top, show_bottom);
    // Only the screens shown are recorded.
    recorder_->start({*session_->scrcpy_program(), *session_->mirrored_serial(),
                      show_top ? top : std::nullopt, show_bottom ? bottom : std::nullopt,
                      scrcpy_environment(link_->adb_program()), std::min(max_fps_, BOTTOM_MAX_FPS),
                      layout, recordings_folder()});
}

// ---- Status line ----

void Launcher::say_progress(const std::string& text) {
    if (!status_is_progress_) return;
    say(text, StatusKind::Info, LINK_STATUS_SECONDS);
    status_is_progress_ = true;
}

void Launcher::say(const std::string& text, StatusKind kind, double seconds) {
    status_is_progress_ = false;
    if (panel_)
        panel_->show_status(text, kind, seconds);
    else if (kind == StatusKind::Error &&
             std::find(pending_problems_.begin(), pending_problems_.end(), text) ==
                 pending_problems_.end())
        pending_problems_.push_back(text);
}

void Launcher::report_problem(const std::string& text) {
    log()->error(text);
    say(text, StatusKind::Error, LINK_STATUS_SECONDS);
}

void Launcher::refresh_panel() {
    if (panel_) panel_->sync_from_host();
}

}  // namespace vexmir
