#include "adb/transfer_batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "logging.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// The window's log lines, as they were before the copies left it.
auto log() { return logging::get("file_transfer_dialog"); }

std::atomic<int> running_batches{0};

using Outcome = TransferResult::Outcome;
// What has arrived in the temporary folder under each top-level name: bytes and files.
struct Arrived {
    long long bytes = 0;
    int files = 0;
};
using Sizes = std::map<std::string, Arrived>;

// Adds a tree's files to what arrived under the first name of each path.
Sizes arrived_by_name(const std::vector<TreeNode>& nodes) {
    Sizes sizes;
    for (const auto& node : nodes) {
        Arrived& a = sizes[node.path.substr(0, node.path.find('/'))];
        if (node.is_dir) continue;
        a.bytes += node.size;
        a.files += 1;
    }
    return sizes;
}

// The moves of an item: its own, or the whole item under its own name.
std::vector<TransferMove> moves_of(const TransferItem& item) {
    if (!item.moves.empty()) return item.moves;
    return {{item.name, item.name, false, item.is_dir, item.files}};
}

// "12 copied, 3 skipped: already there" when the answers left files out.
std::string success_message(const char* done, int copied, const std::map<std::string, int>& skipped,
                            int not_moved) {
    std::map<std::string, int> left_out = skipped;
    if (not_moved > 0) left_out["already there"] += not_moved;
    if (left_out.empty()) return fmt::format("{} {} file(s) successfully", done, copied);
    std::string text = fmt::format("{} copied", copied);
    for (const auto& [reason, count] : left_out)
        text += fmt::format(", {} skipped: {}", count, reason);
    return text;
}

// adb's own words for a failed copy: standard error, else standard output, else the code.
std::string failure_message(const AdbResult& r) {
    if (!r.exited()) return r.error;
    if (auto err = trim(r.err); !err.empty()) return err;
    if (auto out = trim(r.out); !out.empty()) return out;
    return fmt::format("exit {}", r.exit_code);
}

TransferResult cancelled(size_t done, size_t total) {
    return {Outcome::Cancelled, fmt::format("Cancelled after {}/{} file(s)", done, total)};
}

// "45 s", "3 min 05 s", "2 h 07 min".
std::string duration_text(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min {:02} s", s / 60, s % 60);
    return fmt::format("{} h {:02} min", s / 3600, s % 3600 / 60);
}

// What differs between a push and a pull; the batch itself is shared. Each step that can fail
// answers "" or why it failed.
struct CopyDirection {
    const char* verb;   // "Push" / "Pull"
    const char* doing;  // "Pushing" / "Pulling"
    const char* done;   // "Pushed" / "Pulled"
    std::string temp;   // the hidden folder the copies go to first
    std::function<std::string(const std::string& path)> join;  // a path in the destination
    std::function<std::string()> make_temp;
    // Copies sources into the temporary folder with one adb run; throws when adb cannot start.
    std::function<AdbResult(const std::vector<std::string>& sources, const StopRequest& stop)> copy;
    // Bytes of each file now in the temporary folder; absent when that cannot be told.
    std::function<std::optional<Sizes>(const StopRequest& stop)> measure;
    // Makes the moves of finished items; "" or why that failed. Counts into `not_moved` the
    // files left in the temporary folder because something took their place meanwhile.
    std::function<std::string(const std::vector<TransferMove>& moves, int& not_moved)> commit;
    std::function<std::string()> remove_temp;
};

// Watches a running copy from its stop request: at most once a second it measures what has
// arrived, tells the progress, and gives up when nothing has moved for the stall time.
class ProgressWatch {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressWatch(const TransferListener& listener, std::chrono::milliseconds stall,
                  const CopyDirection& dir, const std::vector<TransferItem>& items,
                  size_t first_index, long long bytes_before, long long total_bytes,
                  Clock::time_point batch_start, size_t total)
        : listener_(listener),
          stall_(stall),
          dir_(dir),
          items_(items),
          first_index_(first_index),
          bytes_before_(bytes_before),
          total_bytes_(total_bytes),
          batch_start_(batch_start),
          total_(total) {}

