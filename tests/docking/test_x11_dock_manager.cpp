// The X11 dock manager against a private Xvfb: with openbox (finding, docking, placing, undocking,
// vanished windows, errors kept apart, a lost connection, windows followed by their events),
// without any window manager (found in the window tree), under twm (a reparenting window manager
// that publishes no client list), and under weston's Xwayland window manager.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "x11/x11.h"
#include "x11/x_connection.h"
#include "x_session.h"

namespace vexmir {
namespace {

using test::LogCapture;
using test::TestWindow;
using test::wait_until;
using test::XId;
using test::XSession;

constexpr const char* TOP_TITLE = "Vexmir Top Screen";
constexpr const char* BOTTOM_TITLE = "Vexmir Bottom Screen";

std::set<WindowId> as_set(const std::vector<WindowId>& ids) { return {ids.begin(), ids.end()}; }

class WithOpenbox : public test::SharedXSessionTest<true> {
  protected:
    // Waits until openbox has taken the window on and shows it.
    void wait_managed(const TestWindow& w) {
        ASSERT_TRUE(wait_until([&] { return x->in_client_list(w.id()) && x->is_viewable(w.id()); }))
            << "window " << w.id() << " never managed";
    }

    WindowId make_container(int w = 1152, int h = 1215) {
        WindowId c = dock.create_container(100, 100, w, h);
        EXPECT_NE(c, 0u);
        EXPECT_TRUE(wait_until([&] { return x->is_viewable(c); }));
        return c;
    }

    LogCapture logs;
    X11DockManager dock;
};

TEST_F(WithOpenbox, ContainerIsABlackNamedWindowOfTheClientSize) {
    EXPECT_TRUE(logs.contains("Connected to X Server"));
    EXPECT_FALSE(dock.container_geometry(0));

    WindowId c = dock.create_container(100, 100, 640, 480);
    ASSERT_NE(c, 0u);
    EXPECT_TRUE(logs.contains(fmt::format("Created X11 Container Window: {}", c)));
    ASSERT_TRUE(wait_until([&] { return x->is_viewable(c); }));

    auto info = x->info(c);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 480);
    EXPECT_EQ(info->border_width, 0);
    EXPECT_EQ(info->depth, 24);
    EXPECT_TRUE(info->input_output);
    EXPECT_EQ(x->string_property(c, "WM_NAME"), "Vexmir Container");
    EXPECT_EQ(x->string_property(c, "WM_ICON_NAME"), "Vexmir");
    EXPECT_EQ(x->string_property(c, "WM_CLASS"), std::string("vexmir\0Vexmir\0", 14));
    EXPECT_TRUE(x->has_property(c, "WM_PROTOCOLS"));
    // The window manager keeps the position it was created at (its frame around it).
    EXPECT_GE(info->root_x, 100);
    EXPECT_LE(info->root_x, 110);
    EXPECT_GE(info->root_y, 100);
    EXPECT_LE(info->root_y, 140);
    EXPECT_EQ(x->pixel_at(c, 320, 240), 0ul);  // black background

    auto geometry = dock.container_geometry(c);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(*geometry, (WindowGeometry{info->root_x, info->root_y, 640, 480}));

    dock.set_container_visible(c, false);
    EXPECT_FALSE(x->is_viewable(c));
    dock.set_container_visible(c, true);
    EXPECT_TRUE(wait_until([&] { return x->is_viewable(c); }));

