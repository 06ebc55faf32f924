// Push and pull batches of the file transfer window. One background thread per batch copies the
// files one adb child at a time. Each copy goes to a hidden temporary name beside its destination
// and is moved over it only once complete, so a copy that fails, times out or is stopped never
// destroys a file that was already there, and the clean-up removes only what the copy wrote.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>

#include <filesystem>

#include "file_transfer_dialog.h"
#include "logging.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Turns the selection of one pane into a list of full paths and copies it in the background, in
// order, up to the first failure, timeout or stop; files already moved into place stay.
// _push_selected and _pull_selected call _start_transfer, which locks the buttons and starts a
// thread on _transfer_worker. That runs _do_push or _do_pull and then posts _finish_transfer to
// unlock them. The loops reach the window through functions given to ctx.ui and learn of a stop
// through a callback that reads _cancel_flag and the thread's stop token.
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
    // Blank output counts as none, so a silent failure with code 1 reads "exit 1".
    return fmt::format("exit {}", r.exit_code);
}

// The message is captured by value because the worker's strings may be gone when the function
// runs. For kind just the pointer is captured, so pass a string literal, as the callers here do.
void post_status(const TransferContext& ctx, const std::string& message, const char* kind) {
    ctx.ui([message, kind](FileTransferDialog& w) { w._set_status(q(message), kind); });
}

// done counts files already moved into place, not the one being copied: a stop during the third of
// five gives "Cancelled after 2/5 file(s)".
std::string cancelled(size_t done, size_t total) {
    return fmt::format("Cancelled after {}/{} file(s)", done, total);
}

// A missing file is no error, since a pull can fail before it writes anything. The error_code
// overloads report through ec instead of throwing, so the caller can go on to post the original
// failure.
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
    // One batch at a time: _start_transfer sets this flag and _finish_transfer clears it.
    if (_transferring) return;
    std::vector<std::string> files;
    bool folders = false;
    for (const auto& name : _win_sel) {
        // The position of the name in _win_entries is also its index in _win_is_dir. A position
        // past the end of _win_is_dir counts as a file here, while _pull_selected leaves such a
        // name out.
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
    // The list and the folder are passed by value, so browsing elsewhere during the batch does not
    // redirect it.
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
    // A fresh flag for each batch, so a stop meant for the last one cannot end this one. The
    // thread shares ownership, which keeps the flag valid after the dialog replaces its own
    // pointer.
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
        // st may be captured by reference because the worker finishes inside this call.
        _transfer_worker(ctx, loop, sources, destination,
                         [&st, cancel] { return cancel->load() || st.stop_requested(); });
    });
}

void FileTransferDialog::_transfer_worker(const TransferContext& ctx, CopyLoop loop,
                                          const std::vector<std::string>& sources,
                                          const std::string& destination,
                                          const StopRequest& stop) {
    // An exception leaving the thread function would end the program, so it becomes an error
    // status; _finish_transfer is posted after the try block so that the buttons come back in that
    // case too.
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
    // Both panes are reread after a failed or stopped batch as well, since earlier files may have
    // arrived.
    _refresh_win();
    _refresh_dev();
}

// Asks and returns without waiting; the buttons come back when the batch posts _finish_transfer.
// The flag is null until the first batch starts.
void FileTransferDialog::_cancel_transfer() {
    // The batch thread polls the flag while it waits and kills its adb child at once.
    if (_cancel_flag) _cancel_flag->store(true);
    _set_status("Cancelling...", "warning");
}

// Takes a share from 0 to 1. Adding 0.5 before the cast rounds to the nearest step: with a maximum
// of 100, 2/3 gives 67 instead of 66.
void FileTransferDialog::_set_progress(double value) {
    progress->setValue(static_cast<int>(value * progress->maximum() + 0.5));
}

