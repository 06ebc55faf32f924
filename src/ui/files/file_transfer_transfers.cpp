// Push and pull batches of the file transfer window. One background thread per batch copies the
// files one adb child at a time. Each copy goes to a hidden temporary name beside its destination
// and is moved over it only once complete, so a copy that fails, times out or is stopped never
// destroys a file that was already there, and the clean-up removes only what the copy wrote.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>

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
std::string failure_message(const CommandResult& r) {
    if (!r.exited()) return r.error;
    if (auto err = trim(r.err); !err.empty()) return err;
    if (auto out = trim(r.out); !out.empty()) return out;
    return fmt::format("exit {}", r.exit_code);
}

void post_status(const TransferContext& ctx, const std::string& message, const char* kind) {
    ctx.ui([message, kind](FileTransferDialog& w) { w._set_status(q(message), kind); });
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

}  // namespace

void FileTransferDialog::_push_selected() {
    if (_win_sel.empty()) {
        _set_status("Select file(s) on the Windows side first", "warning");
        return;
    }
    if (_transferring) return;
    std::vector<std::string> files;
    bool folders = false;
    for (const auto& name : _win_sel) {
        auto pos = std::find(_win_entries.begin(), _win_entries.end(), name) - _win_entries.begin();
        if (pos < static_cast<long>(_win_is_dir.size()) && _win_is_dir[pos])
            folders = true;
        else
            files.push_back(local_child_path(_win_cwd, name));
    }
    if (folders) _set_status("Folders skipped - files only", "warning");
    if (files.empty()) {
        _set_status("No files selected for push", "warning");
        return;
    }
    _start_transfer(QString("Pushing %1 file(s)...").arg(files.size()), &_do_push, files, _dev_cwd);
}

void FileTransferDialog::_pull_selected() {
    if (_dev_sel.empty()) {
        _set_status("Select file(s) on the Device side first", "warning");
        return;
    }
    if (_transferring) return;
    std::vector<std::string> paths;
    for (const auto& name : _dev_sel) {
        auto pos = std::find(_dev_entries.begin(), _dev_entries.end(), name) - _dev_entries.begin();
        if (pos < static_cast<long>(_dev_is_dir.size()) && !_dev_is_dir[pos])
            paths.push_back(device_child_path(_dev_cwd, name));
    }
    if (paths.size() < _dev_sel.size()) _set_status("Folders skipped - files only", "warning");
    if (paths.empty()) {
        _set_status("No files selected for pull", "warning");
        return;
    }
    _start_transfer(QString("Pulling %1 file(s)...").arg(paths.size()), &_do_pull, paths, _win_cwd);
}

void FileTransferDialog::_start_transfer(const QString& label, CopyLoop loop,
                                         std::vector<std::string> sources,
                                         std::string destination) {
    _transferring = true;
    _cancel_flag = std::make_shared<std::atomic<bool>>(false);
    _set_status(label, "info");
    _set_progress(0);
    progress->show();
    push_btn->setEnabled(false);
    pull_btn->setEnabled(false);
    stop_btn->show();
    FileTransferThreads::start([ctx = _context(), loop, sources = std::move(sources),
                                destination = std::move(destination),
                                cancel = _cancel_flag](std::stop_token st) {
        _transfer_worker(ctx, loop, sources, destination,
                         [&st, cancel] { return cancel->load() || st.stop_requested(); });
    });
}

void FileTransferDialog::_transfer_worker(const TransferContext& ctx, CopyLoop loop,
                                          const std::vector<std::string>& sources,
                                          const std::string& destination, const StopRequest& stop) {
    try {
        loop(ctx, sources, destination, stop);
    } catch (const std::exception& e) {
        log()->error("Transfer error: {}", e.what());
        post_status(ctx, std::string("Transfer error: ") + e.what(), "error");
    }
    ctx.ui([](FileTransferDialog& w) { w._finish_transfer(); });
}

