#pragma once
// Holding the two mirror windows in the container: the container window, the docking monitor
// thread that finds the mirror windows by title and embeds them, the dock toggle, and placing
// the docked windows whenever the layout or the window sizes change.
//
// Threads: the monitor thread searches and embeds under the dock lock; everything else runs on
// the GUI thread. The docked flags are atomic so that the GUI thread reads them without the lock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dock_manager.h"
#include "geometry.h"
#include "panel/panel_host.h"

namespace vexmir {

// Which mirror windows the container shows; read from the setting "layout_mode".
enum class LayoutMode {
    Dual,    // "DUAL": top over bottom
    Top,     // "TOP": the top window alone
    Bottom,  // "BOTTOM": the bottom window alone
    // Any other stored text: sized and placed like DUAL, but no window is embedded.
    Unrecognised,
};

// The mode a stored text names; anything but "DUAL", "TOP" and "BOTTOM" is Unrecognised.
LayoutMode layout_mode_from_text(const std::string& text);

inline constexpr int DEFAULT_CONTAINER_X = 100;
inline constexpr int DEFAULT_CONTAINER_Y = 100;
inline constexpr std::chrono::milliseconds SCRCPY_POLL_INTERVAL{100};
inline constexpr std::chrono::milliseconds DOCKING_MONITOR_TIME_DELAY{1000};

// The positions and sizes the dock manager places the two windows by.
struct Placement {
    Point top;
    Point bottom;
    Size top_size;
    Size bottom_size;
    bool operator==(const Placement&) const = default;
};

// The mirror windows' sizes and the positions chosen for them.
struct MirrorGeometry {
    Layout layout;
    Size top;
    Size bottom;
};

// The container's client size for a mode: both windows stacked (widened by the bottom window's
// offset) in DUAL, the one shown window otherwise.
Size container_size_for(LayoutMode mode, const MirrorGeometry& geometry);

// Where the windows go for a mode: the layout in DUAL; in TOP and BOTTOM both windows get the
// shown window's rectangle at the origin.
Placement placement_for(LayoutMode mode, const MirrorGeometry& geometry);

class DockingController {
  public:
    // `running` ends the monitor and the wait for the mirror windows' size once false;
    // `geometry` tells the current window sizes and layout (GUI thread only).
    DockingController(DockManager& dock, LayoutMode mode, const std::atomic<bool>& running,
                      std::function<MirrorGeometry()> geometry);
    // Ends the monitor threads and waits for them.
    ~DockingController();
    DockingController(const DockingController&) = delete;
    DockingController& operator=(const DockingController&) = delete;

    // Creates the container for the mode and the current window sizes, replacing one made for
    // other sizes; does nothing while the sizes are unknown or the container fits.
    void create_container();
    // Starts a docking monitor thread, ending the one that runs.
    void start_monitor();
    // Makes the monitor look for the mirror windows now.
    void wake_monitor();
    // Undocks both windows and hides the container, or the reverse; warns while a window is
    // missing.
    void toggle();
    // The container's close button: undocks whatever is docked and hides the container.
    void close_container();
    // Places the docked windows if their placement changed since the last one.
    void sync_now();
    // Forgets the last placement and places the windows now.
    void force_sync();
    // The container's client area on the screen; absent while undocked or unknown.
    std::optional<WindowGeometry> capture_region() const;

    // Before the mirrors restart: releases both known windows to the desktop and forgets them;
    // the monitor looks for windows again after dock_new_windows. With hide_container (no
    // mirrors follow) docking goes off and the empty container is hidden.
    void release_windows(bool hide_container = false);
    // Before the mirrors restart on another device: forgets both windows; the monitor looks
    // for windows again after dock_new_windows.
    void forget_windows();
    // Turns docking on or off without touching the windows.
    void set_docked(bool docked);
    // Sets what the monitor calls (on its own thread) after it docked a window.
    void on_docked(std::function<void()> notify) { on_docked_ = std::move(notify); }
    // Before new mirror windows appear: docking on and the container shown.
    void dock_new_windows();
    // Makes the next sync place the windows even if nothing changed.
    void invalidate_placement();

    LayoutMode mode() const { return mode_; }
    // The container size and placement for the current geometry.
    Size container_size() const;
    Placement placement() const;
    // True while the user wants the windows in the container.
    bool docked() const { return docked_; }
    // True once that window has been embedded since it was last found or released.
    bool top_docked() const { return top_docked_; }
    bool bottom_docked() const { return bottom_docked_; }
    // The container window, 0 when none.
    WindowId container() const { return container_; }

  private:
    struct Monitor {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void monitor_loop(const std::shared_ptr<std::atomic<bool>>& stop_flag);
    // One search and embedding; true when a window was embedded and awaits its placement.
    bool monitor_pass();
    // True when every window the mode shows is embedded.
    bool all_docked() const;
    void forget_window_ids();
    // Releases the known windows and hides the container; the dock lock is held.
    void undock_all();
    void stop_monitors();

    DockManager& dock_;
    const LayoutMode mode_;
    const std::atomic<bool>& running_;
    std::function<MirrorGeometry()> geometry_;
    std::function<void()> on_docked_;

    std::atomic<bool> docked_{true};
    // False from the release of the old windows until new ones are due, so that the monitor
    // takes no window that is going away.
    std::atomic<bool> searching_{true};
    std::atomic<bool> top_docked_{false};
    std::atomic<bool> bottom_docked_{false};
    std::atomic<WindowId> container_{0};
    // The client size the container was made for.
    Size container_made_for_;
    // Held by the monitor for each pass and by whoever changes window ids or docked flags.
    std::mutex dock_lock_;

    // Last placement given to the dock manager; only the GUI thread touches it. The monitor asks
    // for a fresh placement through sync_stale_ instead.
    std::optional<Placement> last_placement_;
    std::atomic<bool> sync_stale_{false};

    std::vector<Monitor> monitors_;
    std::mutex monitor_wake_mutex_;
    std::condition_variable monitor_wake_;
    // Counts the calls of wake_monitor, so that a monitor that waits sees one that came.
    unsigned wake_count_ = 0;
};

}  // namespace vexmir
