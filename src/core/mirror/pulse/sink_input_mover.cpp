/*
 * Finds a process's sound stream in pactl's listings and gets it onto a sink by asking one
 * question at a time. poll() picks the question from what is still unknown: the default sink's
 * name, then the sink's index, then the list of streams. run_pactl() asks it on a worker, and
 * on_pactl_finished() keeps the answer or hands the list to on_streams(), which either stops the
 * timer or asks for a move. A failed question changes no state, so the next timer tick asks it
 * again.
 */
#include "mirror/pulse/sink_input_mover.h"

#include <QCoreApplication>

#include <sstream>

#include "background.h"
#include "logging.h"
#include "mirror/pulse/audio_router.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("audio_router"); }

}  // namespace

std::optional<SinkInput> sink_input_of_process(const std::string& listing, qint64 pid) {
    static const std::string header = "Sink Input #";
    static const std::string sink = "Sink: ";
    static const std::string property = "application.process.id = ";
    std::string wanted = "\"";
    // The quotes belong to the listing's value, and the whole rest of the line is compared, so PID
    // 123 does not match "1234".
    wanted.append(std::to_string(pid)).append("\"");
    std::istringstream in(listing);
    std::optional<SinkInput> current;
    for (std::string line; std::getline(in, line);) {
        // Headers are matched on the untrimmed line. Each one starts a fresh entry, so a sink read
        // for one stream cannot leak into the next.
        if (line.rfind(header, 0) == 0) {
            current = SinkInput{trim(line.substr(header.size())), ""};
            continue;
        }
        const std::string text = trim(line);
        // Lines before the first header belong to no stream.
        if (!current) continue;
        if (text.rfind(sink, 0) == 0)
            current->sink = trim(text.substr(sink.size()));
        else if (text.rfind(property, 0) == 0 && text.substr(property.size()) == wanted)
            return current;
    }
    return std::nullopt;
}

std::optional<std::string> sink_index(const std::string& listing, const std::string& name) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream columns(line);
        std::string index, sink_name;
        if (columns >> index >> sink_name && sink_name == name) return index;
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
    // A QTimer needs the application's event loop. Without one the timer stays stopped, so busy()
    // and moved() both stay false.
    if (!QCoreApplication::instance()) return;
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(interval);
    poll();
}

void SinkInputMover::run_pactl(Asked asked, std::vector<std::string> args) {
    // Set before the worker starts, so that timer ticks meanwhile are dropped by poll() and two
    // pactl runs never overlap.
    pactl_running_ = true;
    run_in_background(
        this,
        [pactl = pactl_path_, args = std::move(args)] {
            CommandOptions options;
            options.timeout = PACTL_TIMEOUT;
            // The "Sink Input #" headers are translated in other languages.
            options.environment = {{"LC_ALL", "C"}};
            return run_command(pactl, args, options);
        },
        [this, asked](const CommandResult& result) {
            // Cleared before the answer is handled, because the handler may start the next pactl
            // itself through poll() or on_streams().
            pactl_running_ = false;
            on_pactl_finished(asked, result);
        });
}

void SinkInputMover::poll() {
    if (pactl_running_) return;
    if (std::chrono::steady_clock::now() >= give_up_at_) {
        timer_.stop();
        log()->warn(
            "No sound stream of the top mirror (PID: {}) appeared; it plays where its "
            "player put it",
            pid_);
        return;
    }
    if (sink_.empty())
        run_pactl(Asked::DefaultSink, {"info"});
    else if (sink_index_)
        run_pactl(Asked::Streams, {"list", "sink-inputs"});
    else
        run_pactl(Asked::Sinks, {"list", "short", "sinks"});
}

void SinkInputMover::on_pactl_finished(Asked asked, const CommandResult& result) {
    if (asked == Asked::Move) {
        // Done only once a listing shows the stream on the sink.
        if (!result.ok())
            log()->warn("Could not move sound stream {} to {}: {}", *moving_index_, sink_,
                        result.exited() ? trim(result.err) : result.error);
        return;
    }
    if (!result.ok()) return;
    const std::string& listing = result.out;
    if (asked == Asked::Streams) {
        on_streams(listing);
        return;
    }
    if (asked == Asked::DefaultSink) {
        sink_ = parse_default_sink(listing).value_or("");
        // Goes straight to the next question instead of losing a timer interval. An empty name
        // leaves sink_ empty, and the next tick asks for the default again.
        if (!sink_.empty()) poll();
        return;
    }
    // A sink that is not listed yet leaves the index absent, so later ticks keep looking for it
    // until the time limit.
    sink_index_ = sink_index(listing, sink_);
    if (sink_index_) poll();
}

void SinkInputMover::on_streams(const std::string& listing) {
    std::optional<SinkInput> stream = sink_input_of_process(listing, pid_);
    if (!stream) return;
    // Both sides are index texts from pactl. Checking before moving means a stream that already
    // plays on the sink is left alone.
    if (stream->sink == *sink_index_) {
        moved_ = true;
        timer_.stop();
        if (move_asked_)
            log()->info("Sound stream {} of the top mirror (PID: {}) moved to {}", stream->index,
                        pid_, sink_);
        else
            log()->info("Sound stream {} of the top mirror (PID: {}) plays on {}", stream->index,
                        pid_, sink_);
        return;
    }
    if (move_asked_)
        log()->info("Sound stream {} is not on {} yet; moving it again", stream->index, sink_);
    moving_index_ = stream->index;
    move_asked_ = true;
    run_pactl(Asked::Move, {"move-sink-input", stream->index, sink_});
}

}  // namespace vexmir
