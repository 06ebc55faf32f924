// Dock manager choice on Linux: X11 on X11 sessions and under XWayland, floating on pure Wayland.

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "dock_manager.h"
#include "stateless.h"
#include "x11/x11.h"

namespace vexmir {

DockKind choose_dock_kind() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session && std::string(session) == "wayland") {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) {
            // The mirror processes inherit this environment. SDL2 reads SDL_VIDEODRIVER and SDL3
            // (scrcpy 4) SDL_VIDEO_DRIVER; either would otherwise open native Wayland windows,
            // which cannot be reparented into the container.
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("SDL_VIDEO_DRIVER", "x11", 1);
            std::cout
                << "[INFO] Wayland + XWayland detected. Forcing X11 backend for docking support."
                << std::endl;
            return DockKind::X11;
        }
        std::cout << "[INFO] Pure Wayland detected (no XWayland). Using floating mode."
                  << std::endl;
        return DockKind::Floating;
    }
    return DockKind::X11;
}

std::unique_ptr<DockManager> make_dock_manager(DockKind kind) {
    switch (kind) {
        case DockKind::Floating:
            return std::make_unique<StatelessDockManager>();
        case DockKind::X11:
            return std::make_unique<X11DockManager>();
        case DockKind::Win32:
            break;
    }
    throw std::runtime_error("Win32 docking is not available on this platform");
}

}  // namespace vexmir
