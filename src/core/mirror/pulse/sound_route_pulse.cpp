// The sound route on Linux: PulseAudio's interface, served by PulseAudio itself or by PipeWire's
// pulse service, driven with pactl.

#include <QStandardPaths>

#include "command_runner.h"
#include "logging.h"
#include "mirror/pulse/audio_router.h"
#include "mirror/pulse/sink_input_mover.h"
#include "mirror/sound_route.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("audio_router"); }

// An empty string stands for "not found"; the callers below test for that before they run
// anything.
std::string pactl_program() { return QStandardPaths::findExecutable("pactl").toStdString(); }

}  // namespace

std::unique_ptr<SoundRoute> make_sound_route(std::string output) {
    return std::make_unique<AudioRouter>(std::move(output));
}

// Tells only whether pactl is installed. It does not contact the sound server;
// look_at_sound_server() does that.
bool sound_route_available() { return !pactl_program().empty(); }

SoundServerState look_at_sound_server() {
    const std::string pactl = pactl_program();
    if (pactl.empty()) return SoundServerState::Unknown;
    CommandOptions options;
    options.timeout = SOUND_SERVER_CHECK_TIMEOUT;
    // The output's language does not matter here, since the answer is judged by how the command
    // ended and not by its text.
    CommandResult result = run_command(pactl, {"info"}, options);
    if (result.ok()) return SoundServerState::Reachable;
    // A pactl that neither exited nor timed out says nothing about the server, so the state is
    // Unknown. A time-out or a failing exit code counts as Unreachable.
    if (!result.exited() && !result.timed_out()) return SoundServerState::Unknown;
    log()->warn("No sound server answers: {}",
                result.timed_out() ? result.error : trim(result.err));
    return SoundServerState::Unreachable;
}

std::optional<SoundEnvironment> sound_player_environment(const std::string& sink) {
    // SDL 2 reads SDL_AUDIODRIVER, SDL 3 (scrcpy 4) SDL_AUDIO_DRIVER; both must pick the
    // PulseAudio interface, whose streams can be moved and where PULSE_SINK steers SDL 2's.
    SoundEnvironment environment{{"SDL_AUDIODRIVER", "pulseaudio"},
                                 {"SDL_AUDIO_DRIVER", "pulseaudio"}};
    // With no sink named, PULSE_SINK is left out altogether, and the player's sound goes to the
    // default output.
    if (!sink.empty()) environment["PULSE_SINK"] = sink;
    return environment;
}

std::vector<SoundOutput> list_sound_outputs(std::chrono::milliseconds command_timeout) {
    const std::string pactl = pactl_program();
    if (pactl.empty()) return {};
    CommandOptions options;
    options.timeout = command_timeout;
    // parse_sound_outputs() reads the listing in the C locale, so the labels must not be
    // translated.
    options.environment = {{"LC_ALL", "C"}};
    CommandResult result = run_command(pactl, {"list", "sinks"}, options);
    if (!result.ok()) {
        log()->warn("Could not list sound outputs: {}",
                    result.exited() ? trim(result.err) : result.error);
        return {};
    }
    return parse_sound_outputs(result.out);
}

// The caller owns the returned object and must keep it for as long as the stream should be
// followed. Null means there is no pactl to follow it with.
std::unique_ptr<QObject> follow_sound_stream(qint64 pid, std::string sink) {
    const std::string pactl = pactl_program();
    if (pactl.empty()) return nullptr;
    return std::make_unique<SinkInputMover>(pactl, std::move(sink), pid);
}

}  // namespace vexmir