    dock.destroy_container(c);
    EXPECT_FALSE(x->exists(c));
    EXPECT_TRUE(logs.contains(fmt::format("Destroyed container window {}", c)));
    EXPECT_FALSE(dock.container_geometry(c));
    EXPECT_TRUE(logs.contains("get_container_geometry failed: BadDrawable"));
    // The container's own destruction is the caller's doing, not a window that vanished.
    EXPECT_EQ(dock.process_events().vanished, std::vector<WindowId>{});
}

TEST_F(WithOpenbox, ContainerTheServerRefusesGivesNoId) {
    EXPECT_EQ(dock.create_container(100, 100, 0, 480), 0u);
    EXPECT_TRUE(logs.contains("Failed to create container window: BadValue"));
    EXPECT_NE(dock.create_container(100, 100, 10, 10), 0u);
}

TEST_F(WithOpenbox, FindsByEitherNameIgnoringCaseFirstListedWins) {
    TestWindow lower("xx [vexmir top screen] yy");
    TestWindow::Options net_only;
    net_only.wm_name = "";  // present but empty
    net_only.net_wm_name = "Vexmir Bottom Screen \xE2\x9C\x93";
    TestWindow utf8(net_only);
    // `later` gets the lower id but is mapped second, so it is listed after `earlier`.
    TestWindow later(TestWindow::Options{"Dup Title 2", std::nullopt, 100, 100, false});
    TestWindow earlier("dup title 1");
    wait_managed(earlier);
    later.map();
    wait_managed(lower);
    wait_managed(utf8);
    wait_managed(later);
    ASSERT_LT(later.id(), earlier.id());

    EXPECT_EQ(dock.find_window(TOP_TITLE), lower.id());
    EXPECT_TRUE(logs.contains(
        fmt::format("Found window 'xx [vexmir top screen] yy' with ID {}", lower.id())));
    EXPECT_EQ(dock.find_window(BOTTOM_TITLE), utf8.id());
    EXPECT_TRUE(logs.contains(
        fmt::format("Found window 'Vexmir Bottom Screen \xE2\x9C\x93' with ID {}", utf8.id())));
    EXPECT_EQ(dock.find_window("DUP TITLE"), earlier.id());

    EXPECT_EQ(dock.find_window("Vexmir Side Screen"), 0u);
    EXPECT_TRUE(logs.contains("DEBUG - Window 'Vexmir Side Screen' not found in _NET_CLIENT_LIST"));
    EXPECT_FALSE(logs.contains("Error finding window"));
}

TEST_F(WithOpenbox, DockedWindowsAreShownAndPlacedThenReleased) {
    WindowId c = make_container();
    TestWindow top(TOP_TITLE, 1152, 648);
    TestWindow bottom(BOTTOM_TITLE, 651, 567);
    wait_managed(top);
    wait_managed(bottom);
    ASSERT_EQ(dock.find_window(TOP_TITLE), top.id());
    ASSERT_EQ(dock.find_window(BOTTOM_TITLE), bottom.id());

    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    EXPECT_TRUE(logs.contains(fmt::format("Docking window {} into {}", top.id(), c)));
    EXPECT_EQ(x->parent_of(top.id()), c);
    EXPECT_TRUE(x->is_viewable(top.id()));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));
    EXPECT_EQ(x->parent_of(bottom.id()), c);
    EXPECT_TRUE(x->is_viewable(bottom.id()));

    PlacementResult placed =
        dock.place_windows(c, {{top.id(), 0, 0, 1152, 648}, {bottom.id(), 250, 648, 651, 567}});
    EXPECT_TRUE(placed.vanished.empty());
    EXPECT_FALSE(placed.held_back);
    auto container = x->info(c);
    auto t = x->info(top.id());
    auto b = x->info(bottom.id());
    ASSERT_TRUE(container && t && b);
    EXPECT_EQ(std::tie(t->x, t->y, t->width, t->height), std::make_tuple(0, 0, 1152, 648));
    EXPECT_EQ(std::tie(b->x, b->y, b->width, b->height), std::make_tuple(250, 648, 651, 567));
    EXPECT_EQ(b->root_x, container->root_x + 250);
    EXPECT_EQ(b->root_y, container->root_y + 648);

    dock.place_windows(c, {{top.id(), 10, 5, 1152, 648}, {bottom.id(), 300, 600, 651, 567}});
    b = x->info(bottom.id());
    t = x->info(top.id());
    ASSERT_TRUE(t && b);
    EXPECT_EQ(std::tie(t->x, t->y), std::make_tuple(10, 5));
    EXPECT_EQ(std::tie(b->x, b->y, b->width, b->height), std::make_tuple(300, 600, 651, 567));
    // Still shown and no longer the window manager's, now that openbox has had its say.
    EXPECT_TRUE(t->viewable && b->viewable);
    EXPECT_FALSE(x->in_client_list(top.id()));
    EXPECT_FALSE(x->in_client_list(bottom.id()));

    ASSERT_TRUE(dock.undock_window(top.id()));
    EXPECT_TRUE(logs.contains(fmt::format("Undocking window {} to root", top.id())));
    EXPECT_TRUE(wait_until([&] {
        return x->in_client_list(top.id()) && x->is_viewable(top.id()) &&
               x->parent_of(top.id()) != c;
    }));
    EXPECT_EQ(x->parent_of(bottom.id()), c);

    // Docking again after a release (the dock toggle) takes it from openbox once more.
    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    EXPECT_EQ(x->parent_of(top.id()), c);
    EXPECT_TRUE(x->is_viewable(top.id()));
    EXPECT_FALSE(logs.contains("Error"));
}

TEST_F(WithOpenbox, VanishedMirrorWindowIsReportedAndAnotherFound) {
    WindowId c = make_container();
    auto top = std::make_unique<TestWindow>(TOP_TITLE, 300, 200);
    TestWindow bottom(BOTTOM_TITLE, 300, 200);
    wait_managed(*top);
    wait_managed(bottom);
    const WindowId old_top = top->id();
    ASSERT_TRUE(test::dock_and_wait(dock, old_top, c));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));

    top->destroy();  // the top mirror process quits
    PlacementResult placed =
        dock.place_windows(c, {{old_top, 0, 0, 300, 200}, {bottom.id(), 40, 200, 300, 200}});
    EXPECT_EQ(placed.vanished, std::vector<WindowId>{old_top});
    EXPECT_TRUE(logs.contains(fmt::format("DEBUG - Window {} no longer valid", old_top)));
    auto b = x->info(bottom.id());
    ASSERT_TRUE(b);
    EXPECT_EQ(std::tie(b->x, b->y), std::make_tuple(40, 200));

    bottom.disconnect();  // the bottom mirror process dies: the server destroys its window
    placed = dock.place_windows(c, {{bottom.id(), 41, 200, 300, 200}});
    EXPECT_EQ(placed.vanished, std::vector<WindowId>{bottom.id()});
    EXPECT_FALSE(logs.contains("Error syncing layout"));
    // Reported by the placement, so not a second time by their DestroyNotify events.
    EXPECT_FALSE(wait_until([&] { return !dock.process_events().vanished.empty(); },
                            std::chrono::milliseconds(300)));

    // Undocking a window that has gone is no error.
    EXPECT_FALSE(dock.undock_window(old_top));
    EXPECT_TRUE(logs.contains("is already gone; nothing to undock"));
    EXPECT_FALSE(logs.contains("Error undocking window"));
    EXPECT_FALSE(dock.dock_window(old_top, c));
    EXPECT_TRUE(logs.contains("Error docking window: BadWindow"));
    EXPECT_FALSE(dock.dock_window(0, c));
    EXPECT_FALSE(dock.undock_window(0));

    TestWindow restarted(TOP_TITLE, 300, 200);
    wait_managed(restarted);
    EXPECT_EQ(dock.find_window(TOP_TITLE), restarted.id());
    EXPECT_TRUE(test::dock_and_wait(dock, restarted.id(), c));
    EXPECT_TRUE(x->is_viewable(restarted.id()));
    EXPECT_EQ(x->parent_of(restarted.id()), c);
}

