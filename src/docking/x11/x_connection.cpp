// The X connection object: the Display's owner and the typed reads of atoms, properties and
// window geometry that the dock manager and the tests' X helpers share.

#include "x11/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace vexmir {
namespace {

// Property reads, in 32-bit units (names and client lists are far smaller).
constexpr long PROPERTY_READ_LENGTH = 1L << 20;

}  // namespace

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A Latin-1 byte is its own Unicode code point, so two UTF-8 bytes are enough for 0x80
            // to 0xFF: the top two bits go into the lead byte, the low six into the continuation
            // byte. 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Walks the text one sequence at a time: the lead byte says how many continuation bytes must
// follow, and each of those must have the form 10xxxxxx. Empty input passes.
bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // The remaining length counts the lead byte too, so it must exceed extra. A text ending in
        // 0xE2 0x82 has two bytes left where extra is 2, and is refused before the loop could read
        // past the end. A stray continuation byte in lead position gives -1.
        if (extra < 0 || bytes.size() - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]) & 0xC0) != 0x80)
                return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

XConnection::XConnection(const std::string& display_name) {
    XInitThreads();  // before the connection opens: callers share it between threads
    // A null name makes Xlib take the display from DISPLAY.
    const char* requested = display_name.empty() ? nullptr : display_name.c_str();
    display_ = XOpenDisplay(requested);
    if (display_) return;
    // XDisplayName gives the name XOpenDisplay tried, so the message can tell an unset DISPLAY
    // from a server that did not answer.
    const char* resolved = XDisplayName(requested);
    const std::string name = resolved ? resolved : "";
    throw std::runtime_error(name.empty() ? "DISPLAY is not set"
                                          : "cannot open display '" + name + "'");
}

XConnection::~XConnection() {
    if (display_) XCloseDisplay(display_);
}

Window XConnection::root() const { return DefaultRootWindow(display_); }

int XConnection::screen() const { return DefaultScreen(display_); }

// False keeps the events already queued, so that a later read of the queue still finds them.
void XConnection::sync() const { XSync(display_, False); }

std::optional<Atom> XConnection::atom(const std::string& name) const {
    Atom atom = XInternAtom(display_, name.c_str(), False);
    if (atom == None) return std::nullopt;
    return atom;
}

std::optional<XProperty> XConnection::property(Window window, Atom name, Atom wanted_type) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display_, window, name, 0, PROPERTY_READ_LENGTH, False, wanted_type,
                                &type, &format, &count, &after, &data);
    // A missing property is no failure here: the call succeeds and leaves type at None, which
    // callers have to test for.
    if (rc != Success) {
        if (data) XFree(data);
        return std::nullopt;
    }
    XProperty p;
    p.type = type;
    p.format = format;
    if (data && format == 8) p.bytes.assign(data, data + count);
    if (data && format == 32) {
        // Xlib stores each 32-bit item in an unsigned long, so the array is stepped by long even
        // where that is 8 bytes wide; count is in items, so three window ids there fill 24 bytes.
        // The values are copied because the buffer is freed below.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        p.items.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return p;
}

std::optional<XProperty> XConnection::property(Window window, const std::string& name,
                                               Atom wanted_type) const {
    auto name_atom = atom(name);
    if (!name_atom) return std::nullopt;
    return property(window, *name_atom, wanted_type);
}

std::optional<std::string> XConnection::string_property(Window window,
                                                        const std::string& name) const {
    auto p = property(window, name, XA_STRING);
    // On a type mismatch the value comes back empty with its real type; without this test a
    // UTF8_STRING property would look like an empty STRING.
    if (!p || p->type != XA_STRING || p->format != 8) return std::nullopt;
    return std::string(p->bytes.begin(), p->bytes.end());
}

void XConnection::set_text_property(Window window, Atom name, Atom type,
                                    std::string_view value) const {
    XChangeProperty(display_, window, name, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
}

void XConnection::set_position_hints(Window window, int x, int y, int width, int height) const {
    XSizeHints hints{};
    // Static gravity: the position is the window's own, not its frame's, so that a window made
    // again where another one's client area was lands in the same place.
    hints.flags = USPosition | PPosition | PSize | PWinGravity;
    hints.win_gravity = StaticGravity;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window, &hints);
}

// Only a failed read of WM_NAME ends the search at once. A WM_NAME that is missing, empty or of
// another type falls through to _NET_WM_NAME.
std::optional<std::string> XConnection::window_name(Window window) const {
    auto wm_name = property(window, XA_WM_NAME, XA_STRING);
    if (!wm_name) return std::nullopt;
    if (wm_name->type == XA_STRING && wm_name->format == 8 && !wm_name->bytes.empty())
        return latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(wm_name->bytes.data()),
                                               wm_name->bytes.size()));
    auto net = property(window, "_NET_WM_NAME");
    if (!net || net->type == None || net->format != 8 || net->bytes.empty()) return std::nullopt;
    std::string text(net->bytes.begin(), net->bytes.end());
    // The property was read with any type accepted, so its type is no promise about the encoding
    // and the bytes are checked themselves.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::vector<Window>> XConnection::client_list() const {
    auto list = property(root(), "_NET_CLIENT_LIST");
    // A list that exists but has no entries passes this test and gives an empty vector, which
    // callers can tell from no list at all.
    if (!list || list->type == None || list->format != 32) return std::nullopt;
    return std::vector<Window>(list->items.begin(), list->items.end());
}

std::optional<XWindowGeometry> XConnection::geometry(Window window) const {
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    return XWindowGeometry{x,
                           y,
                           static_cast<int>(width),
                           static_cast<int>(height),
                           static_cast<int>(border),
                           static_cast<int>(depth)};
}

std::optional<XWindowAttributes> XConnection::attributes(Window window) const {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display_, window, &attrs)) return std::nullopt;
    return attrs;
}

std::optional<XTree> XConnection::tree(Window window) const {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // A zero status means failure. Asking about the root window succeeds with parent None.
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
    XTree out;
    out.parent = parent;
    // Xlib leaves the pointer null for a window without children; otherwise the list is the
    // caller's to free.
    if (children) {
        out.children.assign(children, children + count);
        XFree(children);
    }
    return out;
}

std::optional<XRootPoint> XConnection::origin_on_root(Window window) const {
    int x = 0, y = 0;
    Window child = None;
    // Translates the window's own (0, 0) through all its ancestors, unlike geometry(), which is
    // relative to the parent. With no borders, a client at (10, 20) in a frame at (100, 50) gives
    // (110, 70).
    if (!XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child)) return std::nullopt;
    return XRootPoint{x, y};
}

}  // namespace vexmir
