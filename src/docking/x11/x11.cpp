// X11 docking through Xlib: the container window, finding mirror windows by name in the window
// manager's client list (or in the window tree when there is none), reparenting them in and out,
// and placing them. Names, the client list and geometry are read through the connection object
// (x11/x_connection.h).
//
// Errors. Xlib hands protocol errors to one process-wide handler; ours never ends the program.
// Every operation runs as an `Op`: it marks its thread as capturing errors of this connection,
// and synchronises with the server before it looks at the result. The server answers requests in
// order, so when XSync returns every error of the operation's requests has been read into this
// operation's capture - an error can never be taken for another operation's. Requests with replies
// fail their operation at once (their return value says so); errors of requests without replies are
// examined after the synchronisation. An error that no operation expects is logged as a warning and
// ignored.
//
// Losing the server. A process-wide IO error handler that returns, plus a per-connection exit
// handler, keep Xlib from calling exit(): the connection is marked broken, the loss is logged once,
// and every later operation returns its neutral result without touching the connection.
// Connections that are not ours keep the IO error handler that was installed before ours.

#include "x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>  // WithdrawnState
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "logging.h"
#include "text.h"
#include "x11/x_connection.h"

namespace vexmir {
namespace {

auto log() { return logging::get("x11"); }

constexpr long CONTAINER_EVENT_MASK = StructureNotifyMask | ExposureMask | FocusChangeMask;
// On the root: windows made, shown, moved between parents, gone; the window manager's list.
constexpr long ROOT_EVENT_MASK = SubstructureNotifyMask | PropertyChangeMask;
// On top-level windows and the windows docked: their names, WM_STATE, mapping and parent.
constexpr long WATCH_EVENT_MASK = StructureNotifyMask | PropertyChangeMask;
constexpr const char* CONTAINER_NAME = "Vexmir Container";
constexpr const char* CONTAINER_ICON_NAME = "Vexmir";
// How many levels below the root a search of the window tree looks: a client window sits a level
// or two inside its window manager's frame, and a mirror window is a top-level client.
constexpr int TREE_SEARCH_DEPTH = 4;

struct XErrorRecord {
    int error_code = 0;
    int request_code = 0;
    int minor_code = 0;
    unsigned long resource_id = 0;
    std::string text;
};

std::string describe(const XErrorRecord& e) {
    return fmt::format("{} (request {}.{}, resource {})", e.text, e.request_code, e.minor_code,
                       e.resource_id);
}

struct ErrorCapture {
    Display* display = nullptr;
    std::vector<XErrorRecord> errors;
};

thread_local ErrorCapture* t_capture = nullptr;

// Asks for the input extension's raw button presses on the root: they reach every client,
// whoever has selected the button events of the window clicked (the mirror's own process does).
// Leaves the opcode at -1 when the server has no XInput 2.2.
void watch_clicks(Display* display, Window root, int& opcode) {
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        opcode = -1;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
}

int on_x_error(Display* display, XErrorEvent* event) {
    XErrorRecord record;
    record.error_code = event->error_code;
    record.request_code = event->request_code;
    record.minor_code = event->minor_code;
    record.resource_id = event->resourceid;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    record.text = text;
    if (t_capture && t_capture->display == display) {
        t_capture->errors.push_back(std::move(record));
        return 0;
    }
    log()->warn("Ignored X protocol error: {}", describe(record));
    return 0;
}

std::mutex g_registry_mutex;
std::set<Display*> g_our_displays;
XIOErrorHandler g_foreign_io_handler = nullptr;

int on_io_error(Display* display) {
    XIOErrorHandler foreign = nullptr;
    {
        std::lock_guard lock(g_registry_mutex);
        if (g_our_displays.count(display)) return 0;  // the exit handler of that display acts
        foreign = g_foreign_io_handler;
    }
    return foreign ? foreign(display) : 0;
}

// Installed at construction and again before every operation: a toolkit that installs its own
// handlers later must not take this connection's errors away, nor exit on a protocol error.
void install_handlers() {
    XSetErrorHandler(on_x_error);
    XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
    if (previous != on_io_error) {
        std::lock_guard lock(g_registry_mutex);
        g_foreign_io_handler = previous;
    }
}

class XFailure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Xlib's exit handler for a connection of ours that broke: marks it lost instead of exiting.
void on_connection_lost(Display*, void* broken_flag) {
    auto* broken = static_cast<std::atomic<bool>*>(broken_flag);
    if (!broken->exchange(true)) log()->error("Lost connection to X Server");
}

}  // namespace

// One request sequence on the connection: its errors captured, handlers re-asserted.
class X11DockManager::Op {
  public:
    explicit Op(X11DockManager& manager) : manager_(manager) {
        install_handlers();
        capture_.display = manager.conn_->display();
        previous_ = t_capture;
        t_capture = &capture_;
    }
    ~Op() {
        t_capture = previous_;
        for (const auto& e : capture_.errors)
            log()->warn("Ignored X protocol error: {}", describe(e));
    }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    Display* d() const { return manager_.conn_->display(); }
    const XConnection& x() const { return *manager_.conn_; }
    bool live() const { return !manager_.broken_.load(); }
    // Waits until the server has handled every request sent so far; their errors are then here.
    void sync() { x().sync(); }
    std::vector<XErrorRecord> take_errors() { return std::exchange(capture_.errors, {}); }
    // Throws with the first captured error, if any.
    void raise_errors() {
        auto errors = take_errors();
        if (!errors.empty()) throw XFailure(describe(errors.front()));
    }
    // The window manager's client list; absent when it publishes none. Fails the operation when
    // the server refused the read.
    std::optional<std::vector<Window>> client_list() {
        auto list = x().client_list();
        if (!list && (!capture_.errors.empty() || !live())) fail("cannot read _NET_CLIENT_LIST");
        return list;
    }
    // The windows below the root down to TREE_SEARCH_DEPTH levels, depth first with a window's
    // descendants before the window itself, leaving out `skip` and all inside it. Windows that
    // vanish meanwhile are passed over.
    std::vector<Window> windows_in_tree(Window skip) {
        std::vector<Window> out;
        auto walk = [&](auto& self, Window parent, int depth) -> void {
            auto tree = x().tree(parent);
            take_errors();
            if (!tree) return;
            for (Window child : tree->children) {
                if (child == skip) continue;
                if (depth < TREE_SEARCH_DEPTH) self(self, child, depth + 1);
                out.push_back(child);
            }
        };
        walk(walk, x().root(), 1);
        if (!live()) fail("connection to the X server lost");
        return out;
    }
    // For a request with a reply that failed: the error the server sent, else the given text.
    [[noreturn]] void fail(const std::string& fallback) {
        auto errors = take_errors();
        if (!live()) throw XFailure("connection to the X server lost");
        throw XFailure(errors.empty() ? fallback : describe(errors.front()));
    }

