#pragma once
// Work that may wait on an outside program runs here, never on the GUI thread: on a pool of its
// own (a hung adb can hold a thread for its whole time-out, so the pool is not capped at the
// number of cores), and its result reaches the context object's thread through a queued signal
// of a QFutureWatcher that the context owns. A context that is gone before the work ends gets
// nothing. Work that may wait long opens a ShutdownCutsWaits scope itself, so that a shutdown
// request ends its commands at once; the clean-up when the program stops opens none.

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace vexmir {

// The pool that runs adb, scrcpy and pactl commands away from the GUI thread.
QThreadPool& background_pool();

// Runs work() on the background pool, then done(result) on context's thread (done() for work
// that returns nothing).
template <class Work, class Done>
void run_in_background(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<Result>)
                             done();
                         else
                             done(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(&background_pool(), std::move(work)));
}

}  // namespace vexmir