    // The stop request of the copy: the user's stop, or a stall.
    bool operator()(const StopRequest& stop) {
        if (stop()) return true;
        const auto now = Clock::now();
        if (now - last_look_ >= std::chrono::seconds(1)) {
            last_look_ = now;
            if (auto sizes = dir_.measure(stop)) update(*sizes, now);
        }
        stalled_ = now - last_change_ >= stall_;
        return stalled_;
    }

    bool stalled() const { return stalled_; }
    // Position in the batch of the file being copied (the first one not yet complete).
    size_t in_flight() const { return in_flight_; }

  private:
    void update(const Sizes& sizes, Clock::time_point now) {
        long long bytes = 0;
        bool found_in_flight = false;
        for (const auto& item : items_) {
            auto it = sizes.find(item.name);
            const long long have = it == sizes.end() ? 0 : it->second.bytes;
            bytes += item.size >= 0 ? std::min(have, item.size) : have;
            if (!found_in_flight && (it == sizes.end() || have < item.size)) {
                in_flight_ = first_index_ + static_cast<size_t>(&item - items_.data());
                found_in_flight = true;
            }
        }
        if (bytes == last_bytes_) return;
        last_bytes_ = bytes;
        last_change_ = now;
        const long long done = bytes_before_ + bytes;
        const double elapsed = std::chrono::duration<double>(now - batch_start_).count();
        const double speed = elapsed > 0 ? done / elapsed : 0;
        std::string text = fmt::format("{} {} ({}/{})... {} of {}", dir_.doing,
                                       items_[in_flight_ - first_index_].name, in_flight_ + 1,
                                       total_, format_size(done), format_size(total_bytes_));
        if (speed > 0)
            text += fmt::format(", {}/s, {} left", format_size(static_cast<long long>(speed)),
                                duration_text(std::max(0.0, (total_bytes_ - done) / speed)));
        listener_.activity(text);
        if (total_bytes_ > 0)
            listener_.progress(static_cast<double>(done) / static_cast<double>(total_bytes_));
    }

    const TransferListener& listener_;
    const std::chrono::milliseconds stall_;
    const CopyDirection& dir_;
    const std::vector<TransferItem>& items_;  // the group being copied
    const size_t first_index_;                // position of its first file in the batch
    const long long bytes_before_;
    const long long total_bytes_;
    const Clock::time_point batch_start_;
    const size_t total_;
    size_t in_flight_ = first_index_;
    long long last_bytes_ = -1;
    Clock::time_point last_look_ = Clock::now();
    Clock::time_point last_change_ = Clock::now();
    bool stalled_ = false;
};

// The items of a group that arrived whole, in order, up to the first that did not (or that
// adb's error names).
std::vector<TransferItem> complete_prefix(const std::vector<TransferItem>& group,
                                          const std::optional<Sizes>& sizes,
                                          const std::string& failure) {
    std::vector<TransferItem> whole;
    if (!sizes) return whole;
    for (const auto& item : group) {
        auto it = sizes->find(item.name);
        if (item.size < 0 || it == sizes->end() || it->second.bytes != item.size ||
            it->second.files != item.files)
            break;
        if (failure.find("'" + item.source + "'") != std::string::npos) break;
        whole.push_back(item);
    }
    return whole;
}