// A docked window's process ends while nothing is placed: its DestroyNotify reports it, once,
// whether it was docked or undocked again; windows never docked and the container are not
// reported.
TEST_F(WithOpenbox, DestroyedDockedWindowsAreReportedByTheirEvents) {
    WindowId c = make_container(700, 500);
    TestWindow top(TOP_TITLE, 300, 200);
    TestWindow bottom(BOTTOM_TITLE, 300, 200);
    TestWindow stranger("some other program", 100, 100);
    wait_managed(top);
    wait_managed(bottom);
    wait_managed(stranger);
    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));
    ASSERT_TRUE(dock.undock_window(bottom.id()));  // floating again: still the caller's window
    EXPECT_TRUE(dock.process_events().vanished.empty());

    top.destroy();
    bottom.disconnect();
    stranger.destroy();
    std::vector<WindowId> vanished;
    EXPECT_TRUE(wait_until([&] {
        auto events = dock.process_events();
        vanished.insert(vanished.end(), events.vanished.begin(), events.vanished.end());
        return vanished.size() >= 2;
    }));
    EXPECT_EQ(as_set(vanished), (std::set<WindowId>{top.id(), bottom.id()}));
    EXPECT_EQ(vanished.size(), 2u);
    dock.destroy_container(c);
    EXPECT_FALSE(wait_until([&] { return !dock.process_events().vanished.empty(); },
                            std::chrono::milliseconds(300)));
}

// A restarted mirror's client often gets the ids its predecessor had. A DestroyNotify of the old
// window that is only read after the new window of the same id was docked must not make the
// caller forget the new one; the new one's own end is reported.
TEST_F(WithOpenbox, OldDestroyNotifyDoesNotReportANewWindowWithTheSameId) {
    WindowId c = make_container(700, 500);
    auto first = std::make_unique<TestWindow>(TOP_TITLE, 300, 200);
    wait_managed(*first);
    const WindowId id = first->id();
    ASSERT_TRUE(test::dock_and_wait(dock, id, c));
    first.reset();  // the mirror process ends; its DestroyNotify waits unread

    auto second = std::make_unique<TestWindow>(TOP_TITLE, 300, 200);
    ASSERT_EQ(second->id(), id) << "the server gave the new client other ids";
    wait_managed(*second);
    DockEvents seen;
    ASSERT_TRUE(test::dock_and_wait(dock, id, c, &seen));
    EXPECT_TRUE(seen.vanished.empty());
    EXPECT_FALSE(wait_until([&] { return !dock.process_events().vanished.empty(); },
                            std::chrono::milliseconds(300)));
    EXPECT_EQ(x->parent_of(id), c);

    second.reset();
    EXPECT_TRUE(wait_until([&] { return dock.process_events().vanished == std::vector{id}; }));
}

// Finding, docking, reading events and placing take turns on the one connection. Every
// placement names a window that no longer exists, so server errors arrive all the time: each must
// reach the operation that caused it and no other.
TEST_F(WithOpenbox, ErrorsStayWithTheOperationThatCausedThem) {
    WindowId c = make_container(800, 600);
    TestWindow gone("gone");
    gone.destroy();
    int not_reported = 0;
    int rounds = 0;
    std::set<WindowId> vanished;  // reported by the events
    auto take_turn = [&] {
        DockEvents events = dock.process_events();
        vanished.insert(events.vanished.begin(), events.vanished.end());
        auto placed = dock.place_windows(c, {{gone.id(), rounds++ % 7, 0, 300, 200}});
        if (placed.vanished != std::vector<WindowId>{gone.id()}) ++not_reported;
        dock.container_geometry(c);
        return events;
    };

    int docked = 0;
    WindowId last = 0;
    for (int i = 0; i < 12; ++i) {
        TestWindow w(TOP_TITLE, 300, 200);
        wait_managed(w);
        WindowId found = dock.find_window(TOP_TITLE);
        EXPECT_EQ(found, w.id());
        ASSERT_TRUE(dock.dock_window(found, c));
        if (wait_until([&] {
                const DockEvents events = take_turn();
                return std::find(events.docked.begin(), events.docked.end(), found) !=
                       events.docked.end();
            }))
            ++docked;
        EXPECT_EQ(x->parent_of(w.id()), c);
        EXPECT_TRUE(x->is_viewable(w.id()));
        // Ids come back from window to window; the last one's own end must be reported.
        vanished.clear();
        last = w.id();
        w.destroy();
    }
    EXPECT_TRUE(wait_until([&] {
        take_turn();
        return vanished.count(last) > 0;
    }));

    EXPECT_EQ(docked, 12);
    EXPECT_EQ(not_reported, 0);
    EXPECT_FALSE(vanished.count(gone.id()));  // never docked: only its placement reports it
    EXPECT_EQ(logs.count("Error"), 0) << logs.text();
    EXPECT_EQ(logs.count("Ignored X protocol error"), 0) << logs.text();
}

