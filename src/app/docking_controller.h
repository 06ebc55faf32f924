#pragma once
// Holding the two mirror windows in the container: the container window, finding the mirror
// windows by title and embedding them, the dock toggle, and placing the docked windows whenever
// the layout or the window sizes change.
//
// Everything runs on the GUI thread, driven by what the mirror session and the window system say:
// a start's windowsExpected makes the container and looks once through the windows there are;
// from then on the dock manager's events (a window made, shown, renamed, taken on by the window
// manager, shown in the container, taken out of it, gone) move each mirror window through its
// states. Nothing polls and nothing waits.
//
// The controller is the one owner of the window ids (the container's and the two mirrors').

#include <QObject>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "dock_manager.h"
#include "geometry.h"
#include "mirror/mirror_session.h"

class QSocketNotifier;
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
// How long a window manager gets to let go of a mirror window before it is taken from it anyway.
inline constexpr std::chrono::milliseconds RELEASE_WAIT{1000};
// A window manager that takes a docked window back this often within this long keeps doing it:
// the windows float instead.
inline constexpr int TAKE_BACK_LIMIT = 3;
inline constexpr std::chrono::seconds TAKE_BACK_PERIOD{5};
inline constexpr char TAKEN_BACK_NOTICE[] =
    "The window manager keeps taking the mirror windows back: they float";
// Once both windows are docked, they are looked at once more this much later: a window manager
// that took one back without a word the events carried is caught then.
inline constexpr std::chrono::milliseconds DOCKED_LOOK_DELAY{500};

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

class DockingController : public QObject {
    Q_OBJECT

  public:
    // Where a mirror window stands.
    enum class WindowState {
        Absent,    // no start expects it
        Expected,  // a start expects it; looked for as windows appear and get their titles
        Found,     // known, floating (undocked, or not shown by the mode, or no container)
        Docking,   // on its way into the container (a window manager is letting go of it)
        Docked,    // a shown child of the container
    };

    // Follows the session's starts and ends on its own. `geometry` tells the current window
    // sizes and layout; `first_place` where the first container of the run goes, for its size.
    DockingController(DockManager& dock, MirrorSession& session, LayoutMode mode,
                      std::function<MirrorGeometry()> geometry,
                      std::function<Point(Size)> first_place);
    ~DockingController() override;
    DockingController(const DockingController&) = delete;
    DockingController& operator=(const DockingController&) = delete;

    // Pure Wayland: nothing can be seen of the mirror windows, so they count as shown once the
    // session has started them.
    void set_floating(bool floating) { floating_ = floating; }
    // Creates the container for the mode and the current window sizes, replacing one made for
    // other sizes where the old one stood; does nothing while the sizes are unknown or the
    // container fits. While the windows float, the container waits for a Dock.
    void create_container();
    // New mirror windows are about to open: they are looked for. With redock, docking goes on
    // (a start the user asked for); without, the user's undock stays.
    void expect_windows(bool top, bool bottom, bool redock);
    // Undocks both windows and hides the container, or the reverse; warns while a window is
    // missing. Answers at once: the windows follow as the window system lets them.
    void toggle();
    // Places the docked windows from the current geometry: every layout change comes here.
    void place();
    // Where the next new container's client area goes (not one replacing another, which takes
    // the old one's place).
    void set_container_place(Point at) { container_place_ = at; }
    // The user's choice to hold the windows in the container, for the windows to come (a run
    // that starts where the last one left them undocked).
    void set_docked(bool docked) { docked_ = docked; }
    // Where a found mirror window stands on the screen as scrcpy places it (its frame's
    // corner); absent when unknown.
    std::optional<Point> window_origin(Screen screen) const;
    // Where the windows open so that they appear at their places in the container (scrcpy's
    // window position); absent while there is no container.
    std::optional<WindowOrigins> docked_origins() const;
    // Keeps the container (this one and those made later) above other windows, or not.
    void set_keep_above(bool above);
    bool keep_above() const { return keep_above_; }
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
    WindowState state(Screen screen) const { return mirror(screen).state; }
    // True while that window is a shown child of the container.
    bool top_docked() const { return state(Screen::Top) == WindowState::Docked; }
    bool bottom_docked() const { return state(Screen::Bottom) == WindowState::Docked; }
    // True when every window the mode shows is docked.
    bool all_docked() const;
    // The container window, 0 when none.
    WindowId container() const { return container_; }
    // The mirror windows found, 0 while not.
    WindowId top_window() const { return mirror(Screen::Top).id; }
    WindowId bottom_window() const { return mirror(Screen::Bottom).id; }

  signals:
    // Every window the session runs is where the user wants it: docked, or floating when the
    // user undocked them or nothing can be docked.
    void windowsShown();
    // The choice to dock changed without the user's toggle (the container's close button, a
    // window manager that keeps taking the windows back).
    void dockChanged();
    // Something the user should read on the status line.
    void problem(const QString& message);

  private:
    struct Mirror {
        WindowState state = WindowState::Absent;
        WindowId id = 0;
        QTimer* release_wait = nullptr;  // while Docking
        // When the window manager took this window back lately.
        std::deque<std::chrono::steady_clock::time_point> taken;
    };
    Mirror& mirror(Screen screen) { return mirrors_[screen == Screen::Top ? 0 : 1]; }
    const Mirror& mirror(Screen screen) const { return mirrors_[screen == Screen::Top ? 0 : 1]; }
    bool shows(Screen screen) const;

    // What the session says.
    void on_windows_expected(bool top, bool bottom);
    void on_mirror_ended(Screen screen);
    void on_windows_gone(bool top, bool bottom);
    // A start failed or nothing runs any more: no empty box on the desktop.
    void hide_when_idle();

    // Drains the dock manager's events and acts on them.
    void handle_events();
    // Looks through the windows there are for the expected ones.
    void look_for_expected();
    void found(Screen screen, WindowId window);
    // Starts docking a found window when the user wants it docked and the mode shows it.
    void embed(Screen screen);
    void taken_back(Screen screen);
    void forget_vanished(const std::vector<WindowId>& vanished);
    // Undocks the window if it is in or on its way into the container, and forgets it.
    void release(Screen screen);
    // Makes the container for that client size: replaces one made for another size where it
    // stood; makes none while the windows float.
    void make_container(Size size);
    void undock_all();
    void hide_container();
    // Says windowsShown when every running window is where the user wants it.
    void check_shown();
    // Docks again what the window system shows elsewhere than in the container.
    void look_at_docked();

    QTimer* docked_look_ = nullptr;
    DockManager& dock_;
    MirrorSession& session_;
    const LayoutMode mode_;
    std::function<MirrorGeometry()> geometry_;
    std::function<Point(Size)> first_place_;
    QSocketNotifier* notifier_ = nullptr;
    bool handling_ = false;
    bool floating_ = false;

    std::array<Mirror, 2> mirrors_;
    WindowId container_ = 0;
    bool docked_ = true;
    // A Dock asked for is said to have worked once every window shows in the container.
    bool dock_asked_ = false;
    bool keep_above_ = false;
    // The client size the container was made for, and where its client area was asked to go
    // until windows have been placed in it: the window manager may take a moment to put it
    // there, and reads meanwhile can see it anywhere.
    Size container_made_for_;
    Point container_place_{DEFAULT_CONTAINER_X, DEFAULT_CONTAINER_Y};
    std::optional<Point> asked_place_;
    // A placement the dock manager's rate limit held back is applied by this timer.
    QTimer* flush_timer_ = nullptr;
};

}  // namespace vexmir
