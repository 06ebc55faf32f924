#include "launcher.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "adb/tool_install.h"
#include "app_folders.h"
#include "device_profile_map.h"
#include "dialogs/device_selector.h"
#include "entry_point.h"
#include "logging.h"
#include "numbers.h"
#include "platform/process_platform.h"
#include "program_finder.h"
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
    // The panel goes before what it shows; the monitor before the dock manager it uses.
    panel_.reset();
    docking_.reset();
}

void Launcher::read_settings() {
    global_scale_ =
        bounded_number(config_.get("global_scale", DEFAULT_GLOBAL_SCALE), GLOBAL_SCALE_MIN,
                       GLOBAL_SCALE_MAX, DEFAULT_GLOBAL_SCALE, "global_scale");
    launch_scale_ = global_scale_;
    Json mode = config_.get("layout_mode", "DUAL");
    const std::string mode_text = launch_options_.layout_mode.value_or(
        mode.is_string() ? mode.get<std::string>() : mode.dump());
    layout_mode_ = layout_mode_from_text(mode_text);
    log()->info("Initial Layout Mode: {}", mode_text);
    swap_screens_ = strict_bool(config_.get("swap_screens", false), false, "swap_screens");
    log()->info("Swap Screens: {}", bool_text(swap_screens_));
    audio_routing_ =
        strict_bool(config_.get("discord_audio_routing", true), true, "discord_audio_routing");
    max_fps_ = allowed_fps(config_.get("max_fps", DEFAULT_FPS_CAP), "max_fps");
    log()->info("Max FPS: {}", max_fps_);
}

void Launcher::build() {
    link_ = std::make_unique<DeviceLink>(find_tool("adb"));
    session_ = std::make_unique<MirrorSession>(
        *link_, MirrorSettings{*find_builtin_profile("ayn_thor"), launch_scale_, max_fps_,
                               swap_screens_, audio_routing_, find_tool("scrcpy")});
    reset_layout();
    log()->info("Layout Reset: Top({},{}), Bottom({}, {}) at Scale {}", layout_.top.x,
                layout_.top.y, layout_.bottom.x, layout_.bottom.y, float_text(global_scale_));

    docking_ = std::make_unique<DockingController>(*dock_, layout_mode_, [this] {
        return MirrorGeometry{layout_, session_->top_size(), session_->bottom_size()};
    });
    // The monitor docks on its own thread; what follows runs here.
    docking_->on_activity([this] {
        QMetaObject::invokeMethod(
            this, [this] { on_docked(); }, Qt::QueuedConnection);
    });
    if (int fd = dock_->event_descriptor(); fd >= 0) {
        dock_events_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(dock_events_, &QSocketNotifier::activated, this, [this] { on_dock_events(); });
    }

    session_->set_origin_source([this]() -> std::optional<WindowOrigins> {
        const std::optional<WindowGeometry> area = docking_->container_area();
        if (!area) return std::nullopt;
        return WindowOrigins{{area->x + layout_.top.x, area->y + layout_.top.y},
                             {area->x + layout_.bottom.x, area->y + layout_.bottom.y}};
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
    connect(session_.get(), &MirrorSession::windowsGone, this,
            [this](bool top, bool bottom) { docking_->release(top, bottom); });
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
    // This may run inside one of the panel's own handlers: hide it now, it goes after the loop.
    if (panel_) panel_->shut();
    docking_->stop_monitor();
    session_->stop();
}

void Launcher::on_session_stopped() {
    stopped_ = true;
    if (panel_) panel_->end_run();
}

void Launcher::on_interrupt() {
    log()->info("Shutdown requested via signal");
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

void Launcher::on_windows_expected(bool top, bool bottom) {
    if (session_->cause() != StartCause::Recovery)
        say_progress(top ? "Starting the top screen..." : "Starting the bottom screen...");
    docking_->create_container();
    // A recovery keeps the user's choice to undock; any other start docks.
    docking_->expect_windows(top, bottom, session_->cause() != StartCause::Recovery);
    docking_->start_monitor();
}

void Launcher::on_started(StartCause cause) {
    const std::string serial = session_->mirrored_serial().value_or("");
    switch (cause) {
        case StartCause::Launch:
        case StartCause::Restart:
            if (cause == StartCause::Launch) log()->info("Started scrcpy with device: {}", serial);
            // The start's progress gives way to its outcome; a problem said meanwhile stays.
            if (status_is_progress_) say("Connected to " + serial, StatusKind::Success, 5.0);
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
    // The windows are where the user wants them once they run and, when docking, are docked
    // (they usually are by now; else the monitor's next docking says so).
    if (floating_ || docking_->all_docked()) session_->mirrors_shown();
    refresh_panel();
    after_start();
}

void Launcher::on_start_failed(StartCause cause, const std::string& reason, int retry_seconds) {
    log()->error("{}: {}",
                 cause == StartCause::Restart || cause == StartCause::Recovery
                     ? "Failed to restart scrcpy"
                     : "Failed to start scrcpy",
                 reason);
    // Nothing to dock meanwhile: no empty box on the desktop.
    if (!session_->pid(Screen::Top) && !session_->pid(Screen::Bottom)) docking_->hide_container();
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
    docking_->forget_window(screen);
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
    if (!session_->pid(Screen::Top) && !session_->pid(Screen::Bottom)) docking_->hide_container();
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
    // No black box on the desktop while nothing can be docked.
    docking_->hide_container();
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

void Launcher::on_dock_events() {
    const DockEvents events = dock_->process_events();
    docking_->forget_vanished(events.vanished);
    if (events.close_requested) {
        docking_->close_container();
        refresh_panel();
    }
    docking_->sync_now();
    // A lost connection's socket reads as ready for ever; there is nothing more to hear.
    if (dock_events_ && dock_->event_descriptor() < 0) dock_events_->setEnabled(false);
    // Events read off the connection meanwhile are not announced by its descriptor.
    if (dock_->events_queued())
        QMetaObject::invokeMethod(
            this, [this] { on_dock_events(); }, Qt::QueuedConnection);
}

void Launcher::on_docked() {
    on_dock_events();
    if (!session_->starting() && docking_->all_docked()) session_->mirrors_shown();
}

void Launcher::toggle_dock() {
    docking_->toggle();
    docking_->sync_now();
}

void Launcher::force_sync() { docking_->force_sync(); }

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

bool Launcher::save_scale() { return save_settings({{"global_scale", global_scale_}}); }

bool Launcher::set_max_fps(int fps) {
    max_fps_ = fps;
    session_->set_max_fps(max_fps_);
    if (!save_settings({{"max_fps", max_fps_}})) return false;
    log()->info("Saved max_fps preference: {}", max_fps_);
    return true;
}

std::chrono::milliseconds Launcher::transfer_stall_timeout() const {
    const std::optional<double> seconds = json_number(config_.get("transfer_stall_timeout", 60));
    if (!seconds || !(*seconds > 0) || *seconds > 86400) return TRANSFER_STALL_TIMEOUT;
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
}

void Launcher::apply_profile_scale(double scale) { global_scale_ = scale; }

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
