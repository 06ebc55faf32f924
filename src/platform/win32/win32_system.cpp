// Qt-free Windows services: build number, the Windows 10 warning, text conversion, error texts,
// process priority and the forced tree kill through taskkill.

#include "win32_system.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "logging.h"

namespace vexmir {
namespace {

// Wraps Win32 calls behind plain strings, numbers and flags, so that callers see no handles. The
// priority and taskkill functions return their failures as text, which win32_error_text builds
// from the system's message; windows_build throws instead. Ending a process tries TerminateProcess
// first and turns to taskkill_process_tree when that fails. Open handles are held in Handle, which
// closes them on every return path; GetLastError is read while the return value is built, before
// those closing calls can change it.
struct HandleCloser {
    void operator()(HANDLE h) const {
        // Neither value is a handle to close; Win32 calls differ in which one they use for
        // failure.
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

void print_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The casts matter: isspace is undefined for negative char values, which UTF-8 bytes can be. Text
// of nothing but white space gives an empty string.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

}  // namespace

unsigned long windows_build() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) throw std::runtime_error("ntdll.dll is not loaded");
    auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtl_get_version) throw std::runtime_error("RtlGetVersion is missing");
    OSVERSIONINFOW info{};
    // RtlGetVersion reads this size to learn which structure it was given, so it must be set
    // before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtl_get_version(&info) != 0) throw std::runtime_error("RtlGetVersion failed");
    return info.dwBuildNumber;
}

void report_windows_version(unsigned long build) {
    auto log = logging::get("main");
    // Build 22000 itself counts as Windows 11; 19045 goes on to the warning.
    if (build >= WIN11_LOWEST_BUILD) {
        const std::string line = fmt::format("Windows 11 detected (Build {})", build);
        log->info(line);
        print_line(line);
        return;
    }
    log->warn("Windows 10 detected (Build {}) - showing warning message", build);
    const std::string text = fmt::format(
        "WARNING: You are running Windows 10 (Build {})\n\n"
        "Vexmir has been reported to have stability issues on Windows 10.\n"
        "Restarting Vexmir can sometimes fix small issues.\n"
        "For the best experience, please use Windows 11.\n\n"
        "Continue anyway?",
        build);
    // Zero means that the box could not be shown. It has just an OK button, so closing it lets the
    // start-up go on.
    if (MessageBoxW(nullptr, to_wide(text).c_str(), L"Windows 10 Detected - Known Issues",
                    MB_OK | MB_ICONWARNING) != 0)
        return;
    const std::string error = win32_error_text(GetLastError());
    log->error("GUI warning message failed: {}", error);
    const std::string rule(60, '=');
    for (const std::string& line :
         {rule, std::string("WARNING: Windows 10 Detected - Unstable Build with Known Issues"),
          rule, fmt::format("You are running Windows 10 (Build {})", build), std::string(),
          std::string("Vexmir has known stability issues on Windows 10."), std::string(),
          std::string("Restarting Vexmir can sometimes fix small issues"), std::string(),
          std::string("For the best experience, please use Windows 11."), rule,
          fmt::format("(GUI warning failed: {})", error)})
        print_line(line);
    std::fputs("\nPress Enter to continue anyway...", stdout);
    std::fflush(stdout);
    std::string answer;
    // Also returns at once when standard input is closed.
    std::getline(std::cin, answer);
}

std::wstring to_wide(const std::string& text) {
    // The conversion call treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) return {};
    // The first call measures, the second converts. The explicit length adds no terminating null
    // and keeps embedded ones: the two bytes of é become one wide character.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string from_wide(const std::wstring& text) {
    if (text.empty()) return {};
    // Measured and converted as in to_wide. The last two arguments must be null for CP_UTF8.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::string win32_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; LocalFree releases it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are given.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? trimmed(from_wide(std::wstring(buffer, length))) : std::string();
    if (buffer) LocalFree(buffer);
    if (text.empty()) return fmt::format("Windows error {}", code);
    return fmt::format("{} (error {})", text, code);
}

std::string set_process_priority(unsigned long pid, int niceness) {
    // The sign decides, not the size: -1 and -20 both give above normal.
    DWORD priority_class = niceness < 0   ? ABOVE_NORMAL_PRIORITY_CLASS
                           : niceness > 0 ? BELOW_NORMAL_PRIORITY_CLASS
                                          : NORMAL_PRIORITY_CLASS;
    Handle process(OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid));
    if (!process || !SetPriorityClass(process.get(), priority_class))
        return win32_error_text(GetLastError());
    return "";
}

std::string taskkill_process_tree(unsigned long pid) {
    // Makes both pipe ends inheritable; this is taken back for the read end below so that the
    // child does not inherit it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // Large enough for taskkill's few lines, so it never blocks on a full pipe before we read.
    if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16))
        return win32_error_text(GetLastError());
    Handle reader(read_end);
    Handle writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    // CreateProcessW may write into the command line, so it needs a modifiable buffer.
    std::wstring command = to_wide(fmt::format("taskkill /F /T /PID {}", pid));
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        return win32_error_text(GetLastError());
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    writer.reset();  // only the child holds the write end now: reading stops when it exits

    const auto timeout_ms = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ADB_TASKKILL_TIMEOUT).count());
    if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
        // TerminateProcess can return before the process is gone, hence the second wait.
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return fmt::format("Command 'taskkill /F /T /PID {}' timed out after {} seconds", pid,
                           ADB_TASKKILL_TIMEOUT.count());
    }
    std::string output;
    char chunk[4096];
    DWORD got = 0;
    // The child has exited by now, so this drains what the pipe still holds; ReadFile fails once
    // it is empty and the write end is closed.
    while (ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        output.append(chunk, got);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    if (code == 0) return "";
    return fmt::format("taskkill exited with status {}: {}", code, trimmed(output));
}

// True can mean that Windows accepted the request, not that the process is already gone.
// TerminateProcess ends this one process, whereas the fallback also ends its children. label
// serves the log line alone.
bool end_process(unsigned long pid, const std::string& label) {
    auto log = logging::get("scrcpy_manager");
    Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (process && TerminateProcess(process.get(), 1)) return true;
    log->error("Failed to kill process {}: {}", label, win32_error_text(GetLastError()));
    std::string error = taskkill_process_tree(pid);
    if (error.empty()) return true;
    log->error("Taskkill also failed: {}", error);
    return false;
}

}  // namespace vexmir
