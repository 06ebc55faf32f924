/*
 * Works out, before anything is written, how a transfer will land in its destination.
 * scan_transfer lists both sides as TreeNode paths relative to the destination folder, so an entry
 * of the sources and one already there meet when their paths are equal, and find_conflicts
 * compares the two lists. plan_job then takes that plan with one answer per conflict, in the same
 * order, and walks each source from the top down to produce moves and skip counts. Both steps rely
 * on SourceTree for folder contents and totals. The plan is a snapshot: plan_job looks at neither
 * side again.
 */
#include "adb/transfer_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Gives "" for a path without a slash, which stands for the destination folder itself and ends the
// climb in SourceTree.
std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Everything below a local folder, its paths starting with `prefix`.
void add_local_tree(const fs::path& root, const std::string& prefix, std::vector<TreeNode>& out) {
    std::error_code ec;
    // Errors go to `ec` instead of being thrown: a folder that cannot be opened adds nothing, and
    // a failing step ends the walk with the entries found so far kept.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec, size_ec;
        const bool dir = it->is_directory(kind_ec);
        const auto size = dir ? 0 : fs::file_size(it->path(), size_ec);
        // A file whose size cannot be read is still listed, with 0 bytes, so that it takes part in
        // the conflict check.
        out.push_back(
            {below(prefix, path_text(it->path().lexically_relative(root).generic_u8string())), dir,
             size_ec ? 0 : static_cast<long long>(size)});
    }
}

// The entries of a local folder, hidden ones included.
std::vector<TreeNode> local_folder_entries(const std::string& folder) {
    std::vector<TreeNode> nodes;
    std::error_code ec;
    for (fs::directory_iterator it(utf8_path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind_ec;
        // The size stays 0 because for entries of the destination only the path and the kind are
        // compared.
        nodes.push_back({path_text(it->path().filename()), it->is_directory(kind_ec), 0});
    }
    return nodes;
}

// The source trees in a form the answers are turned with: which paths are folders, what lies
// directly inside each, and each path's files and bytes.
class SourceTree {
  public:
    explicit SourceTree(const std::vector<TreeNode>& nodes) {
        for (const auto& node : nodes) {
            is_dir_[node.path] = node.is_dir;
            children_[parent_of(node.path)].push_back(node.path);
            if (node.is_dir) continue;
            // Each file is added to its own path and to every folder above it. "Photos/2024/a.jpg"
            // of 10 bytes adds 1 file and 10 bytes to itself, to "Photos/2024" and to "Photos".
            // Folders add nothing themselves, so an empty one has no entry and the lookups fall
            // back to 0.
            for (std::string p = node.path; !p.empty(); p = parent_of(p)) {
                files_[p] += 1;
                bytes_[p] += node.size;
            }
        }
    }
    bool is_dir(const std::string& path) const { return lookup(is_dir_, path, false); }
    int files(const std::string& path) const { return lookup(files_, path, 0); }
    long long bytes(const std::string& path) const { return lookup(bytes_, path, 0LL); }
    const std::vector<std::string>& children(const std::string& path) const {
        // Returned by reference for a path with no children, so it has to outlive the call.
        static const std::vector<std::string> none;
        auto it = children_.find(path);
        return it == children_.end() ? none : it->second;
    }

  private:
    template <typename Map, typename Value>
    static Value lookup(const Map& map, const std::string& key, Value fallback) {
        auto it = map.find(key);
        return it == map.end() ? fallback : it->second;
    }
    std::map<std::string, bool> is_dir_;
    std::map<std::string, std::vector<std::string>> children_;
    std::map<std::string, int> files_;
    std::map<std::string, long long> bytes_;
};

}  // namespace

