// Win32 docking: the container window, the style changes that turn a mirror window into a child
// and back, and the throttled placement.

#include "win32/win32.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging.h"
#include "win32_system.h"

namespace vexmir {
namespace {

auto log() { return logging::get("win32_dock"); }

constexpr wchar_t CONTAINER_CLASS[] = L"VexmirContainer";
constexpr wchar_t CONTAINER_TITLE[] = L"Vexmir";
constexpr DWORD CONTAINER_EX_STYLE = WS_EX_CONTROLPARENT;
// Frame refresh after a style change: the new style only shows once the frame is recomputed.
constexpr UINT FRAME_CHANGED_FLAGS =
    SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE;
// Leaves stacking order and focus alone. SWP_NOCOPYBITS drops the old client pixels, so the window
// is redrawn after a move instead of having them copied along.
constexpr UINT PLACEMENT_FLAGS = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
// Posted to the container by a thread that does not own it, asking its owner to destroy it.
constexpr UINT WM_VEXMIR_DESTROY_CONTAINER = WM_APP + 0x56;

// The header writes these styles as plain numbers and does without windows.h; the build stops here
// if a number and its flags disagree.
static_assert(CONTAINER_STYLE ==
              (WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));
static_assert(DOCKED_STYLE_CLEARED == (WS_BORDER | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX |
                                       WS_MAXIMIZEBOX | WS_SYSMENU));
static_assert(DOCKED_STYLE_SET == (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));

// Casting through uintptr_t gives the integer the width of a pointer first. Id 0 and the null
// handle map to each other, which the checks for 0 rely on.
HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId to_id(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// Call it directly after the failing call: another Win32 call in between may overwrite the
// thread's error code.
std::runtime_error last_error(const char* call) {
    return std::runtime_error(fmt::format("{} failed: {}", call, win32_error_text(GetLastError())));
}

// A plain function lives as long as the process, so the class keeps a valid procedure however
// often it is registered.
LRESULT CALLBACK container_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
        case WM_DESTROY:
            return 0;  // the close button and Alt+F4 do nothing
        // DestroyWindow works only on the thread that owns the window. A posted message is
        // dispatched by that thread, so the call is made in the right place here.
        case WM_VEXMIR_DESTROY_CONTAINER:
            DestroyWindow(hwnd);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

// For a window that is gone the thread id reads 0, which matches no running thread, so the answer
// is false.
bool owned_by_this_thread(HWND hwnd) {
    return GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

// Reads GWL_STYLE; 0 means the window is gone or has no style to change.
LONG read_style(HWND hwnd) { return GetWindowLongW(hwnd, GWL_STYLE); }

// SetWindowLongW returns the previous style, and 0 can be a valid one. Clearing the error code
// first makes a nonzero code afterwards proof of failure.
void write_style(HWND hwnd, DWORD style) {
    SetLastError(0);
    if (SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style)) == 0 && GetLastError() != 0)
        throw last_error("SetWindowLongW");
}

BOOL CALLBACK collect_child(HWND child, LPARAM list) {
    auto* children = reinterpret_cast<std::vector<HWND>*>(list);
    children->push_back(child);
    return TRUE;
}

// GA_PARENT gives the parent and not the owner, so an owned dialog still counts as top-level. A
// window that is gone yields null and so false.
bool top_level(HWND hwnd) { return GetAncestor(hwnd, GA_PARENT) == GetDesktopWindow(); }

}  // namespace

// The hooks call a plain function with no room for a pointer of ours: it finds its manager by the
// hook's handle.
struct Win32Hooks {
    static void CALLBACK on_event(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG object,
                                  LONG child, DWORD /*thread*/, DWORD /*time*/) {
        // Events also come for parts of a window, such as its caret or scroll bars; just those
        // about the window itself pass.
        if (!hwnd || object != OBJID_WINDOW || child != CHILDID_SELF) return;
        Win32Dock* dock = nullptr;
        {
            // The lock covers the lookup alone. note_window_event calls out to the notify
            // callback, and a callback that set or removed hooks would need this same mutex.
            std::lock_guard lock(mutex);
            auto it = owners.find(hook);
            if (it == owners.end()) return;
            dock = it->second;
        }
        dock->note_window_event(event, to_id(hwnd));
    }
    static inline std::mutex mutex;
    static inline std::map<HWINEVENTHOOK, Win32Dock*> owners;
};

void apply_docked_style(WindowId hwnd) {
    if (!hwnd) return;
    HWND window = to_hwnd(hwnd);
    try {
        LONG style = read_style(window);
        if (style == 0) return;
        // Bits outside both masks survive. An ordinary visible window with 0x10CF0000 drops to
        // 0x10000000 when the frame bits go and ends as 0x56000000.
        write_style(window, (static_cast<DWORD>(style) & ~DOCKED_STYLE_CLEARED) | DOCKED_STYLE_SET);
    } catch (const std::exception& e) {
        log()->error("Error applying docked style: {}", e.what());
    }
    SetWindowPos(window, nullptr, 0, 0, 0, 0, FRAME_CHANGED_FLAGS);
}

void apply_undocked_style(WindowId hwnd) {
    if (!hwnd) return;
    HWND window = to_hwnd(hwnd);
    try {
        LONG style = read_style(window);
        if (style == 0) return;
        // The style from before docking is not recorded, so the full set of frame bits is added
        // whatever the window had. 0x56000000 loses WS_CHILD, giving 0x16000000, and becomes
        // 0x16CF0000.
        write_style(window, (static_cast<DWORD>(style) & ~static_cast<DWORD>(WS_CHILD)) |
                                WS_OVERLAPPEDWINDOW);
        SetLastError(0);
        if (!SetParent(window, nullptr) && GetLastError() != 0) throw last_error("SetParent");
        SetWindowPos(window, nullptr, 0, 0, 0, 0, FRAME_CHANGED_FLAGS);
    } catch (const std::exception& e) {
        log()->error("Error applying undocked style: {}", e.what());
    }
}

Win32Dock::Win32Dock(Clock clock) : clock_(std::move(clock)) {
    log()->info("Initializing Win32Dock");
    log()->debug("Win32Dock initialized");
}

// The owners map holds a raw pointer to this object, so the hooks must go first. UnhookWinEvent
// works only on the thread that set the hook, so destroy the manager on that thread.
Win32Dock::~Win32Dock() { remove_hooks(); }

void Win32Dock::set_event_callback(std::function<void()> notify) {
    // Dropping the earlier hooks first keeps a second call from delivering each event twice.
    remove_hooks();
    {
        std::lock_guard lock(mutex_);
        notify_ = std::move(notify);
        if (!notify_) return;
    }
    // Two ranges, so that the frequent location and focus events in between never come.
    for (auto [first, last] : {std::pair{EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW},
                               std::pair{EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE}}) {
        // The zeros mean all processes and threads. The create-to-show range also contains
        // EVENT_OBJECT_DESTROY, which note_window_event needs. If one hook fails, the other range
        // is still tried.
        HWINEVENTHOOK hook = SetWinEventHook(first, last, nullptr, Win32Hooks::on_event, 0, 0,
                                             WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
        if (!hook) {
            log()->error("SetWinEventHook failed: {}", win32_error_text(GetLastError()));
            continue;
        }
        std::lock_guard lock(Win32Hooks::mutex);
        // Out-of-context events arrive while this thread handles messages, so none can come
        // between setting the hook and this entry.
        Win32Hooks::owners[hook] = this;
        hooks_.push_back(hook);
    }
}

void Win32Dock::remove_hooks() {
    for (void* hook : hooks_) {
        UnhookWinEvent(static_cast<HWINEVENTHOOK>(hook));
        std::lock_guard lock(Win32Hooks::mutex);
        Win32Hooks::owners.erase(static_cast<HWINEVENTHOOK>(hook));
    }
    hooks_.clear();
}

void Win32Dock::note_window_event(unsigned long event, WindowId window) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        // A destroyed window can no longer be asked about its parent, so membership in docked_
        // decides. The id is not queued: the flag makes events_queued true, and process_events
        // finds which window went.
        if (event == EVENT_OBJECT_DESTROY) {
            if (!docked_.count(window)) return;
            docked_gone_ = true;
        } else {
            // Child windows (a mirror's own, or docked ones) are no candidates.
            if (!top_level(to_hwnd(window))) return;
            // A window that is created, shown and renamed before the next process_events is listed
            // once. The notice sent for its first event still stands, so no further one is needed.
            if (std::find(changed_.begin(), changed_.end(), window) != changed_.end()) return;
            changed_.push_back(window);
        }
        // Copied under the lock but called after its release: a callback that went straight to
        // process_events would otherwise lock the same non-recursive mutex twice.
        notify = notify_;
    }
    if (notify) notify();
}

