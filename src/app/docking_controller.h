#pragma once
// Holding the two mirror windows in the container: the container window, the docking monitor
// thread that finds the mirror windows by title and embeds them, the dock toggle, and placing
// the docked windows whenever the layout or the window sizes change.
//
// The controller is the one owner of the window ids (the container's and the two mirrors'):
// they change only under its dock lock. Threads: the monitor thread searches and embeds; it wakes
// when windows are expected and sleeps while nothing is missing. Everything else runs on the GUI
// thread. What the monitor did reaches the GUI thread through on_activity.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dock_manager.h"
#include "geometry.h"
#include "mirror/mirror_session.h"
#include "panel/panel_host.h"

class QTimer;

namespace vexmir {

// Which mirror windows the container shows; read from the setting "layout_mode".
enum class LayoutMode {
    Dual,    // "DUAL": top over bottom
    Top,     // "TOP": the top window alone
    Bottom,  // "BOTTOM": the bottom window alone
};

// The mode a stored text names, in any case and with blanks around it; absent for any other.
std::optional<LayoutMode> layout_mode_from_text(const std::string& text);

inline constexpr int DEFAULT_CONTAINER_X = 100;
inline constexpr int DEFAULT_CONTAINER_Y = 100;
// How often a mirror window still missing is looked for: a window is docked within this long of
// showing, and the looks last only while a start waits for its windows.
inline constexpr std::chrono::milliseconds WINDOW_LOOK_INTERVAL{25};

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
    // `geometry` tells the current window sizes and layout (GUI thread only).
    DockingController(DockManager& dock, LayoutMode mode, std::function<MirrorGeometry()> geometry);
    // Ends the monitor thread and waits for it.
    ~DockingController();
    DockingController(const DockingController&) = delete;
    DockingController& operator=(const DockingController&) = delete;

    // Creates the container for the mode and the current window sizes, replacing one made for
    // other sizes where the old one stood; does nothing while the sizes are unknown or the
    // container fits. While the windows float, the container waits for a Dock.
    void create_container();
    // Starts the docking monitor thread unless it runs.
    void start_monitor();
    // Ends the monitor thread and waits for it.
    void stop_monitor();
    // Sets what the monitor calls (on its own thread) after it docked a window or saw events
    // waiting on the connection: the GUI thread should then process the dock events and sync.
    void on_activity(std::function<void()> notify) { on_activity_ = std::move(notify); }

    // New mirror windows are about to open: the monitor looks for them. With redock, docking
    // goes on (a start the user asked for); without, the user's undock stays.
    void expect_windows(bool top, bool bottom, bool redock);
    // Those windows are going away: undocked (if docked), forgotten, and not looked for.
    void release(bool top, bool bottom);
    // That window is gone by itself: forgotten.
    void forget_window(Screen screen);
    // Nothing to show for now: both windows released and the container hidden; the user's
    // choice to dock is kept for the windows that come next.
    void hide_container();
    // Undocks both windows and hides the container, or the reverse; warns while a window is
    // missing.
    void toggle();
    // Where the next new container's client area goes (not one replacing another, which takes
    // the old one's place).
    void set_container_place(Point at) { container_place_ = at; }
    // The user's choice to hold the windows in the container, for the windows to come (a run
    // that starts where the last one left them undocked).
    void set_docked(bool docked) { docked_ = docked; }
    // Where a found mirror window stands on the screen as scrcpy places it (its frame's
    // corner); absent when unknown.
    std::optional<Point> window_origin(Screen screen) const;
    // Keeps the container (this one and those made later) above other windows, or not.
    void set_keep_above(bool above);
    bool keep_above() const { return keep_above_; }
    // The container's close button: undocks whatever is docked and hides the container.
    void close_container();
    // Windows the dock manager saw vanish: forgotten.
    void forget_vanished(const std::vector<WindowId>& vanished);
    // Places the docked windows if their placement changed since the last one.
    void sync_now();
    // Forgets the last placement and places the windows now.
    void force_sync();
    // The container's client area on the screen; absent while undocked or unknown.
    std::optional<WindowGeometry> capture_region() const;
    // The container's client area on the screen, shown or not; absent while unknown.
    std::optional<WindowGeometry> container_area() const;

    LayoutMode mode() const { return mode_; }
    // The container size and placement for the current geometry.
    Size container_size() const;
    Placement placement() const;
    // True while the user wants the windows in the container.
    bool docked() const { return docked_; }
    // True once that window has been embedded since it was last found or released.
    bool top_docked() const { return top_docked_; }
    bool bottom_docked() const { return bottom_docked_; }
    // True when every window the mode shows is embedded.
    bool all_docked() const;
    // The container window, 0 when none.
    WindowId container() const { return container_; }
    // The mirror windows found, 0 while not.
    WindowId top_window() const;
    WindowId bottom_window() const;

  private:
    // Makes the container for that client size (the dock lock is held): replaces one made for
    // another size where it stood; makes none while the windows float.
    void make_container(Size size);
    void monitor_loop();
    // One search and embedding; true when a window was embedded and awaits its placement.
    bool monitor_pass();
    // True when a window the mode shows and a start expects is not docked yet.
    bool missing_window() const;
    // Releases the known windows and hides the container; the dock lock is held.
    void undock_all();
    void place(const Placement& p);

    DockManager& dock_;
    const LayoutMode mode_;
    std::function<MirrorGeometry()> geometry_;
    std::function<void()> on_activity_;

    // Held by the monitor for each pass and by whoever changes window ids or docked flags.
    mutable std::mutex dock_lock_;
    WindowId top_ = 0;
    WindowId bottom_ = 0;
    std::atomic<WindowId> container_{0};
    // Which windows a start expects, so that the monitor looks for them.
    bool expect_top_ = false;
    bool expect_bottom_ = false;
    std::atomic<bool> docked_{true};
    bool keep_above_ = false;  // GUI thread only
    std::atomic<bool> top_docked_{false};
    std::atomic<bool> bottom_docked_{false};
    // The client size the container was made for, and where its client area was asked to go
    // until windows have been placed in it: the window manager may take a moment to put it
    // there, and reads meanwhile can see it anywhere. GUI thread only.
    Size container_made_for_;
    Point container_place_{DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y};
    std::optional<Point> asked_place_;

    // Last placement given to the dock manager; only the GUI thread touches it. The monitor asks
    // for a fresh placement through sync_stale_ instead.
    std::optional<Placement> last_placement_;
    std::atomic<bool> sync_stale_{false};
    // A placement the dock manager's rate limit held back is applied by this timer.
    std::unique_ptr<QTimer> flush_timer_;

    std::thread monitor_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Counts the wake-ups, so that a monitor that waits sees one that came.
    unsigned wake_count_ = 0;
};

}  // namespace vexmir
