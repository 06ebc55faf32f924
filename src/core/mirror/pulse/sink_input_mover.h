#pragma once
// Moves one process's sound stream onto a sink once it appears. scrcpy 4 plays through SDL 3,
// which ignores PULSE_SINK and opens its stream on the default sink; the stream carries the
// player's PID as application.process.id, so it can be found and moved with pactl. Polls on a
// timer of the owning thread's event loop, each pactl run on the background pool, until the
// listing shows the stream on the sink: on PipeWire a move that pactl reports done is now and
// then never carried out, and is asked for again. Its end waits for nothing: a pactl still
// running finishes on its worker, and its answer goes nowhere.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "command_runner.h"

namespace vexmir {

inline constexpr std::chrono::milliseconds SINK_INPUT_POLL_INTERVAL{500};
inline constexpr std::chrono::milliseconds SINK_INPUT_WAIT_LIMIT{20000};

class SinkInputMover : public QObject {
  public:
    // Starts polling for the stream of `pid` and moves it to `sink` (the default output when
    // "") when found; gives up after `wait_limit`. Needs the application object's event loop;
    // without one it does nothing.
    SinkInputMover(std::string pactl_path, std::string sink, qint64 pid,
                   std::chrono::milliseconds interval = SINK_INPUT_POLL_INTERVAL,
                   std::chrono::milliseconds wait_limit = SINK_INPUT_WAIT_LIMIT);

    // True once the stream plays on the sink.
    bool moved() const { return moved_; }
    // True while it still looks for the stream or moves it.
    bool busy() const { return timer_.isActive() || pactl_running_; }

  private:
    // What the running pactl was asked.
    enum class Asked { DefaultSink, Sinks, Streams, Move };

    void poll();
    void on_pactl_finished(Asked asked, const CommandResult& result);
    void on_streams(const std::string& listing);
    void run_pactl(Asked asked, std::vector<std::string> args);

    std::string pactl_path_;
    std::string sink_;
    qint64 pid_;
    std::chrono::steady_clock::time_point give_up_at_;
    QTimer timer_;
    bool pactl_running_ = false;
    // The sink's index, which the stream listing names it by.
    std::optional<std::string> sink_index_;
    std::optional<std::string> moving_index_;
    bool move_asked_ = false;
    bool moved_ = false;
};

struct SinkInput {
    std::string index;
    // Index of the sink it plays on.
    std::string sink;
    bool operator==(const SinkInput&) const = default;
};

// The first sink input in `pactl list sink-inputs` output (C locale) whose
// application.process.id is pid; absent when there is none.
std::optional<SinkInput> sink_input_of_process(const std::string& listing, qint64 pid);

// The index of the sink called `name` in `pactl list short sinks` output; absent without one.
std::optional<std::string> sink_index(const std::string& listing, const std::string& name);

}  // namespace vexmir
