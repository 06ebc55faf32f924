// The Win32 dock manager against real windows: a container of its own class in this process and
// plain framed top-level windows of a helper process standing in for the two scrcpy windows.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "dock_manager.h"
#include "log_capture.h"
#include "win32/win32.h"
#include "win32_support.h"
#include "win32_system.h"

namespace vexmir {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::MirrorWindows;

constexpr char TOP[] = "Vexmir Top Screen";
constexpr char BOTTOM[] = "Vexmir Bottom Screen";

// The AYN Thor at scale 0.6: 1152 x 648 over 651 x 567, the bottom centred under the top.
struct Layout {
    int tx, ty, bx, by, w1, h1, w2, h2;
};
constexpr Layout THOR{0, 0, 250, 648, 1152, 648, 651, 567};
constexpr int CONTAINER_W = 1152;
constexpr int CONTAINER_H = 648 + 567;

HWND hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId id_of(HWND h) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(h)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }

// The docking controller's placement of both windows in DUAL mode.
std::vector<WindowPlacement> dual(WindowId top, WindowId bottom, const Layout& l) {
    return {{top, l.tx, l.ty, l.w1, l.h1}, {bottom, l.bx, l.by, l.w2, l.h2}};
}

std::set<WindowId> as_set(const std::vector<WindowId>& ids) { return {ids.begin(), ids.end()}; }

// Where a docked window sits inside the container and how big its client area is.
void expect_placed(HWND window, HWND container, int x, int y, int w, int h) {
    POINT at = test::position_in(window, container);
    SIZE size = test::client_size(window);
    EXPECT_EQ(at.x, x);
    EXPECT_EQ(at.y, y);
    EXPECT_EQ(size.cx, w);
    EXPECT_EQ(size.cy, h);
}

// A clock the throttle test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    Win32Dock::Clock clock() {
        return [this] { return now; };
    }
};

TEST(Win32Dock, ContainerIsABlackWindowOfItsClassThatCannotBeClosed) {
    LogCapture logs;
    // The Windows build picks the Win32 manager.
    std::unique_ptr<DockManager> dock = make_dock_manager(choose_dock_kind());
    ASSERT_NE(dynamic_cast<Win32Dock*>(dock.get()), nullptr);
    EXPECT_TRUE(logs.contains("Initializing Win32Dock"));

    WindowId id = dock->create_container(100, 100, CONTAINER_W, CONTAINER_H);
    ASSERT_NE(id, 0u);
    HWND container = hwnd(id);
    EXPECT_TRUE(logs.contains(fmt::format("Created Win32 container window: {}", id)));

    wchar_t class_name[64] = {};
    GetClassNameW(container, class_name, 64);
    EXPECT_EQ(from_wide(class_name), "VexmirContainer");
    EXPECT_EQ(test::window_text(container), "Vexmir");
    EXPECT_EQ(style_of(container), CONTAINER_STYLE);
    EXPECT_TRUE(GetWindowLongW(container, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(GetClassLongPtrW(container, GCLP_HBRBACKGROUND)),
              GetStockObject(BLACK_BRUSH));
    EXPECT_TRUE(IsWindowVisible(container));
    SIZE client = test::client_size(container);
    EXPECT_EQ(client.cx, CONTAINER_W);
    EXPECT_EQ(client.cy, CONTAINER_H);
    RECT outer{};
    GetWindowRect(container, &outer);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 100);

    // The close button (SC_CLOSE), Alt+F4 and a plain close request all end in WM_CLOSE.
    SendMessageW(container, WM_SYSCOMMAND, SC_CLOSE, 0);
    SendMessageW(container, WM_CLOSE, 0, 0);
    test::wait_until([] { return false; }, 100ms);
    EXPECT_TRUE(IsWindow(container));

    // A second container in the same process: the class exists already and is reused.
    WindowId second = dock->create_container(150, 150, 320, 200);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, id);
    EXPECT_TRUE(IsWindow(container));
    SendMessageW(hwnd(second), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd(second)));
    dock->destroy_container(second);
    dock->destroy_container(id);
}

