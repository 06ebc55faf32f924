// "Push" and "Pull" of the file transfer window: what the selection may send, and a batch on a
// background thread whose activity, progress and result the window shows. The copies themselves
// are the TransferBatch's (adb/transfer_batch.h).

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

#include "files/file_transfer_dialog.h"
#include "qt_text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

StatusKind status_kind(TransferResult::Outcome outcome) {
    switch (outcome) {
        case TransferResult::Outcome::Succeeded:
            return StatusKind::Success;
        case TransferResult::Outcome::Cancelled:
            return StatusKind::Warning;
        case TransferResult::Outcome::Failed:
            break;
    }
    return StatusKind::Error;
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
        set_status("Select file(s) on the computer side first", StatusKind::Warning);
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
    start_transfer(QString("Pushing %1 file(s)...").arg(files.size()), TransferJob::Direction::Push,
                   files, device_pane_->current_folder());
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
    start_transfer(QString("Pulling %1 file(s)...").arg(files.size()), TransferJob::Direction::Pull,
                   files, local_pane_->current_folder());
}

void FileTransferDialog::start_transfer(const QString& label, TransferJob::Direction direction,
                                        std::vector<TransferItem> items, std::string destination) {
    transferring_ = true;
    transfer_stop_ = std::stop_source();
    set_status(label, StatusKind::Info);
    set_progress(0);
    widgets_.progress->show();
    widgets_.push_button->setEnabled(false);
    widgets_.pull_button->setEnabled(false);
    widgets_.stop_button->show();
    TransferBatch batch(
        {direction, adb_bin_, serial_, std::move(items), std::move(destination), timeouts_});
    tasks_.start([ctx = context(), batch = std::move(batch),
                  stop = transfer_stop_.get_token()](std::stop_token closing) {
        const TransferListener listener{
            [&ctx](const std::string& text) {
                ctx.ui([text](FileTransferDialog& w) { w.set_status(q(text), StatusKind::Info); });
            },
            [&ctx](double value) {
                ctx.ui([value](FileTransferDialog& w) { w.set_progress(value); });
            }};
        const TransferResult result = batch.run(stop, closing, listener);
        ctx.ui([result](FileTransferDialog& w) { w.finish_transfer(result); });
    });
}

void FileTransferDialog::finish_transfer(const TransferResult& result) {
    if (!result.message.empty()) set_status(q(result.message), status_kind(result.outcome));
    transferring_ = false;
    widgets_.progress->hide();
    widgets_.push_button->setEnabled(true);
    widgets_.pull_button->setEnabled(true);
    widgets_.stop_button->hide();
    refresh_local();
    refresh_device();
}

void FileTransferDialog::cancel_transfer() {
    // The batch looks at it while its adb child runs and kills the child at once.
    transfer_stop_.request_stop();
    set_status("Cancelling...", StatusKind::Warning);
}

void FileTransferDialog::set_progress(double value) {
    QProgressBar* progress = widgets_.progress;
    progress->setValue(static_cast<int>(value * progress->maximum() + 0.5));
}

}  // namespace vexmir