std::vector<Conflict> find_conflicts(const std::vector<TreeNode>& source_nodes,
                                     const std::vector<TreeNode>& existing) {
    std::map<std::string, bool> there;
    for (const auto& node : existing) there[node.path] = node.is_dir;
    const SourceTree tree(source_nodes);
    std::vector<Conflict> conflicts;
    for (const auto& node : source_nodes) {
        // Only what lands in a folder both sides have can meet something already there.
        const std::string parent = parent_of(node.path);
        // Below a folder that is new at the destination nothing can clash, and where a file stands
        // in the folder's place the folder itself is the one conflict. With a source folder
        // "Photos" and a file "Photos" there, "Photos" is reported and "Photos/a.jpg" is passed
        // over.
        if (!parent.empty() && !(there.count(parent) && there[parent])) continue;
        auto it = there.find(node.path);
        // Two folders merge, so only their contents can conflict; every other pairing of kinds is
        // reported.
        if (it == there.end() || (node.is_dir && it->second)) continue;
        conflicts.push_back(
            {node.path, node.is_dir, it->second, node.is_dir ? tree.files(node.path) : 1});
    }
    return conflicts;
}

std::string free_copy_name(const std::string& name, bool is_dir,
                           const std::vector<std::string>& taken) {
    // A folder's name has no extension; "a.tar.gz" becomes "a.tar (2).gz", as the extension
    // is the part that tells the file's kind.
    const std::string ext = is_dir ? std::string() : file_extension(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    const std::string own_ext = name.substr(stem.size());  // as spelled, not lower-cased
    // Counting starts at 2 because what is already there counts as the first. With "a.jpg" and "a
    // (2).jpg" taken, the result is "a (3).jpg". `taken` is finite, so the loop ends.
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, own_ext);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) return candidate;
    }
}

std::variant<TransferPlan, std::string> scan_transfer(const TransferJob& job,
                                                      const std::vector<TransferSource>& sources,
                                                      const StopRequest& stop) {
    const bool push = job.direction == TransferJob::Direction::Push;
    TransferPlan plan;
    plan.direction = job.direction;
    plan.sources = sources;
    // `stop` may be empty, and calling an empty std::function would throw.
    auto stopped = [&] { return stop && stop(); };
    for (const auto& source : sources) {
        if (!source.is_dir) {
            long long size = source.size;
            if (size < 0 && push) {
                std::error_code ec;
                const auto local = fs::file_size(utf8_path(source.path), ec);
                size = ec ? 0 : static_cast<long long>(local);
            }
            // An unknown size of -1 becomes 0, so the byte totals never go down.
            plan.source_nodes.push_back({source.name, false, std::max(0LL, size)});
            continue;
        }
        plan.source_nodes.push_back({source.name, true, 0});
        if (push) {
            add_local_tree(utf8_path(source.path), source.name, plan.source_nodes);
            continue;
        }
        auto nodes =
            list_device_tree(job.adb_bin, job.serial, source.path, job.timeouts.listing, stop);
        // Checked before the result, so that a listing cut short by the user reads as "Stopped"
        // and not as an unreadable folder.
        if (stopped()) return std::string("Stopped");
        if (!nodes) return fmt::format("Could not read {}", source.path);
        // The listing's paths start below the source folder; with its name in front they share one
        // root with the destination's paths.
        for (auto& node : *nodes) node.path = below(source.name, node.path);
        plan.source_nodes.insert(plan.source_nodes.end(), nodes->begin(), nodes->end());
    }

    // The destination's own entries, and below each folder both sides have, all it holds.
    if (push) {
        AdbResult r =
            run_adb(job.adb_bin, job.serial, {"shell", "ls -1pab " + shell_quote(job.destination)},
                    job.timeouts.listing, stop);
        if (stopped()) return std::string("Stopped");
        if (!r.ok())
            return fmt::format("Could not read {}: {}", job.destination, r.message_or_exit_code());
        for (const auto& entry : parse_ls_names(r.out))
            plan.existing.push_back({entry.name, entry.is_dir, 0});
    } else {
        plan.existing = local_folder_entries(job.destination);
    }
    // A copy, because the loop below appends to plan.existing, which could invalidate the iterator
    // `same`, and because sources are matched against top-level entries only.
    const std::vector<TreeNode> top = plan.existing;
    for (const auto& source : sources) {
        auto same = std::find_if(top.begin(), top.end(),
                                 [&](const TreeNode& n) { return n.path == source.name; });
        // Only a folder that meets a folder needs its contents listed; any other clash is settled
        // at the source's own name.
        if (!source.is_dir || same == top.end() || !same->is_dir) continue;
        if (!push) {
            add_local_tree(utf8_path(local_child_path(job.destination, source.name)), source.name,
                           plan.existing);
            continue;
        }
        const std::string there = device_child_path(job.destination, source.name);
        auto nodes = list_device_tree(job.adb_bin, job.serial, there, job.timeouts.listing, stop);
        if (stopped()) return std::string("Stopped");
        if (!nodes) return fmt::format("Could not read {}", there);
        for (auto& node : *nodes) node.path = below(source.name, node.path);
        plan.existing.insert(plan.existing.end(), nodes->begin(), nodes->end());
    }
    plan.conflicts = find_conflicts(plan.source_nodes, plan.existing);
    return plan;
}

