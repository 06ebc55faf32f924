#pragma once
// Docking on X11 (and on Wayland through XWayland): the mirror windows of the scrcpy processes
// are reparented into a plain black container window and placed with ConfigureWindow.
//
// Everything runs on one thread (the GUI thread's event loop, woken by the connection's socket)
// and nothing waits but for the server's replies: the manager selects structure and property
// events on the root and on every top-level window, and reports what changed for the caller to
// act on. Each request sequence ends synchronised, so the server's errors for it arrive while it
// runs and are caught by that operation alone. X protocol errors never end the program, nor does
// losing the server: the connection is then marked broken and every operation returns its
// neutral result.
//
// Docking a window that a window manager holds is two steps: the window is withdrawn (ICCCM), and
// only once the manager has let go (its WM_STATE and client list say so) is it reparented into
// the container; a manager that never lets go gets it taken when the caller asks again. Docked
// windows are followed: a window manager that takes one back into a frame of its own, or hides
// it, is reported, so that the caller can take it back in turn.
//
// Docked windows sit in the connection's save-set, so that whenever this connection ends (the
// program dies, the server kills the client) the server hands them back to the root instead of
// destroying them with the container. The container takes part in WM_DELETE_WINDOW: a close
// request from the window manager is reported to the caller instead of ending the connection.
// Keyboard focus given to the container goes on to the docked mirror last clicked (or under the
// pointer), so keys keep reaching it when the pointer leaves the container.
//
// The window ids are the caller's. The manager remembers only what the window system needs of
// it: the container it created last (close requests, focus), the windows it docks and docked,
// whose destruction it reports once, and the window manager's last client list.

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "dock_manager.h"

union _XEvent;  // Xlib's XEvent, kept out of this header

namespace vexmir {

class XConnection;

class X11DockManager : public DockManager {
  public:
    // Opens the default display (DISPLAY); throws std::runtime_error when no server answers.
    X11DockManager();
    ~X11DockManager() override;
    X11DockManager(const X11DockManager&) = delete;
    X11DockManager& operator=(const X11DockManager&) = delete;

    // A black window "Vexmir Container" at (x, y) with a w x h client area, mapped; the window
    // manager's close requests for it come back from process_events.
    WindowId create_container(int x, int y, int w, int h) override;
    // Drains the queued events: reports new, shown, renamed and newly managed top-level windows,
    // docked windows that show in the container, were taken out of it or destroyed, and close
    // requests for the container; docks the windows a window manager has let go of; passes
    // keyboard focus on to the clicked mirror.
    DockEvents process_events() override;
    // The connection's socket; -1 once the connection is lost.
    int event_descriptor() override;
    // Whether events already sit in Xlib's queue (read while waiting for some reply).
    bool events_queued() override;
    // The first window of _NET_CLIENT_LIST whose WM_NAME (else _NET_WM_NAME) contains the title.
    // When the root has no such list (no window manager, or one that publishes none), the first
    // mapped one found by walking the window tree, a window's descendants before the window (the
    // client, not its window manager's frame), the container's docked windows left out. Every
    // window looked at, and every top-level window made from then on, is watched until
    // stop_looking, so that a title set later is reported.
    WindowId find_window(const std::string& title) override;
    // Stops following the root and the windows looked at (not those being docked).
    void stop_looking() override;
    // The same test for one window: named so, mapped, not in the container and, where the window
    // manager lists its clients, listed.
    bool window_titled(WindowId window_id, const std::string& title) override;
    bool shown_in(WindowId window_id, WindowId container_id) override;
    // Makes the window a mapped child of the container, once the window manager holding it (if
    // any) has let go; from then on its destruction is watched (docked or undocked again).
    bool dock_window(WindowId window_id, WindowId container_id) override;
    // Gives the window back to the desktop as a top-level window.
    bool undock_window(WindowId window_id) override;
    // Configures each window (coordinates relative to its parent, the container) and reports
    // those that no longer exist. Never held back.
    PlacementResult place_windows(WindowId container_id,
                                  const std::vector<WindowPlacement>& placements) override;
    // Maps or unmaps the container (unmapped while the mirror windows float).
    void set_container_visible(WindowId container_id, bool visible) override;
    // Asks the window manager for _NET_WM_STATE_ABOVE (or to drop it); kept for the
    // container's next mapping too, since a window manager forgets the state of an unmapped
    // window.
    void set_keep_above(WindowId container_id, bool above) override;
    // Destroys the container window.
    void destroy_container(WindowId container_id) override;
    // Client area of the container in root coordinates.
    std::optional<WindowGeometry> container_geometry(WindowId container_id) override;
    // The window's ancestor below the root (the window manager's frame), in root coordinates.
    std::optional<WindowGeometry> frame_geometry(WindowId window_id) override;

    // True once the connection to the server has been lost; everything is a no-op from then on.
    bool connection_lost() const { return broken_.load(); }

  private:
    class Op;
    friend class Op;
    // A window on its way into the container, or in it.
    struct Docking {
        WindowId container = 0;
        // Request serial of the reparent; 0 while the window manager is letting go.
        unsigned long since = 0;
        bool in_container = false;  // as the last ReparentNotify said
        bool mapped = false;        // as the last Map/UnmapNotify said
        bool shown = false;         // both, as last reported
    };
    // Whether a window manager holds the window (and docking must take it back first).
    bool held_by_window_manager(Op& op, WindowId window_id);
    // Reparents the window into its container and maps it.
    void embed(Op& op, WindowId window_id, Docking& docking);
    // Asks for the structure and property events of a window, so that its title, mapping and
    // place are followed.
    void watch(Op& op, WindowId window_id);
    // Looks at the windows a window manager is letting go of; embeds those it has released.
    void embed_released(Op& op);
    // The events of one window the manager docks: whether it shows in its container.
    void follow_docking(const _XEvent& event, DockEvents& events);
    // Writes the container's _NET_WM_STATE before it is mapped: ABOVE, or nothing.
    void preset_keep_above(Op& op, WindowId container_id);
    // Notes the docked mirror under the pointer after a click and gives the keyboard focus to it
    // (or to the last one clicked) while the container holds the focus.
    void pass_focus_to_mirror(Op& op, bool clicked);

    std::unique_ptr<XConnection> conn_;
    WindowId root_ = 0;
    unsigned long wm_protocols_ = 0;  // atoms
    unsigned long wm_delete_window_ = 0;
    int xi_opcode_ = -1;  // the input extension's events, when clicks are watched
    unsigned long wm_state_ = 0;
    unsigned long net_client_list_ = 0;
    unsigned long wm_name_ = 0;
    unsigned long net_wm_name_ = 0;
    WindowId container_ = 0;         // the container created last, until it is destroyed
    std::set<WindowId> containers_;  // every container made here and not destroyed
    WindowId focus_mirror_ = 0;      // the docked mirror clicked last
    bool keep_above_ = false;        // the container stays above other windows
    // Windows docked by this manager and not yet reported gone, with the request serial of
    // their docking: a DestroyNotify older than that is of an earlier window that had the same
    // id (a restarted mirror's client often gets its predecessor's ids).
    std::map<WindowId, unsigned long> watched_;
    // Windows on their way into the container, or in it, until they are undocked or gone.
    std::map<WindowId, Docking> docking_;
    // The window manager's client list as last read, to tell newly managed windows.
    std::vector<WindowId> clients_;
    // Between a find_window and stop_looking: the root and new top-level windows are followed.
    bool looking_ = false;
    std::set<WindowId> watching_;  // windows selected for their changes while looking
    std::atomic<bool> broken_{false};
};

}  // namespace vexmir