TEST_F(WithOpenbox, LostServerConnectionLeavesTheProgramRunning) {
    auto lost = std::make_unique<X11DockManager>();
    WindowId c = lost->create_container(100, 100, 200, 200);
    ASSERT_NE(c, 0u);
    x->kill_client(c);
    // The loss shows in the middle of a request with a reply; Xlib would exit() by default.
    EXPECT_EQ(lost->find_window(TOP_TITLE), 0u);
    EXPECT_TRUE(lost->connection_lost());
    EXPECT_EQ(logs.count("Lost connection to X Server"), 1);
    DockEvents events = lost->process_events();
    EXPECT_TRUE(events.vanished.empty());
    EXPECT_FALSE(events.close_requested);
    EXPECT_EQ(lost->event_descriptor(), -1);  // a dead socket would read as ready for ever
    EXPECT_FALSE(lost->events_queued());
    EXPECT_EQ(lost->create_container(100, 100, 200, 200), 0u);
    PlacementResult placed = lost->place_windows(c, {{12345, 0, 0, 10, 10}});
    EXPECT_TRUE(placed.vanished.empty());
    EXPECT_FALSE(placed.held_back);
    EXPECT_FALSE(lost->dock_window(12345, c));
    EXPECT_FALSE(lost->container_geometry(c));
    lost.reset();

    // Other connections are unaffected.
    EXPECT_NE(dock.create_container(100, 100, 50, 50), 0u);
}

// Closing the container from the window manager (its close button, `wmctrl -c`) is a request
// to the program, not the end of its connection: the caller undocks, both mirrors float on.
TEST_F(WithOpenbox, ContainerCloseRequestKeepsTheConnectionAndTheMirrors) {
    WindowId c = make_container(700, 500);
    TestWindow top(TOP_TITLE, 300, 200);
    TestWindow bottom(BOTTOM_TITLE, 300, 200);
    wait_managed(top);
    wait_managed(bottom);
    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));
    EXPECT_FALSE(dock.process_events().close_requested);

    x->close_through_window_manager(c);
    ASSERT_TRUE(wait_until([&] { return dock.process_events().close_requested; }));
    EXPECT_FALSE(dock.process_events().close_requested);  // one request, reported once
    EXPECT_TRUE(logs.contains("Container close requested"));
    EXPECT_FALSE(dock.connection_lost());
    EXPECT_TRUE(x->exists(c));
    EXPECT_EQ(x->parent_of(top.id()), c);  // nothing moves before the caller undocks

    // What the docking controller does with the request. The windows stay where they showed
    // (the window manager's frame around them).
    dock.place_windows(c, {{top.id(), 0, 0, 300, 200}, {bottom.id(), 200, 250, 300, 200}});
    auto container = x->info(c);
    ASSERT_TRUE(container);
    ASSERT_TRUE(dock.undock_window(top.id()));
    ASSERT_TRUE(dock.undock_window(bottom.id()));
    dock.set_container_visible(c, false);
    for (auto [w, dx, dy] : {std::tuple{&top, 0, 0}, std::tuple{&bottom, 200, 250}}) {
        const test::XId id = w->id();
        EXPECT_TRUE(wait_until([&] {
            return x->in_client_list(id) && x->is_viewable(id) && x->parent_of(id) != c;
        })) << "window "
            << id << " not back on the desktop";
        auto info = x->info(id);
        ASSERT_TRUE(info);
        EXPECT_NEAR(info->root_x, container->root_x + dx, 10) << id;
        EXPECT_GE(info->root_y, container->root_y + dy) << id;
        EXPECT_LE(info->root_y, container->root_y + dy + 40) << id;
    }
    EXPECT_FALSE(dock.connection_lost());
    EXPECT_NE(dock.create_container(100, 100, 50, 50), 0u);
}

// However the program's connection ends while windows are docked - the server kills the client
// (xkill) or the program goes away without undocking - the mirror windows stay on the desktop.
TEST_F(WithOpenbox, DockedWindowsOutliveTheConnection) {
    for (bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "client killed" : "connection closed");
        auto doomed = std::make_unique<X11DockManager>();
        WindowId c = doomed->create_container(100, 100, 700, 500);
        ASSERT_NE(c, 0u);
        TestWindow top(TOP_TITLE, 300, 200);
        TestWindow bottom(BOTTOM_TITLE, 300, 200);
        wait_managed(top);
        wait_managed(bottom);
        ASSERT_TRUE(test::dock_and_wait(*doomed, top.id(), c));
        ASSERT_TRUE(test::dock_and_wait(*doomed, bottom.id(), c));
        ASSERT_EQ(x->parent_of(bottom.id()), c);

        if (killed) {
            x->kill_client(c);
            EXPECT_EQ(doomed->find_window(TOP_TITLE), 0u);
            EXPECT_TRUE(doomed->connection_lost());
        } else {
            doomed.reset();
        }
        ASSERT_TRUE(wait_until([&] { return !x->exists(c); }));
        for (const TestWindow* w : {&top, &bottom}) {
            EXPECT_TRUE(x->exists(w->id()));
            EXPECT_TRUE(wait_until([&] { return x->is_viewable(w->id()); }));
            EXPECT_NE(x->parent_of(w->id()), c);
        }
    }
}

