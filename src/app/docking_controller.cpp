#include "docking_controller.h"

#include <algorithm>
#include <cmath>

#include "logging.h"
#include "mirror/scrcpy_manager.h"
#include "platform_compat.h"

namespace vexmir {
namespace {

auto log() { return logging::get("launcher"); }

}  // namespace

LayoutMode layout_mode_from_text(const std::string& text) {
    if (text == "DUAL") return LayoutMode::Dual;
    if (text == "TOP") return LayoutMode::Top;
    if (text == "BOTTOM") return LayoutMode::Bottom;
    return LayoutMode::Unrecognised;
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
                                     const std::atomic<bool>& running,
                                     std::function<MirrorGeometry()> geometry)
    : dock_(dock), mode_(mode), running_(running), geometry_(std::move(geometry)) {}

DockingController::~DockingController() { stop_monitors(); }

Size DockingController::container_size() const { return container_size_for(mode_, geometry_()); }

Placement DockingController::placement() const { return placement_for(mode_, geometry_()); }

void DockingController::create_container() {
    const Size size = container_size();
    if (size.w <= 0 || size.h <= 0) {
        log()->error("Cannot create the container: the mirror windows have no size");
        return;
    }
    std::lock_guard lock(dock_lock_);
    if (container_ && size == container_made_for_) return;
    if (WindowId old = container_) {
        dock_.destroy_container(old);
        container_ = 0;
    }
    container_ = dock_.create_container(DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y, size.w, size.h);
    container_made_for_ = size;
    if (container_) enable_dark_titlebar(container_);
}

void DockingController::start_monitor() {
    stop_monitors();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    monitors_.push_back(Monitor{std::thread([this, flag] { monitor_loop(flag); }), flag});
}

void DockingController::wake_monitor() {
    {
        std::lock_guard lock(monitor_wake_mutex_);
        ++wake_count_;
    }
    monitor_wake_.notify_all();
}

void DockingController::stop_monitors() {
    {
        std::lock_guard lock(monitor_wake_mutex_);
        for (auto& m : monitors_) *m.stop = true;
    }
    monitor_wake_.notify_all();
    for (auto& m : monitors_)
        if (m.thread.joinable()) m.thread.join();
    monitors_.clear();
}

void DockingController::monitor_loop(const std::shared_ptr<std::atomic<bool>>& stop_flag) {
    while (running_ && !*stop_flag) {
        bool docked_one = false;
        {
            std::lock_guard lock(dock_lock_);
            // A monitor replaced while it waited for the lock makes no further pass.
            if (*stop_flag) return;
            docked_one = monitor_pass();
        }
        if (docked_one && on_docked_) on_docked_();
        // While a window to show is still missing it is looked for often, so that it is
        // docked soon after it appears; once all are docked, once a second is enough.
        std::unique_lock wait_lock(monitor_wake_mutex_);
        const unsigned wakes = wake_count_;
        const bool looking = container_ && docked_ && searching_ && !all_docked();
        monitor_wake_.wait_for(wait_lock,
                               looking ? SCRCPY_POLL_INTERVAL : DOCKING_MONITOR_TIME_DELAY,
                               [&] { return *stop_flag || !running_ || wake_count_ != wakes; });
    }
}

bool DockingController::monitor_pass() {
    WindowId container = container_;
    if (!container || !docked_ || !searching_) return false;
    const bool dual = mode_ == LayoutMode::Dual;
    const bool shows_top = dual || mode_ == LayoutMode::Top;
    const bool shows_bottom = dual || mode_ == LayoutMode::Bottom;
    if (!dock_.hwnd_top) {
        if (WindowId found = dock_.find_window(TOP_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Top Window: {}", found);
            dock_.hwnd_top = found;
            top_docked_ = false;
        }
    }
    if (WindowId top = dock_.hwnd_top; top && !top_docked_ && shows_top) {
        dock_.dock_window(top, container);
        top_docked_ = true;
        sync_stale_ = true;
    }
    if (!dock_.hwnd_bottom && shows_bottom) {
        if (WindowId found = dock_.find_window(BOTTOM_SCREEN_WINDOW_TITLE)) {
            log()->info("Found Bottom Window: {}", found);
            dock_.hwnd_bottom = found;
            bottom_docked_ = false;
        }
    }
    if (WindowId bottom = dock_.hwnd_bottom; bottom && !bottom_docked_ && shows_bottom) {
        dock_.dock_window(bottom, container);
        bottom_docked_ = true;
        sync_stale_ = true;
    }
    return sync_stale_;
}

bool DockingController::all_docked() const {
    const bool dual = mode_ == LayoutMode::Dual;
    return (!(dual || mode_ == LayoutMode::Top) || top_docked_) &&
           (!(dual || mode_ == LayoutMode::Bottom) || bottom_docked_);
}

void DockingController::toggle() {
    if (!dock_.hwnd_top || !dock_.hwnd_bottom) {
        log()->warn("Cannot toggle dock: windows not available");
        return;
    }
    std::lock_guard lock(dock_lock_);
    WindowId container = container_;
    if (docked_) {
        undock_all();
    } else {
        log()->info("Docking windows");
        docked_ = true;
        last_placement_.reset();
        if (container) dock_.set_container_visible(container, true);
        dock_.dock_window(dock_.hwnd_top, container);
        top_docked_ = true;
        dock_.dock_window(dock_.hwnd_bottom, container);
        bottom_docked_ = true;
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
    if (WindowId top = dock_.hwnd_top) dock_.undock_window(top);
    if (WindowId bottom = dock_.hwnd_bottom) dock_.undock_window(bottom);
    if (WindowId container = container_) dock_.set_container_visible(container, false);
    log()->info("Windows undocked successfully");
}

void DockingController::sync_now() {
    if (!docked_ || (!dock_.hwnd_top && !dock_.hwnd_bottom)) return;
    if (sync_stale_.exchange(false)) last_placement_.reset();
    const Placement p = placement();
    if (last_placement_ == p) return;
    dock_.sync_layout(p.top.x, p.top.y, p.bottom.x, p.bottom.y, p.top_size.w, p.top_size.h,
                      p.bottom_size.w, p.bottom_size.h, true);
    last_placement_ = p;
}

void DockingController::force_sync() {
    last_placement_.reset();
    sync_now();
}

std::optional<WindowGeometry> DockingController::capture_region() const {
    if (!docked_) return std::nullopt;
    return dock_.get_container_geometry();
}

void DockingController::forget_window_ids() {
    dock_.hwnd_top = 0;
    dock_.hwnd_bottom = 0;
    top_docked_ = false;
    bottom_docked_ = false;
}

void DockingController::release_windows(bool hide_container) {
    std::lock_guard lock(dock_lock_);
    searching_ = false;
    if (hide_container) docked_ = false;
    if (WindowId top = dock_.hwnd_top) dock_.undock_window(top);
    if (WindowId bottom = dock_.hwnd_bottom) dock_.undock_window(bottom);
    forget_window_ids();
    if (WindowId container = container_; container && hide_container)
        dock_.set_container_visible(container, false);
}

void DockingController::forget_windows() {
    std::lock_guard lock(dock_lock_);
    searching_ = false;
    forget_window_ids();
}

void DockingController::set_docked(bool docked) { docked_ = docked; }

void DockingController::dock_new_windows() {
    std::lock_guard lock(dock_lock_);
    docked_ = true;
    searching_ = true;
    last_placement_.reset();
    if (WindowId container = container_) dock_.set_container_visible(container, true);
}

void DockingController::invalidate_placement() { last_placement_.reset(); }

}  // namespace vexmir