  private:
    X11DockManager& manager_;
    ErrorCapture capture_;
    ErrorCapture* previous_ = nullptr;
};

namespace {

bool listed(const std::optional<std::vector<Window>>& ids, Window id) {
    return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

// A WM_STATE that a window manager has let go of: deleted, or set to Withdrawn.
bool withdrawn(const XProperty& state) {
    return state.type == None || (!state.items.empty() && state.items[0] == WithdrawnState);
}

}  // namespace

X11DockManager::X11DockManager() {
    install_handlers();
    try {
        conn_ = std::make_unique<XConnection>();
    } catch (const std::exception& e) {
        log()->error("Failed to connect to X Server: {}", e.what());
        throw std::runtime_error(std::string("Failed to connect to X Server: ") + e.what());
    }
    Display* display = conn_->display();
    {
        std::lock_guard lock(g_registry_mutex);
        g_our_displays.insert(display);
    }
    XSetIOErrorExitHandler(display, on_connection_lost, &broken_);
    root_ = conn_->root();
    wm_protocols_ = conn_->atom("WM_PROTOCOLS").value_or(None);
    wm_delete_window_ = conn_->atom("WM_DELETE_WINDOW").value_or(None);
    wm_state_ = conn_->atom("WM_STATE").value_or(None);
    net_client_list_ = conn_->atom("_NET_CLIENT_LIST").value_or(None);
    wm_name_ = XA_WM_NAME;
    net_wm_name_ = conn_->atom("_NET_WM_NAME").value_or(None);
    watch_clicks(display, root_, xi_opcode_);
    log()->info("Connected to X Server");
}

X11DockManager::~X11DockManager() {
    if (!conn_) return;
    Display* display = conn_->display();
    conn_.reset();  // the server destroys the container with the connection
    std::lock_guard registry(g_registry_mutex);
    g_our_displays.erase(display);
}

WindowId X11DockManager::create_container(int x, int y, int w, int h) {
    try {
        Op op(*this);
        if (!op.live()) throw XFailure("connection to the X server lost");
        Display* d = op.d();
        int screen = DefaultScreen(d);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(d, screen);
        attrs.event_mask = CONTAINER_EVENT_MASK;
        Window win =
            XCreateWindow(d, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                          DefaultDepth(d, screen), InputOutput,
                          CopyFromParent,  // visual
                          CWBackPixel | CWEventMask, &attrs);
        op.x().set_text_property(win, XA_WM_NAME, XA_STRING, CONTAINER_NAME);
        op.x().set_text_property(win, XA_WM_ICON_NAME, XA_STRING, CONTAINER_ICON_NAME);
        // Taskbars group the container with the program's menu entry (its StartupWMClass) and
        // its Qt windows by this class.
        char res_name[] = "vexmir";
        char res_class[] = "Vexmir";
        XClassHint class_hint{res_name, res_class};
        XSetClassHint(d, win, &class_hint);
        // Without a position hint the window manager places the container where it likes
        // (over the control panel, say) instead of where it was created.
        op.x().set_position_hints(win, x, y, w, h);
        Atom protocols[] = {wm_delete_window_};
        XSetWMProtocols(d, win, protocols, 1);
        preset_keep_above(op, win);
        XMapWindow(d, win);
        op.sync();
        auto errors = op.take_errors();
        if (!errors.empty()) {
            XDestroyWindow(d, win);
            op.sync();
            op.take_errors();
            throw XFailure(describe(errors.front()));
        }
        container_ = win;
        containers_.insert(win);
        log()->info("Created X11 Container Window: {}", win);
        return win;
    } catch (const std::exception& e) {
        log()->error("Failed to create container window: {}", e.what());
        return 0;
    }
}

namespace {

void add_once(std::vector<WindowId>& ids, WindowId id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

DockEvents X11DockManager::process_events() {
    DockEvents events;
    try {
        Op op(*this);
        bool clicked = false;
        bool focused = false;
        bool list_changed = false;
        while (op.live() && XPending(op.d()) > 0) {
            XEvent event;
            XNextEvent(op.d(), &event);
            switch (event.type) {
                case DestroyNotify: {
                    // Docked windows report their own destruction (their process died), so the
                    // caller learns of it even when no placement runs into the missing window.
                    const WindowId id = event.xdestroywindow.window;
                    auto it = watched_.find(id);
                    if (it != watched_.end() && event.xdestroywindow.serial >= it->second) {
                        watched_.erase(it);
                        docking_.erase(id);
                        events.vanished.push_back(id);
                    }
                    break;
                }
                case CreateNotify:
                    // A new top-level window: followed from now on, since its title and its
                    // mapping usually come after its creation.
                    if (looking_ && event.xcreatewindow.parent == root_ &&
                        !event.xcreatewindow.override_redirect) {
                        watch(op, event.xcreatewindow.window);
                        add_once(events.changed, event.xcreatewindow.window);
                    }
                    break;
                case MapNotify:
                    follow_docking(event, events);
                    if (!event.xmap.override_redirect) add_once(events.changed, event.xmap.window);
                    break;
                case ReparentNotify:
                    follow_docking(event, events);
                    add_once(events.changed, event.xreparent.window);
                    break;
                case UnmapNotify:
                    follow_docking(event, events);
                    break;
                case PropertyNotify: {
                    const XPropertyEvent& p = event.xproperty;
                    if (p.window == root_) {
                        list_changed = list_changed || p.atom == net_client_list_;
                    } else if (p.atom == wm_name_ || p.atom == net_wm_name_ ||
                               p.atom == wm_state_) {
                        add_once(events.changed, p.window);
                    }
                    break;
                }
                case ClientMessage:
                    if (container_ && event.xclient.window == container_ &&
                        event.xclient.message_type == wm_protocols_ &&
                        static_cast<unsigned long>(event.xclient.data.l[0]) == wm_delete_window_) {
                        log()->info("Container close requested; undocking the mirror windows");
                        events.close_requested = true;
                    }
                    break;
                case FocusIn:
                    focused = focused || (container_ && event.xfocus.window == container_);
                    break;
                case GenericEvent:
                    clicked = clicked || (event.xcookie.extension == xi_opcode_ &&
                                          event.xcookie.evtype == XI_RawButtonPress);
                    break;
                default:
                    break;
            }
        }
        if (list_changed && op.live()) {
            // Windows the window manager has taken on since its last list.
            std::vector<WindowId> now;
            if (auto list = op.x().client_list()) now.assign(list->begin(), list->end());
            op.take_errors();
            for (WindowId id : now)
                if (std::find(clients_.begin(), clients_.end(), id) == clients_.end())
                    add_once(events.changed, id);
            clients_ = std::move(now);
        }
        if (op.live()) embed_released(op);
        if (op.live() && container_ && (clicked || focused)) pass_focus_to_mirror(op, clicked);
    } catch (...) {
    }
    // A window both shown and taken again within these events counts as taken.
    for (WindowId id : events.taken)
        events.docked.erase(std::remove(events.docked.begin(), events.docked.end(), id),
                            events.docked.end());
    return events;
}

void X11DockManager::follow_docking(const XEvent& event, DockEvents& events) {
    // Only the window's own structure events (the root's substructure ones repeat them).
    WindowId id = 0;
    if (event.type == MapNotify && event.xmap.event == event.xmap.window) id = event.xmap.window;
    if (event.type == UnmapNotify && event.xunmap.event == event.xunmap.window)
        id = event.xunmap.window;
    if (event.type == ReparentNotify && event.xreparent.event == event.xreparent.window)
        id = event.xreparent.window;
    auto it = docking_.find(id);
    if (id == 0 || it == docking_.end()) return;
    Docking& d = it->second;
    // Events of before the reparent tell of the window's way out of the window manager's hands.
    if (d.since == 0 || event.xany.serial < d.since) return;
    if (event.type == MapNotify) d.mapped = true;
    if (event.type == UnmapNotify) d.mapped = false;
    if (event.type == ReparentNotify) d.in_container = event.xreparent.parent == d.container;
    const bool shown = d.in_container && d.mapped;
    if (shown == d.shown) return;
    d.shown = shown;
    if (shown) {
        add_once(events.docked, id);
        events.taken.erase(std::remove(events.taken.begin(), events.taken.end(), id),
                           events.taken.end());
    } else {
        log()->info("Window {} was taken out of the container", id);
        add_once(events.taken, id);
    }
}

void X11DockManager::watch(Op& op, WindowId window_id) {
    // Our containers keep their own events (a selection replaces the one made before).
    if (containers_.count(window_id)) return;
    XSelectInput(op.d(), window_id, WATCH_EVENT_MASK);
    watching_.insert(window_id);
}

void X11DockManager::stop_looking() {
    if (!looking_) return;
    looking_ = false;
    try {
        Op op(*this);
        if (!op.live()) return;
        // Other programs' windows change all the time (focus, typing, moves): none of that is
        // heard once nothing is looked for. The windows being docked stay followed.
        XSelectInput(op.d(), root_, NoEventMask);
        for (WindowId id : watching_)
            if (!docking_.count(id)) XSelectInput(op.d(), id, NoEventMask);
        watching_.clear();
        op.sync();
        op.take_errors();  // windows gone meanwhile
    } catch (const std::exception& e) {
        log()->debug("stop_looking failed: {}", e.what());
    }
}

void X11DockManager::embed(Op& op, WindowId window_id, Docking& docking) {
    docking.since = XNextRequest(op.d());
    docking.in_container = docking.mapped = docking.shown = false;
    XReparentWindow(op.d(), window_id, docking.container, 0, 0);
    XMapWindow(op.d(), window_id);
    // Should this connection end while the window is docked, the server puts it back on the
    // root rather than destroying it with the container.
    XAddToSaveSet(op.d(), window_id);
}

void X11DockManager::embed_released(Op& op) {
    for (auto& [id, docking] : docking_) {
        if (docking.since != 0) continue;
        try {
            if (held_by_window_manager(op, id)) continue;
            embed(op, id, docking);
            op.sync();
            op.raise_errors();
        } catch (const std::exception& e) {
            // Gone meanwhile: its DestroyNotify tells the caller.
            log()->debug("Could not dock window {}: {}", id, e.what());
        }
    }
}

int X11DockManager::event_descriptor() {
    // A lost connection's socket would read as ready for ever.
    return broken_ ? -1 : ConnectionNumber(conn_->display());
}

bool X11DockManager::events_queued() {
    // Only Xlib's own queue is looked at: no request, so no error and no wait.
    return !broken_ && XEventsQueued(conn_->display(), QueuedAlready) > 0;
}

void X11DockManager::pass_focus_to_mirror(Op& op, bool clicked) {
    const WindowId container = container_;
    auto docked_mirror = [&](WindowId id) {
        if (id == 0 || !watched_.count(id)) return false;
        auto tree = op.x().tree(id);
        op.take_errors();  // a mirror that has just gone is simply not docked
        return tree && tree->parent == container;
    };
    Window root = None;
    Window child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    XQueryPointer(op.d(), container, &root, &child, &root_x, &root_y, &x, &y, &buttons);
    const bool over_mirror = docked_mirror(child);
    if (clicked && over_mirror) focus_mirror_ = child;

    Window focus = None;
    int revert = 0;
    XGetInputFocus(op.d(), &focus, &revert);
    WindowId target = 0;
    if (focus == container) {
        // The window manager focused the container (a click on it, or the user switched to it):
        // the mirror clicked last, else the one under the pointer, else any docked one.
        if (docked_mirror(focus_mirror_)) {
            target = focus_mirror_;
        } else if (over_mirror) {
            target = child;
        } else {
            for (const auto& entry : watched_) {
                if (!docked_mirror(entry.first)) continue;
                target = entry.first;
                break;
            }
        }
    } else if (clicked && over_mirror && focus != child && docked_mirror(focus)) {
        target = child;  // from one docked mirror to the other
    }
    if (target == 0) return;
    focus_mirror_ = target;
    XSetInputFocus(op.d(), target, RevertToParent, CurrentTime);
    op.sync();
    // A mirror that went away in the meantime leaves the focus with the container.
    for (const auto& e : op.take_errors())
        log()->debug("Could not focus window {}: {}", target, describe(e));
}

WindowId X11DockManager::find_window(const std::string& title) {
    try {
        Op op(*this);
        if (!op.live()) return 0;
        if (!looking_) {
            // Windows made, shown and listed from now on are heard of.
            looking_ = true;
            XSelectInput(op.d(), root_, ROOT_EVENT_MASK);
            clients_.clear();
            if (auto list = op.x().client_list()) clients_.assign(list->begin(), list->end());
            op.take_errors();
        }
        // Without a window manager's list (none runs, or a minimal one that publishes none) every
        // window of the tree is a candidate, the windows docked in the container aside. Only a
        // mapped one is taken, as a list holds only windows that were shown: a mirror window is
        // docked once it shows, not while its program still sets it up hidden.
        auto list = op.client_list();
        const bool from_tree = !list;
        const std::vector<Window> candidates = from_tree ? op.windows_in_tree(container_) : *list;
        if (from_tree)
            log()->debug("No _NET_CLIENT_LIST; looking for '{}' among {} windows of the tree",
                         title, candidates.size());
        const std::string needle = ascii_lower(title);
        for (Window id : candidates) {
            watch(op, id);
            auto name = op.x().window_name(id);
            if (auto errors = op.take_errors(); !errors.empty())
                log()->debug("Skipping window {}: {}", id, describe(errors.front()));
            if (!name || ascii_lower(*name).find(needle) == std::string::npos) continue;
            if (from_tree) {
                auto attrs = op.x().attributes(id);
                op.take_errors();  // gone meanwhile
                if (!attrs || attrs->map_state == IsUnmapped) continue;
            }
            log()->info("Found window '{}' with ID {}", *name, id);
            return id;
        }
        if (from_tree)
            log()->debug("Window '{}' not found in the window tree", title);
        else
            log()->debug("Window '{}' not found in _NET_CLIENT_LIST", title);
        return 0;
    } catch (const std::exception& e) {
        log()->error("Error finding window: {}", e.what());
        return 0;
    }
}

bool X11DockManager::shown_in(WindowId window_id, WindowId container_id) {
    try {
        Op op(*this);
        if (!op.live()) return true;
        auto attrs = op.x().attributes(window_id);
        auto tree = op.x().tree(window_id);
        // A window gone meanwhile is told by its DestroyNotify.
        if (!op.take_errors().empty() || !attrs || !tree) return true;
        return tree->parent == container_id && attrs->map_state != IsUnmapped;
    } catch (const std::exception& e) {
        log()->debug("shown_in failed: {}", e.what());
        return true;
    }
}

bool X11DockManager::window_titled(WindowId window_id, const std::string& title) {
    if (window_id == 0 || window_id == container_ || docking_.count(window_id)) return false;
    try {
        Op op(*this);
        if (!op.live()) return false;
        auto name = op.x().window_name(window_id);
        if (!name || ascii_lower(*name).find(ascii_lower(title)) == std::string::npos) {
            op.take_errors();  // gone meanwhile
            return false;
        }
        auto attrs = op.x().attributes(window_id);
        auto tree = op.x().tree(window_id);
        if (!op.take_errors().empty() || !attrs || !tree) return false;
        if (attrs->map_state == IsUnmapped || tree->parent == container_) return false;
        if (auto list = op.client_list()) {
            if (!listed(list, window_id)) return false;
        } else if (auto root = op.x().attributes(root_);
                   root && (root->all_event_masks & SubstructureRedirectMask)) {
            // A window manager without a list: its clients carry its WM_STATE, its frames not.
            auto state = op.x().property(window_id, wm_state_);
            if (!state || withdrawn(*state)) return false;
        }
        log()->info("Found window '{}' with ID {}", *name, window_id);
        return true;
    } catch (const std::exception& e) {
        log()->error("Error finding window: {}", e.what());
        return false;
    }
}

bool X11DockManager::held_by_window_manager(Op& op, WindowId window_id) {
    // Gone from the list and without a WM_STATE (or a Withdrawn one): let go.
    if (auto list = op.client_list()) {
        if (listed(list, window_id)) return true;
        auto state = op.x().property(window_id, wm_state_);
        if (!state) op.fail("cannot read WM_STATE");
        return !withdrawn(*state);
    }
    // Without the list: a window manager runs when some client redirects the root's
    // substructure (only one can), and it marks the windows it manages with WM_STATE. A WM_STATE
    // left behind by one that has quit holds nothing.
    auto root = op.x().attributes(root_);
    if (!root) op.fail("cannot read the root window's attributes");
    if (!(root->all_event_masks & SubstructureRedirectMask)) return false;
    auto state = op.x().property(window_id, wm_state_);
    if (!state) op.fail("cannot read WM_STATE");
    return !withdrawn(*state);
}

bool X11DockManager::dock_window(WindowId window_id, WindowId container_id) {
    if (window_id == 0 || container_id == 0) return false;
    try {
        log()->info("Docking window {} into {}", window_id, container_id);
        Op op(*this);
        if (!op.live()) throw XFailure("connection to the X server lost");
        const unsigned long started = XNextRequest(op.d());
        auto on_its_way = docking_.find(window_id);
        if (on_its_way != docking_.end() && on_its_way->second.since == 0 &&
            on_its_way->second.container == container_id) {
            log()->debug("Window manager did not release window {}; docking it anyway", window_id);
            embed(op, window_id, on_its_way->second);
            op.sync();
            op.raise_errors();
            return true;
        }
        Docking docking{container_id};
        // Followed before anything is asked of it, so that no change goes unseen.
        watch(op, window_id);
        if (held_by_window_manager(op, window_id)) {
            // The window manager would take the reparent for the client withdrawing and put the
            // window back: it lets go first, as ICCCM has a client withdraw a window, and the
            // reparent follows from process_events once it has.
            XWithdrawWindow(op.d(), window_id, DefaultScreen(op.d()));
        } else {
            embed(op, window_id, docking);
        }
        op.sync();
        op.raise_errors();
        docking_[window_id] = docking;
        watched_[window_id] = started;
        return true;
    } catch (const std::exception& e) {
        log()->error("Error docking window: {}", e.what());
        return false;
    }
}

bool X11DockManager::undock_window(WindowId window_id) {
    if (window_id == 0) return false;
    try {
        log()->info("Undocking window {} to root", window_id);
        docking_.erase(window_id);  // what happens to it from now on is the window manager's
        Op op(*this);
        if (!op.live()) throw XFailure("connection to the X server lost");
        // The window stays where it showed: released at its place on the screen, with a
        // user-given position for the window manager, which otherwise places it as it likes
        // (over the control panel, say).
        XRootPoint at;
        if (auto origin = op.x().origin_on_root(window_id)) {
            at = *origin;
            XSizeHints hints{};
            long supplied = 0;
            XGetWMNormalHints(op.d(), window_id, &hints, &supplied);
            hints.flags |= USPosition;
            hints.x = at.x;
            hints.y = at.y;
            XSetWMNormalHints(op.d(), window_id, &hints);
        }
        XReparentWindow(op.d(), window_id, root_, at.x, at.y);
        XMapWindow(op.d(), window_id);  // as a top-level window this asks the window manager in
        XRemoveFromSaveSet(op.d(), window_id);
        op.sync();
        auto errors = op.take_errors();
        if (errors.empty()) return true;
        // A mirror that has just ended takes its window with it: nothing is wrong then.
        if (errors.front().error_code == BadWindow && errors.front().resource_id == window_id) {
            log()->debug("Window {} is already gone; nothing to undock", window_id);
            return false;
        }
        throw XFailure(describe(errors.front()));
    } catch (const std::exception& e) {
        log()->error("Error undocking window: {}", e.what());
        return false;
    }
}

PlacementResult X11DockManager::place_windows(WindowId /*container_id*/,
                                              const std::vector<WindowPlacement>& placements) {
    PlacementResult result;
    if (placements.empty()) return result;
    try {
        Op op(*this);
        if (!op.live()) return result;
        for (const WindowPlacement& p : placements) {
            if (p.window == 0) continue;
            XWindowChanges changes{};
            changes.x = p.x;
            changes.y = p.y;
            changes.width = p.w;
            changes.height = p.h;
            XConfigureWindow(op.d(), p.window, CWX | CWY | CWWidth | CWHeight, &changes);
        }
        // Synchronised rather than only flushed: a window that is gone shows up now, as a
        // BadWindow naming its id, and not later in some other operation.
        op.sync();
        for (const auto& e : op.take_errors()) {
            const bool placed =
                std::any_of(placements.begin(), placements.end(),
                            [&](const auto& p) { return p.window == e.resource_id; });
            if (e.error_code != BadWindow || !placed) {
                log()->error("Error syncing layout: {}", describe(e));
                continue;
            }
            log()->debug("Window {} no longer valid", e.resource_id);
            // Reported here, so its DestroyNotify is not reported again.
            watched_.erase(e.resource_id);
            docking_.erase(e.resource_id);
            result.vanished.push_back(e.resource_id);
        }
    } catch (const std::exception& e) {
        log()->error("Error syncing layout: {}", e.what());
    }
    return result;
}

void X11DockManager::set_container_visible(WindowId container_id, bool visible) {
    if (container_id == 0) return;
    try {
        Op op(*this);
        if (!op.live()) return;
        if (visible) {
            preset_keep_above(op, container_id);
            XMapWindow(op.d(), container_id);
        } else {
            // A window mapped again is placed anew by the window manager: by its hints, which
            // then name where the user left it.
            auto geometry = op.x().geometry(container_id);
            auto origin = op.x().origin_on_root(container_id);
            if (geometry && origin)
                op.x().set_position_hints(container_id, origin->x, origin->y, geometry->width,
                                          geometry->height);
            XUnmapWindow(op.d(), container_id);
        }
        op.sync();
        op.raise_errors();
    } catch (const std::exception& e) {
        log()->error("Error setting container visibility: {}", e.what());
    }
}

void X11DockManager::preset_keep_above(Op& op, WindowId container_id) {
    const auto state = op.x().atom("_NET_WM_STATE");
    const auto above = op.x().atom("_NET_WM_STATE_ABOVE");
    if (!state || !above) return;
    if (keep_above_) {
        const unsigned long value = *above;
        XChangeProperty(op.d(), container_id, *state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(op.d(), container_id, *state);
    }
}

void X11DockManager::set_keep_above(WindowId container_id, bool above) {
    try {
        Op op(*this);
        keep_above_ = above;
        if (container_id == 0 || !op.live()) return;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(op.d(), container_id, &attributes))
            op.fail("GetWindowAttributes failed");
        if (attributes.map_state == IsUnmapped) {
            preset_keep_above(op, container_id);
        } else {
            // A mapped window's state belongs to the window manager: ask it.
            const auto state = op.x().atom("_NET_WM_STATE");
            const auto above_atom = op.x().atom("_NET_WM_STATE_ABOVE");
            if (!state || !above_atom) return;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = container_id;
            event.xclient.message_type = *state;
            event.xclient.format = 32;
            event.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
            event.xclient.data.l[1] = static_cast<long>(*above_atom);
            event.xclient.data.l[3] = 1;  // asked by an application
            XSendEvent(op.d(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
        }
        op.sync();
        op.raise_errors();
        log()->info("Container {} above other windows: {}", container_id, above ? "on" : "off");
    } catch (const std::exception& e) {
        log()->error("Error keeping the container above: {}", e.what());
    }
}

void X11DockManager::destroy_container(WindowId container_id) {
    if (container_id == 0) return;
    try {
        Op op(*this);
        if (!op.live()) return;
        XDestroyWindow(op.d(), container_id);
        op.sync();
        op.raise_errors();
        if (container_ == container_id) container_ = 0;
        containers_.erase(container_id);
        log()->info("Destroyed container window {}", container_id);
    } catch (const std::exception& e) {
        log()->error("Error destroying container: {}", e.what());
    }
}

std::optional<WindowGeometry> X11DockManager::container_geometry(WindowId container) {
    if (container == 0) return std::nullopt;
    try {
        Op op(*this);
        if (!op.live()) return std::nullopt;
        auto geometry = op.x().geometry(container);
        if (!geometry) op.fail("GetGeometry failed");
        auto origin = op.x().origin_on_root(container);
        if (!origin) op.fail("TranslateCoordinates failed");
        return WindowGeometry{origin->x, origin->y, geometry->width, geometry->height};
    } catch (const std::exception& e) {
        log()->debug("get_container_geometry failed: {}", e.what());
        return std::nullopt;
    }
}

std::optional<WindowGeometry> X11DockManager::frame_geometry(WindowId window_id) {
    if (window_id == 0) return std::nullopt;
    try {
        Op op(*this);
        if (!op.live()) return std::nullopt;
        Window frame = window_id;
        for (int depth = 0; depth < TREE_SEARCH_DEPTH; ++depth) {
            auto tree = op.x().tree(frame);
            if (!tree) op.fail("QueryTree failed");
            if (tree->parent == root_ || tree->parent == None) break;
            frame = tree->parent;
        }
        auto geometry = op.x().geometry(frame);
        if (!geometry) op.fail("GetGeometry failed");
        return WindowGeometry{geometry->x, geometry->y, geometry->width, geometry->height};
    } catch (const std::exception& e) {
        log()->debug("frame_geometry failed: {}", e.what());
        return std::nullopt;
    }
}

}  // namespace vexmir
