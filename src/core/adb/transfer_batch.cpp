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
using Sizes = std::map<std::string, long long>;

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
    // Moves finished files from the temporary folder to their real names.
    std::function<std::string(const std::vector<std::string>& names)> commit;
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
            const long long have = it == sizes.end() ? 0 : it->second;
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

// The files of a group that arrived whole, in order, up to the first that did not (or that
// adb's error names).
std::vector<std::string> complete_prefix(const std::vector<TransferItem>& group,
                                         const std::optional<Sizes>& sizes,
                                         const std::string& failure) {
    std::vector<std::string> names;
    if (!sizes) return names;
    for (const auto& item : group) {
        auto it = sizes->find(item.name);
        if (item.size < 0 || it == sizes->end() || it->second != item.size) break;
        if (failure.find("'" + item.source + "'") != std::string::npos) break;
        names.push_back(item.name);
    }
    return names;
}

// Copies the files group by group, stopping at the first failure, stall or stop, and removes
// the temporary folder at the end.
TransferResult copy_files(const CopyDirection& dir, const std::vector<TransferItem>& items,
                          std::chrono::milliseconds stall, const TransferListener& listener,
                          const StopRequest& stop, const StopRequest& quitting) {
    const size_t total = items.size();
    long long total_bytes = 0;
    for (const auto& item : items) total_bytes += std::max(0LL, item.size);
    size_t done = 0;
    long long bytes_done = 0;
    const auto batch_start = std::chrono::steady_clock::now();
    auto progress_now = [&] {
        listener.progress(total_bytes > 0 ? static_cast<double>(bytes_done) / total_bytes
                                          : static_cast<double>(done) / total);
    };
    auto failed = [&](const std::string& failure) {
        return TransferResult{Outcome::Failed, fmt::format("{} failed: {}", dir.verb, failure)};
    };
    if (stop()) return cancelled(0, total);
    if (auto failure = dir.make_temp(); !failure.empty()) {
        log()->error("{} failed {}: {}", dir.verb, dir.temp, failure);
        return failed(failure);
    }
    // Moves finished files to their real names and counts them; "" or why that failed.
    auto commit = [&](const std::vector<TransferItem>& group,
                      const std::vector<std::string>& names) {
        if (names.empty()) return std::string();
        if (auto failure = dir.commit(names); !failure.empty()) return failure;
        for (size_t i = 0; i < names.size(); ++i) {
            log()->info("{}: {} -> {}", dir.done, group[i].source, dir.join(group[i].name));
            bytes_done += std::max(0LL, group[i].size);
        }
        done += names.size();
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
            std::vector<std::string> sources, names;
            for (size_t i : positions) {
                group.push_back(items[i]);
                sources.push_back(items[i].source);
                names.push_back(items[i].name);
            }
            listener.activity(fmt::format("{} {} ({}/{})...", dir.doing, group.front().name,
                                          positions.front() + 1, total));
            progress_now();

            ProgressWatch watch(listener, stall, dir, group, positions.front(), bytes_done,
                                total_bytes, batch_start, total);
            AdbResult r = dir.copy(sources, [&] { return watch(stop); });
            if (r.ok()) {
                if (auto failure = commit(group, names); !failure.empty()) {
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
            const std::string commit_failure = commit(group, kept);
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
    return {Outcome::Succeeded, fmt::format("{} {} file(s) successfully", dir.done, total)};
}

// "" or why an adb step failed; an adb that cannot be started fails the whole batch.
std::string adb_failure(const AdbResult& r) {
    if (r.outcome == AdbResult::Outcome::NotStarted) throw std::runtime_error(r.error);
    return r.ok() ? std::string() : r.message_or_exit_code();
}

TransferResult push(const TransferJob& job, const TransferListener& listener,
                    const StopRequest& stop, const StopRequest& quitting) {
    const std::string& folder = job.destination;
    const TransferTimeouts& timeouts = job.timeouts;
    CopyDirection push{"Push", "Pushing", "Pushed"};
    push.temp = device_child_path(folder, transfer_temporary_name());
    push.join = [&](const std::string& name) { return device_child_path(folder, name); };
    push.make_temp = [&] {
        return adb_failure(
            make_device_folder(job.adb_bin, job.serial, push.temp, timeouts.mkdir, stop));
    };
    push.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return push_files(job.adb_bin, job.serial, sources, push.temp, watch);
    };
    push.measure = [&](const StopRequest& give_up) -> std::optional<Sizes> {
        auto sizes = device_folder_sizes(job.adb_bin, job.serial, push.temp,
                                         std::min(timeouts.listing, timeouts.stall), give_up);
        if (!sizes) return std::nullopt;
        return Sizes(sizes->begin(), sizes->end());
    };
    push.commit = [&](const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& name : names) paths.push_back(device_child_path(push.temp, name));
        return adb_failure(
            move_device_files(job.adb_bin, job.serial, paths, folder, timeouts.mkdir, quitting));
    };
    push.remove_temp = [&] {
        return adb_failure(
            remove_device_path(job.adb_bin, job.serial, push.temp, timeouts.mkdir, quitting));
    };
    return copy_files(push, job.items, timeouts.stall, listener, stop, quitting);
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
        return ec ? ec.message() : std::string();
    };
    pull.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return pull_files(job.adb_bin, job.serial, sources, pull.temp, watch);
    };
    pull.measure = [&](const StopRequest&) -> std::optional<Sizes> {
        Sizes sizes;
        std::error_code ec;
        for (fs::directory_iterator it(utf8_path(pull.temp), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code size_ec;
            const auto size = fs::file_size(it->path(), size_ec);
            if (!size_ec) sizes[path_text(it->path().filename())] = static_cast<long long>(size);
        }
        if (ec) return std::nullopt;
        return sizes;
    };
    pull.commit = [&](const std::vector<std::string>& names) {
        for (const auto& name : names) {
            std::error_code ec;
            fs::rename(utf8_path(local_child_path(pull.temp, name)),
                       utf8_path(local_child_path(folder, name)), ec);
            if (ec) return name + ": " + ec.message();
        }
        return std::string();
    };
    pull.remove_temp = [&] {
        std::error_code ec;
        fs::remove_all(utf8_path(pull.temp), ec);
        return ec ? ec.message() : std::string();
    };
    return copy_files(pull, job.items, job.timeouts.stall, listener, stop, quitting);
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
