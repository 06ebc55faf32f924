// Private Xvfb (+ openbox) per test binary, and window queries through a connection of its own
// (the docking library's X connection object, so names and lists are read as the dock manager
// reads them).
// Server errors on the session's connection (a window that is gone) must not end the test, so a
// tolerant error handler is installed while a session lives; Xlib's handler is process-wide, so
// it is only put back at the end if nobody replaced it meanwhile.

#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "x11/x_connection.h"

namespace vexmir::test {

namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on an error. With this one the failing call just reports
// its failure, for instance by a null result, and the queries below turn that into an empty
// answer.
int tolerant_error_handler(Display*, XErrorEvent*) { return 0; }

// The handler found by the first living session, and the number of sessions sharing the tolerant
// one. Both are touched only under g_handler_mutex.
XErrorHandler g_saved_handler = nullptr;
int g_sessions = 0;
std::mutex g_handler_mutex;

// Only the step from 0 to 1 sessions saves the old handler. A second session would otherwise save
// the tolerant handler as the one to restore.
void install_tolerant_handler() {
    std::lock_guard lock(g_handler_mutex);
    if (g_sessions++ == 0) g_saved_handler = XSetErrorHandler(tolerant_error_handler);
}

void restore_handler() {
    std::lock_guard lock(g_handler_mutex);
    if (--g_sessions > 0) return;
    // XSetErrorHandler returns the handler it replaces, so the saved one is put in first to learn
    // which was active.
    XErrorHandler current = XSetErrorHandler(g_saved_handler);
    // Someone (the code under test) installed its own handler after ours: keep theirs.
    if (current != tolerant_error_handler) XSetErrorHandler(current);
}

// WNOHANG makes waitpid return 0 at once while the child runs. A true answer also reaps the child.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Asks with SIGTERM, polls for up to 5 s, then uses SIGKILL and a blocking wait so that no zombie
// stays behind. The first check matters: kill() with 0 or -1 would signal the whole process group
// or every process it may reach.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited(pid)) return;
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// once more after the sleep that passes the deadline. An exception from the condition ends the
// wait and reaches the caller.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// Returns false at once when dock_window refuses. Otherwise it polls the dock manager until a
// batch reports this window as docked. When `seen` is given, each batch is appended to it,
// including events of other windows and those that came before the docking, so the caller can
// check the whole sequence.
bool dock_and_wait(DockManager& dock, WindowId window, WindowId container, DockEvents* seen) {
    if (!dock.dock_window(window, container)) return false;
    return wait_until([&] {
        DockEvents events = dock.process_events();
        if (seen) {
            for (auto [from, to] :
                 {std::pair{&events.vanished, &seen->vanished},
                  std::pair{&events.changed, &seen->changed},
                  std::pair{&events.docked, &seen->docked}, std::pair{&events.taken, &seen->taken}})
                to->insert(to->end(), from->begin(), from->end());
            seen->close_requested = seen->close_requested || events.close_requested;
        }
        return std::find(events.docked.begin(), events.docked.end(), window) != events.docked.end();
    });
}

struct StubbornWindowManager::Impl {
    explicit Impl(bool take_back) : take_back(take_back) {
        // Selecting SubstructureRedirectMask on the root makes this client the window manager. X
        // grants it to one client at a time, so this needs a session without openbox.
        XSelectInput(conn.display(), conn.root(),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        // After the round trip the server has the selection, so a window mapped once the
        // constructor returns is already redirected.
        conn.sync();
        // Started in the body rather than the initializer list, because stop and taken are
        // declared after thread and must be initialized before run() reads them.
        thread = std::thread([this] { run(); });
    }
    // run() notices the flag after a poll of at most 10 ms once its queue is empty. Joining here,
    // before the members go, keeps the connection alive while the thread uses it.
    ~Impl() {
        stop = true;
        thread.join();
    }
    void run() {
        Display* d = conn.display();
        const Atom wm_state = *conn.atom("WM_STATE");
        // `managed` holds the windows this manager mapped, and only those are taken back. `frames`
        // holds its own frames, so that its own reparenting is not mistaken for a dock's.
        std::set<Window> managed;
        std::set<Window> frames;
        while (!stop) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MapRequest) {
                    const Window w = e.xmaprequest.window;
                    // Xlib takes format 32 data as an array of long, also where long has 64 bits.
                    // WM_STATE is set before the map, so a window that becomes visible already
                    // counts as managed.
                    const long state[] = {NormalState, None};
                    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(state), 2);
                    XMapWindow(d, w);
                    managed.insert(w);
                } else if (e.type == ConfigureRequest) {
                    // Grants position and size only: the mask drops border width, sibling and
                    // stacking order from the request. Fields whose bit is not set in value_mask
                    // are ignored by the server.
                    XWindowChanges changes{};
                    changes.x = e.xconfigurerequest.x;
                    changes.y = e.xconfigurerequest.y;
                    changes.width = e.xconfigurerequest.width;
                    changes.height = e.xconfigurerequest.height;
                    XConfigureWindow(d, e.xconfigurerequest.window,
                                     static_cast<unsigned>(e.xconfigurerequest.value_mask) &
                                         (CWX | CWY | CWWidth | CWHeight),
                                     &changes);
                } else if (e.type == ReparentNotify && take_back &&
                           managed.count(e.xreparent.window) && e.xreparent.parent != conn.root() &&
                           !frames.count(e.xreparent.parent)) {
                    // A managed window has moved to a parent that is neither the root nor one of
                    // the frames, so it was docked. If a dock moves window 5 into container 9,
                    // parent 9 leads to a new frame, say 12; the event for the move into 12 is
                    // then ignored because 12 is in `frames`.
                    const Window frame =
                        XCreateSimpleWindow(d, conn.root(), 0, 0, 400, 400, 0, 0, 0);
                    // Without this selection the manager would get no ReparentNotify when a dock
                    // takes the window out of the frame again, since the root is then neither the
                    // old nor the new parent.
                    XSelectInput(d, frame, SubstructureNotifyMask);
                    frames.insert(frame);
                    XReparentWindow(d, e.xreparent.window, frame, 0, 0);
                    XUnmapWindow(d, e.xreparent.window);
                    // Counted after the requests are issued, and read from the test's thread
                    // through taken(), hence atomic.
                    ++taken;
                }
                XSync(d, False);
            }
            // Sleeps until the server sends something, but for no longer than 10 ms, so that
            // `stop` is seen even when no events arrive.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }

