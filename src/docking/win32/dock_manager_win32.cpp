// Dock manager choice on Windows: always the Win32 manager, which needs no session checks.

#include <stdexcept>

#include "dock_manager.h"
#include "stateless.h"
#include "win32/win32.h"

namespace vexmir {

DockKind choose_dock_kind() { return DockKind::Win32; }

std::unique_ptr<DockManager> make_dock_manager(DockKind kind) {
    switch (kind) {
        case DockKind::Floating:
            return std::make_unique<StatelessDockManager>();
        case DockKind::Win32:
            return std::make_unique<Win32Dock>();
        case DockKind::X11:
            break;
    }
    throw std::runtime_error("X11 docking is not available on this platform");
}

}  // namespace vexmir
