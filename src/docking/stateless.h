#pragma once
// Floating mode for pure Wayland: nothing can be embedded, the mirror windows float.

#include "dock_manager.h"

namespace vexmir {

class StatelessDockManager : public DockManager {
  public:
    StatelessDockManager();
    WindowId create_container(int x, int y, int w, int h) override;
    void process_events() override {}
    WindowId find_window(const std::string& title) override;
    bool dock_window(WindowId window_id, WindowId parent_id) override;
    bool undock_window(WindowId window_id) override;
    void sync_layout(int, int, int, int, int, int, int, int, bool) override {}
};

}  // namespace vexmir