    const bool take_back;
    XConnection conn;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
};

StubbornWindowManager::StubbornWindowManager(bool take_back)
    : impl_(std::make_unique<Impl>(take_back)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
StubbornWindowManager::~StubbornWindowManager() = default;

int StubbornWindowManager::taken() const { return impl_->taken; }

XSession::XSession(bool with_window_manager, const std::string& screen) {
    XInitThreads();  // before the handler is set: the first Xlib call of a threaded program
    install_tolerant_handler();
    try {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // With -displayfd Xvfb picks a free display itself and writes its number and a newline to
        // the pipe, so test binaries running side by side do not collide.
        xvfb_pid_ = spawn_quiet({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp"},
                                fds[0]);
        // With this end still open here, read() would not report end of file if Xvfb died, and the
        // loop would sit out its full 20 s.
        close(fds[1]);
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // The number may arrive in pieces, so reading goes on until the newline. The time left is
        // worked out anew for each poll, which keeps the 20 s a limit for the whole loop.
        while (number.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
            number.pop_back();
        if (number.empty()) throw std::runtime_error("Xvfb did not report a display number");
        display_name_ = ":" + number;

        // Set before openbox and the probe windows start, because neither is given a display name
        // and both go by DISPLAY.
        if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
        setenv("DISPLAY", display_name_.c_str(), 1);

        try {
            conn_ = std::make_unique<XConnection>(display_name_);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot connect to Xvfb on " + display_name_ + ": " +
                                     e.what());
        }

        if (with_window_manager) {
            wm_pid_ = spawn_quiet({"openbox", "--sm-disable"});
            bool ready = wait_until(
                [&] {
                    if (exited(wm_pid_)) throw std::runtime_error("openbox exited at start");
                    std::lock_guard lock(mutex_);
                    auto check = conn_->property(conn_->root(), "_NET_SUPPORTING_WM_CHECK");
                    return check && check->type != None && !check->items.empty();
                },
                20s);
            if (!ready) throw std::runtime_error("openbox did not set _NET_SUPPORTING_WM_CHECK");
            // openbox sets the check window before it handles map requests; a window mapped in
            // that gap stays unmanaged for good. A probe window that gets managed shows it is
            // ready.
            ready = false;
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                // Each turn maps a new window, because one that fell into the gap would never be
                // listed. A probe gets 500 ms, and new ones follow for up to 20 s.
                TestWindow probe("vexmir x session probe", 10, 10);
                ready = wait_until([&] { return in_client_list(probe.id()); }, 500ms);
                probe.destroy();
                // The destroyed probe must leave the client list too, or a test could find it
                // among its own windows.
                if (ready) wait_until([&] { return !in_client_list(probe.id()); }, 2s);
            }
            if (!ready) throw std::runtime_error("openbox does not manage new windows");
        }
    } catch (...) {
        stop();
        throw;
    }
}

XSession::XSession(UnderWeston) {
    XInitThreads();
    install_tolerant_handler();
    try {
        char dir[] = "/tmp/vexmir-weston-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        // Stored right after the folder exists, so that stop() removes it if a later step throws.
        runtime_dir_ = dir;
        // Xwayland's sockets go where every X server's do; Xvfb makes the folder, weston not.
        mkdir("/tmp/.X11-unix", 01777);
        const std::string log_file = runtime_dir_ + "/weston.log";
        wm_pid_ = spawn_quiet({"env", "XDG_RUNTIME_DIR=" + runtime_dir_, "weston",
                               "--backend=headless-backend.so", "--xwayland",
                               "--socket=vexmir-test", "--log=" + log_file});
        // weston says which display its X server listens on before it starts the server (on the
        // first client).
        const std::string said = "xserver listening on display ";
        std::string number;
        // Reads the log from its beginning on each poll, as the line can appear at any time, and
        // gives up early when weston has ended.
        bool listening = wait_until(
            [&] {
                if (exited(wm_pid_)) throw std::runtime_error("weston exited at start");
                std::ifstream in(log_file);
                std::string line;
                while (std::getline(in, line)) {
                    auto at = line.find(said);
                    if (at == std::string::npos) continue;
                    // The rest of the line is the display name with its colon, such as ":1", so
                    // none is put in front as is done for Xvfb's bare number.
                    number = line.substr(at + said.size());
                    return true;
                }
                return false;
            },
            20s);
        if (!listening) throw std::runtime_error("weston did not start its X server");
        display_name_ = number;
        if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
        setenv("DISPLAY", display_name_.c_str(), 1);
        try {
            // This connection is the first client, the one that makes weston start Xwayland.
            conn_ = std::make_unique<XConnection>(display_name_);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot connect to weston's Xwayland on " + display_name_ +
                                     ": " + e.what());
        }
        // A window manager shows itself by holding SubstructureRedirectMask on the root. Until
        // some client has it, windows would be mapped without being managed.
        if (!wait_until([&] { return (all_event_masks(root()) & SubstructureRedirectMask) != 0; },
                        20s))
            throw std::runtime_error("weston's X window manager did not start");
    } catch (...) {
        stop();
        throw;
    }
}