// Copies the files group by group, stopping at the first failure, stall or stop, and removes
// the temporary folder at the end.
TransferResult copy_files(const CopyDirection& dir, const std::vector<TransferItem>& items,
                          const TransferJob& job, const TransferListener& listener,
                          const StopRequest& stop, const StopRequest& quitting) {
    size_t total = 0;
    long long total_bytes = 0;
    for (const auto& item : items) {
        total += static_cast<size_t>(item.files);
        total_bytes += std::max(0LL, item.size);
    }
    size_t done = 0;
    int not_moved = 0;
    long long bytes_done = 0;
    const auto batch_start = std::chrono::steady_clock::now();
    auto progress_now = [&] {
        listener.progress(total_bytes > 0 ? static_cast<double>(bytes_done) / total_bytes
                          : total > 0     ? static_cast<double>(done) / total
                                          : 0.0);
    };
    auto failed = [&](const std::string& failure) {
        return TransferResult{Outcome::Failed, fmt::format("{} failed: {}", dir.verb, failure)};
    };
    if (stop()) return cancelled(0, total);
    if (items.empty()) return {Outcome::Succeeded, success_message(dir.done, 0, job.skipped, 0)};
    if (auto failure = dir.make_temp(); !failure.empty()) {
        log()->error("{} failed {}: {}", dir.verb, dir.temp, failure);
        return failed(failure);
    }
    // Moves finished items to their places and counts them; "" or why that failed.
    auto commit = [&](const std::vector<TransferItem>& finished) {
        if (finished.empty()) return std::string();
        std::vector<TransferMove> moves;
        for (const auto& item : finished) {
            auto own = moves_of(item);
            moves.insert(moves.end(), own.begin(), own.end());
        }
        int left = 0;
        if (auto failure = dir.commit(moves, left); !failure.empty()) return failure;
        not_moved += left;
        for (const auto& item : finished) {
            log()->info("{}: {} -> {}", dir.done, item.source, dir.join(item.name));
            bytes_done += std::max(0LL, item.size);
            for (const auto& move : moves_of(item)) done += static_cast<size_t>(move.files);
        }
        return std::string();
    };

    std::vector<size_t> lengths;
    for (const auto& item : items)
        lengths.push_back(item.source.size() + dir.temp.size() + item.name.size());
    // How the batch ended early, if it did.
    std::optional<TransferResult> ended;
    try {
        for (const auto& positions : copy_groups(lengths, COPY_GROUP_BUDGET)) {
            if (stop()) {
                ended = cancelled(done, total);
                break;
            }
            std::vector<TransferItem> group;
            std::vector<std::string> sources;
            for (size_t i : positions) {
                group.push_back(items[i]);
                sources.push_back(items[i].source);
            }
            listener.activity(fmt::format("{} {} ({}/{})...", dir.doing, group.front().name,
                                          positions.front() + 1, items.size()));
            progress_now();

            ProgressWatch watch(listener, job.timeouts.stall, dir, group, positions.front(),
                                bytes_done, total_bytes, batch_start, items.size());
            AdbResult r = dir.copy(sources, [&] { return watch(stop); });
            if (r.ok()) {
                if (auto failure = commit(group); !failure.empty()) {
                    log()->error("{} failed {}: {}", dir.verb, dir.temp, failure);
                    ended = failed(failure);
                    break;
                }
                progress_now();
                continue;
            }
            if (quitting()) {
                ended = TransferResult{Outcome::Cancelled, {}};
                break;
            }
            const std::string failure = r.exited() ? failure_message(r) : std::string();
            // What arrived whole before the failure or the stop keeps its place in the batch.
            const auto kept = complete_prefix(group, dir.measure(quitting), failure);
            const std::string commit_failure = commit(kept);
            const size_t failed_at = std::min(
                std::max(watch.in_flight(), positions.front() + kept.size()), positions.back());
            if (watch.stalled()) {
                const std::string& name = items[failed_at].name;
                log()->error("{} timed out: {}", dir.verb, name);
                ended = TransferResult{Outcome::Failed,
                                       fmt::format("{} timed out: {}", dir.verb, name)};
            } else if (!r.exited()) {
                ended = cancelled(done, total);
            } else {
                log()->error("{} failed {}: {}", dir.verb, items[failed_at].source, failure);
                ended = failed(failure);
            }
            if (!commit_failure.empty())
                log()->error("{} failed {}: {}", dir.verb, dir.temp, commit_failure);
            break;
        }
    } catch (...) {
        try {
            dir.remove_temp();
        } catch (const std::exception&) {
            // adb cannot be started: the error that says so follows
        }
        throw;
    }
    // When the owner goes away this is cut short on the device, and the next listing removes it.
    if (auto failure = dir.remove_temp(); !failure.empty()) {
        log()->warn("Could not remove partial file {}: {}", dir.temp, failure);
        if (ended)
            ended = TransferResult{
                Outcome::Failed,
                fmt::format("Could not remove unfinished copy {}: {}", dir.temp, failure)};
    } else if (ended) {
        log()->info("Removed partial file: {}", dir.temp);
    }
    if (ended) return *ended;
    listener.progress(1.0);
    return {Outcome::Succeeded,
            success_message(dir.done, static_cast<int>(done) - not_moved, job.skipped, not_moved)};
}

