// The simulated mirror window on Xlib; see mirror_window.h.

#include "mirror_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace vexmir::sim {
namespace {

// 5x7 glyphs, one byte per row, bit 4 is the leftmost column.
using Glyph = std::array<unsigned char, 7>;

// CHARS and GLYPHS run in parallel: the position of a character in the first is the index of its
// shape in the second, so an addition must go at the same place in both.
Glyph glyph(char c) {
    static const char* CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-:";
    static const Glyph GLYPHS[] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
        {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
        {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
        {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
        {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
        {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
        {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
        {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
        {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
        {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
        {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
        {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
        {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
        {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},
    };
    // Only capitals have shapes, so 'd' is looked up as 'D'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; CHARS[i]; ++i)
        if (CHARS[i] == c) return GLYPHS[i];
    // A character without a shape, such as the space in "DISPLAY 0", gives seven empty rows:
    // draw() paints nothing for it but still moves on by one character.
    return {};
}

// The seven classic colour bars, left to right.
constexpr std::array<unsigned long, 7> BARS = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000,
                                               0xC000C0, 0xC00000, 0x0000C0};

// Losing the X server ends a mirror the same way closing it does.
int on_io_error(Display*) { std::_Exit(0); }
// Xlib's default handler would end the process on a protocol error. Returning instead keeps the
// mirror running when, for example, a request names a window that another client has just
// destroyed.
int on_x_error(Display*, XErrorEvent*) { return 0; }

// Owns the window and the graphics context but only borrows the display connection and the
// request, which must both outlive it. The caller feeds it events through handle(), which redraws
// as needed and reports when to stop.
class MirrorWindow {
  public:
    MirrorWindow(Display* dpy, const MirrorRequest& request) : dpy_(dpy), request_(request) {
        width_ = request.width;
        height_ = request.height;
        int screen = DefaultScreen(dpy);
        // The server reads only the attributes named in the value mask passed to XCreateWindow, so
        // a further attribute set here also needs its CW flag there.
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(dpy, screen);
        // Key and button presses as scrcpy's window selects them (a button press is exclusive).
        attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
        // X refuses a window with a zero side. Scrcpy::mirror() meets this by falling back to the
        // display's own size, which it has checked to be positive.
        win_ = XCreateWindow(dpy, RootWindow(dpy, screen), request.x.value_or(0),
                             request.y.value_or(0), static_cast<unsigned>(width_),
                             static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);
        gc_ = XCreateGC(dpy, win_, 0, nullptr);
        // Colours are turned into pixel values once here, because each XAllocColor waits for the
        // server's reply and draw() runs on every resize.
        for (size_t i = 0; i < BARS.size(); ++i) bars_[i] = pixel(BARS[i]);
        black_ = pixel(0x000000);
        white_ = pixel(0xFFFFFF);
        // The properties must be in place before XMapWindow, since a window manager reads the
        // title, the position and the decoration hints when the window is mapped.
        set_properties();
        XMapWindow(dpy, win_);
        XFlush(dpy);
    }

    ~MirrorWindow() {
        XFreeGC(dpy_, gc_);
        // After a DestroyNotify the window id is no longer valid, so only a window that still
        // exists is destroyed here.
        if (!destroyed_) XDestroyWindow(dpy_, win_);
        XFlush(dpy_);
    }

    // Handles one event; false when the mirror has to end.
    bool handle(const XEvent& ev) {
        switch (ev.type) {
            case Expose:
                // The count tells how many Expose events are still to follow. As draw() repaints
                // the whole window, one call on the last of them is enough.
                if (ev.xexpose.count == 0) draw();
                break;
            case ConfigureNotify:
                // Moving the window sends this event too, so the sizes are compared and a move
                // alone causes no redraw.
                if (ev.xconfigure.window == win_ &&
                    (ev.xconfigure.width != width_ || ev.xconfigure.height != height_)) {
                    width_ = ev.xconfigure.width;
                    height_ = ev.xconfigure.height;
                    draw();
                }
                break;
            case DestroyNotify:
                if (ev.xdestroywindow.window == win_) {
                    // Set before returning, because the destructor and draw() must not use the
                    // window any more.
                    destroyed_ = true;
                    return false;
                }
                break;
            case KeyPress:
                record_key(ev.xkey);
                break;
            case ClientMessage:
                // A close request leaves the window in place, so destroyed_ stays false and the
                // destructor removes it. The message comes only because set_properties()
                // registered WM_DELETE_WINDOW.
                if (ev.xclient.message_type == atom("WM_PROTOCOLS") &&
                    static_cast<Atom>(ev.xclient.data.l[0]) == atom("WM_DELETE_WINDOW"))
                    return false;
                break;
            default:
                break;
        }
        return true;
    }

  private:
    // An empty path turns logging off. Index 0 picks the key's unshifted symbol, so Shift with A
    // is logged as "a", and a key without a name becomes "?". The file is opened and closed for
    // each key, so a reader sees the line at once.
    void record_key(XKeyEvent key) {
        if (request_.key_log.empty()) return;
        const char* name = XKeysymToString(XLookupKeysym(&key, 0));
        std::ofstream(request_.key_log, std::ios::app) << (name ? name : "?") << "\n";
    }

    Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

    // X colour channels have 16 bits. Multiplying by 0x101 repeats the byte, so 0xC0 becomes
    // 0xC0C0 and 0xFF becomes the full 0xFFFF.
    unsigned long pixel(unsigned long rgb) const {
        XColor c{};
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
        c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
        c.flags = DoRed | DoGreen | DoBlue;
        XAllocColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &c);
        return c.pixel;
    }

    void set_utf8(const char* property, const std::string& text) {
        XChangeProperty(dpy_, win_, atom(property), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    }

    void set_properties() {
        // WM_NAME in the encoding ICCCM asks for: STRING when Latin-1 does, else COMPOUND_TEXT.
        XTextProperty name{};
        char* list[] = {const_cast<char*>(request_.title.c_str())};
        // A positive result counts characters that could not be converted, and the property is
        // still filled in then. Only negative results are failures, hence the comparison with
        // Success, which is 0.
        if (Xutf8TextListToTextProperty(dpy_, list, 1, XStdICCTextStyle, &name) >= Success) {
            XSetWMName(dpy_, win_, &name);
            XSetWMIconName(dpy_, win_, &name);
            XFree(name.value);
        }
        set_utf8("_NET_WM_NAME", request_.title);
        set_utf8("_NET_WM_ICON_NAME", request_.title);

        XSizeHints* size = XAllocSizeHints();
        size->flags = PSize | PBaseSize;
        size->width = size->base_width = width_;
        size->height = size->base_height = height_;
        // One coordinate is enough to ask for a position and the missing one counts as 0: an x of
        // 100 alone asks for (100, 0). With neither, placement is left to the window manager.
        if (request_.x || request_.y) {
            size->flags |= USPosition | PPosition;
            size->x = request_.x.value_or(0);
            size->y = request_.y.value_or(0);
        }
        XSetWMNormalHints(dpy_, win_, size);
        XFree(size);

        XClassHint class_hint{const_cast<char*>("scrcpy"), const_cast<char*>("scrcpy")};
        XSetClassHint(dpy_, win_, &class_hint);
        XWMHints wm_hints{};
        wm_hints.flags = InputHint | StateHint;
        wm_hints.input = True;
        wm_hints.initial_state = NormalState;
        XSetWMHints(dpy_, win_, &wm_hints);

        // Without this a window manager closes the window by cutting the connection, and handle()
        // never gets its ClientMessage.
        Atom delete_window = atom("WM_DELETE_WINDOW");
        XSetWMProtocols(dpy_, win_, &delete_window, 1);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the pid
        // is widened first. The motif array below is long for the same reason.
        long pid = static_cast<long>(::getpid());
        XChangeProperty(dpy_, win_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        if (request_.borderless) {
            long motif[5] = {2, 0, 0, 0, 0};  // flags = decorations, decorations = none
            Atom hints = atom("_MOTIF_WM_HINTS");
            XChangeProperty(dpy_, win_, hints, hints, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(motif), 5);
        }
    }

    // Repaints everything from the current size: bars, then the plate, then the label, each
    // covering part of what came before.
    void draw() {
        if (destroyed_ || width_ <= 0 || height_ <= 0) return;
        for (size_t i = 0; i < BARS.size(); ++i) {
            // Multiplying before dividing makes each bar start where the last one ended. At width
            // 100 the first bars span 0 to 14 and 14 to 28, and the last one ends exactly at 100.
            int x0 = static_cast<int>(i) * width_ / 7, x1 = (static_cast<int>(i) + 1) * width_ / 7;
            XSetForeground(dpy_, gc_, bars_[i]);
            XFillRectangle(dpy_, win_, gc_, x0, 0, static_cast<unsigned>(x1 - x0),
                           static_cast<unsigned>(height_));
        }
        // The label on a black plate in the middle: glyph cells scaled to the window.
        const std::string& text = request_.label;
        // A character takes five columns and a gap, with no gap after the last: the nine
        // characters of "DISPLAY 0" give 53. An empty label gives -1, which the division below
        // guards against.
        int columns = static_cast<int>(text.size()) * 6 - 1;
        // The label may fill 8/10 of the width and a quarter of the height. At 800x480 with 53
        // columns that allows cells of 12 and 17 pixels, so 12 is used.
        int cell = std::max(1, std::min(width_ * 8 / 10 / std::max(columns, 1), height_ / 4 / 7));
        int text_w = columns * cell, text_h = 7 * cell;
        int left = (width_ - text_w) / 2, top = (height_ - text_h) / 2;
        XSetForeground(dpy_, gc_, black_);
        XFillRectangle(dpy_, win_, gc_, left - 2 * cell, top - 2 * cell,
                       static_cast<unsigned>(text_w + 4 * cell),
                       static_cast<unsigned>(text_h + 4 * cell));
        std::vector<XRectangle> cells;
        for (size_t i = 0; i < text.size(); ++i) {
            Glyph g = glyph(text[i]);
            // Column 0 tests bit 0x10 and column 4 tests 0x01, so the bits read from left to
            // right.
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g[row] & (0x10 >> col))
                        cells.push_back(XRectangle{
                            static_cast<short>(left + (static_cast<int>(i) * 6 + col) * cell),
                            static_cast<short>(top + row * cell), static_cast<unsigned short>(cell),
                            static_cast<unsigned short>(cell)});
        }
        XSetForeground(dpy_, gc_, white_);
        XFillRectangles(dpy_, win_, gc_, cells.data(), static_cast<int>(cells.size()));
        XFlush(dpy_);
    }

    Display* dpy_;
    // A reference, so the request must stay alive as long as the window.
    const MirrorRequest& request_;
    Window win_ = 0;
    GC gc_ = nullptr;
    // The window's present size, kept up to date by handle(); it may differ from the requested one
    // once the window is resized or embedded.
    int width_ = 0;
    int height_ = 0;
    bool destroyed_ = false;
    std::array<unsigned long, 7> bars_{};
    unsigned long black_ = 0;
    unsigned long white_ = 0;
};

}  // namespace

int run_mirror_window(const MirrorRequest& request, const Output& output, int stop_fd) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char* name = std::getenv("DISPLAY");
        output.err(std::string("ERROR: Could not create window: cannot open display \"") +
                   (name ? name : "") + "\"\n");
        return 1;
    }
    // These handlers hold for the whole process and are set before the window is made, so its
    // first requests are covered too.
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_x_error);
    int status = 0;
    {
        // The inner block destroys the window before XCloseDisplay, because its destructor still
        // sends requests over the connection.
        MirrorWindow window(dpy, request);
        output.out("INFO: Renderer: " + request.renderer + "\n");

        using Clock = std::chrono::steady_clock;
        auto next_report = Clock::now() + std::chrono::seconds(1);
        // Without a limit this is the latest possible time, so the wait below is set by the next
        // report alone.
        const auto disconnect_at =
            request.disconnect_after
                ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*request.disconnect_after))
                : Clock::time_point::max();
        bool running = true;
        while (running) {
            if (Clock::now() >= disconnect_at) {
                status = 2;
                output.err("WARN: Device disconnected\n");
                break;
            }
            // Events that Xlib has already read no longer make the socket readable, so the queue
            // must be empty before poll() sleeps. XPending also sends any buffered requests.
            while (running && XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                running = window.handle(ev);
            }
            if (!running) break;
            // Sleeps until the nearer of the two deadlines. A deadline already passed gives a
            // negative wait, which is raised to 0 because poll() takes a negative timeout as
            // endless.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min(next_report, disconnect_at) - Clock::now());
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(std::max<long long>(0, wait.count())));
            if (fds[1].revents & POLLIN) break;
            if (Clock::now() >= next_report) {
                if (request.device_listed && !request.device_listed()) {
                    status = 2;
                    output.err("WARN: Device disconnected\n");
                    break;
                }
                output.out("INFO: " + std::to_string(request.fps) + " fps\n");
                // Counted from the previous deadline and not from now, so small delays do not add
                // up.
                next_report += std::chrono::seconds(1);
            }
        }
    }
    XCloseDisplay(dpy);
    return status;
}

}  // namespace vexmir::sim
