// Push and pull batches of the file transfer window. One background thread per batch copies the
// files in groups, one adb run per group (adb push and pull take several sources), into a hidden
// temporary folder beside the destination; finished files are then moved to their real names.
// So a copy that fails, stalls or is stopped never destroys a file that was already there, the
// clean-up removes only what the copy wrote, and a file keeps its own name however long it is.
// A copy fails only when no byte has moved for the stall time: its progress is the size of what
// has arrived in the temporary folder, looked at once a second.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include "files/file_transfer_dialog.h"
#include "logging.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

std::atomic<int> running_batches{0};

// adb's own words for a failed copy: standard error, else standard output, else the code.
std::string failure_message(const AdbResult& r) {
    if (!r.exited()) return r.error;
    if (auto err = trim(r.err); !err.empty()) return err;
    if (auto out = trim(r.out); !out.empty()) return out;
    return fmt::format("exit {}", r.exit_code);
}

using StatusKind = FileTransferDialog::StatusKind;

void post_status(const TransferContext& ctx, const std::string& message, StatusKind kind) {
    ctx.ui([message, kind](FileTransferDialog& w) { w.set_status(q(message), kind); });
}

std::string cancelled(size_t done, size_t total) {
    return fmt::format("Cancelled after {}/{} file(s)", done, total);
}

// "45 s", "3 min 05 s", "2 h 07 min".
std::string duration_text(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return fmt::format("{} min {:02} s", s / 60, s % 60);
    return fmt::format("{} h {:02} min", s / 3600, s % 3600 / 60);
}

