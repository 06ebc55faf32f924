// The Windows start-up services and process control against the real system calls: the build
// number, the Windows 10 warning box, the fatal error box, DPI awareness, priorities, taskkill.

#include <gtest/gtest.h>

#include <windows.h>

#include <shellscalingapi.h>

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "log_capture.h"
#include "system_platform.h"
#include "win32_support.h"
#include "win32_system.h"

namespace vexmir {

// The start-up code's Ctrl+C flag, set by the console control handler; the start-up code is not
// part of this program.
std::atomic<bool> shutdown_requested{false};

namespace {

using test::LogCapture;
using test::MessageBoxWatcher;
using test::MirrorWindows;

constexpr char WARNING_TITLE[] = "Windows 10 Detected - Known Issues";

// The build as the registry records it, read independently of the code under test.
std::string registry_build() {
    wchar_t value[32] = {};
    DWORD size = sizeof(value);
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                 L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, value, &size);
    return from_wide(value);
}

TEST(Win32System, ReadsTheSystemBuildAndWarnsAboutIt) {
    const std::string build = registry_build();
    ASSERT_FALSE(build.empty());
    EXPECT_EQ(std::to_string(windows_build()), build);

    LogCapture logs;
    log_system_information();
    EXPECT_TRUE(logs.contains("System: Windows Build " + build));

    // Wine reports a build below Windows 11, so the check shows the warning for that build.
    ASSERT_LT(std::stoul(build), WIN11_LOWEST_BUILD);
    MessageBoxWatcher watcher(WARNING_TITLE);
    check_windows_version();
    auto box = watcher.result();
    EXPECT_TRUE(box.shown);
    EXPECT_NE(box.text.find("(Build " + build + ")"), std::string::npos) << box.text;
}

TEST(Win32System, OnlyBuildsBelowWindows11GetTheWarningBox) {
    struct Case {
        unsigned long build;
        bool warned;
    };
    for (const Case& c :
         {Case{19045, true}, Case{21999, true}, Case{22000, false}, Case{26100, false}}) {
        SCOPED_TRACE(c.build);
        LogCapture logs;
        MessageBoxWatcher watcher(WARNING_TITLE, std::chrono::milliseconds(c.warned ? 10000 : 300));
        report_windows_version(c.build);
        auto box = watcher.result();
        EXPECT_EQ(box.shown, c.warned);
        if (c.warned) {
            EXPECT_EQ(
                box.text,
                fmt::format("WARNING: You are running Windows 10 (Build {})\n\n"
                            "Vexmir has been reported to have stability issues on Windows 10.\n"
                            "Restarting Vexmir can sometimes fix small issues.\n"
                            "For the best experience, please use Windows 11.\n\n"
                            "Continue anyway?",
                            c.build));
            EXPECT_TRUE(box.warning_icon);
            EXPECT_TRUE(logs.contains(fmt::format(
                "WARNING - Windows 10 detected (Build {}) - showing warning message", c.build)));
        } else {
            EXPECT_TRUE(
                logs.contains(fmt::format("INFO - Windows 11 detected (Build {})", c.build)));
        }
    }
}

TEST(Win32System, FatalErrorIsAnErrorBoxWithTitleAndMessage) {
    const std::string message =
        "Vexmir failed to start.\n\nMissing required folders:\nbin, logs\n\n"
        "Vexmir must be installed with:\nbin/, config/, logs/\n\nPlease reinstall or extract the "
        "full build.";
    MessageBoxWatcher watcher("Vexmir Startup Error");
    show_fatal_error("Vexmir Startup Error", message);
    auto box = watcher.result();
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, message);
    EXPECT_TRUE(box.error_icon);
}

// Wine, like a program whose manifest declares it, starts every process with its DPI awareness
// already fixed, so only the refusal can be seen here.
TEST(Win32System, RefusedDpiAwarenessIsLoggedAndLeavesTheProcessAsItWas) {
    using GetAwarenessFn = HRESULT(WINAPI*)(HANDLE, PROCESS_DPI_AWARENESS*);
    auto get_awareness = reinterpret_cast<GetAwarenessFn>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryW(L"shcore.dll"), "GetProcessDpiAwareness")));
    ASSERT_NE(get_awareness, nullptr);
    PROCESS_DPI_AWARENESS before{};
    ASSERT_EQ(get_awareness(nullptr, &before), S_OK);
    ASSERT_NE(before, PROCESS_DPI_UNAWARE);

    LogCapture logs;
    set_dpi_awareness();
    EXPECT_TRUE(logs.contains("ERROR - Could not set DPI Awareness: ")) << logs.text();
    EXPECT_FALSE(logs.contains("DPI Awareness set successfully"));
    PROCESS_DPI_AWARENESS after{};
    ASSERT_EQ(get_awareness(nullptr, &after), S_OK);
    EXPECT_EQ(after, before);
}

TEST(Win32System, ProcessPriorityFollowsTheNiceness) {
    MirrorWindows helper({"Vexmir priority probe"});
    struct Case {
        int niceness;
        DWORD priority_class;
    };
    for (const Case& c : {Case{-5, ABOVE_NORMAL_PRIORITY_CLASS}, Case{0, NORMAL_PRIORITY_CLASS},
                          Case{5, BELOW_NORMAL_PRIORITY_CLASS}}) {
        SCOPED_TRACE(c.niceness);
        EXPECT_EQ(set_process_priority(helper.pid(), c.niceness), "");
        EXPECT_EQ(GetPriorityClass(helper.process()), c.priority_class);
    }
    // Process 0 can never be opened.
    EXPECT_NE(set_process_priority(0, -5), "");
}

// Wine's taskkill knows no /T, so the tree kill itself cannot run here; what can is that
// taskkill is started without a console, waited for and its complaint handed back.
TEST(Win32System, TaskkillFailureComesBackWithItsOutput) {
    const std::string error = taskkill_process_tree(0);
    const std::string prefix = "taskkill exited with status ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), error.find(": ") + 2) << error;
}

TEST(Win32System, EndProcessEndsARunningChildAtOnce) {
    MirrorWindows helper({"Vexmir end probe"});
    LogCapture logs;
    EXPECT_TRUE(end_process(helper.pid(), "0"));
    EXPECT_EQ(WaitForSingleObject(helper.process(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(logs.contains("Failed to kill process"));
    // A process that cannot be opened: both ways fail and say so.
    EXPECT_FALSE(end_process(0, "0"));
    EXPECT_TRUE(logs.contains("Failed to kill process 0: "));
    EXPECT_TRUE(logs.contains("Taskkill also failed: "));
}

}  // namespace
}  // namespace vexmir
