#pragma once
// Floating mode for pure Wayland: nothing can be embedded, the mirror windows float.

#include "dock_manager.h"

namespace vexmir {

class StatelessDockManager : public DockManager {
  public:
    // Logs that floating mode is in use.
    StatelessDockManager();
    // No container: always 0.
    WindowId create_container(int x, int y, int w, int h) override;
    // Nothing happens that could be reported.
    DockEvents process_events() override { return {}; }
    // Windows of other processes cannot be reached: always 0.
    WindowId find_window(const std::string& title) override;
    // Nothing can be embedded: always false.
    bool dock_window(WindowId window_id, WindowId container_id) override;
    // The windows float already: always true.
    bool undock_window(WindowId window_id) override;
    // The mirror windows stay where scrcpy opened them.
    PlacementResult place_windows(WindowId, const std::vector<WindowPlacement>&) override {
        return {};
    }
};

}  // namespace vexmir
