/*
 * Keeps a small state machine for each of the two mirror windows and moves it forward from two
 * sides: session signals set a window to Expected or Absent, and dock manager events drained in
 * handle_events carry it on to Docked or back. Finding a window leads through found to embed,
 * which merely starts the docking; the later docked event completes it and triggers place. The
 * user's wish (docked_), the container id and the layout mode are shared by these steps, so
 * callers set docked_ and make the container before they call embed. After each change check_shown
 * decides whether windowsShown may be emitted.
 */
#include "docking_controller.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "logging.h"
#include "mirror/scrcpy_command.h"
#include "platform_compat.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("launcher"); }

const char* window_title(Screen screen) {
    return screen == Screen::Top ? TOP_SCREEN_WINDOW_TITLE : BOTTOM_SCREEN_WINDOW_TITLE;
}

}  // namespace

std::optional<LayoutMode> layout_mode_from_text(const std::string& text) {
    std::string name = trim(text);
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
    // plain char can hold for non-ASCII text.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "DUAL") return LayoutMode::Dual;
    if (name == "TOP") return LayoutMode::Top;
    if (name == "BOTTOM") return LayoutMode::Bottom;
    return std::nullopt;
}

Size container_size_for(LayoutMode mode, const MirrorGeometry& g) {
    if (mode == LayoutMode::Top) return g.top;
    if (mode == LayoutMode::Bottom) return g.bottom;
    // Room for each window at its offset, and never less than the two stacked.
    const Point top = g.layout.top, bottom = g.layout.bottom;
    // With top 800x480 at (0,0) and bottom 640x480 at (300,480) this gives max(800, 800, 940) =
    // 940 wide and max(960, 480, 960) = 960 high. Offsets count by magnitude, so an x of -300
    // widens the container just as much.
    return {std::max({g.top.w, g.top.w + std::abs(top.x), g.bottom.w + std::abs(bottom.x)}),
            std::max({g.top.h + g.bottom.h, g.top.h + std::abs(top.y),
                      g.bottom.h + std::abs(bottom.y)})};
}

Placement placement_for(LayoutMode mode, const MirrorGeometry& g) {
    // Both slots get the same rectangle, so callers can read either one without asking which
    // window the mode shows.
    if (mode == LayoutMode::Top) return {{0, 0}, {0, 0}, g.top, g.top};
    if (mode == LayoutMode::Bottom) return {{0, 0}, {0, 0}, g.bottom, g.bottom};
    return {g.layout.top, g.layout.bottom, g.top, g.bottom};
}

DockingController::DockingController(DockManager& dock, MirrorSession& session, LayoutMode mode,
                                     std::function<MirrorGeometry()> geometry,
                                     std::function<Point(Size)> first_place)
    : dock_(dock),
      session_(session),
      mode_(mode),
      geometry_(std::move(geometry)),
      first_place_(std::move(first_place)) {
    // One timer per window, since the two can be on their way into the container at the same time.
    // embed starts it; every path that ends the Docking state stops it.
    for (Screen screen : {Screen::Top, Screen::Bottom}) {
        QTimer* wait = new QTimer(this);
        wait->setSingleShot(true);
        wait->setInterval(RELEASE_WAIT);
        // A window manager that has not let go in time: the window is taken from it anyway.
        connect(wait, &QTimer::timeout, this, [this, screen] {
            Mirror& m = mirror(screen);
            // Taking the window is right only while it is still on its way in; in any other state
            // the wait has lost its purpose.
            if (m.state != WindowState::Docking) return;
            dock_.dock_window(m.id, container_);
            handle_events();
        });
        mirror(screen).release_wait = wait;
    }
    docked_look_ = new QTimer(this);
    docked_look_->setSingleShot(true);
    docked_look_->setInterval(DOCKED_LOOK_DELAY);
    connect(docked_look_, &QTimer::timeout, this, [this] { look_at_docked(); });
    // Without a descriptor notifier_ stays null, and events are then picked up through the
    // callback and the check before the loop blocks.
    if (int fd = dock_.event_descriptor(); fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { handle_events(); });
    }
    // A request that waited for its reply may have read events off the connection, which its
    // descriptor then does not announce: they are taken up before the event loop sleeps.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (dock_.events_queued()) handle_events();
        });
    dock_.set_event_callback([this] {
        // Queued, so handle_events runs later from this object's event loop and not in the middle
        // of the dock manager call that raised the callback.
        QMetaObject::invokeMethod(
            this, [this] { handle_events(); }, Qt::QueuedConnection);
    });

    connect(&session_, &MirrorSession::windowsExpected, this,
            [this](bool top, bool bottom) { on_windows_expected(top, bottom); });
    connect(&session_, &MirrorSession::windowsGone, this,
            [this](bool top, bool bottom) { on_windows_gone(top, bottom); });
    connect(&session_, &MirrorSession::mirrorEnded, this,
            [this](Screen screen) { on_mirror_ended(screen); });
    // check_shown returns early while the session is still starting, so windows that were ready
    // before this signal are reported here.
    connect(&session_, &MirrorSession::started, this, [this] { check_shown(); });
    connect(&session_, &MirrorSession::startFailed, this, [this] { hide_when_idle(); });
    connect(&session_, &MirrorSession::gaveUp, this, [this] { hide_when_idle(); });
    connect(&session_, &MirrorSession::waitingForDevice, this, [this] { hide_when_idle(); });
}