TransferJob plan_job(TransferJob job, const TransferPlan& plan,
                     const std::vector<ConflictAnswer>& answers) {
    const SourceTree tree(plan.source_nodes);
    std::map<std::string, bool> there;
    // The key "" holds the names directly in the destination folder.
    std::map<std::string, std::vector<std::string>> names_in;  // destination folder -> names
    for (const auto& node : plan.existing) {
        there[node.path] = node.is_dir;
        names_in[parent_of(node.path)].push_back(name_of(node.path));
    }
    // Answers are matched to conflicts by position, then looked up by path, since the walk below
    // reaches paths on its own.
    std::map<std::string, ConflictAnswer> answer_for;
    for (size_t i = 0; i < plan.conflicts.size(); ++i)
        answer_for[plan.conflicts[i].path] =
            i < answers.size() ? answers[i] : ConflictAnswer::Skip;  // unanswered: left alone

    // The moves that put one path of the sources in place, following the answers.
    std::function<void(const std::string&, std::vector<TransferMove>&)> place =
        [&](const std::string& path, std::vector<TransferMove>& moves) {
            const bool dir = tree.is_dir(path);
            const int files = dir ? tree.files(path) : 1;
            auto it = there.find(path);
            // Nothing is there, so the path moves in one piece. A new folder needs no visit to its
            // children, as they travel with it.
            if (it == there.end()) {
                moves.push_back({path, path, false, dir, files});
                return;
            }
            // Merging folders give no move of their own. If "Photos" is on both sides with "a.jpg"
            // in each and "b.jpg" only in the source, KeepBoth for "Photos/a.jpg" gives a move to
            // "Photos/a (2).jpg", and "Photos/b.jpg" moves under its own name.
            if (dir && it->second) {
                for (const auto& child : tree.children(path)) place(child, moves);
                return;
            }
            switch (answer_for.count(path) ? answer_for[path] : ConflictAnswer::Skip) {
                case ConflictAnswer::Replace:
                    // A file never takes the place of a whole folder.
                    if (!dir && it->second) {
                        job.skipped["a folder of that name is there"] += 1;
                        return;
                    }
                    moves.push_back({path, path, true, dir, files});
                    return;
                case ConflictAnswer::KeepBoth: {
                    const std::string folder = parent_of(path);
                    std::vector<std::string>& taken = names_in[folder];
                    const std::string name = free_copy_name(name_of(path), dir, taken);
                    // Reserved at once, so that a later KeepBoth in the same folder cannot be
                    // given this name.
                    taken.push_back(name);
                    moves.push_back({path, below(folder, name), false, dir, files});
                    return;
                }
                case ConflictAnswer::Skip:
                    break;
            }
            // Reached only by Skip. The count is in files, so a skipped folder holding 12 files
            // adds 12.
            job.skipped["already there"] += files;
        };

    job.items.clear();
    for (const auto& source : plan.sources) {
        TransferItem item{source.path, source.name, tree.bytes(source.name),
                          source.is_dir ? tree.files(source.name) : 1, source.is_dir};
        place(source.name, item.moves);
        if (item.moves.empty()) continue;  // skipped whole: not copied at all
        // The "/" in the prefix keeps "Photos2/x" from being taken as part of "Photos".
        for (const auto& node : plan.source_nodes)
            if (node.is_dir &&
                (node.path == source.name || node.path.starts_with(source.name + "/")) &&
                tree.children(node.path).empty())
                item.empty_folders.push_back(node.path);
        job.items.push_back(std::move(item));
    }
    return job;
}

}  // namespace vexmir