XSession::~XSession() { stop(); }

// Also called from the constructors' catch blocks, as no destructor runs for an object whose
// constructor threw, so each step copes with parts that were not started. Our connection closes
// first, while its server still runs, and the window manager ends before Xvfb. It must run once
// per session, because restore_handler lowers the shared count each time.
void XSession::stop() noexcept {
    conn_.reset();
    terminate(wm_pid_);
    wm_pid_ = -1;
    terminate(xvfb_pid_);
    xvfb_pid_ = -1;
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        runtime_dir_.clear();
    }
    // An empty name means DISPLAY was not changed yet, so there is nothing to restore.
    if (!display_name_.empty()) {
        if (previous_display_)
            setenv("DISPLAY", previous_display_->c_str(), 1);
        else
            unsetenv("DISPLAY");
        display_name_.clear();
    }
    restore_handler();
}

XId XSession::root() const { return conn_->root(); }

bool XSession::exists(XId window) const { return info(window).has_value(); }

// Three separate requests make up the answer, and the window can vanish between them; if one fails
// the result is nullopt rather than a half-filled record. x and y are relative to the parent,
// root_x and root_y to the root.
std::optional<XWindowInfo> XSession::info(XId window) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    auto attrs = conn_->attributes(window);
    if (!attrs) return std::nullopt;
    auto tree = conn_->tree(window);
    if (!tree) return std::nullopt;
    auto origin = conn_->origin_on_root(window);
    if (!origin) return std::nullopt;
    XWindowInfo out;
    out.parent = tree->parent;
    out.x = attrs->x;
    out.y = attrs->y;
    out.width = attrs->width;
    out.height = attrs->height;
    out.root_x = origin->x;
    out.root_y = origin->y;
    out.viewable = attrs->map_state == IsViewable;
    // A mapped window inside an unmapped parent is IsUnviewable: mapped is then true and viewable
    // false.
    out.mapped = attrs->map_state != IsUnmapped;
    out.border_width = attrs->border_width;
    out.depth = attrs->depth;
    out.input_output = attrs->c_class == InputOutput;
    return out;
}