// The callback captures this, and the dock manager is held by reference and not owned, so it must
// not keep the callback after the controller is gone.
DockingController::~DockingController() { dock_.set_event_callback({}); }

Size DockingController::container_size() const { return container_size_for(mode_, geometry_()); }

Placement DockingController::placement() const { return placement_for(mode_, geometry_()); }

bool DockingController::shows(Screen screen) const {
    return screen == Screen::Top ? mode_ != LayoutMode::Bottom : mode_ != LayoutMode::Top;
}

bool DockingController::all_docked() const {
    // A screen the mode hides counts as satisfied: in TOP mode the result depends on the top
    // window alone.
    return (!shows(Screen::Top) || top_docked()) && (!shows(Screen::Bottom) || bottom_docked());
}

// ---- What the session says ----

void DockingController::on_windows_expected(bool top, bool bottom) {
    // This has to come before create_container, which reads container_place_. When a container
    // exists its current position is used instead.
    if (!container_ && first_place_) container_place_ = first_place_(container_size());
    create_container();
    // The user's choice to undock stays, also over a Restart; a new device's windows dock.
    expect_windows(top, bottom, session_.cause() == StartCause::Connection);
}

void DockingController::on_mirror_ended(Screen screen) {
    Mirror& m = mirror(screen);
    // The timer stops before the id is cleared. Unlike release, this makes no undock call, because
    // the mirror itself has ended.
    m.release_wait->stop();
    m.state = WindowState::Absent;
    m.id = 0;
}

void DockingController::on_windows_gone(bool top, bool bottom) {
    if (top) release(Screen::Top);
    if (bottom) release(Screen::Bottom);
}

void DockingController::hide_when_idle() {
    // One mirror still running is enough to keep the container up, so the failure of the other
    // does not hide it.
    if (!session_.pid(Screen::Top) && !session_.pid(Screen::Bottom)) hide_container();
}

// ---- The container ----

void DockingController::create_container() {
    const Size size = container_size();
    if (size.w <= 0 || size.h <= 0) {
        log()->error("Cannot create the container: the mirror windows have no size");
        return;
    }
    make_container(size);
}

void DockingController::make_container(Size size) {
    // The size counts only together with a live container, so after a failed creation the next
    // call with the same size tries again.
    if (container_ && size == container_made_for_) return;
    if (WindowId old = container_) {
        // The new one goes where the user had the old one.
        if (auto area = dock_.container_geometry(old)) container_place_ = {area->x, area->y};
        dock_.destroy_container(old);
        // Cleared before the docked_ check below: while the windows float, an outdated container
        // is removed without a successor, and its position stays in container_place_ for the next
        // Dock.
        container_ = 0;
    }
    // Windows that float by the user's choice get their container when they are docked.
    if (!docked_) return;
    const Point at = container_place_;
    container_ = dock_.create_container(at.x, at.y, size.w, size.h);
    container_made_for_ = size;
    // Until place() clears it, container_area reports this position in place of the one read from
    // the window system.
    asked_place_ = at;
    if (container_) enable_dark_titlebar(container_);
    if (container_ && keep_above_) dock_.set_keep_above(container_, true);
}

