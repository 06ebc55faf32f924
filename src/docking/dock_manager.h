#pragma once
// Embedding the two mirror windows of the outside scrcpy processes into one container window.
// One implementation per window system; the launcher holds exactly one for the program's life.
// Window ids are the window system's own handles; 0 means no window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

using WindowId = std::uint64_t;

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// What the window system reported since the last look.
struct DockEvents {
    // Windows that no longer exist (their process ended); the caller forgets them.
    std::vector<WindowId> vanished;
    // The user asked the window manager to close the container (its close button); the caller
    // then undocks both windows.
    bool close_requested = false;
    // Top-level windows that appeared, were shown, renamed or taken on by the window manager:
    // the caller asks window_titled of them while it waits for a title.
    std::vector<WindowId> changed;
    // Windows given to dock_window that are now shown inside the container.
    std::vector<WindowId> docked;
    // Docked windows that someone else (the window manager) took out of the container or hid.
    std::vector<WindowId> taken;
};

// Where one docked window goes: position inside the container's client area, and size.
struct WindowPlacement {
    WindowId window = 0;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const WindowPlacement&) const = default;
};

// What a placement came to: windows found gone meanwhile (the caller forgets them), and whether
// a rate limit held the placement back (flush_placement applies it later).
struct PlacementResult {
    std::vector<WindowId> vanished;
    bool held_back = false;
};

// The window ids are the caller's: a manager keeps none of them for the caller, only what its
// window system needs for itself (the windows it has docked, for example). Every operation runs
// on the GUI thread and none waits: what takes time (a window manager letting go of a window)
// is reported later by process_events.
class DockManager {
  public:
    virtual ~DockManager() = default;

    // Creates the container window at a screen position with the given client size;
    // returns its id, or 0 on failure.
    virtual WindowId create_container(int x, int y, int w, int h) = 0;
    // Drains the window system's pending events.
    virtual DockEvents process_events() = 0;
    // A descriptor that becomes readable when events arrive, for an event loop to watch; -1
    // when there is none.
    virtual int event_descriptor() { return -1; }
    // For a manager without a descriptor: what it calls (on the GUI thread, from the window
    // system's own callbacks) when events wait for process_events. By default never called.
    virtual void set_event_callback(std::function<void()> /*notify*/) {}
    // True when events were already read off the connection (by another call) and wait for
    // process_events: the descriptor will not tell about them.
    virtual bool events_queued() { return false; }
    // The first top-level window whose name contains the title, ignoring case; 0 if none. The
    // first look when a window is expected; later ones come as `changed` events.
    virtual WindowId find_window(const std::string& title) = 0;
    // Nothing is looked for any more: the changes of windows that are not docked need not be
    // reported until the next find_window. By default nothing.
    virtual void stop_looking() {}
    // Whether this one window is what find_window looks for: a shown top-level window, not
    // docked, whose name contains the title, ignoring case.
    virtual bool window_titled(WindowId /*window_id*/, const std::string& /*title*/) {
        return false;
    }
    // Starts embedding a window into the container; true when it is in or on its way (a window
    // manager is letting go of it first). process_events reports it in `docked` once it shows
    // inside the container. Asked again for a window on its way, docks it at once.
    virtual bool dock_window(WindowId window_id, WindowId container_id) = 0;
    // Whether a docked window is a shown child of the container as the window system has it now
    // (asked once after docking, beside the events); true where the manager cannot tell.
    virtual bool shown_in(WindowId /*window_id*/, WindowId /*container_id*/) { return true; }
    // Releases a window to the desktop; true when released.
    virtual bool undock_window(WindowId window_id) = 0;
    // Moves and sizes docked windows inside the container.
    virtual PlacementResult place_windows(WindowId container_id,
                                          const std::vector<WindowPlacement>& placements) = 0;
    // Applies a placement a rate limit held back, once the limit allows; by default nothing.
    virtual PlacementResult flush_placement() { return {}; }
    // Shows or hides the container (hidden while the mirror windows float); by default nothing.
    virtual void set_container_visible(WindowId /*container_id*/, bool /*visible*/) {}
    // Keeps the container above other windows, or lets it go back among them; by default
    // nothing.
    virtual void set_keep_above(WindowId /*container_id*/, bool /*above*/) {}
    // Destroys a container this manager created; by default nothing.
    virtual void destroy_container(WindowId /*container_id*/) {}
    // The container's client area in screen pixels, when the manager can tell.
    virtual std::optional<WindowGeometry> container_geometry(WindowId /*container_id*/) {
        return std::nullopt;
    }
    // Where a floating top-level window stands on the screen as its program places it: the
    // corner of its window manager's frame, or of the window itself without one. Absent when
    // the manager cannot tell.
    virtual std::optional<WindowGeometry> frame_geometry(WindowId /*window_id*/) {
        return std::nullopt;
    }
};

enum class DockKind { Floating, X11, Win32 };

// Decides the dock manager kind from the session (X11, XWayland, pure Wayland, Windows). Under
// XWayland it makes the children open X11 windows by setting the SDL video driver variables.
// Prints the documented console lines.
DockKind choose_dock_kind();

// Builds the manager of that kind; throws when its window system cannot be reached.
std::unique_ptr<DockManager> make_dock_manager(DockKind kind);

}  // namespace vexmir