// Windows made on a connection of the test's own, the way a client or a window manager makes them
// (nested, named or not, mapped or not). Destroyed, and the server synchronised, at the end, so
// that the next search does not meet them.
class OwnWindows {
  public:
    XId make(XId parent, const std::optional<std::string>& wm_name, bool map = true,
             const std::optional<std::string>& net_wm_name = std::nullopt) {
        Display* d = conn.display();
        Window w = XCreateSimpleWindow(d, parent, 0, 0, 200, 100, 0, 0, 0);
        if (wm_name) conn.set_text_property(w, XA_WM_NAME, XA_STRING, *wm_name);
        if (net_wm_name)
            conn.set_text_property(w, *conn.atom("_NET_WM_NAME"), *conn.atom("UTF8_STRING"),
                                   *net_wm_name);
        if (map) XMapWindow(d, w);
        conn.sync();
        made.push_back(w);
        return w;
    }
    void set_property(XId window, const std::string& name, const std::string& type,
                      const std::vector<long>& items) {
        XChangeProperty(conn.display(), window, *conn.atom(name), *conn.atom(type), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
        conn.sync();
    }
    void delete_property(XId window, const std::string& name) {
        XDeleteProperty(conn.display(), window, *conn.atom(name));
        conn.sync();
    }
    ~OwnWindows() {
        for (XId w : made) XDestroyWindow(conn.display(), w);  // children go with a parent
        conn.sync();
    }

    XConnection conn;
    std::vector<XId> made;
};

class WithoutWindowManager : public test::SharedXSessionTest<false> {
  protected:
    LogCapture logs;
    X11DockManager dock;
};

// With no window manager there is no _NET_CLIENT_LIST: the mirror windows are found in the tree,
// docked at once (nothing to take them back from, whatever WM_STATE a window manager that has
// quit left on them), placed, released, and found again once they float.
TEST_F(WithoutWindowManager, FoundInTheTreeDockedPlacedAndReleased) {
    WindowId c = dock.create_container(100, 100, 1152, 1215);
    ASSERT_NE(c, 0u);
    // Nobody else selects events on it: exactly StructureNotify | Exposure | FocusChange.
    EXPECT_EQ(x->all_event_masks(c), 0x228000);
    auto info = x->info(c);
    ASSERT_TRUE(info && info->viewable);
    EXPECT_EQ(std::tie(info->root_x, info->root_y), std::make_tuple(100, 100));

    TestWindow stranger("some other program", 100, 100);
    TestWindow top(TOP_TITLE, 1152, 648);
    TestWindow bottom(BOTTOM_TITLE, 651, 567);
    OwnWindows own;
    own.set_property(bottom.id(), "WM_STATE", "WM_STATE", {NormalState, None});
    ASSERT_FALSE(x->has_property(x->root(), "_NET_CLIENT_LIST"));

    EXPECT_EQ(dock.find_window(TOP_TITLE), top.id());
    EXPECT_EQ(dock.find_window(BOTTOM_TITLE), bottom.id());
    EXPECT_TRUE(
        logs.contains(fmt::format("Found window 'Vexmir Top Screen' with ID {}", top.id())));
    EXPECT_TRUE(
        logs.contains("DEBUG - No _NET_CLIENT_LIST; looking for 'Vexmir Top Screen' among"));

    // Nothing holds them: inside as soon as asked.
    ASSERT_TRUE(dock.dock_window(top.id(), c));
    ASSERT_TRUE(dock.dock_window(bottom.id(), c));
    EXPECT_EQ(x->parent_of(top.id()), c);
    EXPECT_EQ(x->parent_of(bottom.id()), c);
    EXPECT_EQ(as_set(dock.process_events().docked), (std::set<WindowId>{top.id(), bottom.id()}));
    EXPECT_FALSE(logs.contains("did not release"));
    PlacementResult placed =
        dock.place_windows(c, {{top.id(), 0, 0, 1152, 648}, {bottom.id(), 250, 648, 651, 567}});
    EXPECT_TRUE(placed.vanished.empty());
    EXPECT_EQ(as_set(x->children_of(c)), (std::set<WindowId>{top.id(), bottom.id()}));
    auto t = x->info(top.id());
    auto b = x->info(bottom.id());
    ASSERT_TRUE(t && b);
    EXPECT_TRUE(t->viewable && b->viewable);
    EXPECT_EQ(std::tie(t->x, t->y, t->width, t->height), std::make_tuple(0, 0, 1152, 648));
    EXPECT_EQ(std::tie(b->x, b->y, b->width, b->height), std::make_tuple(250, 648, 651, 567));
    EXPECT_EQ(std::tie(b->root_x, b->root_y), std::make_tuple(350, 748));

    // Docked windows are not found again; released, a window is a candidate once more.
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);
    EXPECT_TRUE(logs.contains("DEBUG - Window 'Vexmir Top Screen' not found in the window tree"));
    ASSERT_TRUE(dock.undock_window(top.id()));
    t = x->info(top.id());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->parent, x->root());
    EXPECT_TRUE(t->viewable);
    EXPECT_EQ(std::tie(t->root_x, t->root_y), std::make_tuple(100, 100));
    EXPECT_EQ(dock.find_window(TOP_TITLE), top.id());
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

