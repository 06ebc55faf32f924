#pragma once
// The bench's own X connection: key presses through the XTEST extension (so the moment a key
// reaches the server is known to the bench, without a helper process in between) and the window
// manager's _NET_WM_PING, whose answer comes from the pinged client's event loop.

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

}  // namespace vexmir::bench