// The listed entry of the pane with this name, if any.
const FilePane::Entry* find_entry(const FilePane& pane, const std::string& name) {
    const auto& entries = pane.entries();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const FilePane::Entry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

bool FileTransferDialog::any_transfer_running() { return running_batches.load() > 0; }

void FileTransferDialog::push_selected() {
    const FilePane& local = *local_pane_;
    if (local.selection().empty()) {
        set_status("Select file(s) on the Windows side first", StatusKind::Warning);
        return;
    }
    if (transferring_) return;
    std::vector<TransferItem> files;
    bool folders = false;
    for (const auto& name : local.selection()) {
        const FilePane::Entry* entry = find_entry(local, name);
        if (entry && entry->is_dir) {
            folders = true;
            continue;
        }
        // A file would land inside a device folder of its name, or fail: refuse it up front.
        if (const FilePane::Entry* there = find_entry(*device_pane_, name);
            there && there->is_dir) {
            set_status(q("Cannot push '" + name + "': a folder of that name exists on the device"),
                       StatusKind::Error);
            return;
        }
        std::error_code ec;
        const std::string path = local.child_path(name);
        const auto size = fs::file_size(utf8_path(path), ec);
        files.push_back({path, name, ec ? -1 : static_cast<long long>(size)});
    }
    if (folders) set_status("Folders skipped - files only", StatusKind::Warning);
    if (files.empty()) {
        set_status("No files selected for push", StatusKind::Warning);
        return;
    }
    start_transfer(QString("Pushing %1 file(s)...").arg(files.size()), &do_push, files,
                   device_pane_->current_folder());
}

void FileTransferDialog::pull_selected() {
    const FilePane& device = *device_pane_;
    if (device.selection().empty()) {
        set_status("Select file(s) on the Device side first", StatusKind::Warning);
        return;
    }
    if (transferring_) return;
    std::vector<TransferItem> files;
    for (const auto& name : device.selection()) {
        const FilePane::Entry* entry = find_entry(device, name);
        if (entry && !entry->is_dir) files.push_back({device.child_path(name), name, entry->size});
    }
    if (files.size() < device.selection().size())
        set_status("Folders skipped - files only", StatusKind::Warning);
    if (files.empty()) {
        set_status("No files selected for pull", StatusKind::Warning);
        return;
    }
    start_transfer(QString("Pulling %1 file(s)...").arg(files.size()), &do_pull, files,
                   local_pane_->current_folder());
}

void FileTransferDialog::start_transfer(const QString& label, CopyLoop loop,
                                        std::vector<TransferItem> items, std::string destination) {
    transferring_ = true;
    cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
    set_status(label, StatusKind::Info);
    set_progress(0);
    widgets_.progress->show();
    widgets_.push_button->setEnabled(false);
    widgets_.pull_button->setEnabled(false);
    widgets_.stop_button->show();
    ++running_batches;
    FileTransferThreads::start([ctx = context(), loop, items = std::move(items),
                                destination = std::move(destination),
                                cancel = cancel_flag_](std::stop_token st) {
        const StopRequest quitting = [&st] { return st.stop_requested(); };
        const StopRequest stop = [&st, cancel] { return cancel->load() || st.stop_requested(); };
        try {
            loop(ctx, items, destination, stop, quitting);
        } catch (const std::exception& e) {
            log()->error("Transfer error: {}", e.what());
            post_status(ctx, std::string("Transfer error: ") + e.what(), StatusKind::Error);
        }
        --running_batches;
        ctx.ui([](FileTransferDialog& w) { w.finish_transfer(); });
    });
}

void FileTransferDialog::finish_transfer() {
    transferring_ = false;
    widgets_.progress->hide();
    widgets_.push_button->setEnabled(true);
    widgets_.pull_button->setEnabled(true);
    widgets_.stop_button->hide();
    refresh_local();
    refresh_device();
}

void FileTransferDialog::cancel_transfer() {
    // The batch thread polls the flag while it waits and kills its adb child at once.
    if (cancel_flag_) cancel_flag_->store(true);
    set_status("Cancelling...", StatusKind::Warning);
}

void FileTransferDialog::set_progress(double value) {
    QProgressBar* progress = widgets_.progress;
    progress->setValue(static_cast<int>(value * progress->maximum() + 0.5));
}

namespace {

using Sizes = std::map<std::string, long long>;

// What differs between a push and a pull; the batch itself is shared. Each step that can fail
// answers "" or why it failed.
struct CopyDirection {
    const char* verb;    // "Push" / "Pull"
    const char* doing;   // "Pushing" / "Pulling"
    const char* done;    // "Pushed" / "Pulled"
    std::string folder;  // the destination folder
    std::string temp;    // the hidden folder the copies go to first
    std::function<std::string(const std::string& path)> join;  // a path in a folder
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
// arrived, posts the progress, and gives up when nothing has moved for the stall time.
class ProgressWatch {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressWatch(const TransferContext& ctx, const CopyDirection& dir,
                  const std::vector<TransferItem>& items, size_t first_index,
                  long long bytes_before, long long total_bytes, Clock::time_point batch_start,
                  size_t total)
        : ctx_(ctx),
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
        stalled_ = now - last_change_ >= ctx_.timeouts.stall;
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
        post_status(ctx_, text, StatusKind::Info);
        if (total_bytes_ > 0) {
            const double value = static_cast<double>(done) / static_cast<double>(total_bytes_);
            ctx_.ui([value](FileTransferDialog& w) { w.set_progress(value); });
        }
    }

    const TransferContext& ctx_;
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
void copy_files(const TransferContext& ctx, const CopyDirection& dir,
                const std::vector<TransferItem>& items, const StopRequest& stop,
                const StopRequest& quitting) {
    const size_t total = items.size();
    long long total_bytes = 0;
    for (const auto& item : items) total_bytes += std::max(0LL, item.size);
    size_t done = 0;
    long long bytes_done = 0;
    const auto batch_start = std::chrono::steady_clock::now();
    auto progress_to = [&](double v) { ctx.ui([v](FileTransferDialog& w) { w.set_progress(v); }); };
    auto progress_now = [&] {
        progress_to(total_bytes > 0 ? static_cast<double>(bytes_done) / total_bytes
                                    : static_cast<double>(done) / total);
    };
    if (stop()) {
        post_status(ctx, cancelled(0, total), StatusKind::Warning);
        return;
    }
    if (auto failure = dir.make_temp(); !failure.empty()) {
        post_status(ctx, fmt::format("{} failed: {}", dir.verb, failure), StatusKind::Error);
        log()->error("{} failed {}: {}", dir.verb, dir.temp, failure);
        return;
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
    bool finished = true;
    try {
        for (const auto& positions : copy_groups(lengths, COPY_GROUP_BUDGET)) {
            if (stop()) {
                post_status(ctx, cancelled(done, total), StatusKind::Warning);
                finished = false;
                break;
            }
            std::vector<TransferItem> group;
            std::vector<std::string> sources, names;
            for (size_t i : positions) {
                group.push_back(items[i]);
                sources.push_back(items[i].source);
                names.push_back(items[i].name);
            }
            post_status(ctx,
                        fmt::format("{} {} ({}/{})...", dir.doing, group.front().name,
                                    positions.front() + 1, total),
                        StatusKind::Info);
            progress_now();

            ProgressWatch watch(ctx, dir, group, positions.front(), bytes_done, total_bytes,
                                batch_start, total);
            AdbResult r = dir.copy(sources, [&] { return watch(stop); });
            if (r.ok()) {
                if (auto failure = commit(group, names); !failure.empty()) {
                    post_status(ctx, fmt::format("{} failed: {}", dir.verb, failure),
                                StatusKind::Error);
                    log()->error("{} failed {}: {}", dir.verb, dir.temp, failure);
                    finished = false;
                    break;
                }
                progress_now();
                continue;
            }
            finished = false;
            if (quitting()) break;
            const std::string failure = r.exited() ? failure_message(r) : std::string();
            // What arrived whole before the failure or the stop keeps its place in the batch.
            const auto kept = complete_prefix(group, dir.measure(quitting), failure);
            const std::string commit_failure = commit(group, kept);
            const size_t failed_at = std::min(
                std::max(watch.in_flight(), positions.front() + kept.size()), positions.back());
            if (watch.stalled()) {
                const std::string& name = items[failed_at].name;
                post_status(ctx, fmt::format("{} timed out: {}", dir.verb, name),
                            StatusKind::Error);
                log()->error("{} timed out: {}", dir.verb, name);
            } else if (!r.exited()) {
                post_status(ctx, cancelled(done, total), StatusKind::Warning);
            } else {
                post_status(ctx, fmt::format("{} failed: {}", dir.verb, failure),
                            StatusKind::Error);
                log()->error("{} failed {}: {}", dir.verb, items[failed_at].source, failure);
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
    // When the program quits this is cut short on the device, and the next listing removes it.
    if (auto failure = dir.remove_temp(); !failure.empty()) {
        post_status(ctx, fmt::format("Could not remove unfinished copy {}: {}", dir.temp, failure),
                    StatusKind::Error);
        log()->warn("Could not remove partial file {}: {}", dir.temp, failure);
    } else if (!finished) {
        log()->info("Removed partial file: {}", dir.temp);
    }
    if (finished) {
        post_status(ctx, fmt::format("{} {} file(s) successfully", dir.done, total),
                    StatusKind::Success);
        progress_to(1.0);
    }
}

// "" or why an adb step failed; an adb that cannot be started fails the whole batch.
std::string adb_failure(const AdbResult& r) {
    if (r.outcome == AdbResult::Outcome::NotStarted) throw std::runtime_error(r.error);
    return r.ok() ? std::string() : r.message_or_exit_code();
}

}  // namespace

void FileTransferDialog::do_push(const TransferContext& ctx, const std::vector<TransferItem>& files,
                                 const std::string& device_folder, const StopRequest& stop,
                                 const StopRequest& quitting) {
    CopyDirection push{"Push", "Pushing", "Pushed"};
    push.folder = device_folder;
    push.temp = device_child_path(device_folder, transfer_temporary_name());
    push.join = [&](const std::string& name) { return device_child_path(device_folder, name); };
    push.make_temp = [&] {
        return adb_failure(
            make_device_folder(ctx.adb_bin, ctx.serial, push.temp, ctx.timeouts.mkdir, stop));
    };
    push.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return push_files(ctx.adb_bin, ctx.serial, sources, push.temp, watch);
    };
    push.measure = [&](const StopRequest& give_up) -> std::optional<Sizes> {
        auto sizes =
            device_folder_sizes(ctx.adb_bin, ctx.serial, push.temp,
                                std::min(ctx.timeouts.listing, ctx.timeouts.stall), give_up);
        if (!sizes) return std::nullopt;
        return Sizes(sizes->begin(), sizes->end());
    };
    push.commit = [&](const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& name : names) paths.push_back(device_child_path(push.temp, name));
        return adb_failure(move_device_files(ctx.adb_bin, ctx.serial, paths, device_folder,
                                             ctx.timeouts.mkdir, quitting));
    };
    push.remove_temp = [&] {
        return adb_failure(
            remove_device_path(ctx.adb_bin, ctx.serial, push.temp, ctx.timeouts.mkdir, quitting));
    };
    copy_files(ctx, push, files, stop, quitting);
}

void FileTransferDialog::do_pull(const TransferContext& ctx, const std::vector<TransferItem>& files,
                                 const std::string& local_folder, const StopRequest& stop,
                                 const StopRequest& quitting) {
    CopyDirection pull{"Pull", "Pulling", "Pulled"};
    pull.folder = local_folder;
    pull.temp = local_child_path(local_folder, transfer_temporary_name());
    pull.join = [&](const std::string& name) { return local_child_path(local_folder, name); };
    pull.make_temp = [&] {
        std::error_code ec;
        fs::create_directory(utf8_path(pull.temp), ec);
        return ec ? ec.message() : std::string();
    };
    pull.copy = [&](const std::vector<std::string>& sources, const StopRequest& watch) {
        return pull_files(ctx.adb_bin, ctx.serial, sources, pull.temp, watch);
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
                       utf8_path(local_child_path(local_folder, name)), ec);
            if (ec) return name + ": " + ec.message();
        }
        return std::string();
    };
    pull.remove_temp = [&] {
        std::error_code ec;
        fs::remove_all(utf8_path(pull.temp), ec);
        return ec ? ec.message() : std::string();
    };
    copy_files(ctx, pull, files, stop, quitting);
}

}  // namespace vexmir
