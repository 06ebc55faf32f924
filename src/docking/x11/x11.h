#pragma once
// Docking on X11 (and on Wayland through XWayland): the mirror windows of the scrcpy processes
// are reparented into a plain black container window and placed with ConfigureWindow.
//
// One connection serves two threads (the docking monitor finds and docks, the GUI thread pumps
// events and places windows); every request sequence runs under one lock and ends synchronised,
// so the server's errors for it arrive while that lock is held and are caught by that operation
// alone. X protocol errors never end the program, nor does losing the server: the connection is
// then marked broken and every operation returns its neutral result.

#include <atomic>
#include <memory>
#include <mutex>

#include "dock_manager.h"

namespace vexmir {

class XConnection;

class X11DockManager : public DockManager {
  public:
    // Opens the default display (DISPLAY); throws std::runtime_error when no server answers.
    X11DockManager();
    ~X11DockManager() override;
    X11DockManager(const X11DockManager&) = delete;
    X11DockManager& operator=(const X11DockManager&) = delete;

    // A black window "Vexmir Container" at (x, y) with a w x h client area, mapped.
    WindowId create_container(int x, int y, int w, int h) override;
    // Discards every queued event; the GUI thread calls it every tick.
    void process_events() override;
    // The first window of _NET_CLIENT_LIST whose WM_NAME (else _NET_WM_NAME) contains the title.
    WindowId find_window(const std::string& title) override;
    // Takes the window from the window manager and makes it a mapped child of the container.
    bool dock_window(WindowId window_id, WindowId parent_id) override;
    // Gives the window back to the desktop as a top-level window.
    bool undock_window(WindowId window_id) override;
    // Moves and sizes the known top and bottom windows; forgets one that no longer exists.
    void sync_layout(int tx, int ty, int bx, int by, int w1, int h1, int w2, int h2,
                     bool is_docked = true) override;
    // Maps or unmaps the container (unmapped while the mirror windows float).
    void set_container_visible(WindowId container_id, bool visible) override;
    // Destroys the container window; hwnd_container keeps its id.
    void destroy_container(WindowId container_id) override;
    // Client area of the container in root coordinates.
    std::optional<WindowGeometry> get_container_geometry() override;

    // True once the connection to the server has been lost; everything is a no-op from then on.
    bool connection_lost() const { return broken_.load(); }

  private:
    class Op;
    friend class Op;
    // Hands a managed window back from the window manager and waits until it has let go.
    void withdraw_from_window_manager(WindowId window_id);
    // Clears hwnd_top or hwnd_bottom when it still names a window that no longer exists.
    void forget_vanished(WindowId id);

    std::unique_ptr<XConnection> conn_;
    WindowId root_ = 0;
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
};

}  // namespace vexmir
