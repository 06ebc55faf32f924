#pragma once
// Docking on Windows: each scrcpy mirror window gets a child window's style and is made a child
// of a black container window with SetParent, then placed with SetWindowPos. Only the Win32 API,
// no Qt, so the whole manager builds and runs on its own.
//
// The container belongs to the thread that creates it (the GUI thread, whose event loop
// dispatches its messages); showing, hiding and destroying it from another thread are posted to
// that thread rather than done in place.
//
// Windows appearing, showing, being renamed and going are followed with out-of-context WinEvent
// hooks (set by the thread that asks for the event callback, the GUI thread, whose message loop
// delivers them): nothing polls for the mirror windows.
//
// The window ids are the caller's. The manager keeps, under its own lock, the placement the
// throttle holds back, the windows it docked, so that it can report them once they are gone, and
// what the hooks saw until process_events hands it over. No Win32 call that can wait is made under
// that lock: one on another thread's window waits for that thread, which may be waiting for the
// lock.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "dock_manager.h"

namespace vexmir {

// Placements closer together than this are held back.
inline constexpr std::chrono::milliseconds MIN_SYNC_INTERVAL{16};

// Window style of the container: WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN |
// WS_CLIPSIBLINGS.
inline constexpr unsigned long CONTAINER_STYLE = 0x16CF0000;
// Style bits a docked mirror window loses (frame, caption, system menu, size boxes) ...
inline constexpr unsigned long DOCKED_STYLE_CLEARED = 0x00CF0000;
// ... and gains (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS).
inline constexpr unsigned long DOCKED_STYLE_SET = 0x56000000;

// Makes a top-level window fit to be a child: clears the frame bits, sets the child bits and
// refreshes the frame. Does nothing for 0 or for a window whose style reads 0.
void apply_docked_style(WindowId hwnd);
// Gives a docked window its frame back and returns it to the desktop. Does nothing for 0 or for
// a window whose style reads 0.
void apply_undocked_style(WindowId hwnd);

class Win32Dock : public DockManager {
  public:
    // Monotonic time source of the placement throttle; replaceable so the throttle can be
    // driven by hand.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Logs the start; placements are throttled by the given clock.
    explicit Win32Dock(Clock clock = [] { return std::chrono::steady_clock::now(); });
    // Removes the hooks.
    ~Win32Dock() override;
    Win32Dock(const Win32Dock&) = delete;
    Win32Dock& operator=(const Win32Dock&) = delete;

    // A "Vexmir" window of class "VexmirContainer" at (x, y) whose client area is w x h, shown;
    // it refuses to be closed from its title bar or the keyboard.
    WindowId create_container(int x, int y, int w, int h) override;
    // Reports the top-level windows made, shown or renamed, the windows docked since the last
    // look, and the docked windows that no longer exist (each once); the container's messages
    // are dispatched by the GUI event loop.
    DockEvents process_events() override;
    // Hooks the creation, showing, renaming and destruction of windows on the calling thread;
    // the notice comes from within that thread's message loop. An empty one removes the hooks.
    void set_event_callback(std::function<void()> notify) override;
    // Whether what the hooks saw, or a docking, waits for process_events.
    bool events_queued() override;
    // The top-level window whose whole title equals the title (case is ignored).
    WindowId find_window(const std::string& title) override;
    // A shown top-level window whose whole title equals the title, ignoring case.
    bool window_titled(WindowId window_id, const std::string& title) override;
    // Docked style, then SetParent into the container; true when SetParent succeeded, and the
    // next process_events reports it docked.
    bool dock_window(WindowId window_id, WindowId container_id) override;
    // Undocked style and back to the desktop.
    bool undock_window(WindowId window_id) override;
    // Places the given windows inside the container's client area (one alone in TOP and BOTTOM
    // mode). Within MIN_SYNC_INTERVAL of the last placement it is held back, the newest one
    // replacing an older, until flush_placement. Windows that no longer exist are reported.
    PlacementResult place_windows(WindowId container_id,
                                  const std::vector<WindowPlacement>& placements) override;
    // Applies the held-back placement once MIN_SYNC_INTERVAL has passed; still held back
    // before that.
    PlacementResult flush_placement() override;
    // Shows or hides the container (hidden while the mirror windows float).
    void set_container_visible(WindowId container_id, bool visible) override;
    // HWND_TOPMOST, or back to HWND_NOTOPMOST.
    void set_keep_above(WindowId container_id, bool above) override;
    // Destroys the container on the thread that owns it.
    void destroy_container(WindowId container_id) override;
    // The container's client area in screen pixels.
    std::optional<WindowGeometry> container_geometry(WindowId container_id) override;
    // The window's outer rectangle (GetWindowRect), what SetWindowPos places.
    std::optional<WindowGeometry> frame_geometry(WindowId window_id) override;

  private:
    friend struct Win32Hooks;
    // What a hook saw: a window made, shown, renamed (changed) or destroyed.
    void note_window_event(unsigned long event, WindowId window);
    void remove_hooks();

    // Takes the held-back placement when the throttle allows and applies it; held back
    // otherwise.
    PlacementResult apply_pending();
    // SetWindowPos for each window; the ones that are gone come back.
    std::vector<WindowId> place(const std::vector<WindowPlacement>& placements);

    Clock clock_;
    std::mutex mutex_;  // guards everything below
    std::optional<std::vector<WindowPlacement>> pending_;
    std::optional<std::chrono::steady_clock::time_point> last_sync_;
    bool sync_warning_logged_ = false;
    std::set<WindowId> docked_;      // docked here (perhaps undocked since), not yet reported gone
    std::vector<WindowId> changed_;  // seen by the hooks, not yet reported
    std::vector<WindowId> just_docked_;  // docked, not yet reported
    bool docked_gone_ = false;           // the hooks saw a docked window go
    std::function<void()> notify_;
    std::vector<void*> hooks_;  // HWINEVENTHOOK
};

}  // namespace vexmir
