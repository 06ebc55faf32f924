/*
 * Moves the sound stream of one process to a chosen sink by running pactl in the background. A
 * timer starts a listing; when it ends, the handler looks for the process's stream and starts the
 * move with the same QProcess. moving_index_ tells the handler whether a listing or a move has
 * just ended. This repeats until a move succeeds or the time limit passes, and it needs a running
 * Qt event loop.
 */
#include "mirror/sink_input_mover.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <sstream>

#include "logging.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("audio_router"); }

}  // namespace

// A header line sets the current index, and the property lines below belong to it. The quotes are
// part of the comparison, so pid 42 does not match "421".
std::optional<std::string> sink_input_of_process(const std::string& listing, qint64 pid) {
    static const std::string header = "Sink Input #";
    static const std::string property = "application.process.id = ";
    std::string wanted = "\"";
    wanted.append(std::to_string(pid)).append("\"");
    std::istringstream in(listing);
    std::optional<std::string> current;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(header, 0) == 0) {
            current = trim(line.substr(header.size()));
            continue;
        }
        const std::string text = trim(line);
        if (current && text.rfind(property, 0) == 0 && text.substr(property.size()) == wanted)
            return current;
    }
    return std::nullopt;
}

SinkInputMover::SinkInputMover(std::string pactl_path, std::string sink, qint64 pid,
                               std::chrono::milliseconds interval,
                               std::chrono::milliseconds wait_limit)
    : pactl_path_(std::move(pactl_path)),
      sink_(std::move(sink)),
      pid_(pid),
      give_up_at_(std::chrono::steady_clock::now() + wait_limit) {
    if (!QCoreApplication::instance()) return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The "Sink Input #" headers are translated in other languages.
    environment.insert("LC_ALL", "C");
    pactl_.setProcessEnvironment(environment);
    pactl_.setStandardInputFile(QProcess::nullDevice());
    QObject::connect(&pactl_, &QProcess::finished, this, [this] { on_pactl_finished(); });
    // QProcess emits no finished signal when the program cannot start. Other errors are left out,
    // since a crash also emits finished and the handler would run twice.
    QObject::connect(&pactl_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) on_pactl_finished();
    });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(interval);
    poll();
}

SinkInputMover::~SinkInputMover() {
    timer_.stop();
    if (pactl_.state() != QProcess::NotRunning) {
        pactl_.kill();
        pactl_.waitForFinished(1000);
    }
}

void SinkInputMover::run_pactl(const QStringList& args) {
    pactl_.start(QString::fromStdString(pactl_path_), args);
}

void SinkInputMover::poll() {
    // One QProcess serves both commands, so a tick during a running one is skipped; the time limit
    // is then checked on a later tick.
    if (pactl_.state() != QProcess::NotRunning) return;
    if (std::chrono::steady_clock::now() >= give_up_at_) {
        timer_.stop();
        log()->warn(
            "No sound stream of the top mirror (PID: {}) appeared; it plays where its "
            "player put it",
            pid_);
        return;
    }
    run_pactl({"list", "sink-inputs"});
}

void SinkInputMover::on_pactl_finished() {
    const bool ok = pactl_.exitStatus() == QProcess::NormalExit && pactl_.exitCode() == 0 &&
                    pactl_.error() != QProcess::FailedToStart;
    if (moving_index_) {
        const std::string index = *moving_index_;
        // Cleared before the result is judged, so that after a failed move the next tick lists the
        // streams afresh and tries again.
        moving_index_.reset();
        if (ok) {
            moved_ = true;
            timer_.stop();
            log()->info("Sound stream {} of the top mirror (PID: {}) moved to {}", index, pid_,
                        sink_);
        } else {
            log()->warn("Could not move sound stream {} to {}: {}", index, sink_,
                        trim(pactl_.readAllStandardError().toStdString()));
        }
        return;
    }
    if (!ok) return;
    std::optional<std::string> index =
        sink_input_of_process(pactl_.readAllStandardOutput().toStdString(), pid_);
    if (!index) return;
    // Set before the start, because a failed start may call the handler from within it, which must
    // then treat the result as a move.
    moving_index_ = index;
    run_pactl({"move-sink-input", QString::fromStdString(*index), QString::fromStdString(sink_)});
}

}  // namespace vexmir
