#pragma once
// One connection to an X server: owns the Display, and reads atoms, properties, names and
// geometry through typed helpers that return an empty optional when the server refuses (a window
// that is gone, a lost connection) or the value is not there. The X11 dock manager and the tests'
// X helpers share it; it is the one place that reads and writes window properties.
//
// Internal to the X11 parts: this header pulls in Xlib, so nothing the application includes may
// include it. The helpers do not handle protocol errors themselves: the error handler in force
// (the dock manager's per-operation capture, the tests' tolerant one) sees them.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexmir {

// A property value as the server hands it over.
struct XProperty {
    Atom type = None;  // None when the window does not carry the property
    int format = 0;
    std::vector<unsigned char> bytes;  // format 8
    std::vector<unsigned long> items;  // format 32 (Xlib hands them over as longs)
};

// Geometry of a window as GetGeometry reports it; x and y relative to its parent.
struct XWindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int border_width = 0;
    int depth = 0;
};

// A window's place in the tree.
struct XTree {
    Window parent = None;
    std::vector<Window> children;  // bottom to top
};

// A point in root (screen) coordinates.
struct XRootPoint {
    int x = 0;
    int y = 0;
};

class XConnection {
  public:
    // Opens the named display, or the one in DISPLAY when no name is given, with Xlib's thread
    // support on. Throws std::runtime_error saying why when no server answers.
    explicit XConnection(const std::string& display_name = {});
    // Closes the connection; the server then destroys every window it created.
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // The raw connection, for requests that have no typed helper here.
    Display* display() const { return display_; }
    // Root window and number of the default screen.
    Window root() const;
    int screen() const;

    // Sends every queued request and waits until the server has handled them.
    void sync() const;

    // The atom of a name, created when it does not exist yet; absent when the server refuses.
    std::optional<Atom> atom(const std::string& name) const;

    // A property read whole, asking for a type (AnyPropertyType for any). Absent when the request
    // failed; a property the window does not carry comes back with type None. A property of
    // another type than asked comes back with that type and no data.
    std::optional<XProperty> property(Window window, Atom name,
                                      Atom wanted_type = AnyPropertyType) const;
    // The same by the property's name.
    std::optional<XProperty> property(Window window, const std::string& name,
                                      Atom wanted_type = AnyPropertyType) const;
    // A property of type STRING and format 8 as its bytes; absent when missing, unreadable or of
    // another type.
    std::optional<std::string> string_property(Window window, const std::string& name) const;
    // Replaces a format-8 property (STRING for names, UTF8_STRING for _NET_WM_NAME).
    void set_text_property(Window window, Atom name, Atom type, std::string_view value) const;
    // Sets WM_NORMAL_HINTS to a user-given position and size of the window itself (static
    // gravity), so that the window manager keeps the window's client area there.
    void set_position_hints(Window window, int x, int y, int width, int height) const;

    // The window's name as UTF-8: WM_NAME of type STRING (Latin-1) when it holds text, else
    // _NET_WM_NAME when it is valid UTF-8. Absent when the window has no name or cannot be read.
    std::optional<std::string> window_name(Window window) const;
    // The window manager's list of managed top-level windows (_NET_CLIENT_LIST on the root), in
    // its order; absent when the window manager publishes none or it cannot be read.
    std::optional<std::vector<Window>> client_list() const;

    // GetGeometry of a window; absent when it is gone.
    std::optional<XWindowGeometry> geometry(Window window) const;
    // The window's attributes (map state, class, event masks); absent when it is gone.
    std::optional<XWindowAttributes> attributes(Window window) const;
    // Parent and children of a window; absent when it is gone.
    std::optional<XTree> tree(Window window) const;
    // Where the window's origin (0, 0) lies on the root; absent when it is gone.
    std::optional<XRootPoint> origin_on_root(Window window) const;

  private:
    Display* display_ = nullptr;
};

// Text of a WM_NAME of type STRING (Latin-1) as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace vexmir