// "" or why an adb step failed; an adb that cannot be started fails the whole batch.
std::string adb_failure(const AdbResult& r) {
    if (r.outcome == AdbResult::Outcome::NotStarted) throw std::runtime_error(r.error);
    return r.ok() ? std::string() : r.message_or_exit_code();
}

// Empty folders of the items, below the temporary folder.
std::vector<std::string> empty_folders(const std::vector<TransferItem>& items,
                                       const std::function<std::string(const std::string&)>& in) {
    std::vector<std::string> paths;
    for (const auto& item : items)
        for (const auto& folder : item.empty_folders) paths.push_back(in(folder));
    return paths;
}

TransferResult push(const TransferJob& job, const TransferListener& listener,
                    const StopRequest& stop, const StopRequest& quitting) {
    const std::string& folder = job.destination;
    const TransferTimeouts& timeouts = job.timeouts;
    CopyDirection push{"Push", "Pushing", "Pushed"};
    push.temp = device_child_path(folder, transfer_temporary_name());
    push.join = [&](const std::string& name) { return device_child_path(folder, name); };
    push.make_temp = [&] {
        // Empty folders are made in the temporary folder first, so they arrive with the rest
        // whether or not adb copies them.
        std::string line = "mkdir -p " + shell_quote(push.temp);
        for (const auto& path : empty_folders(job.items, [&](const std::string& p) {
                 return device_child_path(push.temp, p);
             })) {
            if (line.size() + path.size() > COPY_GROUP_BUDGET) {
                if (auto failure = adb_failure(
                        run_adb(job.adb_bin, job.serial, {"shell", line}, timeouts.mkdir, stop));
                    !failure.empty())
                    return failure;
                line = "mkdir -p";
            }
            line.append(" ").append(shell_quote(path));
        }
        return adb_failure(run_adb(job.adb_bin, job.serial, {"shell", line}, timeouts.mkdir, stop));
    };
    push.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return push_files(job.adb_bin, job.serial, sources, push.temp, watch);
    };
    push.measure = [&](const StopRequest& give_up) -> std::optional<Sizes> {
        auto nodes = list_device_tree(job.adb_bin, job.serial, push.temp,
                                      std::min(timeouts.listing, timeouts.stall), give_up);
        if (!nodes) return std::nullopt;
        return arrived_by_name(*nodes);
    };
    push.commit = [&](const std::vector<TransferMove>& moves, int& not_moved) {
        std::vector<DeviceMove> device_moves;
        for (const auto& m : moves)
            device_moves.push_back({device_child_path(push.temp, m.from),
                                    device_child_path(folder, m.to), m.replace, m.is_dir});
        if (auto failure = adb_failure(
                move_device_paths(job.adb_bin, job.serial, device_moves, timeouts.mkdir, quitting));
            !failure.empty())
            return failure;
        // `mv -n` passes over what came to the destination meanwhile without a word: what is
        // still in the temporary folder was not moved.
        if (auto left =
                list_device_tree(job.adb_bin, job.serial, push.temp, timeouts.listing, quitting))
            for (const auto& m : moves)
                if (std::any_of(left->begin(), left->end(),
                                [&](const TreeNode& n) { return n.path == m.from; }))
                    not_moved += m.files;
        return std::string();
    };
    push.remove_temp = [&] {
        return adb_failure(
            remove_device_path(job.adb_bin, job.serial, push.temp, timeouts.mkdir, quitting));
    };
    return copy_files(push, job.items, job, listener, stop, quitting);
}

