#pragma once
// The device's sound on the desktop, as far as this platform's sound server lets the program
// steer it: the voice-chat mix (the game sound heard on an output and, mixed with the user's
// microphone, the default recording source), the output the game sound plays on, and whether a
// sound server answers at all. The build picks one implementation: PulseAudio's interface
// (PulseAudio itself or PipeWire's pulse service, driven with pactl) on Linux, none elsewhere,
// where the mirrors play as the system plays them. Everything here that asks the sound server
// waits for it: not for the GUI thread, except where said.

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

inline constexpr std::chrono::milliseconds PACTL_TIMEOUT{5000};
// How long the look at the sound server before a start may take; one that has not answered by
// then would leave the mirror's own sound set-up hanging as well.
inline constexpr std::chrono::milliseconds SOUND_SERVER_CHECK_TIMEOUT{2000};

// A sound output of the sound server: its name, and the description users know it by.
struct SoundOutput {
    std::string name;
    std::string description;
    bool operator==(const SoundOutput&) const = default;
};

// Environment variables added for a mirror process.
using SoundEnvironment = std::map<std::string, std::string>;

// The voice-chat mix of one run: built before its sound is needed, removed afterwards, one at a
// time. Owned by one thread at a time (the worker that builds or removes it).
class SoundRoute {
  public:
    virtual ~SoundRoute() = default;

    // Builds the route and returns the variables that make a mirror play into it; absent when
    // it could not be built (the mirrors then play on the default output). `user_source` is the
    // user's own default microphone as a route just removed gave it back; absent: the route
    // reads it from the sound server. Calling it again while active loads nothing.
    virtual std::optional<SoundEnvironment> setup(std::optional<std::string> user_source) = 0;
    // Gives the user's default microphone back and removes what setup loaded. Never throws.
    virtual void teardown() = 0;
    virtual bool active() const = 0;
    // The user's own default microphone, which teardown gives back; absent when unknown.
    virtual const std::optional<std::string>& user_source() const = 0;
    // The sink the mirror's stream belongs on while the route stands.
    virtual std::string game_sink() const = 0;
};

// What a look at the sound server found.
enum class SoundServerState {
    Unknown,      // nothing here to ask (no route on this platform, or no pactl)
    Reachable,    // it answered
    Unreachable,  // none answered: a mirror that plays through it cannot open its sound
};

// The platform's route for the voice-chat mix, whose game sound goes on to `output` (a sink's
// name; "" for the default output); nullptr where the platform has none. Builds nothing yet.
std::unique_ptr<SoundRoute> make_sound_route(std::string output);

// True where a route can be built now (Linux with pactl on the search path). Does not wait.
bool sound_route_available();

// Asks the sound server whether it is there, within SOUND_SERVER_CHECK_TIMEOUT.
SoundServerState look_at_sound_server();

// The variables that make a mirror play through the sound server's interface whose streams can
// be moved, on `sink` ("" leaves the sink to the server); absent where there is no such
// interface.
std::optional<SoundEnvironment> sound_player_environment(const std::string& sink);

// The sound outputs the sound server offers now, the route's own left out; empty when it cannot
// tell.
std::vector<SoundOutput> list_sound_outputs(
    std::chrono::milliseconds command_timeout = PACTL_TIMEOUT);

// Moves the sound stream of process `pid` onto `sink` ("" for the default output) once it
// appears, for as long as the returned object lives, without waiting on its owner's thread;
// nullptr where streams cannot be moved. Needs the owner thread's event loop.
std::unique_ptr<QObject> follow_sound_stream(qint64 pid, std::string sink);

}  // namespace vexmir
