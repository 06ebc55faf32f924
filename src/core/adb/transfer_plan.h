#pragma once
// What a push or pull would write over, found before it writes anything. The sources (files and
// whole folders) and what the destination already holds under their names are listed; every path
// where both sides have something, other than two folders (which merge), is a conflict the user
// answers: replace it, skip it, or keep both, the new copy then taking a free name such as
// "IMG_0001 (2).jpg". The answers turn into the moves a batch makes from its hidden temporary
// folder, so nothing is replaced that the user did not agree to replace.

#include <string>
#include <variant>
#include <vector>

#include "adb/file_transfer_adb.h"
#include "adb/transfer_batch.h"

namespace vexmir {

// One thing the user chose to copy: its path on its own side, its name, whether it is a folder,
// and a file's size when already known (-1 when not).
struct TransferSource {
    std::string path;
    std::string name;
    bool is_dir = false;
    long long size = -1;
};

// A path below the destination folder where the batch would put something that is already there.
struct Conflict {
    std::string path;  // "IMG_0001.jpg", "Photos/IMG_0001.jpg"
    bool source_is_dir = false;
    bool target_is_dir = false;
    int files = 1;  // files of the batch at that path
};

enum class ConflictAnswer { Replace, Skip, KeepBoth };

// The sources with their trees and what the destination holds under their names.
struct TransferPlan {
    TransferJob::Direction direction = TransferJob::Direction::Push;
    std::vector<TransferSource> sources;
    std::vector<TreeNode> source_nodes;  // below the sources' parent folders: "Photos/a.jpg"
    std::vector<TreeNode> existing;      // the same paths, below the destination folder
    std::vector<Conflict> conflicts;     // in the order the batch meets them
};

// Lists the sources' trees and the destination and finds the conflicts. Runs adb (a push lists
// the device folder and each folder that would merge, a pull each device folder chosen), so it
// belongs on a background thread; `stop` ends it early. The error text when a side cannot be read.
std::variant<TransferPlan, std::string> scan_transfer(const TransferJob& job,
                                                      const std::vector<TransferSource>& sources,
                                                      const StopRequest& stop = {});

// The conflicts between source trees and what the destination holds: each path both have, unless
// both are folders (their contents are compared instead). Pure, for the scan and its tests.
std::vector<Conflict> find_conflicts(const std::vector<TreeNode>& source_nodes,
                                     const std::vector<TreeNode>& existing);

// A free name beside `taken` for a copy kept beside what is there: "IMG_0001 (2).jpg", then
// "(3)" and on; a folder's "Photos (2)" keeps its dots.
std::string free_copy_name(const std::string& name, bool is_dir,
                           const std::vector<std::string>& taken);

// The job's items and moves for the answers, one per conflict in order. Skipped top-level
// sources are not copied at all; a skip inside a merging folder only leaves that file out.
TransferJob plan_job(TransferJob job, const TransferPlan& plan,
                     const std::vector<ConflictAnswer>& answers);

}  // namespace vexmir