bool Win32Dock::events_queued() {
    std::lock_guard lock(mutex_);
    // dock_window queues its report without calling notify_, so this is where a caller can learn
    // that one is waiting.
    return !changed_.empty() || !just_docked_.empty() || docked_gone_;
}

WindowId Win32Dock::create_container(int x, int y, int w, int h) {
    try {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.style = 0;
        window_class.lpfnWndProc = container_procedure;
        window_class.hInstance = instance;
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        window_class.lpszClassName = CONTAINER_CLASS;
        // A second registration fails because the class exists; the first one stays in use.
        RegisterClassExW(&window_class);

        // w and h are the client size, and the frame is added around it. With 8 pixels on each
        // side, w = 800 gives left -8 and right 808, so the window is 816 wide. x and y place the
        // outer corner, not the client area.
        RECT outer{0, 0, w, h};
        if (!AdjustWindowRectEx(&outer, CONTAINER_STYLE, FALSE, CONTAINER_EX_STYLE))
            throw last_error("AdjustWindowRectEx");
        HWND handle =
            CreateWindowExW(CONTAINER_EX_STYLE, CONTAINER_CLASS, CONTAINER_TITLE, CONTAINER_STYLE,
                            x, y, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                            nullptr, instance, nullptr);
        if (!handle) {
            log()->error("CreateWindowExW returned null handle");
            return 0;
        }
        ShowWindow(handle, SW_SHOW);
        log()->info("Created Win32 container window: {}", to_id(handle));
        return to_id(handle);
    } catch (const std::exception& e) {
        log()->error("Failed to create Win32 container window: {}", e.what());
        return 0;
    }
}