void FileTransferDialog::_do_push(const TransferContext& ctx, const std::vector<std::string>& files,
                                  const std::string& device_folder, const StopRequest& stop) {
    const size_t total = files.size();
    size_t done = 0;
    auto progress_to = [&ctx](double v) { ctx.ui([v](FileTransferDialog& w) { w._set_progress(v); }); };
    // rm -f also succeeds when the push never created the file. The call takes no stop request, so
    // the clean-up still runs after a stop, and its result is ignored.
    auto remove_partial = [&ctx](const std::string& device_path) {
        _run_adb(ctx.adb_bin, ctx.serial, {"shell", "rm -f " + shell_quote(device_path)},
                 ctx.timeouts.listing);
    };
    for (size_t i = 0; i < total; ++i) {
        if (stop()) {
            post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        const std::string& local = files[i];
        const std::string name = path_text(utf8_path(local).filename());
        const std::string destination = device_child_path(device_folder, name);
        // In the same folder as the destination, so the later mv is a rename and not a second
        // copy.
        const std::string partial = device_child_path(device_folder, temporary_name(name));
        post_status(ctx, fmt::format("Pushing {} ({}/{})...", name, i + 1, total), "info");
        progress_to(static_cast<double>(i) / total);

        CommandResult r = _run_adb_proc(ctx.adb_bin, ctx.serial, {"push", local, partial},
                                        ctx.timeouts.push, stop);
        // Tested before r.ok() so that a stop or timeout is reported as such and not as a failed
        // push.
        if (r.timed_out() || r.stopped()) {
            remove_partial(partial);
            if (r.timed_out())
                post_status(ctx, "Push timed out: " + name, "error");
            else
                post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        std::string failure;
        if (!r.ok()) {
            failure = failure_message(r);
        } else {
            // mv runs in the device's shell, so both paths are quoted; the push above passes its
            // paths as separate arguments. A stop request during the move is noticed before the
            // next file, if there is one.
            AdbResult moved = _run_adb(
                ctx.adb_bin, ctx.serial,
                {"shell", "mv -f " + shell_quote(partial) + " " + shell_quote(destination)},
                ctx.timeouts.mkdir);
            if (moved.exit_code != 0)
                failure = trim(moved.err).empty() ? fmt::format("exit {}", moved.exit_code)
                                                  : trim(moved.err);
        }
        if (!failure.empty()) {
            remove_partial(partial);
            post_status(ctx, "Push failed: " + failure, "error");
            log()->error("Push failed {}: {}", local, failure);
            return;
        }
        // Counted after the move. With four files the second starts at 0.25 and ends at 0.5.
        ++done;
        progress_to(static_cast<double>(done) / total);
        log()->info("Pushed: {} -> {}", local, destination);
    }
    post_status(ctx, fmt::format("Pushed {} file(s) successfully", total), "success");
    progress_to(1.0);
}

// Works like _do_push, except that the finished copy is renamed on this computer and the clean-up
// is local, so neither needs another adb call.
void FileTransferDialog::_do_pull(const TransferContext& ctx, const std::vector<std::string>& paths,
                                  const std::string& local_folder, const StopRequest& stop) {
    const size_t total = paths.size();
    size_t done = 0;
    auto progress_to = [&ctx](double v) { ctx.ui([v](FileTransferDialog& w) { w._set_progress(v); }); };
    for (size_t i = 0; i < total; ++i) {
        if (stop()) {
            post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        const std::string& device_path = paths[i];
        // Everything after the last slash: /sdcard/a.txt gives a.txt. Without a slash, npos + 1
        // wraps to 0 and the whole text is the name.
        const std::string name = device_path.substr(device_path.rfind('/') + 1);
        const fs::path destination = utf8_path(local_child_path(local_folder, name));
        const fs::path partial = utf8_path(local_child_path(local_folder, temporary_name(name)));
        post_status(ctx, fmt::format("Pulling {} ({}/{})...", name, i + 1, total), "info");
        progress_to(static_cast<double>(i) / total);

        CommandResult r = _run_adb_proc(ctx.adb_bin, ctx.serial,
                                        {"pull", device_path, path_text(partial)},
                                        ctx.timeouts.pull, stop);
        if (r.timed_out() || r.stopped()) {
            remove_partial_local(partial);
            if (r.timed_out())
                post_status(ctx, "Pull timed out: " + name, "error");
            else
                post_status(ctx, cancelled(done, total), "warning");
            return;
        }
        std::string failure;
        std::error_code ec;
        // The rename is tried after a good pull; the comma runs it and then tests ec. It replaces
        // a file already at the destination.
        if (!r.ok())
            failure = failure_message(r);
        else if (fs::rename(partial, destination, ec); ec)
            failure = ec.message();
        if (!failure.empty()) {
            remove_partial_local(partial);
            post_status(ctx, "Pull failed: " + failure, "error");
            log()->error("Pull failed {}: {}", device_path, failure);
            return;
        }
        ++done;
        progress_to(static_cast<double>(done) / total);
        log()->info("Pulled: {} -> {}", device_path, path_text(destination));
    }
    post_status(ctx, fmt::format("Pulled {} file(s) successfully", total), "success");
    progress_to(1.0);
}

}  // namespace vexmir
