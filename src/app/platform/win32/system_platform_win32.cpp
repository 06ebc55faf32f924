// Start-up services on Windows: the program's folder, Ctrl+C through the console control
// handler, the build number in the log, the Windows 10 warning, system DPI awareness and the
// fatal error message box. Only the Win32 API, no Qt.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "logging.h"
#include "system_platform.h"
#include "win32_system.h"

namespace vexmir {
namespace {

auto log() { return logging::get("main"); }

constexpr int PROCESS_SYSTEM_DPI_AWARE = 1;

// Set on the GUI thread, called on the console handler's thread: the lock keeps the two apart.
std::mutex interrupt_mutex;
std::function<void()> interrupt_notify;

BOOL WINAPI on_console_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // Runs on a thread of its own, so ordinary output is safe here.
    std::fputs("\n[INFO] Shutdown requested (Ctrl+C)\n", stdout);
    std::fflush(stdout);
    shutdown_requested = true;
    std::lock_guard lock(interrupt_mutex);
    if (interrupt_notify) interrupt_notify();
    return TRUE;
}

}  // namespace

std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw std::runtime_error("GetModuleFileNameW failed: " +
                                     win32_error_text(GetLastError()));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::absolute(std::filesystem::path(path)).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_control, TRUE); }

void watch_interrupts(std::function<void()> notify) {
    std::lock_guard lock(interrupt_mutex);
    interrupt_notify = std::move(notify);
    if (interrupt_notify && shutdown_requested) interrupt_notify();
}

// Console input stays blocking on Windows.
void make_stdin_nonblocking() {}

void restore_stdin() {}

bool display_available() { return true; }

std::string instance_key() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const char* user = std::getenv("USERNAME");
    return std::string(user ? user : "user") + "-session" + std::to_string(session);
}

void log_system_information() {
    try {
        log()->info("System: Windows Build {}", windows_build());
    } catch (const std::exception&) {
        log()->info("System: Windows (version unknown)");
    }
}

void check_windows_version() {
    unsigned long build = 0;
    try {
        build = windows_build();
    } catch (const std::exception& e) {
        log()->error("Could not verify Windows version: {}", e.what());
        std::printf("Warning: Could not verify Windows version: %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    report_windows_version(build);
}

void set_dpi_awareness() {
    try {
        // shcore exists from Windows 8.1 on; looked up at run time so older systems still start.
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        if (!shcore) throw std::runtime_error("shcore.dll: " + win32_error_text(GetLastError()));
        using SetAwarenessFn = HRESULT(WINAPI*)(int);
        auto set_awareness = reinterpret_cast<SetAwarenessFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (!set_awareness) throw std::runtime_error("SetProcessDpiAwareness is missing");
        HRESULT result = set_awareness(PROCESS_SYSTEM_DPI_AWARE);
        if (FAILED(result))
            throw std::runtime_error(win32_error_text(static_cast<unsigned long>(result)));
        log()->info("DPI Awareness set successfully");
    } catch (const std::exception& e) {
        log()->error("Could not set DPI Awareness: {}", e.what());
    }
}

void prefer_x11_under_xwayland() {}

void show_fatal_error(const std::string& title, const std::string& message) {
    if (MessageBoxW(nullptr, to_wide(message).c_str(), to_wide(title).c_str(), MB_ICONERROR) != 0)
        return;
    // No box (no desktop to show it on): the console text still tells what happened.
    const std::string rule(60, '=');
    std::printf("\n%s\nFATAL ERROR: %s\n%s\n%s\n%s\n\n", rule.c_str(), title.c_str(), rule.c_str(),
                message.c_str(), rule.c_str());
    std::fflush(stdout);
}

}  // namespace vexmir
