// Push and pull batches of the file transfer window. One background thread per batch copies the
// files one adb child at a time. Each copy goes to a hidden temporary name beside its destination
// and is moved over it only once complete, so a copy that fails, times out or is stopped never
// destroys a file that was already there, and the clean-up removes only what the copy wrote.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>

#include <algorithm>
#include <filesystem>

#include "files/file_transfer_dialog.h"
#include "logging.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// A hidden name next to the destination that no user file is likely to have.
std::string temporary_name(const std::string& name) {
    return fmt::format(".vexmir-{:08x}-{}.part", QRandomGenerator::global()->generate(), name);
}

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

void remove_partial_local(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    if (fs::remove(path, ec))
        log()->info("Removed partial file: {}", path_text(path));
    else
        log()->warn("Could not remove partial file {}: {}", path_text(path), ec.message());
}

// The listed entry of the pane with this name, if any.
const FilePane::Entry* find_entry(const FilePane& pane, const std::string& name) {
    const auto& entries = pane.entries();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const FilePane::Entry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

void FileTransferDialog::push_selected() {
    const FilePane& local = *local_pane_;
    if (local.selection().empty()) {
        set_status("Select file(s) on the Windows side first", StatusKind::Warning);
        return;
    }
    if (transferring_) return;
    std::vector<std::string> files;
    bool folders = false;
    for (const auto& name : local.selection()) {
        const FilePane::Entry* entry = find_entry(local, name);
        if (entry && entry->is_dir)
            folders = true;
        else
            files.push_back(local.child_path(name));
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
    std::vector<std::string> paths;
    for (const auto& name : device.selection()) {
        const FilePane::Entry* entry = find_entry(device, name);
        if (entry && !entry->is_dir) paths.push_back(device.child_path(name));
    }
    if (paths.size() < device.selection().size())
        set_status("Folders skipped - files only", StatusKind::Warning);
    if (paths.empty()) {
        set_status("No files selected for pull", StatusKind::Warning);
        return;
    }
    start_transfer(QString("Pulling %1 file(s)...").arg(paths.size()), &do_pull, paths,
                   local_pane_->current_folder());
}

void FileTransferDialog::start_transfer(const QString& label, CopyLoop loop,
                                        std::vector<std::string> sources, std::string destination) {
    transferring_ = true;
    cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
    set_status(label, StatusKind::Info);
    set_progress(0);
    widgets_.progress->show();
    widgets_.push_button->setEnabled(false);
    widgets_.pull_button->setEnabled(false);
    widgets_.stop_button->show();
    FileTransferThreads::start([ctx = context(), loop, sources = std::move(sources),
                                destination = std::move(destination),
                                cancel = cancel_flag_](std::stop_token st) {
        transfer_worker(ctx, loop, sources, destination,
                        [&st, cancel] { return cancel->load() || st.stop_requested(); });
    });
}

void FileTransferDialog::transfer_worker(const TransferContext& ctx, CopyLoop loop,
                                         const std::vector<std::string>& sources,
                                         const std::string& destination, const StopRequest& stop) {
    try {
        loop(ctx, sources, destination, stop);
    } catch (const std::exception& e) {
        log()->error("Transfer error: {}", e.what());
        post_status(ctx, std::string("Transfer error: ") + e.what(), StatusKind::Error);
    }
    ctx.ui([](FileTransferDialog& w) { w.finish_transfer(); });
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

// What differs between a push and a pull; the batch loop itself is shared.
struct CopyDirection {
    const char* verb;   // "Push" / "Pull"
    const char* doing;  // "Pushing" / "Pulling"
    const char* done;   // "Pushed" / "Pulled"
    // Copies one source to a destination path with adb; throws when adb cannot be started.
    std::function<AdbResult(const std::string& source, const std::string& destination)> copy;
    std::function<std::string(const std::string& source)> name_of;
    std::function<std::string(const std::string& name)> destination_of;
    // Moves the finished copy from its temporary name onto the destination; "" or the failure.
    std::function<std::string(const std::string& partial, const std::string& destination)> commit;
    std::function<void(const std::string& partial)> remove_partial;
};

// Copies the files one adb child at a time, stopping at the first failure, time-out or stop.
void copy_files(const TransferContext& ctx, const CopyDirection& dir,
                const std::vector<std::string>& sources, const StopRequest& stop) {
    const size_t total = sources.size();
    size_t done = 0;
    auto progress_to = [&ctx](double v) {
        ctx.ui([v](FileTransferDialog& w) { w.set_progress(v); });
    };
    for (size_t i = 0; i < total; ++i) {
        if (stop()) {
            post_status(ctx, cancelled(done, total), StatusKind::Warning);
            return;
        }
        const std::string& source = sources[i];
        const std::string name = dir.name_of(source);
        const std::string destination = dir.destination_of(name);
        const std::string partial = dir.destination_of(temporary_name(name));
        post_status(ctx, fmt::format("{} {} ({}/{})...", dir.doing, name, i + 1, total),
                    StatusKind::Info);
        progress_to(static_cast<double>(i) / total);

        AdbResult r = dir.copy(source, partial);
        if (r.timed_out() || r.stopped()) {
            dir.remove_partial(partial);
            if (r.timed_out())
                post_status(ctx, fmt::format("{} timed out: {}", dir.verb, name),
                            StatusKind::Error);
            else
                post_status(ctx, cancelled(done, total), StatusKind::Warning);
            return;
        }
        const std::string failure = r.ok() ? dir.commit(partial, destination) : failure_message(r);
        if (!failure.empty()) {
            dir.remove_partial(partial);
            post_status(ctx, fmt::format("{} failed: {}", dir.verb, failure), StatusKind::Error);
            log()->error("{} failed {}: {}", dir.verb, source, failure);
            return;
        }
        ++done;
        progress_to(static_cast<double>(done) / total);
        log()->info("{}: {} -> {}", dir.done, source, destination);
    }
    post_status(ctx, fmt::format("{} {} file(s) successfully", dir.done, total),
                StatusKind::Success);
    progress_to(1.0);
}

}  // namespace

void FileTransferDialog::do_push(const TransferContext& ctx, const std::vector<std::string>& files,
                                 const std::string& device_folder, const StopRequest& stop) {
    CopyDirection push{"Push", "Pushing", "Pushed"};
    push.copy = [&](const std::string& local, const std::string& device_path) {
        return push_file(ctx.adb_bin, ctx.serial, local, device_path, ctx.timeouts.push, stop);
    };
    push.name_of = [](const std::string& local) { return path_text(utf8_path(local).filename()); };
    push.destination_of = [&](const std::string& name) {
        return device_child_path(device_folder, name);
    };
    push.commit = [&](const std::string& partial, const std::string& destination) {
        AdbResult moved =
            replace_device_file(ctx.adb_bin, ctx.serial, partial, destination, ctx.timeouts.mkdir);
        return moved.ok() ? std::string() : moved.message_or_exit_code();
    };
    push.remove_partial = [&](const std::string& partial) {
        remove_device_file(ctx.adb_bin, ctx.serial, partial, ctx.timeouts.listing);
    };
    copy_files(ctx, push, files, stop);
}

void FileTransferDialog::do_pull(const TransferContext& ctx, const std::vector<std::string>& paths,
                                 const std::string& local_folder, const StopRequest& stop) {
    CopyDirection pull{"Pull", "Pulling", "Pulled"};
    pull.copy = [&](const std::string& device_path, const std::string& local) {
        return pull_file(ctx.adb_bin, ctx.serial, device_path, local, ctx.timeouts.pull, stop);
    };
    pull.name_of = [](const std::string& device_path) {
        return device_path.substr(device_path.rfind('/') + 1);
    };
    pull.destination_of = [&](const std::string& name) {
        return local_child_path(local_folder, name);
    };
    pull.commit = [](const std::string& partial, const std::string& destination) {
        std::error_code ec;
        fs::rename(utf8_path(partial), utf8_path(destination), ec);
        return ec ? ec.message() : std::string();
    };
    pull.remove_partial = [](const std::string& partial) {
        remove_partial_local(utf8_path(partial));
    };
    copy_files(ctx, pull, paths, stop);
}

}  // namespace vexmir
