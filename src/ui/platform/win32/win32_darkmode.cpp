// Dark title bars on Windows 10 and 11 through the DWM's immersive dark mode attribute.

#include <windows.h>

#include <dwmapi.h>

#include <stdexcept>

#include <QWidget>

#include "logging.h"
#include "platform_compat.h"
#include "win32_system.h"

namespace vexmir {
namespace {

auto log() { return logging::get("win32_darkmode"); }

}  // namespace

void enable_dark_titlebar(std::uintptr_t hwnd) {
    try {
        unsigned long build = windows_build();
        log()->info("Build retrieved, running build {}", build);
        BOOL dark = TRUE;
        // The result is ignored: builds without the attribute simply keep a light frame.
        DwmSetWindowAttribute(reinterpret_cast<HWND>(hwnd),
                              static_cast<DWORD>(dark_mode_attribute(build)), &dark, sizeof(dark));
    } catch (const std::exception& e) {
        log()->warn("Dark titlebar error: {}", e.what());
    }
}

void apply_dark_titlebar(QWidget* window) {
    try {
        if (!window) throw std::runtime_error("no window");
        auto handle = reinterpret_cast<HWND>(window->window()->winId());
        if (!handle) throw std::runtime_error("the window has no native handle");
        // A Qt top-level handle is already the framed window. GetParent would give the owner
        // of a dialog instead, so only climb to the root of the child chain.
        HWND frame = GetAncestor(handle, GA_ROOT);
        enable_dark_titlebar(reinterpret_cast<std::uintptr_t>(frame ? frame : handle));
    } catch (const std::exception& e) {
        logging::get("platform_compat")->debug("apply_dark_titlebar skipped: {}", e.what());
    }
}

}  // namespace vexmir
