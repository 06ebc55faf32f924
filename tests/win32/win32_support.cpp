// Mirror-like helper windows, waiting, and message boxes read from a watching thread.

#include "win32_support.h"

#include <stdexcept>

#include "win32_system.h"

namespace vexmir::test {
namespace {

// The helper program sits beside the test program.
std::wstring helper_path() {
    std::wstring path(MAX_PATH * 4, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vexmir_mirror_windows.exe";
}

// MessageBox's own control ids: the text is 0xFFFF; the icon is a static with SS_ICON.
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;

struct IconSearch {
    HICON icon = nullptr;
};

// EnumChildWindows passes its LPARAM through unchanged, which carries the IconSearch to fill.
// Returning FALSE ends the enumeration at the first icon static.
BOOL CALLBACK find_icon(HWND child, LPARAM search) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        reinterpret_cast<IconSearch*>(search)->icon =
            reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        // Messages of the calling thread are dispatched between checks, so windows it owns keep
        // responding while it waits.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline catches a condition met during the final sleep, and a zero
    // timeout still tests once.
    return condition();
}

MirrorWindows::MirrorWindows(const std::vector<std::string>& titles) {
    // The quotes keep a path or title with spaces as one argument. CreateProcessW may write into
    // the command line, so it needs this mutable string.
    std::wstring command = L"\"" + helper_path() + L"\"";
    for (const auto& title : titles) command += L" \"" + to_wide(title) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        throw std::runtime_error("cannot start the mirror window helper: " +
                                 win32_error_text(GetLastError()));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    for (const auto& title : titles) {
        HWND found = nullptr;
        if (!wait_until([&] {
                return (found = FindWindowW(nullptr, to_wide(title).c_str())) != nullptr;
            })) {
            // The destructor does not run when a constructor throws, so the helper has to be ended
            // here.
            kill();
            throw std::runtime_error("the helper's window '" + title + "' did not appear");
        }
        windows_.emplace_back(title, found);
    }
}

MirrorWindows::~MirrorWindows() {
    kill();
    if (process_) CloseHandle(process_);
}

HWND MirrorWindows::window(const std::string& title) const {
    for (const auto& [name, hwnd] : windows_)
        if (name == title) return hwnd;
    return nullptr;
}

void MirrorWindows::kill() {
    if (!process_) return;
    // A zero wait only asks whether the helper still runs, so calling this again, as the
    // destructor does, is harmless. TerminateProcess returns before the process is gone, hence the
    // second wait.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
    }
}

// Construct the watcher before the call that shows the box: that call blocks its own thread until
// the box closes. If the timeout passes first, shown stays false.
MessageBoxWatcher::MessageBoxWatcher(const std::string& title, std::chrono::milliseconds timeout)
    : thread_([this, title, timeout] {
          const std::wstring wide_title = to_wide(title);
          HWND box = nullptr;
          auto deadline = std::chrono::steady_clock::now() + timeout;
          while (!box && std::chrono::steady_clock::now() < deadline) {
              // #32770 is the system's dialog class, so another kind of window with the same title
              // does not match.
              box = FindWindowW(L"#32770", wide_title.c_str());
              if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          if (!box) return;
          seen_.shown = true;
          wchar_t text[4096] = {};
          GetDlgItemTextW(box, MESSAGE_BOX_TEXT_ID, text, 4096);
          seen_.text = from_wide(text);
          IconSearch search;
          EnumChildWindows(box, find_icon, reinterpret_cast<LPARAM>(&search));
          // LoadIconW returns shared handles for system icons, so comparing handles identifies the
          // icon. The null test keeps a missing icon from matching a failed load.
          seen_.error_icon = search.icon && search.icon == LoadIconW(nullptr, IDI_ERROR);
          seen_.warning_icon = search.icon && search.icon == LoadIconW(nullptr, IDI_WARNING);
          // Posted last, because the box and its controls are gone once it handles the button.
          PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
    if (thread_.joinable()) thread_.join();
}

// Joining first ensures the thread has finished writing seen_. A later call skips the join and
// returns the same record.
MessageBoxSeen MessageBoxWatcher::result() {
    if (thread_.joinable()) thread_.join();
    return seen_;
}

std::string window_text(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return from_wide(text);
}

// A window at screen (130, 250) in a container whose client area starts at (100, 200) gives (30,
// 50).
POINT position_in(HWND window, HWND container) {
    RECT rect{};
    GetWindowRect(window, &rect);
    POINT corner{rect.left, rect.top};
    ScreenToClient(container, &corner);
    return corner;
}

SIZE client_size(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace vexmir::test