XId XSession::parent_of(XId window) const {
    auto i = info(window);
    return i ? i->parent : 0;
}

bool XSession::is_viewable(XId window) const {
    auto i = info(window);
    return i && i->viewable;
}

std::optional<std::string> XSession::string_property(XId window, const std::string& name) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    return conn_->string_property(window, name);
}

std::vector<std::string> XSession::atom_names(XId window, const std::string& property) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    std::vector<std::string> names;
    auto p = conn_->property(window, property, XA_ATOM);
    // A property that is absent or holds another type gives an empty list, since its items could
    // not be read as atoms.
    if (!p || p->type != XA_ATOM) return names;
    for (unsigned long atom : p->items) {
        char* name = XGetAtomName(conn_->display(), atom);
        // XGetAtomName returns null for a number that is no atom; that entry is left out. Other
        // names belong to the caller and need XFree.
        if (!name) continue;
        names.emplace_back(name);
        XFree(name);
    }
    return names;
}

bool XSession::has_property(XId window, const std::string& name) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    auto p = conn_->property(window, name);
    // A type of None is how X reports a property that the window does not have.
    return p && p->type != None;
}

std::string XSession::name_of(XId window) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    return conn_->window_name(window).value_or("");
}

// Combines what all clients selected on the window, not just this connection, so it shows whether
// anyone listens for an event. A window that is gone gives 0.
long XSession::all_event_masks(XId window) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    auto attrs = conn_->attributes(window);
    return attrs ? attrs->all_event_masks : 0;
}

std::vector<XId> XSession::client_list() const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    auto list = conn_->client_list();
    if (!list) return {};
    return std::vector<XId>(list->begin(), list->end());
}

bool XSession::in_client_list(XId window) const {
    for (XId id : client_list())
        if (id == window) return true;
    return false;
}

// Does not lock here, because client_list and name_of each take the mutex themselves. The list is
// a snapshot: a window that closes during the search reads as "" and does not match a real name.
// The first match wins, and 0 means none.
XId XSession::client_named(const std::string& name) const {
    for (XId w : client_list())
        if (name_of(w) == name) return w;
    return 0;
}

XId XSession::child_named(XId parent, const std::string& name) const {
    for (XId w : children_of(parent))
        if (name_of(w) == name) return w;
    return 0;
}

// Sends WM_DELETE_WINDOW straight to the window, past any window manager. With NoEventMask the
// event goes to the client that created the window, and that client decides whether to close.
void XSession::request_close(XId window) const {
    std::lock_guard lock(mutex_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = conn_->atom("WM_PROTOCOLS").value_or(None);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(conn_->atom("WM_DELETE_WINDOW").value_or(None));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(conn_->display(), window, False, NoEventMask, &event);
    conn_->sync();
}

std::vector<XId> XSession::children_of(XId window) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    auto tree = conn_->tree(window);
    if (!tree) return {};
    return std::vector<XId>(tree->children.begin(), tree->children.end());
}

