// Private Xvfb (+ openbox) per test binary, and window queries through a connection of its own.
// Server errors on the session's connection (a window that is gone) must not end the test, so a
// tolerant error handler is installed while a session lives; Xlib's handler is process-wide, so
// it is only put back at the end if nobody replaced it meanwhile.

#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace vexmir::test {

namespace {

using namespace std::chrono_literals;

int tolerant_error_handler(Display*, XErrorEvent*) { return 0; }

XErrorHandler g_saved_handler = nullptr;
int g_sessions = 0;
std::mutex g_handler_mutex;

void install_tolerant_handler() {
    std::lock_guard lock(g_handler_mutex);
    if (g_sessions++ == 0) g_saved_handler = XSetErrorHandler(tolerant_error_handler);
}

void restore_handler() {
    std::lock_guard lock(g_handler_mutex);
    if (--g_sessions > 0) return;
    XErrorHandler current = XSetErrorHandler(g_saved_handler);
    // Someone (the code under test) installed its own handler after ours: keep theirs.
    if (current != tolerant_error_handler) XSetErrorHandler(current);
}

bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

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

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

struct XSession::Connection {
    Display* dpy = nullptr;
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

XSession::XSession(bool with_window_manager, const std::string& screen) {
    XInitThreads();
    install_tolerant_handler();
    try {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        xvfb_pid_ = spawn_quiet({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp"},
                                fds[0]);
        close(fds[1]);
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + 20s;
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

        if (const char* old = std::getenv("DISPLAY")) previous_display_ = old;
        setenv("DISPLAY", display_name_.c_str(), 1);

        conn_ = std::make_unique<Connection>();
        conn_->dpy = XOpenDisplay(display_name_.c_str());
        if (!conn_->dpy) throw std::runtime_error("cannot connect to Xvfb on " + display_name_);

        if (with_window_manager) {
            wm_pid_ = spawn_quiet({"openbox", "--sm-disable"});
            Display* dpy = conn_->dpy;
            Atom check = atom(dpy, "_NET_SUPPORTING_WM_CHECK");
            bool ready = wait_until(
                [&] {
                    if (exited(wm_pid_)) throw std::runtime_error("openbox exited at start");
                    std::lock_guard lock(mutex_);
                    Atom type = None;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    int rc =
                        XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False,
                                           AnyPropertyType, &type, &format, &count, &after, &data);
                    if (data) XFree(data);
                    return rc == Success && type != None && count > 0;
                },
                20s);
            if (!ready) throw std::runtime_error("openbox did not set _NET_SUPPORTING_WM_CHECK");
            // openbox sets the check window before it handles map requests; a window mapped in
            // that gap stays unmanaged for good. A probe window that gets managed shows it is
            // ready.
            ready = false;
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                TestWindow probe("vexmir x session probe", 10, 10);
                ready = wait_until([&] { return in_client_list(probe.id()); }, 500ms);
                probe.destroy();
                if (ready) wait_until([&] { return !in_client_list(probe.id()); }, 2s);
            }
            if (!ready) throw std::runtime_error("openbox does not manage new windows");
        }
    } catch (...) {
        stop();
        throw;
    }
}

XSession::~XSession() { stop(); }

void XSession::stop() noexcept {
    conn_.reset();
    terminate(wm_pid_);
    wm_pid_ = -1;
    terminate(xvfb_pid_);
    xvfb_pid_ = -1;
    if (!display_name_.empty()) {
        if (previous_display_)
            setenv("DISPLAY", previous_display_->c_str(), 1);
        else
            unsetenv("DISPLAY");
        display_name_.clear();
    }
    restore_handler();
}

XId XSession::root() const { return DefaultRootWindow(conn_->dpy); }

bool XSession::exists(XId window) const { return info(window).has_value(); }

std::optional<XWindowInfo> XSession::info(XId window) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, window, &attrs)) return std::nullopt;
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &kids, &count)) return std::nullopt;
    if (kids) XFree(kids);
    int rx = 0, ry = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, window, attrs.root, 0, 0, &rx, &ry, &child))
        return std::nullopt;
    XWindowInfo out;
    out.parent = parent;
    out.x = attrs.x;
    out.y = attrs.y;
    out.width = attrs.width;
    out.height = attrs.height;
    out.root_x = rx;
    out.root_y = ry;
    out.viewable = attrs.map_state == IsViewable;
    out.mapped = attrs.map_state != IsUnmapped;
    out.border_width = attrs.border_width;
    out.depth = attrs.depth;
    out.input_output = attrs.c_class == InputOutput;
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
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(dpy, window, atom(dpy, name.c_str()), 0, 65536, False, XA_STRING,
                                &type, &format, &count, &after, &data);
    std::optional<std::string> out;
    if (rc == Success && type == XA_STRING && format == 8)
        out = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
}

