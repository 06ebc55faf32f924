#pragma once
// Helpers for the Win32 tests: plain mirror-like windows in a process of their own, waiting for
// a condition, and reading and closing the message boxes the code under test shows.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vexmir::test {

bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A helper process with one plain framed top-level window per title; killed when this goes.
class MirrorWindows {
  public:
    // Starts the helper and waits until every window can be found by its title.
    explicit MirrorWindows(const std::vector<std::string>& titles);
    ~MirrorWindows();
    MirrorWindows(const MirrorWindows&) = delete;
    MirrorWindows& operator=(const MirrorWindows&) = delete;

    unsigned long pid() const { return pid_; }
    HANDLE process() const { return process_; }
    // The window with this title, found as a top-level window when the helper came up.
    HWND window(const std::string& title) const;
    // Ends the helper at once and waits for it.
    void kill();

  private:
    std::vector<std::pair<std::string, HWND>> windows_;
    HANDLE process_ = nullptr;
    unsigned long pid_ = 0;
};

// What a message box showed.
struct MessageBoxSeen {
    bool shown = false;
    std::string text;
    bool error_icon = false;
    bool warning_icon = false;
};

// Watches for a message box with the title on a thread of its own, records what it shows and
// presses its OK button, so that the modal call under test returns.
class MessageBoxWatcher {
  public:
    explicit MessageBoxWatcher(const std::string& title,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~MessageBoxWatcher();
    // Waits for the watching thread and returns what it saw.
    MessageBoxSeen result();

  private:
    std::thread thread_;
    MessageBoxSeen seen_;
};

// Text of a window (its title) as UTF-8.
std::string window_text(HWND hwnd);
// Position of a window's top-left corner in the client coordinates of another window.
POINT position_in(HWND window, HWND container);
// A window's client size.
SIZE client_size(HWND window);

}  // namespace vexmir::test