std::optional<Point> DockingController::window_origin(Screen screen) const {
    const WindowId window = mirror(screen).id;
    if (!window) return std::nullopt;
    const std::optional<WindowGeometry> frame = dock_.frame_geometry(window);
    if (!frame) return std::nullopt;
    return Point{frame->x, frame->y};
}

std::optional<WindowOrigins> DockingController::docked_origins() const {
    const std::optional<WindowGeometry> area = container_area();
    if (!area) return std::nullopt;
    // Each window where the mode places it: in TOP and BOTTOM mode the shown one at the origin.
    const Placement p = placement();
    // With the client area at (100,100) and the bottom window laid out at (80,480), the bottom
    // window opens at (180,580).
    return WindowOrigins{{area->x + p.top.x, area->y + p.top.y},
                         {area->x + p.bottom.x, area->y + p.bottom.y}};
}

void DockingController::set_keep_above(bool above) {
    keep_above_ = above;
    dock_.set_keep_above(container_, above);
}

void DockingController::hide_container() {
    // Both windows are released before the container is hidden. They end up Absent, so the
    // handle_events call below also stops the search for new windows.
    release(Screen::Top);
    release(Screen::Bottom);
    if (container_) dock_.set_container_visible(container_, false);
    handle_events();
}

std::optional<WindowGeometry> DockingController::capture_region() const {
    if (!docked_) return std::nullopt;
    return container_area();
}

std::optional<WindowGeometry> DockingController::container_area() const {
    if (!container_) return std::nullopt;
    std::optional<WindowGeometry> area = dock_.container_geometry(container_);
    // Only the position is overridden; the size is still the one the dock manager reports.
    if (area && asked_place_) {
        area->x = asked_place_->x;
        area->y = asked_place_->y;
    }
    return area;
}

// ---- The mirror windows ----

void DockingController::expect_windows(bool top, bool bottom, bool redock) {
    // Without redock the flag is left as it is, not cleared, so windows that were docked before
    // stay wanted in the container.
    if (redock) docked_ = true;
    for (auto [screen, wanted] : {std::pair{Screen::Top, top}, std::pair{Screen::Bottom, bottom}}) {
        if (!wanted) continue;
        Mirror& m = mirror(screen);
        m.release_wait->stop();
        m.state = WindowState::Expected;
        m.id = 0;
        // Earlier take-backs belonged to the previous window and must not count towards the new
        // one's limit.
        m.taken.clear();
    }
    // Shown before the search, because look_for_expected can begin docking into it straight away.
    if (container_ && docked_) dock_.set_container_visible(container_, true);
    look_for_expected();
    handle_events();
}

void DockingController::look_for_expected() {
    // The first look through the windows there are; later ones come with the events.
    for (Screen screen : {Screen::Top, Screen::Bottom}) {
        if (mirror(screen).state != WindowState::Expected) continue;
        if (WindowId window = dock_.find_window(window_title(screen))) found(screen, window);
    }
}

void DockingController::found(Screen screen, WindowId window) {
    log()->info("Found {} Window: {}", screen == Screen::Top ? "Top" : "Bottom", window);
    Mirror& m = mirror(screen);
    m.id = window;
    // embed accepts only a window in the Found state, so this must be set first. If embed
    // declines, the window simply stays floating and check_shown can already count it.
    m.state = WindowState::Found;
    embed(screen);
    check_shown();
}

void DockingController::embed(Screen screen) {
    Mirror& m = mirror(screen);
    // These checks let callers use embed for both screens without asking first: a window already
    // docking or docked, hidden by the mode or not wanted in the container is left alone.
    if (m.state != WindowState::Found || !docked_ || !container_ || !shows(screen)) return;
    // On failure the window stays Found with no timer running, so a later embed can try again.
    if (!dock_.dock_window(m.id, container_)) return;
    m.state = WindowState::Docking;
    m.release_wait->start();
}

