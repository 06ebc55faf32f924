#include "docking_controller.h"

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

}  // namespace

std::optional<LayoutMode> layout_mode_from_text(const std::string& text) {
    std::string name = trim(text);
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
    return {std::max({g.top.w, g.top.w + std::abs(top.x), g.bottom.w + std::abs(bottom.x)}),
            std::max({g.top.h + g.bottom.h, g.top.h + std::abs(top.y),
                      g.bottom.h + std::abs(bottom.y)})};
}

Placement placement_for(LayoutMode mode, const MirrorGeometry& g) {
    if (mode == LayoutMode::Top) return {{0, 0}, {0, 0}, g.top, g.top};
    if (mode == LayoutMode::Bottom) return {{0, 0}, {0, 0}, g.bottom, g.bottom};
    return {g.layout.top, g.layout.bottom, g.top, g.bottom};
}

DockingController::DockingController(DockManager& dock, LayoutMode mode,
                                     std::function<MirrorGeometry()> geometry)
    : dock_(dock), mode_(mode), geometry_(std::move(geometry)) {}

DockingController::~DockingController() { stop_monitor(); }

Size DockingController::container_size() const { return container_size_for(mode_, geometry_()); }

Placement DockingController::placement() const { return placement_for(mode_, geometry_()); }

WindowId DockingController::top_window() const {
    std::lock_guard lock(dock_lock_);
    return top_;
}

WindowId DockingController::bottom_window() const {
    std::lock_guard lock(dock_lock_);
    return bottom_;
}

void DockingController::create_container() {
    const Size size = container_size();
    if (size.w <= 0 || size.h <= 0) {
        log()->error("Cannot create the container: the mirror windows have no size");
        return;
    }
    std::lock_guard lock(dock_lock_);
    make_container(size);
}

void DockingController::make_container(Size size) {
    if (container_ && size == container_made_for_) return;
    if (WindowId old = container_) {
        // The new one goes where the user had the old one.
        if (auto area = dock_.container_geometry(old)) container_place_ = {area->x, area->y};
        dock_.destroy_container(old);
        container_ = 0;
    }
    // Windows that float by the user's choice get their container when they are docked.
    if (!docked_) return;
    const Point at = container_place_;
    container_ = dock_.create_container(at.x, at.y, size.w, size.h);
    container_made_for_ = size;
    asked_place_ = at;
    last_placement_.reset();
    if (container_) enable_dark_titlebar(container_);
    if (container_ && keep_above_) dock_.set_keep_above(container_, true);
}

std::optional<Point> DockingController::window_origin(Screen screen) const {
    const WindowId window = screen == Screen::Top ? top_window() : bottom_window();
    if (!window) return std::nullopt;
    const std::optional<WindowGeometry> frame = dock_.frame_geometry(window);
    if (!frame) return std::nullopt;
    return Point{frame->x, frame->y};
}

void DockingController::set_keep_above(bool above) {
    keep_above_ = above;
    dock_.set_keep_above(container_, above);
}

void DockingController::start_monitor() {
    if (monitor_.joinable()) return;
    {
        std::lock_guard lock(wake_mutex_);
        stop_ = false;
    }
    monitor_ = std::thread([this] { monitor_loop(); });
}