// Which window of the tree a search takes, each arrangement on its own.
TEST_F(WithoutWindowManager, TreeSearchTakesTheShownClientOfTheTitle) {
    const XId root = x->root();
    struct Case {
        const char* label;
        // Makes the windows; returns the one to be found, 0 for none.
        std::function<XId(OwnWindows&)> arrange;
    };
    const std::vector<Case> cases{
        {"windows of other titles",
         [&](OwnWindows& w) {
             w.make(root, "Vexmir Bottom Screen");
             w.make(root, "Top Screen");
             w.make(root, std::nullopt);
             return XId{0};
         }},
        {"_NET_WM_NAME alone, any case",
         [&](OwnWindows& w) {
             return w.make(root, std::nullopt, true, "vexmir TOP screen \xE2\x9C\x93");
         }},
        {"not shown yet",
         [&](OwnWindows& w) {
             w.make(root, TOP_TITLE, false);
             return XId{0};
         }},
        {"the client inside an untitled frame",
         [&](OwnWindows& w) {
             XId frame = w.make(root, std::nullopt);
             w.make(frame, "frame decoration");
             return w.make(frame, TOP_TITLE);
         }},
        {"the client, not a frame that carries its title too",
         [&](OwnWindows& w) {
             XId frame = w.make(root, TOP_TITLE);
             XId inner = w.make(frame, std::nullopt);
             return w.make(inner, TOP_TITLE);
         }},
        {"inside the container: docked, so left out",
         [&](OwnWindows& w) {
             WindowId c = dock.create_container(0, 0, 300, 300);
             w.make(c, TOP_TITLE);
             w.made.push_back(c);
             return XId{0};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OwnWindows windows;
        const XId expected = c.arrange(windows);
        EXPECT_EQ(dock.find_window(TOP_TITLE), expected);
    }
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

// An empty list is a window manager's word that it manages nothing; only a missing one sends the
// search through the tree.
TEST_F(WithoutWindowManager, EmptyClientListIsNotSearchedAround) {
    TestWindow top(TOP_TITLE, 200, 100);
    OwnWindows own;
    own.set_property(x->root(), "_NET_CLIENT_LIST", "WINDOW", {});
    struct Restore {
        OwnWindows& own;
        XId root;
        ~Restore() { own.delete_property(root, "_NET_CLIENT_LIST"); }
    } restore{own, x->root()};
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);
    EXPECT_TRUE(logs.contains("Window 'Vexmir Top Screen' not found in _NET_CLIENT_LIST"));
    EXPECT_FALSE(logs.contains("No _NET_CLIENT_LIST"));

    own.delete_property(x->root(), "_NET_CLIENT_LIST");
    EXPECT_EQ(dock.find_window(TOP_TITLE), top.id());
}

// Windows come and go while the tree is searched: one gone between the listing of its parent's
// children and the reading of its name is passed over, and the search goes on to the mirror.
TEST_F(WithoutWindowManager, WindowsVanishingDuringTheSearchArePassedOver) {
    OwnWindows own;
    // Below the mirror window, so searched before it.
    const XId busy = own.make(x->root(), std::nullopt);
    TestWindow top(TOP_TITLE, 200, 100);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        XConnection conn;
        Display* d = conn.display();
        while (!done) {
            std::vector<Window> made;
            for (int i = 0; i < 50; ++i)
                made.push_back(XCreateSimpleWindow(d, busy, 0, 0, 10, 10, 0, 0, 0));
            XSync(d, False);
            for (Window w : made) XDestroyWindow(d, w);
            XSync(d, False);
        }
    });
    int searches = 0;
    int wrong = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!logs.contains("DEBUG - Skipping window") &&
           std::chrono::steady_clock::now() < deadline) {
        ++searches;
        if (dock.find_window(TOP_TITLE) != top.id()) ++wrong;
    }
    done = true;
    churn.join();
    EXPECT_TRUE(logs.contains("DEBUG - Skipping window")) << "no window vanished in " << searches;
    EXPECT_EQ(wrong, 0) << "of " << searches;
    EXPECT_FALSE(logs.contains("Error finding window"));
    EXPECT_FALSE(logs.contains("Ignored X protocol error"));
}

// The GUI thread watches the connection's socket instead of polling: an event makes it readable.
// Events that another call read into Xlib's queue meanwhile (on its way to a reply) leave the
// socket quiet, and events_queued tells of them.
TEST_F(WithoutWindowManager, EventDescriptorAnnouncesEventsAndEventsQueuedTheOnesAlreadyRead) {
    WindowId c = dock.create_container(100, 100, 400, 300);
    ASSERT_NE(c, 0u);
    TestWindow top(TOP_TITLE, 200, 100);
    TestWindow bottom(BOTTOM_TITLE, 200, 100);
    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));
    dock.process_events();  // what docking itself caused
    const int fd = dock.event_descriptor();
    ASSERT_GE(fd, 0);
    auto readable = [&](int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
    };
    EXPECT_FALSE(readable(0));
    EXPECT_FALSE(dock.events_queued());

    top.destroy();  // by its own client
    EXPECT_TRUE(readable(5000));
    EXPECT_FALSE(dock.events_queued());  // still on the socket
    EXPECT_EQ(dock.process_events().vanished, std::vector<WindowId>{top.id()});
    EXPECT_FALSE(readable(0));

    bottom.destroy();
    ASSERT_TRUE(readable(5000));
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);  // reads the event on the way to its reply
    EXPECT_FALSE(readable(0));
    EXPECT_TRUE(dock.events_queued());
    EXPECT_EQ(dock.process_events().vanished, std::vector<WindowId>{bottom.id()});
    EXPECT_FALSE(dock.events_queued());
}

