#pragma once
// Windows services the start-up, the dark title bar and the mirror shutdown share, kept free of
// Qt so that they build and run with nothing but the Win32 API: the real build number, the
// Windows 10 warning, text conversions, error texts, process priority and the taskkill fallback.

#include <chrono>
#include <string>

namespace vexmir {

// Lowest build number that is Windows 11.
inline constexpr unsigned long WIN11_LOWEST_BUILD = 22000;
// Time given to taskkill before it is killed itself.
inline constexpr std::chrono::seconds ADB_TASKKILL_TIMEOUT{5};

// The running system's build number as the kernel reports it (programs without a compatibility
// manifest are lied to by GetVersionEx). Throws std::runtime_error when it cannot be read.
unsigned long windows_build();

// Logs the Windows 11 line, or on an older build logs the warning and shows the modal
// "Windows 10 Detected - Known Issues" box; falls back to the console text when the box cannot
// be shown. Returns once the user has closed the box.
void report_windows_version(unsigned long build);

// UTF-8 <-> UTF-16 for the wide Win32 calls; invalid sequences become U+FFFD.
std::wstring to_wide(const std::string& text);
std::string from_wide(const std::wstring& text);

// The system's text for an error code of GetLastError (no trailing line break).
std::string win32_error_text(unsigned long code);

// Gives a process the priority class nearest to a POSIX niceness (below 0 is above normal);
// returns an error text or "" on success.
std::string set_process_priority(unsigned long pid, int niceness);

// Runs "taskkill /F /T /PID {pid}" without a console window, waiting at most
// ADB_TASKKILL_TIMEOUT; returns an error text (with taskkill's output) or "" when it succeeded.
std::string taskkill_process_tree(unsigned long pid);

// Ends a process at once (TerminateProcess); when that is refused, falls back to taskkill and
// logs "Failed to kill process {label}: {error}" and, if that fails too,
// "Taskkill also failed: {error}". Returns whether the process was ended.
bool end_process(unsigned long pid, const std::string& label);

}  // namespace vexmir