bool XSession::has_property(XId window, const std::string& name) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(dpy, window, atom(dpy, name.c_str()), 0, 0, False, AnyPropertyType,
                                &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return rc == Success && type != None;
}

std::string XSession::name_of(XId window) const {
    if (auto s = string_property(window, "WM_NAME"); s && !s->empty()) return *s;
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(dpy, window, atom(dpy, "_NET_WM_NAME"), 0, 65536, False,
                                AnyPropertyType, &type, &format, &count, &after, &data);
    std::string out;
    if (rc == Success && data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
}

long XSession::all_event_masks(XId window) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, window, &attrs)) return 0;
    return attrs.all_event_masks;
}

std::vector<XId> XSession::client_list() const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int rc =
        XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_CLIENT_LIST"), 0, 65536,
                           False, AnyPropertyType, &type, &format, &count, &after, &data);
    std::vector<XId> out;
    if (rc == Success && data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);  // format 32 is handed over as longs
        out.assign(ids, ids + count);
    }
    if (data) XFree(data);
    return out;
}

bool XSession::in_client_list(XId window) const {
    for (XId id : client_list())
        if (id == window) return true;
    return false;
}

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

void XSession::request_close(XId window) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(dpy, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(dpy, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

std::vector<XId> XSession::children_of(XId window) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    std::vector<XId> out;
    if (XQueryTree(dpy, window, &root, &parent, &kids, &count)) out.assign(kids, kids + count);
    if (kids) XFree(kids);
    return out;
}

std::optional<unsigned long> XSession::pixel_at(XId window, int x, int y) const {
    std::lock_guard lock(mutex_);
    Display* dpy = conn_->dpy;
    XSync(dpy, False);
    XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

void XSession::kill_client(XId resource) const {
    std::lock_guard lock(mutex_);
    XKillClient(conn_->dpy, resource);
    XSync(conn_->dpy, False);
}

struct TestWindow::Connection {
    Display* dpy = nullptr;
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

TestWindow::TestWindow(const std::string& wm_name, int width, int height)
    : TestWindow(Options{wm_name, {}, width, height, true}) {}

TestWindow::TestWindow(const Options& options) : conn_(std::make_unique<Connection>()) {
    XInitThreads();
    conn_->dpy = XOpenDisplay(nullptr);
    if (!conn_->dpy) throw std::runtime_error("TestWindow: cannot open DISPLAY");
    Display* dpy = conn_->dpy;
    int screen = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(
        dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(options.width),
        static_cast<unsigned>(options.height), 0, BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    id_ = w;
    if (options.wm_name)
        XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.wm_name->data()),
                        static_cast<int>(options.wm_name->size()));
    if (options.net_wm_name)
        XChangeProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), atom(dpy, "UTF8_STRING"), 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.net_wm_name->data()),
                        static_cast<int>(options.net_wm_name->size()));
    if (options.map) XMapWindow(dpy, w);
    XSync(dpy, False);
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::destroy() {
    if (!conn_ || !conn_->dpy || destroyed_) return;
    XDestroyWindow(conn_->dpy, id_);
    XSync(conn_->dpy, False);
    destroyed_ = true;
}

void TestWindow::map() {
    if (!conn_ || !conn_->dpy) return;
    XMapWindow(conn_->dpy, id_);
    XSync(conn_->dpy, False);
}

void TestWindow::disconnect() { conn_.reset(); }

}  // namespace vexmir::test
