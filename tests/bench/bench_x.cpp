/*
 * Times two things over private X connections: how long a client takes to answer a ping, and how
 * long a new window takes from its first mapping to its mapping inside a container. Each class
 * picks its event masks on the root in its constructor, so events queue on that connection until a
 * method reads them. Both waits share one loop: drain the queue, then poll the socket for up to 1
 * ms, until a match or the deadline. Events that don't match are dropped.
 */
#include "bench_x.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace vexmir::bench {

struct XProbe::Impl {
    Display* display = nullptr;
    Atom wm_protocols = 0;
    Atom net_wm_ping = 0;
    // Number of the last ping; raised before use, so the first ping carries 1.
    long serial = 0;
};

XProbe::XProbe() : impl_(new Impl) {
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) {
        // A constructor that throws gets no destructor call, so the struct is freed here.
        delete impl_;
        throw std::runtime_error("cannot open the X display");
    }
    impl_->wm_protocols = XInternAtom(impl_->display, "WM_PROTOCOLS", False);
    impl_->net_wm_ping = XInternAtom(impl_->display, "_NET_WM_PING", False);
    // Clients send the answer to the root with structure (Qt) or substructure masks.
    XSelectInput(impl_->display, DefaultRootWindow(impl_->display),
                 StructureNotifyMask | SubstructureNotifyMask);
    // Waits until the server has handled the requests, so the mask is in force on return.
    XSync(impl_->display, False);
}

XProbe::~XProbe() {
    XCloseDisplay(impl_->display);
    delete impl_;
}

void XProbe::key(const std::string& keysym_name) {
    KeyCode code = XKeysymToKeycode(impl_->display, XStringToKeysym(keysym_name.c_str()));
    XTestFakeKeyEvent(impl_->display, code, True, CurrentTime);
    XTestFakeKeyEvent(impl_->display, code, False, CurrentTime);
    XFlush(impl_->display);
}

std::optional<std::chrono::microseconds> XProbe::ping(std::uint64_t window,
                                                      std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    Display* d = impl_->display;
    // A fresh number per ping keeps a late answer to a timed-out one from matching: if ping 4
    // timed out, its answer is skipped while waiting for 5.
    const long id = ++impl_->serial;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = impl_->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(impl_->net_wm_ping);
    event.xclient.data.l[1] = id;  // the timestamp field comes back unchanged
    event.xclient.data.l[2] = static_cast<long>(window);
    const auto start = clock::now();
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(d);
    const auto deadline = start + timeout;
    while (clock::now() < deadline) {
        while (XPending(d)) {
            XEvent answer;
            XNextEvent(d, &answer);
            if (answer.type == ClientMessage &&
                answer.xclient.message_type == impl_->wm_protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == impl_->net_wm_ping &&
                answer.xclient.data.l[1] == id)
                return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start);
        }
        // Polled once the queue is empty, because events Xlib has already read no longer make the
        // socket readable.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 1);
    }
    return std::nullopt;
}

struct DockWatch::Impl {
    Display* display = nullptr;
    std::string title;
};

DockWatch::DockWatch(std::string title) : impl_(new Impl) {
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) {
        delete impl_;
        throw std::runtime_error("cannot open the X display");
    }
    impl_->title = std::move(title);
    XSelectInput(impl_->display, DefaultRootWindow(impl_->display), SubstructureNotifyMask);
    XSync(impl_->display, False);
}

DockWatch::~DockWatch() {
    XCloseDisplay(impl_->display);
    delete impl_;
}

// Times are taken as events are read, not when the server made them, so this should already be
// running when the window maps.
std::optional<std::chrono::microseconds> DockWatch::map_to_docked(
    std::uint64_t container, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    Display* d = impl_->display;
    const Window root = DefaultRootWindow(d);
    std::map<Window, Window> parents;  // of the new top-level windows, as their events say
    Window mirror = None;
    std::optional<clock::time_point> mapped;
    auto named = [&](Window w) {
        char* name = nullptr;
        const bool match = XFetchName(d, w, &name) && name &&
                           std::string(name).find(impl_->title) != std::string::npos;
        if (name) XFree(name);
        return match;
    };
    const auto deadline = clock::now() + timeout;
    while (clock::now() < deadline) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            // Taken before the event is handled, so the round trip in named() doesn't count
            // towards the result.
            const auto now = clock::now();
            if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
                // Followed on its own from now on: in a frame its mapping reaches only the frame.
                XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
                parents[e.xcreatewindow.window] = root;
            } else if (e.type == ReparentNotify && parents.count(e.xreparent.window)) {
                // Moving a mapped window unmaps it, reparents it and maps it again, so the new
                // parent is stored before the MapNotify that is checked against it.
                parents[e.xreparent.window] = e.xreparent.parent;
            } else if (e.type == MapNotify && e.xmap.event == e.xmap.window &&
                       parents.count(e.xmap.window)) {
                // The root's mask reports the same mapping with the root as event window; the test
                // above drops that copy.
                const Window w = e.xmap.window;
                if (parents[w] == static_cast<Window>(container)) {
                    // Mapped in a frame at 100 ms and in the container at 130 ms gives 30000
                    // microseconds. A window first mapped inside the container has no start time
                    // and is passed over.
                    if (w == mirror && mapped)
                        return std::chrono::duration_cast<std::chrono::microseconds>(now - *mapped);
                } else if (!mapped && named(w)) {
                    // The first match is kept; later windows with the same title don't replace it.
                    mirror = w;
                    mapped = now;
                }
            }
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 1);
    }
    return std::nullopt;
}

}  // namespace vexmir::bench
