#pragma once
// A private X server for one test binary: Xvfb on a free display (and optionally the openbox
// window manager on it), or weston's own Xwayland server with weston's X window manager (a
// headless weston), with DISPLAY pointing at it while the session lives. Tests that need
// windows start one of these instead of touching the desktop they run on. Also: small queries
// about windows on that server, and plain client windows standing in for mirror windows.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dock_manager.h"

namespace vexmir {
class XConnection;
}

namespace vexmir::test {

using XId = std::uint64_t;

struct XWindowInfo {
    XId parent = 0;
    int x = 0;  // relative to the parent
    int y = 0;
    int width = 0;
    int height = 0;
    int root_x = 0;  // origin in root (screen) coordinates
    int root_y = 0;
    bool viewable = false;  // mapped and every ancestor mapped
    bool mapped = false;    // mapped itself (ancestors may be unmapped)
    int border_width = 0;
    int depth = 0;
    bool input_output = true;
};

// Waits until the condition holds or the time-out passes, polling every few milliseconds.
// Returns whether the condition held in the end.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Asks the dock manager to dock a window and reads its events until it says the window shows in
// the container (a window manager lets go of it first, which takes a few events); what the events
// said on the way is added to `seen` when given. False when docking failed or did not complete.
bool dock_and_wait(DockManager& dock, WindowId window, WindowId container,
                   DockEvents* seen = nullptr);

class XSession {
  public:
    // Starts Xvfb (screen as WIDTHxHEIGHTxDEPTH, no TCP) and, when asked, openbox; throws
    // std::runtime_error when either does not come up.
    explicit XSession(bool with_window_manager = true, const std::string& screen = "1920x1200x24");
    struct UnderWeston {};
    // Starts a headless weston with Xwayland in a runtime folder of its own and waits until its
    // X window manager runs; throws std::runtime_error when it does not come up.
    explicit XSession(UnderWeston);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N", also in the DISPLAY environment variable while the session lives.
    const std::string& display_name() const { return display_name_; }
    bool has_window_manager() const { return wm_pid_ > 0; }
    XId root() const;

    // Everything below goes through the session's own connection, synchronises first (so requests
    // other connections have flushed are seen) and is safe to call from any thread. Errors of the
    // server (a window that is gone) give the neutral result.
    bool exists(XId window) const;
    std::optional<XWindowInfo> info(XId window) const;
    XId parent_of(XId window) const;  // 0 when the window is gone
    bool is_viewable(XId window) const;
    // The name as the dock manager reads it: WM_NAME (Latin-1) as UTF-8, else _NET_WM_NAME when
    // it is valid UTF-8; empty when neither.
    std::string name_of(XId window) const;
    // A STRING property of format 8 as text; absent when missing or of another type.
    std::optional<std::string> string_property(XId window, const std::string& name) const;
    // The names of the atoms an ATOM property lists (_NET_WM_STATE, say); empty when missing.
    std::vector<std::string> atom_names(XId window, const std::string& property) const;
    // True when the window carries the property at all (any type).
    bool has_property(XId window, const std::string& name) const;
    // The event mask the window's creator selected (the "all event masks" of the window).
    long all_event_masks(XId window) const;
    // The window manager's list of managed top-level windows; empty without a window manager.
    std::vector<XId> client_list() const;
    bool in_client_list(XId window) const;
    // Direct children of a window, bottom to top.
    std::vector<XId> children_of(XId window) const;
    // The first managed top-level window with this name, or 0.
    XId client_named(const std::string& name) const;
    // The first direct child of the parent with this name, or 0.
    XId child_named(XId parent, const std::string& name) const;
    // What a window manager's close button does: a WM_DELETE_WINDOW request to the client.
    void request_close(XId window) const;
    // The pixel value at a point of a viewable window; absent when it cannot be read.
    std::optional<unsigned long> pixel_at(XId window, int x, int y) const;
    // Makes the server close the connection of the client that created the resource, as when
    // that client loses its server.
    void kill_client(XId resource) const;
    // What `wmctrl -c` and a taskbar's close do: asks the window manager (_NET_CLOSE_WINDOW on
    // the root) to close the client window.
    void close_through_window_manager(XId window) const;
    // Input as the user gives it, through XTest: the pointer to a point of the root, a click of
    // the first button there, a key (by keysym name, "a", "Return") pressed and released.
    void move_pointer(int root_x, int root_y) const;
    void click_at(int root_x, int root_y) const;
    void press_key(const std::string& keysym_name) const;
    // The window holding the keyboard focus (0 for none or PointerRoot).
    XId focus() const;

  private:
    void stop() noexcept;

    pid_t xvfb_pid_ = -1;
    pid_t wm_pid_ = -1;
    std::string runtime_dir_;  // weston's
    std::string display_name_;
    std::optional<std::string> previous_display_;
    std::unique_ptr<XConnection> conn_;
    mutable std::mutex mutex_;
};

// A plain top-level client window on its own connection, as a mirror process would open one.
// Mapped at construction. Destroyed (and its connection closed) at the end unless already gone.
class TestWindow {
  public:
    struct Options {
        std::optional<std::string> wm_name;      // WM_NAME, STRING; absent = not set
        std::optional<std::string> net_wm_name;  // _NET_WM_NAME, UTF8_STRING; absent = not set
        int width = 320;
        int height = 240;
        bool map = true;
    };
    explicit TestWindow(const std::string& wm_name, int width = 320, int height = 240);
    explicit TestWindow(const Options& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    XId id() const { return id_; }
    // Maps the window (for windows made with map = false).
    void map();
    // Destroys the window now, as a mirror process does when it exits. The connection stays
    // open, so the server hands the id to nobody else while this object lives.
    void destroy();
    // Closes the client connection: the server destroys the window, as when its process dies.
    void disconnect();

  private:
    std::unique_ptr<XConnection> conn_;
    XId id_ = 0;
    bool destroyed_ = false;
};

// A window manager of the test's own for a server that has none. It maps what asks to be mapped
// and marks it with WM_STATE as every window manager does, but never lets go of a window (it
// ignores withdrawals); with take_back, it takes a window it manages that someone reparents away
// back into a frame of its own, unmapped, as weston's does. Runs on a thread of its own until it
// goes.
class StubbornWindowManager {
  public:
    explicit StubbornWindowManager(bool take_back);
    ~StubbornWindowManager();
    StubbornWindowManager(const StubbornWindowManager&) = delete;
    StubbornWindowManager& operator=(const StubbornWindowManager&) = delete;
    // How often it took a window back.
    int taken() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A test suite whose tests share one private X server, with or without openbox on it.
template <bool WithWindowManager>
class SharedXSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x = new XSession(WithWindowManager); }
    static void TearDownTestSuite() {
        delete x;
        x = nullptr;
    }
    static inline XSession* x = nullptr;
};

}  // namespace vexmir::test
