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
    global_scale_ = scale;
    session_->configure(profile, scale);
    reset_layout();
    // Said with the start's outcome, so that neither hides the other.
    status_->add_outcome_notice("Scale set to " + float_text(scale) +
                                " so that both screens fit on this screen (Global Scale changes "
                                "it)");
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
        *link_, MirrorSettings{*find_builtin_profile("ayn_thor"), global_scale_, max_fps_,
                               swap_screens_, audio_routing_, find_tool("scrcpy"), game_output_,
                               layout_mode_ == LayoutMode::Top      ? ShownScreens::Top
                               : layout_mode_ == LayoutMode::Bottom ? ShownScreens::Bottom
                                                                    : ShownScreens::Both});
    status_ = std::make_unique<StatusLine>(*session_, *link_);
    profiles_ = std::make_unique<ProfileChoice>(
        config_, custom_profiles_, launch_options_.profile_key, [this](const std::string& text) {
            status_->say(text, StatusKind::Error, LINK_STATUS_SECONDS);
        });
    connect(&config_, &ConfigManager::saveFailed, this, [this](const QString& notice) {
        status_->say(notice.toStdString(), StatusKind::Error, LINK_STATUS_SECONDS);
    });
    if (auto notice = config_.take_damage_notice())
        status_->say(*notice, StatusKind::Error, LINK_STATUS_SECONDS);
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
        status_->say(q_string(message), StatusKind::Warning, LINK_STATUS_SECONDS);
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

    connect(session_.get(), &MirrorSession::profileNeeded, this,
            [this](const QString& serial, const QString& number) {
                on_profile_needed(q_string(serial), number.isEmpty()
                                                        ? std::nullopt
                                                        : std::optional(q_string(number)));
            });
    connect(session_.get(), &MirrorSession::profileWaitEnded, this,
            [this] { profiles_->cancel(); });
    connect(session_.get(), &MirrorSession::started, this, [this] { on_started(); });
    // A start is over: what was asked for meanwhile is taken up.
    connect(session_.get(), &MirrorSession::startFailed, this, [this] { after_start(); });
    connect(session_.get(), &MirrorSession::gaveUp, this, [this] { after_start(); });
    connect(session_.get(), &MirrorSession::waitingForDevice, this, [this] { after_start(); });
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
        status_->say(q_string(text), kinds[note], LINK_STATUS_SECONDS);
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

void Launcher::reset_layout() { set_layout(default_layout()); }

void Launcher::use_preset(const Layout& layout, std::optional<double> scale) {
    set_layout(layout);
    if (!scale) return;
    global_scale_ = *scale;
    scale_stored_ = true;
    const MirrorSizes sizes = mirror_window_sizes(session_->profile(), *scale, swap_screens_);
    layout_sizes_ = {sizes.top, sizes.bottom};
}

// ---- The run ----

void Launcher::launch() {
    running_ = true;
    watch_interrupts([this] {
        QMetaObject::invokeMethod(
            this, [this] { on_interrupt(); }, Qt::QueuedConnection);
    });
    // The look at the device (after an offer to install missing tools) runs in the background
    // while the panel is built; what it finds reaches the panel through the event loop.
    if (link_->adb_program() && session_->scrcpy_program())
        start_mirrors();
    else
        provide_tools();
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
    log()->info("Dependencies (adb or scrcpy) not found. Attempting to install...");
    const MissingTools missing{!link_->adb_program(), !session_->scrcpy_program()};
    const Json offered = config_.get(INSTALL_OFFERED_VERSION_KEY, "");
    run_in_background(
        this,
        [missing, offered = offered.is_string() ? offered.get<std::string>() : std::string()] {
            // A shutdown request cuts the waits for the package manager short.
            ShutdownCutsWaits cut_waits;
            return offer_tool_install(missing, offered, PROGRAM_VERSION);
        },
        [this](const ToolInstall& install) {
            if (install.offered) save_settings({{INSTALL_OFFERED_VERSION_KEY, PROGRAM_VERSION}});
            if (install.installed) {
                link_->set_adb_program(find_tool("adb"));
                session_->set_scrcpy_program(find_tool("scrcpy"));
            }
            if (!link_->adb_program() || !session_->scrcpy_program())
                log()->error(
                    "Required binaries not found and automatic installation failed/not "
                    "supported.");
            if (!link_->adb_program())
                status_->problem(
                    "adb not found: install the adb package, or put adb into Vexmir's bin "
                    "folder.");
            if (!session_->scrcpy_program()) {
                std::printf("[INFO] %s\n", SCRCPY_NEEDED_NOTICE);
                std::fflush(stdout);
                status_->problem(std::string("scrcpy not found: ") + SCRCPY_NEEDED_NOTICE);
            }
            if (running_) start_mirrors();
        });
}