// Reads the manager's events until a window shows up among those of one kind.
bool reported(X11DockManager& dock, std::vector<WindowId> DockEvents::*kind, WindowId window) {
    return wait_until([&] {
        const DockEvents events = dock.process_events();
        const auto& ids = events.*kind;
        return std::find(ids.begin(), ids.end(), window) != ids.end();
    });
}

// A mirror window often gets its title only after it shows, and carries no _NET_WM_PID: the first
// look misses it, its renaming is reported, and it docks.
TEST_F(WithOpenbox, WindowNamedAfterTheFirstLookIsReportedAndDocks) {
    WindowId c = make_container(700, 500);
    OwnWindows own;
    const XId late = own.make(x->root(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return x->in_client_list(late) && x->is_viewable(late); }));
    ASSERT_FALSE(x->has_property(late, "_NET_WM_PID"));
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);
    dock.process_events();
    EXPECT_FALSE(dock.window_titled(late, TOP_TITLE));

    own.conn.set_text_property(late, *own.conn.atom("_NET_WM_NAME"), *own.conn.atom("UTF8_STRING"),
                               "Vexmir Top Screen");
    own.conn.sync();
    ASSERT_TRUE(reported(dock, &DockEvents::changed, late));
    EXPECT_TRUE(dock.window_titled(late, TOP_TITLE));
    EXPECT_FALSE(dock.window_titled(late, BOTTOM_TITLE));
    ASSERT_TRUE(test::dock_and_wait(dock, late, c));
    EXPECT_EQ(x->parent_of(late), c);
    EXPECT_TRUE(x->is_viewable(late));
    EXPECT_FALSE(dock.window_titled(late, TOP_TITLE));  // docked: no candidate any more
}

// A window made after the first look is reported as it comes, and is a candidate once it shows.
// Once nothing is looked for, windows come and change unheard.
TEST_F(WithoutWindowManager, WindowMadeAfterTheFirstLookIsReportedUntilNothingIsLookedFor) {
    OwnWindows own;
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);
    const XId w = own.make(x->root(), TOP_TITLE, false);
    ASSERT_TRUE(reported(dock, &DockEvents::changed, w));
    EXPECT_FALSE(dock.window_titled(w, TOP_TITLE));  // not shown yet
    XMapWindow(own.conn.display(), w);
    own.conn.sync();
    ASSERT_TRUE(reported(dock, &DockEvents::changed, w));
    EXPECT_TRUE(dock.window_titled(w, TOP_TITLE));

    dock.stop_looking();
    dock.process_events();  // what came before
    const XId later = own.make(x->root(), BOTTOM_TITLE);
    own.conn.set_text_property(w, XA_WM_NAME, XA_STRING, "renamed");
    own.conn.sync();
    const int fd = dock.event_descriptor();
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "heard of windows while looking for none";
    EXPECT_FALSE(dock.events_queued());
    // The next look hears of them again.
    EXPECT_EQ(dock.find_window(BOTTOM_TITLE), later);
    own.conn.set_text_property(w, XA_WM_NAME, XA_STRING, "Vexmir Top Screen");
    own.conn.sync();
    EXPECT_TRUE(reported(dock, &DockEvents::changed, w));
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

// A window manager that reparents late (weston's does) takes a docked window into a frame of its
// own, unmapped; another just hides it. Either is reported once as taken, and docking the window
// again brings it back.
TEST_F(WithoutWindowManager, DockedWindowTakenOutOfTheContainerIsReported) {
    WindowId c = dock.create_container(100, 100, 400, 300);
    ASSERT_NE(c, 0u);
    struct Case {
        const char* label;
        std::function<void(OwnWindows&, XId)> take;
    };
    const std::vector<Case> cases{
        {"into a frame of its own, unmapped",
         [&](OwnWindows& thief, XId window) {
             const XId frame = thief.make(x->root(), std::nullopt);
             XReparentWindow(thief.conn.display(), window, frame, 0, 0);
             XUnmapWindow(thief.conn.display(), window);
             thief.conn.sync();
         }},
        {"hidden where it is",
         [&](OwnWindows& thief, XId window) {
             XUnmapWindow(thief.conn.display(), window);
             thief.conn.sync();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TestWindow top(TOP_TITLE, 200, 100);
        ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
        OwnWindows thief;
        k.take(thief, top.id());
        ASSERT_TRUE(reported(dock, &DockEvents::taken, top.id()));
        EXPECT_FALSE(wait_until([&] { return !dock.process_events().taken.empty(); },
                                std::chrono::milliseconds(200)));
        ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
        EXPECT_EQ(x->parent_of(top.id()), c);
        EXPECT_TRUE(x->is_viewable(top.id()));
        // Undocked, what becomes of it is none of the manager's business.
        ASSERT_TRUE(dock.undock_window(top.id()));
        XUnmapWindow(thief.conn.display(), top.id());
        thief.conn.sync();
        EXPECT_FALSE(wait_until([&] { return !dock.process_events().taken.empty(); },
                                std::chrono::milliseconds(200)));
    }
}

// twm: a reparenting window manager without _NET_CLIENT_LIST, as the minimal ones (and the one of
// weston's XWayland) are. It frames each client and marks it with WM_STATE.
class WithTwm : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x = new XSession(false);
        dir = new test::TempDir;
        // Placed without asking the user; the X server's own font, as no font package is needed.
        test::write_file(*dir / "twmrc",
                         "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\n"
                         "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                         "IconManagerFont \"fixed\"\n");
        twm = test::spawn_quiet({"twm", "-f", (*dir / "twmrc").string()});
        ASSERT_TRUE(wait_until([] {
            return (x->all_event_masks(x->root()) & SubstructureRedirectMask) != 0;
        })) << "twm did not start";
    }
    static void TearDownTestSuite() {
        if (twm > 0) {
            kill(twm, SIGTERM);
            waitpid(twm, nullptr, 0);
        }
        delete dir;
        delete x;
    }
    // Waits until twm has framed the window and shows it.
    void wait_managed(const TestWindow& w) {
        ASSERT_TRUE(wait_until([&] {
            return x->has_property(w.id(), "WM_STATE") && x->parent_of(w.id()) != x->root() &&
                   x->is_viewable(w.id());
        })) << "window "
            << w.id() << " never managed";
    }

    static inline XSession* x = nullptr;
    static inline test::TempDir* dir = nullptr;
    static inline pid_t twm = -1;
    LogCapture logs;
    X11DockManager dock;
};

