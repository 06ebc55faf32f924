// "Push" and "Pull" of the file transfer window, and drops onto its panes: what the selection or
// the drop sends, a look at what is already at the destination, the question about each file
// that is already there, and a batch on a background thread whose activity, progress and result
// the window shows. The copies themselves are the TransferBatch's (adb/transfer_batch.h).

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

#include "files/file_transfer_dialog.h"
#include "files/file_transfer_prompts.h"
#include "qt_text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Failed leaves the switch and shares the last return, so a value outside the enumeration is also
// shown as an error.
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

// The selected entries of a pane as sources, files and folders alike, in row order.
std::vector<TransferSource> selected_sources(const FilePane& pane) {
    // A selected name that the pane's listing lacks is left out without a message, so the result
    // can be shorter than the selection.
    std::vector<TransferSource> sources;
    for (const auto& name : pane.selection())
        if (const FilePane::Entry* entry = find_entry(pane, name))
            sources.push_back({pane.child_path(name), name, entry->is_dir, entry->size});
    return sources;
}

}  // namespace

void FileTransferDialog::push_selected() {
    // The selection is tested before the running transfer, so an empty selection gets its hint
    // even then, while a call with something selected returns silently.
    if (local_pane_->selection().empty()) {
        set_status("Select file(s) on the computer side first", StatusKind::Warning);
        return;
    }
    if (transferring_) return;
    start_transfer(TransferJob::Direction::Push, selected_sources(*local_pane_),
                   device_pane_->current_folder());
}

void FileTransferDialog::pull_selected() {
    if (device_pane_->selection().empty()) {
        set_status("Select file(s) on the Device side first", StatusKind::Warning);
        return;
    }
    if (transferring_) return;
    start_transfer(TransferJob::Direction::Pull, selected_sources(*device_pane_),
                   local_pane_->current_folder());
}

void FileTransferDialog::push_local_paths(const QStringList& paths) {
    // start_transfer disables the two buttons, but a drop can still arrive during a transfer. It
    // is refused here with a message, because a second start would replace transfer_stop_ under
    // the running one.
    if (transferring_) {
        set_status("Wait for the running transfer to end, then drop again", StatusKind::Warning);
        return;
    }
    std::vector<TransferSource> sources;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Paths that no longer exist are passed over. If none is left, the function returns below
        // with the status line unchanged.
        if (!info.exists()) continue;
        const std::string name = info.fileName().toStdString();
        // Both would land on one name in the device folder.
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const TransferSource& s) { return s.name == name; })) {
            // Dropping a/x.txt and b/x.txt together ends here: the whole drop is refused, and
            // nothing of it is pushed.
            set_status(q("Two of the dropped items are named '" + name + "': drop them apart"),
                       StatusKind::Error);
            return;
        }
        sources.push_back({path.toStdString(), name, info.isDir(), -1});
    }
    if (sources.empty()) return;
    start_transfer(TransferJob::Direction::Push, std::move(sources),
                   device_pane_->current_folder());
}

void FileTransferDialog::pull_device_names(const std::string& folder,
                                           const std::vector<std::string>& names) {
    if (transferring_) {
        set_status("Wait for the running transfer to end, then drop again", StatusKind::Warning);
        return;
    }
    // The names are those the device pane listed when the drag began.
    if (folder != device_pane_->current_folder() || !device_pane_->select(names)) return;
    // With the dropped names selected, the drop takes the same way as the "Pull" button,
    // destination included.
    pull_selected();
}

