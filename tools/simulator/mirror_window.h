#pragma once
// The simulated mirror window: a real X11 client window that behaves like scrcpy's, so docking
// code can find it by title, embed it, move it and close it. It shows colour bars and the name
// of the display it stands for, drawn with rectangles so that no X fonts are needed.

#include <functional>
#include <optional>
#include <string>

#include "sim_switches.h"

namespace vexmir::sim {

struct MirrorRequest {
    std::string title;
    std::string label;  // "DISPLAY 0"
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool borderless = false;
    int fps = 60;
    std::string renderer = "opengl";
    // Seconds after which the device goes away: "WARN: Device disconnected" and status 2.
    std::optional<double> disconnect_after;
    // Asked once a second: false once the device is no longer listed (a cable pulled, `adb
    // disconnect`), which ends the mirror as disconnect_after does.
    std::function<bool()> device_listed;
    // File that each key pressed in the window is appended to, one key name a line.
    std::string key_log;
};

// Shows the window and runs until a byte arrives on stop_fd (SIGTERM, SIGINT), the window is
// destroyed or asked to close, or the X connection is lost; all of these give 0. Returns 1 when
// no X display can be opened, 2 when the device disconnects.
int run_mirror_window(const MirrorRequest& request, const Output& output, int stop_fd);

}  // namespace vexmir::sim
