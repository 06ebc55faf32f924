#pragma once
// The push and pull copies of the file transfer window. A batch copies its files and folders in
// groups, one adb run per group (adb push and pull take several sources, folders whole), into a
// hidden temporary folder beside the destination; what arrived whole is then moved to its real
// place, replacing only what the user agreed to replace. So a copy that fails, stalls or is
// stopped never destroys a file that was already there, the clean-up removes only what the copy
// wrote, and a file keeps its own name however long it is. A copy fails only
// when no byte has moved for the stall time: its progress is the size of what has arrived in the
// temporary folder, looked at once a second. A batch runs on its caller's thread and touches no
// widget: it tells what it is doing through a listener and returns how it ended.

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "adb/file_transfer_adb.h"

namespace vexmir {

// Time limits of the file transfer window's adb runs; tests shorten them. A copy has no limit
// in all, only `stall`: the time without a byte moved after which it fails.
struct TransferTimeouts {
    std::chrono::milliseconds listing = ADB_LS_TIMEOUT;
    std::chrono::milliseconds stall = TRANSFER_STALL_TIMEOUT;
    std::chrono::milliseconds mkdir = ADB_MKDIR_TIMEOUT;
    std::chrono::milliseconds preview = ADB_PREVIEW_TIMEOUT;
};

// Where something copied goes once it has arrived whole: from its place in the temporary folder
// to its place in the destination folder ('/' between names below each).
struct TransferMove {
    std::string from;
    std::string to;
    bool replace = false;  // the user agreed to replace what is there
    bool is_dir = false;
    int files = 1;
};

// One file or folder of a batch: its path on the side it comes from, its name, its size in bytes
// (a folder's: all its files'; -1 when unknown) and the files in it.
struct TransferItem {
    std::string source;
    std::string name;
    long long size = -1;
    int files = 1;
    bool is_dir = false;
    // Where it goes; none: whole, under its own name, never over something already there.
    std::vector<TransferMove> moves;
    // Folders inside it that hold nothing, made at the destination as well ("Photos/empty").
    std::vector<std::string> empty_folders;
};

// What to copy where: a push copies local files and folders into a device folder, a pull device
// ones into a local folder. `skipped` counts the files the user's answers left out, by reason.
struct TransferJob {
    enum class Direction { Push, Pull };
    Direction direction = Direction::Push;
    std::string adb_bin;
    std::string serial;
    std::vector<TransferItem> items;
    std::string destination;
    TransferTimeouts timeouts;
    std::map<std::string, int> skipped;
};

// How a batch ended and the message that says so: "Pushed 3 file(s) successfully", "12 copied,
// 3 skipped: already there", "Cancelled after 1/3 file(s)", "Push failed: ...", "Push timed out:
// a.txt", "Transfer error: ...", or "Could not remove unfinished copy ...". Empty only when the
// owner went away in the middle.
struct TransferResult {
    enum class Outcome { Succeeded, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    std::string message;
};

// What a running batch tells, called on the batch's own thread.
struct TransferListener {
    // What is being copied: "Pushing b.txt (2/3)...", and once measured "... 5.9 KB of 11.7 KB",
    // with the speed and the time left when known.
    std::function<void(const std::string& text)> activity;
    // The share of the batch done, 0 to 1: of its bytes, or of its files when no size is known.
    std::function<void(double fraction)> progress;
};

class TransferBatch {
  public:
    explicit TransferBatch(TransferJob job);

    // Copies the files on the calling thread and never throws. `stop` is the user's Stop: the
    // running adb copy is killed at once and the temporary folder removed. `quitting` is the
    // owner going away: the copy is killed as well, and a temporary folder that cannot be
    // removed at once is left for the next listing.
    TransferResult run(std::stop_token stop, std::stop_token quitting,
                       const TransferListener& listener) const;

    // Whether a batch runs anywhere in the program: a temporary folder seen meanwhile may be
    // its own, not a leftover.
    static bool any_running();

  private:
    TransferJob job_;
};

}  // namespace vexmir