TransferResult pull(const TransferJob& job, const TransferListener& listener,
                    const StopRequest& stop, const StopRequest& quitting) {
    const std::string& folder = job.destination;
    CopyDirection pull{"Pull", "Pulling", "Pulled"};
    pull.temp = local_child_path(folder, transfer_temporary_name());
    pull.join = [&](const std::string& name) { return local_child_path(folder, name); };
    pull.make_temp = [&] {
        std::error_code ec;
        fs::create_directory(utf8_path(pull.temp), ec);
        for (const auto& path : empty_folders(
                 job.items, [&](const std::string& p) { return local_child_path(pull.temp, p); }))
            if (!ec) fs::create_directories(utf8_path(path), ec);
        return ec ? ec.message() : std::string();
    };
    pull.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return pull_files(job.adb_bin, job.serial, sources, pull.temp, watch);
    };
    pull.measure = [&](const StopRequest&) -> std::optional<Sizes> {
        std::vector<TreeNode> nodes;
        std::error_code ec;
        const fs::path root = utf8_path(pull.temp);
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code kind_ec;
            const bool dir = it->is_directory(kind_ec);
            std::error_code size_ec;
            const auto size = dir ? 0 : fs::file_size(it->path(), size_ec);
            if (!size_ec)
                nodes.push_back({path_text(it->path().lexically_relative(root).generic_u8string()),
                                 dir, static_cast<long long>(size)});
        }
        if (ec) return std::nullopt;
        return arrived_by_name(nodes);
    };
    pull.commit = [&](const std::vector<TransferMove>& moves, int& not_moved) {
        for (const auto& m : moves) {
            const fs::path from = utf8_path(local_child_path(pull.temp, m.from));
            const fs::path to = utf8_path(local_child_path(folder, m.to));
            std::error_code ec;
            const auto there = fs::symlink_status(to, ec);  // "not found" is no failure here
            ec.clear();
            if (fs::exists(there) && !m.replace) {
                not_moved += m.files;  // it came meanwhile: it stays as it is
                continue;
            }
            if (fs::exists(there) && m.is_dir) fs::remove(to, ec);
            if (!ec) fs::rename(from, to, ec);
            if (ec) return m.to + ": " + ec.message();
        }
        return std::string();
    };
    pull.remove_temp = [&] {
        std::error_code ec;
        fs::remove_all(utf8_path(pull.temp), ec);
        return ec ? ec.message() : std::string();
    };
    return copy_files(pull, job.items, job, listener, stop, quitting);
}

}  // namespace

TransferBatch::TransferBatch(TransferJob job) : job_(std::move(job)) {}

bool TransferBatch::any_running() { return running_batches.load() > 0; }

TransferResult TransferBatch::run(std::stop_token stop, std::stop_token quitting,
                                  const TransferListener& listener) const {
    struct Running {
        Running() { ++running_batches; }
        ~Running() { --running_batches; }
    } running;
    const StopRequest quit_request = [&quitting] { return quitting.stop_requested(); };
    const StopRequest stop_request = [&stop, &quitting] {
        return stop.stop_requested() || quitting.stop_requested();
    };
    try {
        return job_.direction == TransferJob::Direction::Push
                   ? push(job_, listener, stop_request, quit_request)
                   : pull(job_, listener, stop_request, quit_request);
    } catch (const std::exception& e) {
        log()->error("Transfer error: {}", e.what());
        return {Outcome::Failed, std::string("Transfer error: ") + e.what()};
    }
}

}  // namespace vexmir
