#pragma once
// What the file transfer window needs below its widgets: one function per adb command it sends
// (each one a child process, waited for with a time-out and stoppable on request), POSIX quoting
// of device paths for the device's shell, size and type texts, and the device folder listing
// built from two `ls -b` runs. Nothing here touches a widget, so listings and copies can run on
// background threads.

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
// A copy fails only when no byte has moved for this long, however long it takes in all.
inline constexpr std::chrono::milliseconds TRANSFER_STALL_TIMEOUT = 60s;
// The outer bound a copy run is given; its progress watch ends it long before.
inline constexpr std::chrono::milliseconds ADB_COPY_LIMIT = std::chrono::hours(24 * 20);
inline constexpr std::chrono::milliseconds ADB_MKDIR_TIMEOUT = 15s;
inline constexpr std::chrono::milliseconds ADB_PREVIEW_TIMEOUT = 30s;

inline const std::vector<std::string> IMAGE_EXTS = {".bmp", ".gif",  ".ico", ".jpg",
                                                    ".png", ".jpeg", ".webp"};
// Picks the size column out of a long-listing line.
inline constexpr const char* LS_SIZE_RE = R"(^\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+)";
// Longest `ls -la` line read; longer ones are skipped (real lines stay under 5 KB).
inline constexpr size_t LS_LINE_LIMIT = 8192;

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

// How one adb run ended: the command runner's outcome, the exit code and both outputs (UTF-8,
// line ends as "\n"). When the run did not exit on its own, `error` says why: "Timed out",
// "Stopped", or why adb could not be started.
struct AdbResult {
    using Outcome = CommandResult::Outcome;
    Outcome outcome = Outcome::NotStarted;
    int exit_code = -1;
    std::string out;
    std::string err;
    std::string error;

    bool exited() const { return outcome == Outcome::Exited; }
    bool ok() const { return exited() && exit_code == 0; }
    bool timed_out() const { return outcome == Outcome::TimedOut; }
    bool stopped() const { return outcome == Outcome::Stopped; }
    // What a failed run shows: why it did not exit, else its standard error trimmed.
    std::string message() const;
    // The message, or "exit {code}" when that is empty.
    std::string message_or_exit_code() const;
};

// Asked while a run waits; true makes it kill the child and give up.
using StopRequest = std::function<bool()>;

// Runs `adb -s SERIAL ARGS...`, waits at most `timeout`, and never throws. A time-out is logged
// as "ADB timed out: [...]", a failure to run as "ADB error: ...".
AdbResult run_adb(const std::string& adb_bin, const std::string& serial,
                  const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = ADB_LS_TIMEOUT, const StopRequest& stop = {});

// Creates a device folder with its parents (`mkdir -p`).
AdbResult make_device_folder(const std::string& adb_bin, const std::string& serial,
                             const std::string& path,
                             std::chrono::milliseconds timeout = ADB_MKDIR_TIMEOUT,
                             const StopRequest& stop = {});

// Renames or moves a device file or folder, never over an existing one (`mv -n`).
AdbResult rename_device_path(const std::string& adb_bin, const std::string& serial,
                             const std::string& from, const std::string& to,
                             std::chrono::milliseconds timeout = ADB_MKDIR_TIMEOUT,
                             const StopRequest& stop = {});

// One move on the device: a finished copy from the temporary folder to its place. It never
// replaces what is there unless `replace` is set; a folder then takes the place of a file.
struct DeviceMove {
    std::string from;
    std::string to;
    bool replace = false;
    bool is_dir = false;
};

// Makes the moves with few shell runs: moves under their own names into one folder share one
// `mv -n FROM... FOLDER/`, the others are joined with "&&" and stop at the first failure.
// Ok when there is nothing to move.
AdbResult move_device_paths(const std::string& adb_bin, const std::string& serial,
                            const std::vector<DeviceMove>& moves,
                            std::chrono::milliseconds timeout = ADB_MKDIR_TIMEOUT,
                            const StopRequest& stop = {});

// Whether a device path exists (`ls -d`); absent when the device could not tell.
std::optional<bool> device_path_exists(const std::string& adb_bin, const std::string& serial,
                                       const std::string& path,
                                       std::chrono::milliseconds timeout = ADB_LS_TIMEOUT,
                                       const StopRequest& stop = {});

// Deletes a device file or folder with everything in it (`rm -rf`).
AdbResult remove_device_path(const std::string& adb_bin, const std::string& serial,
                             const std::string& path,
                             std::chrono::milliseconds timeout = ADB_MKDIR_TIMEOUT,
                             const StopRequest& stop = {});

// Copies local files into a device folder with one adb run (`push`), or device files into a
// local folder (`pull`); the folder must exist. The child is killed at once when `stop` answers
// true (the caller's progress watch decides when a copy has stalled). Throws std::runtime_error
// when adb cannot be started, so the transfer reports it as an error of the whole batch.
AdbResult push_files(const std::string& adb_bin, const std::string& serial,
                     const std::vector<std::string>& local_paths, const std::string& device_folder,
                     const StopRequest& stop);