TEST(Win32Dock, ContainerCanBeHiddenMeasuredAndDestroyed) {
    LogCapture logs;
    Win32Dock dock;
    EXPECT_EQ(dock.container_geometry(0), std::nullopt);  // no container
    WindowId id = dock.create_container(120, 90, 640, 480);
    ASSERT_NE(id, 0u);
    HWND container = hwnd(id);

    POINT origin{0, 0};
    MapWindowPoints(container, HWND_DESKTOP, &origin, 1);
    EXPECT_EQ(dock.container_geometry(id), (WindowGeometry{origin.x, origin.y, 640, 480}));
    EXPECT_GT(origin.y, 90);  // below the title bar

    dock.set_container_visible(id, false);
    EXPECT_FALSE(IsWindowVisible(container));
    dock.set_container_visible(id, true);
    EXPECT_TRUE(IsWindowVisible(container));

    // Always on top, and back among the others; the frame is the outer rectangle.
    auto topmost = [&] { return (GetWindowLongW(container, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    dock.set_keep_above(id, true);
    EXPECT_TRUE(test::wait_until(topmost));
    dock.set_keep_above(id, false);
    EXPECT_TRUE(test::wait_until([&] { return !topmost(); }));
    RECT outer{};
    GetWindowRect(container, &outer);
    EXPECT_EQ(dock.frame_geometry(id),
              (WindowGeometry{outer.left, outer.top, outer.right - outer.left,
                              outer.bottom - outer.top}));
    EXPECT_LE(outer.top, 90);

    dock.destroy_container(id);
    EXPECT_FALSE(IsWindow(container));
    EXPECT_TRUE(logs.contains(fmt::format("Destroyed container window {}", id)));
    EXPECT_EQ(dock.container_geometry(id), std::nullopt);
    EXPECT_TRUE(logs.contains("get_container_geometry failed"));
}

TEST(Win32Dock, ContainerOfAnotherThreadIsDestroyedByThatThread) {
    Win32Dock dock;
    std::atomic<WindowId> id{0};
    std::atomic<DWORD> owner_thread{0};
    std::thread owner([&] {
        owner_thread = GetCurrentThreadId();
        id = dock.create_container(200, 200, 300, 200);
        MSG message;
        // The owner's event loop; it ends when its window is gone.
        while (IsWindow(hwnd(id)) && GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    });
    ASSERT_TRUE(test::wait_until([&] { return id != 0; }));
    HWND container = hwnd(id);

    dock.set_container_visible(id, false);
    EXPECT_TRUE(test::wait_until([&] { return !IsWindowVisible(container); }));
    dock.destroy_container(id);
    EXPECT_TRUE(test::wait_until([&] { return !IsWindow(container); }));
    if (IsWindow(container)) PostThreadMessageW(owner_thread, WM_QUIT, 0, 0);
    owner.join();
}

// The docking monitor docks from its own thread while the GUI thread, which owns the container,
// may be waiting for the monitor's lock: docking must not need the owner to answer.
TEST(Win32Dock, DockingDoesNotWaitForTheThreadThatOwnsTheContainer) {
    MirrorWindows mirrors({TOP, BOTTOM});
    Win32Dock dock;
    std::atomic<WindowId> container_id{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        container_id = dock.create_container(100, 100, CONTAINER_W, CONTAINER_H);
        WaitForSingleObject(release, INFINITE);  // busy: no messages are handled meanwhile
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        dock.destroy_container(container_id);
    });
    ASSERT_TRUE(test::wait_until([&] { return container_id != 0; }));

    std::atomic<bool> docked{false};
    std::thread monitor([&] {
        const WindowId top = id_of(mirrors.window(TOP));
        const WindowId bottom = id_of(mirrors.window(BOTTOM));
        dock.dock_window(top, container_id);
        dock.dock_window(bottom, container_id);
        dock.place_windows(container_id, dual(top, bottom, THOR));
        docked = true;
    });
    const bool done_while_owner_busy = test::wait_until([&] { return docked.load(); });
    SetEvent(release);
    monitor.join();
    owner.join();
    CloseHandle(release);
    EXPECT_TRUE(done_while_owner_busy);
}

TEST(Win32Dock, FindsTopLevelWindowsByTheirWholeTitleIgnoringCase) {
    MirrorWindows windows({"Vexmir Top Screen (old)", "VEXMIR BOTTOM SCREEN"});
    Win32Dock dock;
    EXPECT_EQ(dock.find_window(TOP), 0u);  // more text after the title: no match
    EXPECT_EQ(dock.find_window(BOTTOM), id_of(windows.window("VEXMIR BOTTOM SCREEN")));
}

TEST(Win32Dock, DocksBothMirrorWindowsAtTheThorLayoutAndUndocksThem) {
    MirrorWindows mirrors({TOP, BOTTOM});
    Win32Dock dock;
    WindowId container_id = dock.create_container(100, 100, CONTAINER_W, CONTAINER_H);
    ASSERT_NE(container_id, 0u);
    HWND container = hwnd(container_id);

    const WindowId top_id = dock.find_window(TOP);
    const WindowId bottom_id = dock.find_window(BOTTOM);
    ASSERT_NE(top_id, 0u);
    ASSERT_NE(bottom_id, 0u);
    HWND top = hwnd(top_id);
    HWND bottom = hwnd(bottom_id);

    for (HWND window : {top, bottom}) {
        ASSERT_TRUE(dock.dock_window(id_of(window), container_id));
        EXPECT_EQ(GetParent(window), container);
        EXPECT_TRUE(IsChild(container, window));
        DWORD style = style_of(window);
        EXPECT_EQ(style & DOCKED_STYLE_SET, DOCKED_STYLE_SET);
        EXPECT_EQ(style & DOCKED_STYLE_CLEARED, 0u);
    }
    // A docked window is no longer a top-level window of its own.
    EXPECT_EQ(dock.find_window(TOP), 0u);

    PlacementResult placed = dock.place_windows(container_id, dual(top_id, bottom_id, THOR));
    EXPECT_TRUE(placed.vanished.empty());
    EXPECT_FALSE(placed.held_back);
    expect_placed(top, container, 0, 0, 1152, 648);
    expect_placed(bottom, container, 250, 648, 651, 567);

    for (HWND window : {top, bottom}) {
        ASSERT_TRUE(dock.undock_window(id_of(window)));
        EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
        DWORD style = style_of(window);
        EXPECT_EQ(style & WS_CHILD, 0u);
        EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
        // What docking set besides WS_CHILD stays.
        EXPECT_EQ(style & (WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS),
                  static_cast<DWORD>(WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));
    }
    EXPECT_EQ(dock.find_window(TOP), id_of(top));
    EXPECT_EQ(dock.find_window(BOTTOM), id_of(bottom));
    dock.destroy_container(container_id);
}

TEST(Win32Dock, PlacementIsThrottledAndTheNewestHeldBackOneIsFlushedLater) {
    MirrorWindows mirrors({TOP, BOTTOM});
    ManualClock time;
    LogCapture logs;
    Win32Dock dock(time.clock());
    WindowId container_id = dock.create_container(100, 100, CONTAINER_W, CONTAINER_H);
    HWND container = hwnd(container_id);
    HWND top = mirrors.window(TOP);
    HWND bottom = mirrors.window(BOTTOM);

    // No window known yet: nothing to place, the line comes once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(dock.place_windows(container_id, {}).held_back);
        time.now += 50ms;
    }
    EXPECT_EQ(logs.count("Sync skipped: window handles not available yet"), 1);

    ASSERT_TRUE(dock.dock_window(id_of(top), container_id));
    ASSERT_TRUE(dock.dock_window(id_of(bottom), container_id));
    EXPECT_FALSE(dock.place_windows(container_id, dual(id_of(top), id_of(bottom), THOR)).held_back);
    expect_placed(bottom, container, 250, 648, 651, 567);
    EXPECT_FALSE(dock.flush_placement().held_back);  // nothing held back

    // Two slider moves within the throttle: both held back, the newer one wins, and the caller's
    // flush applies it once the interval has passed, not before.
    time.now += 5ms;
    EXPECT_TRUE(dock.place_windows(container_id, dual(id_of(top), id_of(bottom),
                                                      {10, 20, 300, 700, 1152, 648, 651, 567}))
                    .held_back);
    time.now += 5ms;
    EXPECT_TRUE(dock.place_windows(container_id, dual(id_of(top), id_of(bottom),
                                                      {11, 21, 301, 701, 1152, 648, 651, 567}))
                    .held_back);
    EXPECT_TRUE(dock.flush_placement().held_back);  // 10 ms after the last applied placement
    expect_placed(bottom, container, 250, 648, 651, 567);
    time.now += 6ms;
    PlacementResult flushed = dock.flush_placement();
    EXPECT_FALSE(flushed.held_back);
    EXPECT_TRUE(flushed.vanished.empty());
    expect_placed(top, container, 11, 21, 1152, 648);
    expect_placed(bottom, container, 301, 701, 651, 567);
    // Applied once: a later move of the window is not undone by the old placement.
    time.now += 50ms;
    SetWindowPos(bottom, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FALSE(dock.flush_placement().held_back);
    expect_placed(bottom, container, 5, 5, 651, 567);
    dock.destroy_container(container_id);
}

// TOP and BOTTOM mode: only the shown window is placed, and it takes the container's whole area.
TEST(Win32Dock, SingleScreenModesPlaceTheShownWindow) {
    for (bool top_mode : {true, false}) {
        SCOPED_TRACE(top_mode ? "TOP" : "BOTTOM");
        MirrorWindows mirrors({TOP, BOTTOM});
        ManualClock time;
        Win32Dock dock(time.clock());
        const int w = top_mode ? 1152 : 651;
        const int h = top_mode ? 648 : 567;
        WindowId container_id = dock.create_container(100, 100, w, h);
        HWND shown = mirrors.window(top_mode ? TOP : BOTTOM);
        HWND hidden = mirrors.window(top_mode ? BOTTOM : TOP);
        RECT hidden_before{};
        GetWindowRect(hidden, &hidden_before);
        ASSERT_TRUE(dock.dock_window(id_of(shown), container_id));
        dock.place_windows(container_id, {{id_of(shown), 0, 0, w, h}});
        expect_placed(shown, hwnd(container_id), 0, 0, w, h);
        RECT hidden_after{};
        GetWindowRect(hidden, &hidden_after);
        EXPECT_TRUE(EqualRect(&hidden_before, &hidden_after));  // left alone
        dock.destroy_container(container_id);
    }
}

TEST(Win32Dock, WindowsThatVanishOrHaveNoStyleAreHandledWithoutFailing) {
    LogCapture logs;
    Win32Dock dock;
    WindowId container_id = dock.create_container(100, 100, 400, 300);
    HWND container = hwnd(container_id);

    // A window whose style reads 0: no style change, but it is still made a child. (Windows
    // keeps WS_CLIPSIBLINGS on every top-level window, so only a child can have no style.)
    WNDCLASSEXW plain_class{};
    plain_class.cbSize = sizeof(plain_class);
    plain_class.lpfnWndProc = DefWindowProcW;
    plain_class.hInstance = GetModuleHandleW(nullptr);
    plain_class.lpszClassName = L"VexmirTestPlain";
    RegisterClassExW(&plain_class);
    HWND holder = CreateWindowExW(0, plain_class.lpszClassName, L"holder", WS_POPUP, 0, 0, 100, 100,
                                  nullptr, nullptr, plain_class.hInstance, nullptr);
    HWND styleless = CreateWindowExW(0, plain_class.lpszClassName, L"styleless", WS_CHILD, 0, 0, 50,
                                     50, holder, nullptr, plain_class.hInstance, nullptr);
    SetWindowLongW(styleless, GWL_STYLE, 0);
    ASSERT_EQ(style_of(styleless), 0u);
    EXPECT_TRUE(dock.dock_window(id_of(styleless), container_id));
    // Without WS_CHILD, GetParent would name the owner; the ancestor is the real parent.
    EXPECT_EQ(GetAncestor(styleless, GA_PARENT), container);
    EXPECT_EQ(style_of(styleless), 0u);
    EXPECT_TRUE(dock.undock_window(id_of(styleless)));
    EXPECT_EQ(GetAncestor(styleless, GA_PARENT), container);  // undocking changes nothing either
    DestroyWindow(styleless);
    DestroyWindow(holder);
    // A window this manager docked is reported once it is gone, undocked or not.
    EXPECT_EQ(dock.process_events().vanished, std::vector<WindowId>{id_of(styleless)});

    // Ids that are 0 are refused at once.
    EXPECT_FALSE(dock.dock_window(0, container_id));
    EXPECT_FALSE(dock.dock_window(id_of(container), 0));
    EXPECT_FALSE(dock.undock_window(0));

    // The mirror processes exit while docked: the next look at events reports both windows,
    // once; docking them again fails, undocking them is harmless, and a placement that still
    // names them reports them too, so the monitor looks again.
    MirrorWindows mirrors({TOP, BOTTOM});
    const WindowId top = id_of(mirrors.window(TOP));
    const WindowId bottom = id_of(mirrors.window(BOTTOM));
    ASSERT_TRUE(dock.dock_window(top, container_id));
    ASSERT_TRUE(dock.dock_window(bottom, container_id));
    EXPECT_TRUE(dock.process_events().vanished.empty());
    mirrors.kill();
    ASSERT_TRUE(test::wait_until([&] { return !IsWindow(hwnd(top)) && !IsWindow(hwnd(bottom)); }));
    EXPECT_EQ(as_set(dock.process_events().vanished), (std::set<WindowId>{top, bottom}));
    EXPECT_TRUE(dock.process_events().vanished.empty());

    EXPECT_FALSE(dock.dock_window(top, container_id));
    EXPECT_TRUE(logs.contains(fmt::format("SetParent failed for {}", top)));
    EXPECT_TRUE(dock.undock_window(top));
    EXPECT_EQ(as_set(dock.place_windows(container_id, dual(top, bottom, THOR)).vanished),
              (std::set<WindowId>{top, bottom}));
    EXPECT_TRUE(logs.contains(fmt::format("Window {} no longer valid", top)));
    EXPECT_TRUE(logs.contains(fmt::format("Window {} no longer valid", bottom)));
    EXPECT_FALSE(logs.contains("Error during window sync"));
    EXPECT_TRUE(IsWindow(container));
    dock.destroy_container(container_id);
}

TEST(Win32Dock, DestroyingTheContainerGivesEmbeddedWindowsBackToTheDesktop) {
    MirrorWindows mirrors({TOP});
    Win32Dock dock;
    WindowId container_id = dock.create_container(100, 100, 400, 300);
    HWND top = mirrors.window(TOP);
    ASSERT_TRUE(dock.dock_window(id_of(top), container_id));
    dock.destroy_container(container_id);
    EXPECT_FALSE(IsWindow(hwnd(container_id)));
    ASSERT_TRUE(IsWindow(top));
    EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(style_of(top) & WS_CHILD, 0u);
}

// The windows of another process are followed by their events, not looked for: the hooks report a
// window that appears or is renamed (through the callback, from this thread's message loop), and
// window_titled tells whether it is a mirror's; a docked one is reported docked, and gone once
// its process ends. Without a callback no hook is left.
TEST(Win32Dock, WindowEventsReportNewAndRenamedWindowsDockingAndTheirEnd) {
    LogCapture logs;
    Win32Dock dock;
    int notices = 0;
    dock.set_event_callback([&] { ++notices; });
    auto reported = [&](std::vector<WindowId> DockEvents::*kind, WindowId window) {
        return test::wait_until([&] {
            const DockEvents events = dock.process_events();
            const auto& ids = events.*kind;
            return std::find(ids.begin(), ids.end(), window) != ids.end();
        });
    };
    MirrorWindows windows({TOP, "Vexmir Bottom Screen (starting)"});
    const WindowId top = id_of(windows.window(TOP));
    const WindowId late = id_of(windows.window("Vexmir Bottom Screen (starting)"));
    ASSERT_TRUE(reported(&DockEvents::changed, top));
    EXPECT_GT(notices, 0);
    EXPECT_TRUE(dock.window_titled(top, "vexmir top screen"));
    EXPECT_FALSE(dock.window_titled(top, BOTTOM));
    EXPECT_FALSE(dock.window_titled(late, BOTTOM));  // more text after the title

    // Its title set later, as a mirror window's may be.
    SetWindowTextW(hwnd(late), L"Vexmir Bottom Screen");
    ASSERT_TRUE(reported(&DockEvents::changed, late));
    EXPECT_TRUE(dock.window_titled(late, BOTTOM));

    const WindowId container = dock.create_container(100, 100, CONTAINER_W, CONTAINER_H);
    ASSERT_NE(container, 0u);
    ASSERT_TRUE(dock.dock_window(top, container));
    EXPECT_TRUE(dock.events_queued());
    EXPECT_EQ(dock.process_events().docked, std::vector<WindowId>{top});
    EXPECT_FALSE(dock.window_titled(top, TOP));  // a child of the container now

    windows.kill();
    ASSERT_TRUE(reported(&DockEvents::vanished, top));

    dock.set_event_callback({});
    notices = 0;
    MirrorWindows more({TOP});
    test::wait_until([] { return false; }, 300ms);
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(dock.process_events().changed.empty());
    dock.destroy_container(container);
}

}  // namespace
}  // namespace vexmir