WindowId Win32Dock::find_window(const std::string& title) {
    // The null class name matches windows of any class. Hidden windows can be found too, unlike in
    // window_titled. No match gives null, hence 0.
    return to_id(FindWindowW(nullptr, to_wide(title).c_str()));
}

bool Win32Dock::window_titled(WindowId window_id, const std::string& title) {
    HWND window = to_hwnd(window_id);
    // The id may come from an event handled some time ago, so the window can be gone, hidden or
    // docked by now.
    if (!window_id || !IsWindow(window) || !IsWindowVisible(window) || !top_level(window))
        return false;
    // Another process's title is read from the window's own record; no message is sent.
    wchar_t text[512] = {};
    // At most 511 characters are read, so a longer title is compared by its beginning.
    GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    const std::wstring wanted = to_wide(title);
    // An ordinal comparison does not depend on the user's locale. An error returns 0, which
    // differs from CSTR_EQUAL and so counts as no match.
    return CompareStringOrdinal(text, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool Win32Dock::dock_window(WindowId window_id, WindowId container_id) {
    if (!window_id || !container_id) return false;
    // The style change comes first because SetParent does not set WS_CHILD itself, and a window
    // should carry it before it gets a parent.
    apply_docked_style(window_id);
    // A top-level window's previous parent is the desktop, so a null result means failure only
    // together with an error code.
    SetLastError(0);
    if (!SetParent(to_hwnd(window_id), to_hwnd(container_id)) && GetLastError() != 0) {
        log()->warn("SetParent failed for {}", window_id);
        return false;
    }
    // Locked only now because SetParent on another process's window can wait for that process.
    std::lock_guard lock(mutex_);
    docked_.insert(window_id);
    just_docked_.push_back(window_id);
    return true;
}

bool Win32Dock::undock_window(WindowId window_id) {
    if (!window_id) return false;
    // Failures are logged inside this call and not passed on, so true just means the id was not 0.
    // The id stays in docked_, so the window's end is still reported later.
    apply_undocked_style(window_id);
    return true;
}

DockEvents Win32Dock::process_events() {
    DockEvents events;
    std::lock_guard lock(mutex_);
    events.changed = std::exchange(changed_, {});
    events.docked = std::exchange(just_docked_, {});
    // Cleared under the same lock as the check of docked_, so a destroy event noted afterwards
    // sets it again and is not lost.
    docked_gone_ = false;  // the look below finds them
    // IsWindow only looks the handle up; it waits for no other thread.
    for (auto it = docked_.begin(); it != docked_.end();) {
        if (IsWindow(to_hwnd(*it))) {
            ++it;
            continue;
        }
        // Erasing the id along with the report is what keeps a vanished window from being reported
        // twice.
        events.vanished.push_back(*it);
        it = docked_.erase(it);
    }
    return events;
}

PlacementResult Win32Dock::place_windows(WindowId /*container_id*/,
                                         const std::vector<WindowPlacement>& placements) {
    {
        std::lock_guard lock(mutex_);
        // Replaces any placement still waiting, so a burst of calls ends with the newest
        // positions. The container id is unused because a child's coordinates are already relative
        // to its parent.
        pending_ = placements;
    }
    return apply_pending();
}

PlacementResult Win32Dock::flush_placement() { return apply_pending(); }

PlacementResult Win32Dock::apply_pending() {
    std::vector<WindowPlacement> due;
    {
        std::lock_guard lock(mutex_);
        if (!pending_) return {};
        const auto now = clock_();
        // With the last placement at 100 ms, a call at 110 is held back and one at 116 goes
        // through. When held back, pending_ stays filled for flush_placement.
        if (last_sync_ && now - *last_sync_ < MIN_SYNC_INTERVAL) return {.held_back = true};
        last_sync_ = now;
        // Moved out so that place runs without the lock: its SetWindowPos calls can wait for the
        // mirror's thread.
        due = std::move(*pending_);
        pending_.reset();
        // An empty list has already taken the time slot, so a real placement within the next 16 ms
        // is held back. The message is logged once per manager.
        if (due.empty()) {
            if (!sync_warning_logged_) {
                log()->debug("Sync skipped: window handles not available yet");
                sync_warning_logged_ = true;
            }
            return {};
        }
    }
    PlacementResult result;
    result.vanished = place(due);
    std::lock_guard lock(mutex_);
    for (WindowId id : result.vanished) docked_.erase(id);  // reported here, not again
    return result;
}

std::vector<WindowId> Win32Dock::place(const std::vector<WindowPlacement>& placements) {
    std::vector<WindowId> gone;
    for (const WindowPlacement& p : placements) {
        if (!p.window) continue;
        // Caught inside the loop, so a failure on one window does not keep the others from being
        // placed.
        try {
            if (SetWindowPos(to_hwnd(p.window), nullptr, p.x, p.y, p.w, p.h, PLACEMENT_FLAGS))
                continue;
            if (!IsWindow(to_hwnd(p.window))) {
                // The mirror process went away: the caller forgets the window and looks again.
                log()->debug("Window {} no longer valid", p.window);
                gone.push_back(p.window);
                continue;
            }
            throw last_error("SetWindowPos");
        } catch (const std::exception& e) {
            log()->error("Error during window sync: {}", e.what());
        }
    }
    return gone;
}

void Win32Dock::set_container_visible(WindowId container_id, bool visible) {
    if (!container_id) return;
    HWND container = to_hwnd(container_id);
    try {
        if (!IsWindow(container))
            throw std::runtime_error(fmt::format("no window {}", container_id));
        // SW_SHOWNA shows the container without activating it, so the focus stays where the user
        // has it.
        const int command = visible ? SW_SHOWNA : SW_HIDE;
        // ShowWindow on another thread's window waits for that thread; the async form does not.
        if (owned_by_this_thread(container))
            ShowWindow(container, command);
        else if (!ShowWindowAsync(container, command))
            throw last_error("ShowWindowAsync");
    } catch (const std::exception& e) {
        log()->error("Error setting container visibility: {}", e.what());
    }
}

// HWND_NOTOPMOST puts the container behind topmost windows but in front of ordinary ones; it does
// not restore an earlier place in the stack.
void Win32Dock::set_keep_above(WindowId container_id, bool above) {
    if (!container_id) return;
    try {
        // The async form: SetWindowPos on another thread's window would wait for that thread.
        if (!SetWindowPos(to_hwnd(container_id), above ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS))
            throw last_error("SetWindowPos");
    } catch (const std::exception& e) {
        log()->error("Error keeping the container above: {}", e.what());
    }
}

void Win32Dock::destroy_container(WindowId container_id) {
    if (!container_id) return;
    HWND container = to_hwnd(container_id);
    try {
        if (!IsWindow(container))
            throw std::runtime_error(fmt::format("no window {}", container_id));
        // Destroying a parent destroys its children, mirror windows of other processes included:
        // give any still embedded back to the desktop first.
        std::vector<HWND> children;
        // The handles are collected first because reparenting during the walk would change the
        // tree being walked. The walk also yields grandchildren, so GetParent picks out the
        // container's direct children; a mirror's own child windows stay with it.
        EnumChildWindows(container, collect_child, reinterpret_cast<LPARAM>(&children));
        for (HWND child : children)
            if (GetParent(child) == container) apply_undocked_style(to_id(child));
        if (owned_by_this_thread(container)) {
            if (!DestroyWindow(container)) throw last_error("DestroyWindow");
        } else if (!PostMessageW(container, WM_VEXMIR_DESTROY_CONTAINER, 0, 0)) {
            throw last_error("PostMessageW");
        }
        // On the posted path this is logged once the request is queued; the window goes when its
        // thread handles the message.
        log()->info("Destroyed container window {}", container_id);
    } catch (const std::exception& e) {
        log()->error("Error destroying container: {}", e.what());
    }
}

std::optional<WindowGeometry> Win32Dock::container_geometry(WindowId id) {
    if (!id) return std::nullopt;
    try {
        HWND container = to_hwnd(id);
        RECT client{};
        if (!GetClientRect(container, &client)) throw last_error("GetClientRect");
        // GetClientRect starts at 0, 0 and so supplies just the size. Converting the client origin
        // to screen coordinates supplies the position.
        POINT origin{0, 0};
        if (!ClientToScreen(container, &origin)) throw last_error("ClientToScreen");
        return WindowGeometry{origin.x, origin.y, client.right - client.left,
                              client.bottom - client.top};
    } catch (const std::exception& e) {
        log()->debug("get_container_geometry failed: {}", e.what());
        return std::nullopt;
    }
}

std::optional<WindowGeometry> Win32Dock::frame_geometry(WindowId id) {
    if (!id) return std::nullopt;
    RECT outer{};
    if (!GetWindowRect(to_hwnd(id), &outer)) {
        log()->debug("frame_geometry failed: {}", last_error("GetWindowRect").what());
        return std::nullopt;
    }
    // The rectangle holds edges, not a size: left 100 and right 740 give a width of 640.
    return WindowGeometry{outer.left, outer.top, outer.right - outer.left,
                          outer.bottom - outer.top};
}

}  // namespace vexmir
