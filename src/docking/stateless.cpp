/*
 * Answers docking calls where windows cannot be embedded: creation and lookup give 0, docking
 * gives false, undocking gives true. Nothing is remembered between calls, so they may come in any
 * order.
 */
#include "stateless.h"

#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("stateless"); }
}  // namespace

StatelessDockManager::StatelessDockManager() {
    log()->info("Initializing StatelessDockManager (Floating Mode)");
}

WindowId StatelessDockManager::create_container(int, int, int, int) {
    log()->debug("StatelessDockManager: create_container called (no-op)");
    return 0;
}

WindowId StatelessDockManager::find_window(const std::string&) { return 0; }

bool StatelessDockManager::dock_window(WindowId, WindowId) {
    log()->debug("StatelessDockManager: dock_window called (no-op)");
    return false;
}

bool StatelessDockManager::undock_window(WindowId) { return true; }

}  // namespace vexmir
