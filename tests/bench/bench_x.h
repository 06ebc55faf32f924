#pragma once
// The bench's own X connection: key presses through the XTEST extension (so the moment a key
// reaches the server is known to the bench, without a helper process in between), the window
// manager's _NET_WM_PING, whose answer comes from the pinged client's event loop, and a watch of
// a new window's way from its mapping into the container, read off the server's events.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vexmir::bench {

class XProbe {
  public:
    // Opens a connection to DISPLAY; throws std::runtime_error when that fails.
    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // Presses and releases one key (an X keysym name such as "Return") and flushes.
    void key(const std::string& keysym_name);
    // Sends one _NET_WM_PING to the client window and waits for its answer; the round trip,
    // absent when no answer came within the time-out.
    std::optional<std::chrono::microseconds> ping(std::uint64_t window,
                                                  std::chrono::milliseconds timeout);

  private:
    struct Impl;
    Impl* impl_;
};

// Follows, on a connection of its own from its construction on, the next top-level window made
// whose name holds `title`.
class DockWatch {
  public:
    // Opens a connection to DISPLAY and watches the root; throws std::runtime_error when that
    // fails.
    explicit DockWatch(std::string title);
    ~DockWatch();
    DockWatch(const DockWatch&) = delete;
    DockWatch& operator=(const DockWatch&) = delete;

    // From the window's first mapping (in the window manager's frame, or anywhere outside the
    // container) to its mapping as a child of the container, as the events arrive; absent when
    // that did not happen within the time-out.
    std::optional<std::chrono::microseconds> map_to_docked(std::uint64_t container,
                                                           std::chrono::milliseconds timeout);

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace vexmir::bench