void DockingController::handle_events() {
    // Called again from within (a docking step reads events on its way): the loop below takes
    // those up.
    if (handling_) return;
    handling_ = true;
    do {
        const DockEvents events = dock_.process_events();
        // Vanished windows go first, so that the loops below no longer match their ids.
        forget_vanished(events.vanished);
        bool placed = false;
        for (WindowId id : events.docked) {
            for (Screen screen : {Screen::Top, Screen::Bottom}) {
                Mirror& m = mirror(screen);
                // A docked event counts only for a window still on its way in; one that arrives
                // after an undock or release finds another state and is dropped.
                if (m.id != id || m.state != WindowState::Docking) continue;
                m.release_wait->stop();
                m.state = WindowState::Docked;
                placed = true;
            }
        }
        for (WindowId id : events.taken)
            for (Screen screen : {Screen::Top, Screen::Bottom})
                if (mirror(screen).id == id) taken_back(screen);
        for (WindowId id : events.changed) {
            for (Screen screen : {Screen::Top, Screen::Bottom}) {
                // An id already held by either mirror is skipped, so one window cannot be taken
                // for both screens when its title changes.
                if (mirror(screen).state != WindowState::Expected || top_window() == id ||
                    bottom_window() == id)
                    continue;
                if (dock_.window_titled(id, window_title(screen))) found(screen, id);
            }
        }
        // A close request is treated as an undock: the mirrors keep running as floating windows,
        // and dockChanged tells listeners, as no toggle was involved.
        if (events.close_requested && docked_) {
            undock_all();
            emit dockChanged();
        }
        // Placing waits until the whole batch is handled, so two windows docked in the same batch
        // are placed together in one call.
        if (placed) {
            place();
            if (dock_asked_ && all_docked()) {
                dock_asked_ = false;
                log()->info("Windows docked successfully");
            }
            if (all_docked()) docked_look_->start();
            check_shown();
        }
    } while (dock_.events_queued());
    handling_ = false;
    // Nothing to look for: other programs' windows may change as they like unheard.
    if (mirror(Screen::Top).state != WindowState::Expected &&
        mirror(Screen::Bottom).state != WindowState::Expected)
        dock_.stop_looking();
    // A lost connection's socket reads as ready for ever; there is nothing more to hear.
    if (notifier_ && dock_.event_descriptor() < 0) notifier_->setEnabled(false);
}

void DockingController::look_at_docked() {
    for (Screen screen : {Screen::Top, Screen::Bottom}) {
        const Mirror& m = mirror(screen);
        if (m.state != WindowState::Docked || dock_.shown_in(m.id, container_)) continue;
        log()->info("Window {} is not shown in the container", m.id);
        // Goes through the same path as a reported take-back, so it counts towards TAKE_BACK_LIMIT
        // as well.
        taken_back(screen);
    }
    handle_events();
}

void DockingController::taken_back(Screen screen) {
    Mirror& m = mirror(screen);
    // After undock_all or release the window is in neither state, so a late event cannot pull it
    // back into the container.
    if (m.state != WindowState::Docked && m.state != WindowState::Docking) return;
    m.release_wait->stop();
    const auto now = std::chrono::steady_clock::now();
    m.taken.push_back(now);
    while (now - m.taken.front() > TAKE_BACK_PERIOD) m.taken.pop_front();
    if (static_cast<int>(m.taken.size()) >= TAKE_BACK_LIMIT) {
        // Given back to the desktop from wherever the window manager put it, the other too.
        log()->warn(TAKEN_BACK_NOTICE);
        // The history starts afresh, so the next Dock the user asks for gets the full number of
        // attempts.
        m.taken.clear();
        undock_all();
        emit dockChanged();
        emit problem(QString::fromUtf8(TAKEN_BACK_NOTICE));
        return;
    }
    log()->info("The window manager took window {} back; docking it again", m.id);
    // Back to Found because embed refuses any other state; the id is kept.
    m.state = WindowState::Found;
    embed(screen);
}

void DockingController::forget_vanished(const std::vector<WindowId>& vanished) {
    for (WindowId id : vanished) {
        for (Screen screen : {Screen::Top, Screen::Bottom}) {
            Mirror& m = mirror(screen);
            if (m.id != id) continue;
            log()->debug("{} window no longer valid, clearing it",
                         screen == Screen::Top ? "Top" : "Bottom");
            m.release_wait->stop();
            m.id = 0;
            // Looked for again: a window of that title that appears is the running mirror's.
            m.state = WindowState::Expected;
        }
    }
    // Done once after all ids are cleared, so the search works on up-to-date states. A replacement
    // window may already be open and would then cause no further event.
    if (!vanished.empty()) look_for_expected();
}

void DockingController::release(Screen screen) {
    Mirror& m = mirror(screen);
    // A window in any other state is not in the container and needs no undocking. The call comes
    // before the id is cleared below, since it needs it.
    if (m.state == WindowState::Docked || m.state == WindowState::Docking)
        dock_.undock_window(m.id);
    m.release_wait->stop();
    m.state = WindowState::Absent;
    m.id = 0;
}