void FileTransferDialog::_finish_transfer() {
    _transferring = false;
    progress->hide();
    push_btn->setEnabled(true);
    pull_btn->setEnabled(true);
    stop_btn->hide();
    _refresh_win();
    _refresh_dev();
}

void FileTransferDialog::_cancel_transfer() {
    // The batch thread polls the flag while it waits and kills its adb child at once.
    if (_cancel_flag) _cancel_flag->store(true);
    _set_status("Cancelling...", "warning");
}

void FileTransferDialog::_set_progress(double value) {
    progress->setValue(static_cast<int>(value * progress->maximum() + 0.5));
}

namespace {

// What differs between a push and a pull; the batch loop itself is shared.
struct CopyDirection {
    const char* verb;     // "Push" / "Pull"
    const char* doing;    // "Pushing" / "Pulling"
    const char* done;     // "Pushed" / "Pulled"
    std::string command;  // adb's subcommand
    std::chrono::milliseconds timeout;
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
        ctx.ui([v](FileTransferDialog& w) { w._set_progress(v); });
    };
    for (size_t i = 0; i < total; ++i) {
        if (stop()) {
            post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        const std::string& source = sources[i];
        const std::string name = dir.name_of(source);
        const std::string destination = dir.destination_of(name);
        const std::string partial = dir.destination_of(temporary_name(name));
        post_status(ctx, fmt::format("{} {} ({}/{})...", dir.doing, name, i + 1, total), "info");
        progress_to(static_cast<double>(i) / total);

        CommandResult r = _run_adb_proc(ctx.adb_bin, ctx.serial, {dir.command, source, partial},
                                        dir.timeout, stop);
        if (r.timed_out() || r.stopped()) {
            dir.remove_partial(partial);
            if (r.timed_out())
                post_status(ctx, fmt::format("{} timed out: {}", dir.verb, name), "error");
            else
                post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        const std::string failure = r.ok() ? dir.commit(partial, destination) : failure_message(r);
        if (!failure.empty()) {
            dir.remove_partial(partial);
            post_status(ctx, fmt::format("{} failed: {}", dir.verb, failure), "error");
            log()->error("{} failed {}: {}", dir.verb, source, failure);
            return;
        }
        ++done;
        progress_to(static_cast<double>(done) / total);
        log()->info("{}: {} -> {}", dir.done, source, destination);
    }
    post_status(ctx, fmt::format("{} {} file(s) successfully", dir.done, total), "success");
    progress_to(1.0);
}

}  // namespace

void FileTransferDialog::_do_push(const TransferContext& ctx, const std::vector<std::string>& files,
                                  const std::string& device_folder, const StopRequest& stop) {
    CopyDirection push{"Push", "Pushing", "Pushed", "push", ctx.timeouts.push};
    push.name_of = [](const std::string& local) { return path_text(utf8_path(local).filename()); };
    push.destination_of = [&](const std::string& name) {
        return device_child_path(device_folder, name);
    };
    push.commit = [&](const std::string& partial, const std::string& destination) {
        AdbResult moved =
            _run_adb(ctx.adb_bin, ctx.serial,
                     {"shell", "mv -f " + shell_quote(partial) + " " + shell_quote(destination)},
                     ctx.timeouts.mkdir);
        if (moved.exit_code == 0) return std::string();
        const std::string error = trim(moved.err);
        return error.empty() ? fmt::format("exit {}", moved.exit_code) : error;
    };
    push.remove_partial = [&](const std::string& partial) {
        _run_adb(ctx.adb_bin, ctx.serial, {"shell", "rm -f " + shell_quote(partial)},
                 ctx.timeouts.listing);
    };
    copy_files(ctx, push, files, stop);
}

void FileTransferDialog::_do_pull(const TransferContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& local_folder, const StopRequest& stop) {
    CopyDirection pull{"Pull", "Pulling", "Pulled", "pull", ctx.timeouts.pull};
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