void DockingController::stop_monitor() {
    {
        std::lock_guard lock(wake_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
}

void DockingController::monitor_loop() {
    for (;;) {
        bool docked_one = false;
        bool looking = false;
        {
            std::lock_guard lock(dock_lock_);
            docked_one = monitor_pass();
            looking = missing_window();
        }
        if ((docked_one || dock_.events_queued()) && on_activity_) on_activity_();
        // While a window to show is missing it is looked for often, so that it is docked soon
        // after it appears; otherwise the monitor sleeps until a start expects windows.
        std::unique_lock wait_lock(wake_mutex_);
        const unsigned wakes = wake_count_;
        auto woken = [&] { return stop_ || wake_count_ != wakes; };
        if (looking)
            wake_.wait_for(wait_lock, WINDOW_LOOK_INTERVAL, woken);
        else
            wake_.wait(wait_lock, woken);
        if (stop_) return;
    }
}

bool DockingController::missing_window() const {
    const bool shows_top = mode_ != LayoutMode::Bottom;
    const bool shows_bottom = mode_ != LayoutMode::Top;
    // Floating windows are only looked for, so that a Dock finds them.
    if (!docked_)
        return (expect_top_ && shows_top && !top_) || (expect_bottom_ && shows_bottom && !bottom_);
    return (expect_top_ && shows_top && !top_docked_) ||
           (expect_bottom_ && shows_bottom && !bottom_docked_);
}

bool DockingController::monitor_pass() {
    const WindowId container = container_;
    const bool embed = container && docked_;
    const bool shows_top = mode_ != LayoutMode::Bottom;
    const bool shows_bottom = mode_ != LayoutMode::Top;
    if (expect_top_ && !top_) {
        if (WindowId found = dock_.find_window(TOP_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Top Window: {}", found);
            top_ = found;
            top_docked_ = false;
        }
    }
    if (embed && top_ && !top_docked_ && shows_top) {
        dock_.dock_window(top_, container);
        top_docked_ = true;
        sync_stale_ = true;
    }
    if (expect_bottom_ && !bottom_ && shows_bottom) {
        if (WindowId found = dock_.find_window(BOTTOM_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Bottom Window: {}", found);
            bottom_ = found;
            bottom_docked_ = false;
        }
    }
    if (embed && bottom_ && !bottom_docked_ && shows_bottom) {
        dock_.dock_window(bottom_, container);
        bottom_docked_ = true;
        sync_stale_ = true;
    }
    return sync_stale_;
}

bool DockingController::all_docked() const {
    return (mode_ == LayoutMode::Bottom || top_docked_) &&
           (mode_ == LayoutMode::Top || bottom_docked_);
}

void DockingController::expect_windows(bool top, bool bottom, bool redock) {
    {
        std::lock_guard lock(dock_lock_);
        if (top) expect_top_ = true;
        if (bottom) expect_bottom_ = true;
        if (redock) docked_ = true;
        last_placement_.reset();
        if (WindowId container = container_; container && docked_)
            dock_.set_container_visible(container, true);
    }
    {
        std::lock_guard lock(wake_mutex_);
        ++wake_count_;
    }
    wake_.notify_all();
}

void DockingController::release(bool top, bool bottom) {
    std::lock_guard lock(dock_lock_);
    if (top) {
        if (top_) dock_.undock_window(top_);
        top_ = 0;
        top_docked_ = false;
        expect_top_ = false;
    }
    if (bottom) {
        if (bottom_) dock_.undock_window(bottom_);
        bottom_ = 0;
        bottom_docked_ = false;
        expect_bottom_ = false;
    }
}

void DockingController::forget_window(Screen screen) {
    std::lock_guard lock(dock_lock_);
    if (screen == Screen::Top) {
        top_ = 0;
        top_docked_ = false;
        expect_top_ = false;
    } else {
        bottom_ = 0;
        bottom_docked_ = false;
        expect_bottom_ = false;
    }
}

void DockingController::forget_vanished(const std::vector<WindowId>& vanished) {
    std::lock_guard lock(dock_lock_);
    for (WindowId id : vanished) {
        if (id == top_) {
            log()->debug("Top window no longer valid, clearing it");
            top_ = 0;
            top_docked_ = false;
        }
        if (id == bottom_) {
            log()->debug("Bottom window no longer valid, clearing it");
            bottom_ = 0;
            bottom_docked_ = false;
        }
    }
}

void DockingController::hide_container() {
    std::lock_guard lock(dock_lock_);
    for (WindowId* window : {&top_, &bottom_})
        if (*window) dock_.undock_window(*window);
    top_ = bottom_ = 0;
    top_docked_ = bottom_docked_ = false;
    expect_top_ = expect_bottom_ = false;
    if (WindowId container = container_) dock_.set_container_visible(container, false);
}

void DockingController::toggle() {
    std::lock_guard lock(dock_lock_);
    const bool shows_top = mode_ != LayoutMode::Bottom;
    const bool shows_bottom = mode_ != LayoutMode::Top;
    if ((shows_top && !top_) || (shows_bottom && !bottom_)) {
        log()->warn("Cannot toggle dock: windows not available");
        return;
    }
    if (docked_) {
        undock_all();
    } else {
        log()->info("Docking windows");
        docked_ = true;
        last_placement_.reset();
        // Windows that floated from their start have no container yet.
        if (!container_) make_container(container_size());
        const WindowId container = container_;
        if (container) dock_.set_container_visible(container, true);
        if (shows_top) {
            dock_.dock_window(top_, container);
            top_docked_ = true;
        }
        if (shows_bottom) {
            dock_.dock_window(bottom_, container);
            bottom_docked_ = true;
        }
        sync_stale_ = true;
        log()->info("Windows docked successfully");
    }
}

void DockingController::close_container() {
    std::lock_guard lock(dock_lock_);
    if (docked_) undock_all();
}

void DockingController::undock_all() {
    log()->info("Undocking windows");
    docked_ = false;
    top_docked_ = false;
    bottom_docked_ = false;
    if (top_) dock_.undock_window(top_);
    if (bottom_) dock_.undock_window(bottom_);
    if (WindowId container = container_) dock_.set_container_visible(container, false);
    log()->info("Windows undocked successfully");
}

void DockingController::sync_now() {
    if (!docked_) return;
    if (sync_stale_.exchange(false)) last_placement_.reset();
    const Placement p = placement();
    if (last_placement_ == p) return;
    place(p);
}

void DockingController::place(const Placement& p) {
    std::vector<WindowPlacement> placements;
    WindowId container = 0;
    {
        std::lock_guard lock(dock_lock_);
        container = container_;
        if (top_ && top_docked_)
            placements.push_back({top_, p.top.x, p.top.y, p.top_size.w, p.top_size.h});
        if (bottom_ && bottom_docked_)
            placements.push_back(
                {bottom_, p.bottom.x, p.bottom.y, p.bottom_size.w, p.bottom_size.h});
    }
    if (placements.empty()) return;
    asked_place_.reset();
    PlacementResult result = dock_.place_windows(container, placements);
    last_placement_ = p;
    forget_vanished(result.vanished);
    if (!result.held_back) return;
    // The window system takes placements at a limited rate: the held one follows shortly.
    if (!flush_timer_) {
        flush_timer_ = std::make_unique<QTimer>();
        flush_timer_->setSingleShot(true);
        QObject::connect(flush_timer_.get(), &QTimer::timeout, [this] {
            PlacementResult later = dock_.flush_placement();
            forget_vanished(later.vanished);
            if (later.held_back) flush_timer_->start();
        });
    }
    flush_timer_->start(std::chrono::milliseconds(16));
}

void DockingController::force_sync() {
    last_placement_.reset();
    sync_now();
}

std::optional<WindowGeometry> DockingController::capture_region() const {
    if (!docked_) return std::nullopt;
    return container_area();
}

std::optional<WindowGeometry> DockingController::container_area() const {
    const WindowId container = container_;
    if (!container) return std::nullopt;
    std::optional<WindowGeometry> area = dock_.container_geometry(container);
    if (area && asked_place_) {
        area->x = asked_place_->x;
        area->y = asked_place_->y;
    }
    return area;
}

}  // namespace vexmir