void DockingController::toggle() {
    // Only windows the mode shows are required: in TOP mode a missing bottom window does not block
    // the toggle.
    const bool top_missing = shows(Screen::Top) && !top_window();
    const bool bottom_missing = shows(Screen::Bottom) && !bottom_window();
    if (top_missing || bottom_missing) {
        log()->warn("Cannot toggle dock: windows not available");
        return;
    }
    if (docked_) {
        undock_all();
    } else {
        log()->info("Docking windows");
        // Must be set before the calls below, as make_container creates nothing and embed does
        // nothing while docked_ is false.
        docked_ = true;
        dock_asked_ = true;
        // Windows that floated from their start have no container yet.
        if (!container_) make_container(container_size());
        if (container_) dock_.set_container_visible(container_, true);
        embed(Screen::Top);
        embed(Screen::Bottom);
    }
    handle_events();
}

void DockingController::undock_all() {
    log()->info("Undocking windows");
    // Cleared first, so that check_shown at the end judges the windows as floating, where having
    // an id is enough.
    docked_ = false;
    dock_asked_ = false;
    for (Screen screen : {Screen::Top, Screen::Bottom}) {
        Mirror& m = mirror(screen);
        if (m.state != WindowState::Docked && m.state != WindowState::Docking) continue;
        m.release_wait->stop();
        dock_.undock_window(m.id);
        // Found keeps the id, which lets a later toggle dock the same window without searching for
        // it.
        m.state = WindowState::Found;
    }
    // The windows leave before the container is hidden, because a child window is not visible
    // while its parent is hidden.
    if (container_) dock_.set_container_visible(container_, false);
    log()->info("Windows undocked successfully");
    check_shown();
}

void DockingController::check_shown() {
    // During a start or stop the set of running mirrors is still changing, so nothing is reported
    // yet.
    if (session_.starting() || session_.stopping()) return;
    bool any = false;
    for (Screen screen : {Screen::Top, Screen::Bottom}) {
        const Mirror& m = mirror(screen);
        if (m.state == WindowState::Absent || !session_.pid(screen)) continue;
        any = true;
        // A running mirror counts as shown here even without an id, because its window cannot be
        // found.
        if (floating_) continue;
        const bool held = docked_ && container_ && shows(screen);
        // A window that belongs in the container must be fully Docked; one that floats, by choice
        // or because the mode hides it, only has to be found. A single window that falls short
        // holds the signal back.
        if (held ? m.state != WindowState::Docked : m.id == 0) return;
    }
    // Nothing is emitted when no mirror runs. The signal can repeat, since each later call that
    // passes the checks emits it again.
    if (any) emit windowsShown();
}

// ---- Placement ----

void DockingController::place() {
    if (!docked_) return;
    const Placement p = placement();
    std::vector<WindowPlacement> placements;
    // A window still in Docking is left out; its own docked event brings another call to place.
    if (top_docked())
        placements.push_back({top_window(), p.top.x, p.top.y, p.top_size.w, p.top_size.h});
    if (bottom_docked())
        placements.push_back(
            {bottom_window(), p.bottom.x, p.bottom.y, p.bottom_size.w, p.bottom_size.h});
    if (placements.empty()) return;
    // From here on container_area trusts the position read from the window system. With no docked
    // window the function has returned above and the asked position stays in force.
    asked_place_.reset();
    PlacementResult result = dock_.place_windows(container_, placements);
    forget_vanished(result.vanished);
    if (!result.held_back) return;
    // The window system takes placements at a limited rate: the held one follows shortly.
    if (!flush_timer_) {
        flush_timer_ = new QTimer(this);
        flush_timer_->setSingleShot(true);
        flush_timer_->setInterval(std::chrono::milliseconds(16));
        connect(flush_timer_, &QTimer::timeout, this, [this] {
            PlacementResult later = dock_.flush_placement();
            forget_vanished(later.vanished);
            // The timer is single-shot, so it re-arms itself for as long as a placement is still
            // held back.
            if (later.held_back) flush_timer_->start();
        });
    }
    // Starting a running timer restarts its 16 ms, so a quick series of held placements shares one
    // flush after the last of them.
    flush_timer_->start();
}

}  // namespace vexmir