TEST_F(WithTwm, ClientsFoundInTheirFramesTakenFromTwmDockedAndGivenBack) {
    WindowId c = dock.create_container(100, 100, 700, 500);
    ASSERT_NE(c, 0u);
    TestWindow top(TOP_TITLE, 300, 200);
    TestWindow bottom(BOTTOM_TITLE, 300, 200);
    wait_managed(top);
    wait_managed(bottom);
    ASSERT_FALSE(x->has_property(x->root(), "_NET_CLIENT_LIST"));

    EXPECT_EQ(dock.find_window(TOP_TITLE), top.id());
    EXPECT_EQ(dock.find_window(BOTTOM_TITLE), bottom.id());

    // twm lets go of each window (it would otherwise take the reparent for the client leaving
    // and put the window back), and says so: docked without being asked twice.
    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    ASSERT_TRUE(test::dock_and_wait(dock, bottom.id(), c));
    EXPECT_FALSE(logs.contains("did not release"));
    dock.place_windows(c, {{top.id(), 0, 0, 300, 200}, {bottom.id(), 200, 250, 300, 200}});
    // twm has had time to act on anything it was still told.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t = x->info(top.id());
    auto b = x->info(bottom.id());
    ASSERT_TRUE(t && b);
    EXPECT_EQ(t->parent, c);
    EXPECT_EQ(b->parent, c);
    EXPECT_TRUE(t->viewable && b->viewable);
    EXPECT_EQ(std::tie(t->x, t->y), std::make_tuple(0, 0));
    EXPECT_EQ(std::tie(b->x, b->y, b->width, b->height), std::make_tuple(200, 250, 300, 200));
    EXPECT_EQ(dock.find_window(TOP_TITLE), 0u);  // docked: not a candidate

    // Released, the window is twm's again, framed about where it showed.
    auto container = x->info(c);
    ASSERT_TRUE(container);
    ASSERT_TRUE(dock.undock_window(bottom.id()));
    ASSERT_TRUE(wait_until([&] {
        XId parent = x->parent_of(bottom.id());
        return parent != c && parent != x->root() && x->is_viewable(bottom.id());
    }));
    b = x->info(bottom.id());
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->root_x, container->root_x + 200, 10);
    EXPECT_GE(b->root_y, container->root_y + 250);
    EXPECT_LE(b->root_y, container->root_y + 250 + 40);  // below twm's title bar
    EXPECT_EQ(dock.find_window(BOTTOM_TITLE), bottom.id());
    EXPECT_EQ(x->parent_of(top.id()), c);
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

// weston's Xwayland window manager: no client list, and frames of its own around each window. It
// lets go of a withdrawn window but keeps its frame, and takes the window, once it leaves that
// frame for the container, into a window of its own, unmapped: reported as taken. Docked again,
// the window stays, as weston has forgotten it by then.
TEST(UnderWeston, DockedWindowTakenOnceIntoWestonsOwnWindowIsReportedAndStaysWhenDockedAgain) {
    test::XSession x(test::XSession::UnderWeston{});
    LogCapture logs;
    X11DockManager dock;
    WindowId c = dock.create_container(100, 100, 700, 500);
    ASSERT_NE(c, 0u);
    TestWindow top(TOP_TITLE, 300, 200);
    ASSERT_TRUE(wait_until([&] {
        return x.has_property(top.id(), "WM_STATE") && x.is_viewable(top.id()) &&
               x.parent_of(top.id()) != x.root();
    })) << "weston never framed the window";
    ASSERT_FALSE(x.has_property(x.root(), "_NET_CLIENT_LIST"));
    ASSERT_EQ(dock.find_window(TOP_TITLE), top.id());

    ASSERT_TRUE(dock.dock_window(top.id(), c));
    ASSERT_TRUE(wait_until([&] { return !dock.process_events().taken.empty(); }))
        << "weston left the docked window alone";
    EXPECT_NE(x.parent_of(top.id()), c);
    EXPECT_FALSE(x.is_viewable(top.id()));

    ASSERT_TRUE(test::dock_and_wait(dock, top.id(), c));
    EXPECT_FALSE(wait_until([&] { return !dock.process_events().taken.empty(); },
                            std::chrono::milliseconds(1000)));
    EXPECT_EQ(x.parent_of(top.id()), c);
    EXPECT_TRUE(x.is_viewable(top.id()));
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

}  // namespace
}  // namespace vexmir
