/*
 * Holds back writes during a drag in a list of distinct kinds, which a single-shot timer or the
 * first request outside the drag empties through flush, while write restarts the clock that spaces
 * them.
 */
#include "panel/save_throttle.h"

#include <algorithm>

#include <QTimer>

namespace vexmir {

SaveThrottle::SaveThrottle(QObject* owner, std::function<void(Kind)> write,
                           std::function<bool()> dragging)
    : write_(std::move(write)), dragging_(std::move(dragging)) {
    timer_ = new QTimer(owner);
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, owner, [this] { flush(); });
}

void SaveThrottle::request(Kind kind) {
    if (!dragging_()) {
        flush();
        write(kind);
        return;
    }
    const bool due = !last_write_.isValid() || last_write_.elapsed() >= SETTINGS_SAVE_INTERVAL_MS;
    if (pending_.empty() && due) {
        write(kind);
        return;
    }
    if (std::find(pending_.begin(), pending_.end(), kind) == pending_.end())
        pending_.push_back(kind);
    if (timer_ && !timer_->isActive()) {
        // With the last write 120 ms ago the timer waits 180 ms; an overdue write waits 0, not a
        // negative time.
        qint64 wait = last_write_.isValid() ? SETTINGS_SAVE_INTERVAL_MS - last_write_.elapsed() : 0;
        timer_->start(static_cast<int>(std::max<qint64>(0, wait)));
    }
}

void SaveThrottle::flush() {
    if (timer_) timer_->stop();
    std::vector<Kind> pending;
    // Emptying the member first lets write_ call request again without disturbing the loop below.
    pending.swap(pending_);
    for (Kind kind : pending) write(kind);
}

void SaveThrottle::write(Kind kind) {
    last_write_.start();
    write_(kind);
}

}  // namespace vexmir