AdbResult pull_files(const std::string& adb_bin, const std::string& serial,
                     const std::vector<std::string>& device_paths, const std::string& local_folder,
                     const StopRequest& stop);

// Splits files into groups for one adb run each, in order: each group's path lengths (plus a
// few characters per path) stay within `budget`, and a path longer than that goes alone.
std::vector<std::vector<size_t>> copy_groups(const std::vector<size_t>& path_lengths,
                                             size_t budget);
// Characters of paths one copy run or one device command may carry: the Windows command line
// holds 32767 characters, and a device command travels in one adb packet.
inline constexpr size_t COPY_GROUP_BUDGET = 30000;

// A new name for the hidden folder a copy is written into before it takes its real name:
// ".vexmir-XXXXXXXX.part", short whatever the files' names.
std::string transfer_temporary_name();
// Whether a name is such a folder (or a temporary file of an older version), left by a copy
// that never finished.
bool is_transfer_leftover(const std::string& name);

// Pulls a device image into a local file for its preview; never throws, logs like run_adb.
AdbResult pull_preview_file(const std::string& adb_bin, const std::string& serial,
                            const std::string& device_path, const std::string& local_path,
                            std::chrono::milliseconds timeout = ADB_PREVIEW_TIMEOUT,
                            const StopRequest& stop = {});

// A path as one word of the device's POSIX shell: unchanged when it is made only of safe
// characters, '' when empty, else single-quoted with each inner ' written as '"'"'.
std::string shell_quote(const std::string& path);

// Decodes the escapes of `ls -b`: \\, \n, \t and the other C letters, \NNN octal bytes, and a
// backslash before any other character stands for that character; a trailing backslash stays.
std::string unescape_ls(const std::string& text);

// "0 B", "2 B", "1.5 KB", ... ; empty for a negative size.
std::string format_size(long long bytes);

// The extension in lower case with its dot, or "" (".bashrc" and "..png" have none).
std::string file_extension(const std::string& name);

// "image", the icon of the file's kind ("pdf", "archive", "video", ...), or "file".
std::string file_type_icon_name(const std::string& name);

// Whether the name's extension is one of IMAGE_EXTS.
bool is_image_file(const std::string& name);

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
    // Hidden temporary folders of copies that never finished (is_transfer_leftover).
    std::vector<std::string> leftovers;
};

// Names and folder flags of `ls -1pLab` output, in the device's order.
std::vector<DeviceEntry> parse_ls_names(const std::string& output);
// Name -> size from `ls -lab` output; lines without a plain size column are skipped.
std::vector<std::pair<std::string, long long>> parse_ls_sizes(const std::string& output);
// A file or folder inside a tree: its path below the tree's root ("DCIM/a.jpg", '/' between
// names), whether it is a folder, and its size in bytes (0 for a folder).
struct TreeNode {
    std::string path;
    bool is_dir = false;
    long long size = 0;
};
// Files and folders below `root` from `ls -lRab ROOT` output, in the listing's order; links,
// devices and other special files are left out.
std::vector<TreeNode> parse_ls_tree(const std::string& output, const std::string& root);
// Everything below a device folder (`ls -lRab`); absent when it cannot be listed.
std::optional<std::vector<TreeNode>> list_device_tree(
    const std::string& adb_bin, const std::string& serial, const std::string& path,
    std::chrono::milliseconds timeout = ADB_LS_TIMEOUT, const StopRequest& stop = {});
// Folders first, then names in lower case; equal keys keep the device's order.
void sort_device_entries(std::vector<DeviceEntry>& entries);

// Sizes of the entries of a device folder, hidden ones included (`ls -lab`); absent on failure.
std::optional<std::vector<std::pair<std::string, long long>>> device_folder_sizes(
    const std::string& adb_bin, const std::string& serial, const std::string& path,
    std::chrono::milliseconds timeout = ADB_LS_TIMEOUT, const StopRequest& stop = {});

// Lists one device folder with the two `ls` runs, dot-files included and the folders of
// unfinished copies reported as leftovers instead of entries. Touches no widget.
DeviceListing list_device_folder(const std::string& adb_bin, const std::string& serial,
                                 const std::string& path,
                                 std::chrono::milliseconds timeout = ADB_LS_TIMEOUT,
                                 const StopRequest& stop = {});

// Storage volumes (SD cards, USB drives) from the words of `ls /storage/`: path and button text.
std::vector<QuickPath> parse_storage_volumes(const std::string& output);

// Asks the device for its storage volumes (`ls /storage/`); none when that fails.
std::vector<QuickPath> list_storage_volumes(const std::string& adb_bin, const std::string& serial,
                                            std::chrono::milliseconds timeout = ADB_LS_TIMEOUT,
                                            const StopRequest& stop = {});

}  // namespace vexmir