ControlPanel& Launcher::open_control_panel() {
    running_ = true;
    panel_ = std::make_unique<ControlPanel>(*this);
    if (floating_) status_->say(FLOATING_NOTICE, StatusKind::Warning, LINK_STATUS_SECONDS);
    status_->attach([this](const std::string& text, StatusKind kind, double seconds) {
        if (panel_) panel_->show_status(text, kind, seconds);
    });
    status_->progress("Looking for a handheld...");
    return *panel_;
}

void Launcher::stop() {
    if (!running_) return;
    running_ = false;
    save_layout();
    save_placement();
    // This may run inside one of the panel's own handlers: hide it now, it goes after the loop.
    if (panel_) panel_->shut();
    profiles_->cancel();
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
    // A start that waits for the user's profile choice is given up for this one.
    if (session_->choosing_profile()) {
        profiles_->cancel();
    } else if (session_->starting()) {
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
    status_->start_begins();  // the Restart's own progress replaces what was said before
    session_->restart(StartCause::Restart);
}

// ---- What the session says ----

void Launcher::on_profile_needed(const std::string& serial,
                                 const std::optional<std::string>& number) {
    // A device the profile was not chosen for (connected after launch) gets one like at launch;
    // the device the profile was chosen for keeps it unless the command line or the settings
    // name one.
    if (session_->cause() != StartCause::Launch && serial == profile_serial_) {
        use_profile(serial, profiles_->known(serial, number).value_or(session_->profile()));
        return;
    }
    profiles_->choose(
        serial, number, session_->device_description(), link_->adb_program(),
        panel_ ? panel_->window() : nullptr,
        [this, serial](const DeviceProfile& profile) { use_profile(serial, profile); });
}

void Launcher::use_profile(const std::string& serial, const DeviceProfile& profile) {
    profile_serial_ = serial;
    session_->use_profile(profile, global_scale_);
    log()->info("Active device profile: {}", session_->profile().display_name());
    // The positions hold for the windows they were set for; other windows start from the
    // default positions.
    if (session_->cause() == StartCause::Launch ||
        layout_sizes_ != std::pair{session_->top_size(), session_->bottom_size()})
        reset_layout();
    fit_to_screen();
    if (const auto& problem = session_->scrcpy_version().problem) status_->problem_once(*problem);
    refresh_panel();
}

void Launcher::on_started() {
    if (std::exchange(record_at_start_, false)) start_recording();
    refresh_panel();
    after_start();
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
    log()->info("Mirroring {} from now on", *serial);
    status_->start_begins();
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
    if (config_.store(members)) return true;
    log()->error("Failed to save configuration: {}", config_.write_failure().value_or("?"));
    return false;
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

bool Launcher::sound_route_available() const { return vexmir::sound_route_available(); }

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
        status_->progress("Recording begins once both screens run...");
        return;
    }
    const std::optional<std::string> top = session_->display_of(Screen::Top);
    const std::optional<std::string> bottom = session_->display_of(Screen::Bottom);
    if (!session_->mirrored_serial() || !session_->scrcpy_program() || (!top && !bottom)) {
        status_->say("Recording needs the mirror windows running", StatusKind::Error,
                     LINK_STATUS_SECONDS);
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

// ---- Panel ----

void Launcher::refresh_panel() {
    if (panel_) panel_->sync_from_host();
}

}  // namespace vexmir
