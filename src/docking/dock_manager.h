#pragma once
// Embedding the two mirror windows of the outside scrcpy processes into one container window.
// One implementation per window system; the launcher holds exactly one for the program's life.
// Window ids are the window system's own handles; 0 means no window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vexmir {

using WindowId = std::uint64_t;

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const WindowGeometry&) const = default;
};

class DockManager {
  public:
    virtual ~DockManager() = default;

    // Creates the container window at a screen position with the given client size;
    // returns its id, or 0 on failure.
    virtual WindowId create_container(int x, int y, int w, int h) = 0;
    // Drains the window system's pending events (GUI thread, every tick).
    virtual void process_events() = 0;
    // The first top-level window whose name contains the title, ignoring case; 0 if none.
    virtual WindowId find_window(const std::string& title) = 0;
    // Embeds a window into the container; true when embedded.
    virtual bool dock_window(WindowId window_id, WindowId parent_id) = 0;
    // Releases a window to the desktop; true when released.
    virtual bool undock_window(WindowId window_id) = 0;
    // Places the known top and bottom windows; positions are relative to the container.
    virtual void sync_layout(int tx, int ty, int bx, int by, int w1, int h1, int w2, int h2,
                             bool is_docked = true) = 0;
    // Shows or hides the container (hidden while the mirror windows float); by default nothing.
    virtual void set_container_visible(WindowId /*container_id*/, bool /*visible*/) {}
    // Destroys a container this manager created; by default nothing.
    virtual void destroy_container(WindowId /*container_id*/) {}
    // The container's client area in screen pixels, when the manager can tell.
    virtual std::optional<WindowGeometry> get_container_geometry() { return std::nullopt; }
    // True once after the user asked the window manager to close the container (its close
    // button); the caller then undocks both windows. By default never.
    virtual bool take_close_request() { return false; }

    // Written by the docking monitor thread, read and cleared by the GUI thread.
    std::atomic<WindowId> hwnd_container{0};
    std::atomic<WindowId> hwnd_top{0};
    std::atomic<WindowId> hwnd_bottom{0};
};

enum class DockKind { Floating, X11, Win32 };

// Decides the dock manager kind from the session (X11, XWayland, pure Wayland, Windows). Under
// XWayland it makes the children open X11 windows by setting the SDL video driver variables.
// Prints the documented console lines.
DockKind choose_dock_kind();

// Builds the manager of that kind; throws when its window system cannot be reached.
std::unique_ptr<DockManager> make_dock_manager(DockKind kind);

}  // namespace vexmir