void FileTransferDialog::start_transfer(TransferJob::Direction direction,
                                        std::vector<TransferSource> sources,
                                        std::string destination) {
    // Stays true through the scan, the questions and the batch. Each of these stages must end in
    // finish_transfer while the window lives, since that alone clears the flag and enables the
    // buttons again.
    transferring_ = true;
    // A stop request on a std::stop_source cannot be withdrawn, so each transfer gets a new
    // source; with the old one, a transfer after a cancelled one would stop at once.
    transfer_stop_ = std::stop_source();
    set_status("Checking what is already there...", StatusKind::Info);
    set_progress(0);
    widgets_.progress->show();
    widgets_.push_button->setEnabled(false);
    widgets_.pull_button->setEnabled(false);
    widgets_.stop_button->show();
    TransferJob job{direction, adb_bin_, serial_, {}, std::move(destination), timeouts_, {}};
    // The task outlives this call, so it captures its data by value. It obeys two tokens: `stop`
    // from cancel_transfer and `closing` from the task runner. Results return through ctx.ui,
    // because widgets may be used only on the GUI thread.
    tasks_.start([ctx = context(), job, sources = std::move(sources),
                  stop = transfer_stop_.get_token()](std::stop_token closing) {
        auto scanned = scan_transfer(
            job, sources, [&] { return stop.stop_requested() || closing.stop_requested(); });
        ctx.ui([job, scanned = std::move(scanned),
                stopped = stop.stop_requested()](FileTransferDialog& w) {
            // A stop seen at the end of the scan wins over both its error and its plan, so the
            // user reads "Cancelled" and no question opens.
            if (stopped) {
                w.finish_transfer(
                    {TransferResult::Outcome::Cancelled, "Cancelled: nothing copied"});
            } else if (const auto* error = std::get_if<std::string>(&scanned)) {
                w.finish_transfer({TransferResult::Outcome::Failed, *error});
            } else {
                w.answer_conflicts(job, std::get<TransferPlan>(scanned));
            }
        });
    });
}

// Collects one answer per conflict, in the order of plan.conflicts, and hands both to plan_job.
// Without conflicts the loop is skipped and the batch starts at once.
void FileTransferDialog::answer_conflicts(const TransferJob& job, const TransferPlan& plan) {
    std::vector<ConflictAnswer> answers;
    const auto& conflicts = plan.conflicts;
    // Each question runs an event loop in which this window can be destroyed. The QPointer then
    // turns null, and no member may be touched after that.
    const QPointer<FileTransferDialog> alive(this);
    for (size_t i = 0; i < conflicts.size(); ++i) {
        ConflictDialog question(this, q(conflicts[i].path), static_cast<int>(conflicts.size() - i),
                                q(job.destination));
        if (!alive) return;
        // A stop requested while the question was open counts like closing it. The batch has not
        // started yet, so nothing has been copied.
        if (!question.answer() || transfer_stop_.stop_requested()) {
            finish_transfer({TransferResult::Outcome::Cancelled, "Cancelled: nothing copied"});
            return;
        }
        if (question.for_all()) {
            // resize keeps the answers already given and fills the rest. With three conflicts,
            // "Skip" for the first and "Replace" for all at the second give Skip, Replace,
            // Replace.
            answers.resize(conflicts.size(), *question.answer());
            break;
        }
        answers.push_back(*question.answer());
    }
    run_batch(plan_job(job, plan, answers));
}

void FileTransferDialog::run_batch(TransferJob job) {
    int files = 0;
    for (const auto& item : job.items) files += item.files;
    const bool push = job.direction == TransferJob::Direction::Push;
    set_status(QString("%1 %2 file(s)...").arg(push ? "Pushing" : "Pulling").arg(files),
               StatusKind::Info);
    // The job is moved away here, so the file count and the direction have to be read before this
    // line.
    TransferBatch batch(std::move(job));
    tasks_.start([ctx = context(), batch = std::move(batch),
                  stop = transfer_stop_.get_token()](std::stop_token closing) {
        // The callbacks borrow ctx, which lives as long as the task's function. The functions they
        // pass to ctx.ui hold copies of the text and the value, so they do not depend on the
        // callback's arguments.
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
    // An empty message leaves the last status text standing.
    if (!result.message.empty()) set_status(q(result.message), status_kind(result.outcome));
    transferring_ = false;
    widgets_.progress->hide();
    widgets_.push_button->setEnabled(true);
    widgets_.pull_button->setEnabled(true);
    widgets_.stop_button->hide();
    // Both panes are read again whatever the direction and outcome, since a failed or cancelled
    // batch may have copied something first.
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
    // The value is a fraction of the bar's maximum, and adding 0.5 before the cast rounds it:
    // 0.256 of 100 becomes 26.1 and then 26.
    progress->setValue(static_cast<int>(value * progress->maximum() + 0.5));
}

}  // namespace vexmir