std::optional<unsigned long> XSession::pixel_at(XId window, int x, int y) const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    // XGetImage fails when the window is not viewable or the point lies outside it; the tolerant
    // handler turns that into a null image and so into nullopt.
    XImage* image = XGetImage(conn_->display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

// Cuts the connection of the client that owns the resource, so all of that client's windows go,
// not just the one named.
void XSession::kill_client(XId resource) const {
    std::lock_guard lock(mutex_);
    XKillClient(conn_->display(), resource);
    conn_->sync();
}

void XSession::close_through_window_manager(XId window) const {
    std::lock_guard lock(mutex_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = conn_->atom("_NET_CLOSE_WINDOW").value_or(None);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a pager or taskbar, as wmctrl says
    // Goes to the root with the substructure masks, which is where a window manager listens; the
    // window to close is named inside the event. Without a manager nothing would act on it.
    XSendEvent(conn_->display(), conn_->root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    conn_->sync();
}

void XSession::move_pointer(int root_x, int root_y) const {
    std::lock_guard lock(mutex_);
    XTestFakeMotionEvent(conn_->display(), -1, root_x, root_y, CurrentTime);
    conn_->sync();
}

// The pointer moves first, so the button events go to whatever lies under that point. On return
// the server has processed the click, but the program that receives it may not have, so tests must
// wait for the effect.
void XSession::click_at(int root_x, int root_y) const {
    std::lock_guard lock(mutex_);
    XTestFakeMotionEvent(conn_->display(), -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(conn_->display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(conn_->display(), 1, False, CurrentTime);
    conn_->sync();
}

// The key goes to whichever window has the keyboard focus. No modifier is held down: "A" finds the
// same key as "a" and types the unshifted letter.
void XSession::press_key(const std::string& keysym_name) const {
    std::lock_guard lock(mutex_);
    KeyCode code = XKeysymToKeycode(conn_->display(), XStringToKeysym(keysym_name.c_str()));
    XTestFakeKeyEvent(conn_->display(), code, True, CurrentTime);
    XTestFakeKeyEvent(conn_->display(), code, False, CurrentTime);
    conn_->sync();
}

XId XSession::focus() const {
    std::lock_guard lock(mutex_);
    conn_->sync();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(conn_->display(), &focus, &revert);
    // PointerRoot is a marker for focus that follows the pointer, not a window, so it is reported
    // as 0, just like no focus.
    return focus == PointerRoot ? 0 : focus;
}

TestWindow::TestWindow(const std::string& wm_name, int width, int height)
    : TestWindow(Options{wm_name, {}, width, height, true}) {}

TestWindow::TestWindow(const Options& options) {
    try {
        // A connection of its own makes the window belong to a separate client, so killing that
        // client leaves the session's connection working.
        conn_ = std::make_unique<XConnection>();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("TestWindow: cannot open DISPLAY: ") + e.what());
    }
    Display* dpy = conn_->display();
    const int screen = conn_->screen();
    Window w = XCreateSimpleWindow(dpy, conn_->root(), 0, 0, static_cast<unsigned>(options.width),
                                   static_cast<unsigned>(options.height), 0,
                                   BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    id_ = w;
    // The names are set before the map, so a window manager finds them when it first handles the
    // window.
    if (options.wm_name) conn_->set_text_property(w, XA_WM_NAME, XA_STRING, *options.wm_name);
    if (options.net_wm_name) {
        auto name = conn_->atom("_NET_WM_NAME");
        auto utf8 = conn_->atom("UTF8_STRING");
        if (name && utf8) conn_->set_text_property(w, *name, *utf8, *options.net_wm_name);
    }
    if (options.map) XMapWindow(dpy, w);
    // Waits until the server has handled the requests, so that the session's other connection can
    // already see the window.
    conn_->sync();
}

TestWindow::~TestWindow() { destroy(); }

// Safe to repeat: the flag and the check for a connection make the destructor's call do nothing
// after an earlier destroy() or disconnect(). The id stays readable, so a test can check that the
// window is gone.
void TestWindow::destroy() {
    if (!conn_ || destroyed_) return;
    XDestroyWindow(conn_->display(), id_);
    conn_->sync();
    destroyed_ = true;
}

void TestWindow::map() {
    if (!conn_) return;
    XMapWindow(conn_->display(), id_);
    conn_->sync();
}

// Closing the connection makes the server destroy the window, as when a program ends without
// closing it. Later calls to map() and destroy() then do nothing.
void TestWindow::disconnect() { conn_.reset(); }

}  // namespace vexmir::test
