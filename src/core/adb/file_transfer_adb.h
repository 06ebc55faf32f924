#pragma once
// What the file transfer window needs below its widgets: the adb runs it makes (each one a child
// process, waited for with a time-out and stoppable on request), POSIX quoting of device paths
// for the device's shell, size and type texts, and the device folder listing built from two `ls`
// runs. Nothing here touches a widget, so listings and copies can run on background threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"

namespace vexmir {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds ADB_LS_TIMEOUT = 20s;
inline constexpr std::chrono::milliseconds ADB_PUSH_TIMEOUT = 600s;
inline constexpr std::chrono::milliseconds ADB_PULL_TIMEOUT = 600s;
inline constexpr std::chrono::milliseconds ADB_MKDIR_TIMEOUT = 15s;
inline constexpr std::chrono::milliseconds ADB_PREVIEW_TIMEOUT = 30s;

inline const std::vector<std::string> IMAGE_EXTS = {".bmp", ".gif",  ".ico", ".jpg",
                                                    ".png", ".jpeg", ".webp"};
// Picks the size column out of a long-listing line.
inline constexpr const char* _LS_SIZE_RE = R"(^\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+)";

struct QuickPath {
    std::string path;
    std::string text;
};
// Local quick paths on every platform; "~" stands for the user's home folder.
inline const std::vector<QuickPath> WINDOWS_QUICK_PATHS = {{"~", "Home"},
                                                           {"~/Desktop", "Desktop"},
                                                           {"~/Downloads", "Downloads"},
                                                           {"~/Documents", "Documents"},
                                                           {"~/Pictures", "Pictures"}};
inline const std::vector<QuickPath> DEVICE_QUICK_PATHS = {
    {"/storage/emulated/0", "Internal"},    {"/storage/emulated/0/Download", "Download"},
    {"/storage/emulated/0/DCIM", "DCIM"},   {"/storage/emulated/0/Pictures", "Pictures"},
    {"/storage/emulated/0/Music", "Music"}, {"/storage/emulated/0/Documents", "Documents"}};

// Exit code and both outputs (UTF-8, line ends as "\n") of one adb run; -1 with the reason in
// `err` when it could not run, timed out ("Timed out") or was stopped ("Stopped").
struct AdbResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Asked while a run waits; true makes it kill the child and give up.
using StopRequest = std::function<bool()>;

// Runs `adb -s SERIAL ARGS...`, waits at most `timeout`, and never throws.
AdbResult _run_adb(const std::string& adb_bin, const std::string& serial,
                   const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = ADB_LS_TIMEOUT,
                   const StopRequest& stop = {});

// Runs one copy (`push` or `pull`) that the user may stop: the child is killed at once when
// `stop` answers true, or when `timeout` passes. Throws std::runtime_error when adb cannot be
// started, so the transfer reports it as an error of the whole batch.
CommandResult _run_adb_proc(const std::string& adb_bin, const std::string& serial,
                            const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                            const StopRequest& stop);

// A path as one word of the device's POSIX shell: unchanged when it is made only of safe
// characters, '' when empty, else single-quoted with each inner ' written as '"'"'.
std::string shell_quote(const std::string& path);

// Drops each backslash that escapes a character; a trailing backslash stays.
std::string _unescape_ls(const std::string& text);

// "0.0 B", "1.5 KB", ... ; empty for a negative size.
std::string _fmt_size(long long bytes);

// The extension in lower case with its dot, or "" (".bashrc" and "..png" have none).
std::string _ext(const std::string& name);

// "image", the icon of the file's kind ("pdf", "archive", "video", ...), or "file".
std::string _file_type_icon_name(const std::string& name);

// Local paths as UTF-8 text and back, the same on every platform.
std::filesystem::path utf8_path(const std::string& text);
std::string path_text(const std::filesystem::path& path);
// A local folder joined with an entry's name, as UTF-8 text.
std::string local_child_path(const std::string& folder, const std::string& name);

// The device folder without its trailing slashes, "/", and the name.
std::string device_child_path(const std::string& folder, const std::string& name);

struct DeviceEntry {
    std::string name;
    bool is_dir = false;
    long long size = -1;  // -1 when the listing gave none
};

// A listing, or the error text that replaced it.
struct DeviceListing {
    std::vector<DeviceEntry> entries;
    std::optional<std::string> error;
};

// Names and folder flags of `ls -1pL` output, in the device's order.
std::vector<DeviceEntry> parse_ls_names(const std::string& output);
// Name -> size from `ls -la` output; lines without a plain size column are skipped.
std::vector<std::pair<std::string, long long>> parse_ls_sizes(const std::string& output);
// Folders first, then names in lower case; equal keys keep the device's order.
void sort_device_entries(std::vector<DeviceEntry>& entries);

// Lists one device folder with the two `ls` runs. Touches no widget.
DeviceListing list_device_folder(const std::string& adb_bin, const std::string& serial,
                                 const std::string& path,
                                 std::chrono::milliseconds timeout = ADB_LS_TIMEOUT,
                                 const StopRequest& stop = {});

// Storage volumes (SD cards, USB drives) from the words of `ls /storage/`: path and button text.
std::vector<QuickPath> parse_storage_volumes(const std::string& output);

}  // namespace vexmir
