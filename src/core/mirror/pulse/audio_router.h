#pragma once
// Routes the device's game audio through the desktop sound server on Linux: the top mirror
// window plays into a null sink whose sound goes on to the speakers and, mixed with the real
// microphone, becomes the default recording source, so voice-chat programs that record the
// default source carry the game without any change to their settings. Built with `pactl`, whose
// commands wait for the sound server: the route is built and removed on worker threads.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "mirror/sound_route.h"

namespace vexmir {

inline constexpr const char* GAME_SINK_NAME = "vexmir_game";
inline constexpr const char* GAME_SINK_DESCRIPTION = "Vexmir_Game";
inline constexpr const char* COMBINED_SINK_NAME = "vexmir_mic";
inline constexpr const char* COMBINED_SINK_DESCRIPTION = "Vexmir_Discord_Mic";
inline constexpr int AUDIO_LOOPBACK_LATENCY_MS = 100;

class AudioRouter : public SoundRoute {
  public:
    // The game sound goes on to `output` (a sink's name; "" for the default output).
    // command_timeout bounds every pactl command; a hung sound server aborts the setup.
    explicit AudioRouter(std::string output = {},
                         std::chrono::milliseconds command_timeout = PACTL_TIMEOUT);
    // Removes whatever is still loaded, so an owner that forgets teardown leaves no sinks behind.
    ~AudioRouter() override;
    AudioRouter(const AudioRouter&) = delete;
    AudioRouter& operator=(const AudioRouter&) = delete;

    // Builds the route before the mirror windows start and returns the environment variables
    // that make a mirror process play into it; absent when routing is unavailable or failed (the
    // mirrors then play on the default output). Leftovers of a run that died with the route set
    // up are removed first. Calling it again while active loads nothing and returns the same map.
    // A given user_source is the microphone to mix and to give back; absent, the default source
    // is read from the server.
    std::optional<SoundEnvironment> setup(std::optional<std::string> user_source) override;
    std::optional<SoundEnvironment> setup() { return setup(std::nullopt); }

    // The pactl program the route was built with ("" before setup).
    const std::string& pactl_path() const { return pactl_path_; }

    // Restores the user's default source and unloads every module this router loaded that is
    // still one of the route's, last first. Never throws; does nothing when nothing is loaded.
    void teardown() override;

    bool active() const override { return active_; }
    // Ids of the sound-server modules this router loaded, in load order.
    const std::vector<std::string>& module_ids() const { return module_ids_; }
    // The source teardown restores as default.
    const std::optional<std::string>& user_source() const override { return saved_default_source_; }
    std::string game_sink() const override { return GAME_SINK_NAME; }

  private:
    // Runs pactl; during setup a time-out or a pactl that cannot run throws, in teardown not.
    CommandResult pactl(const std::vector<std::string>& args, bool throw_on_failure) const;
    std::optional<std::string> get_default_source();
    std::optional<std::string> load_null_sink(const std::string& name,
                                              const std::string& description);
    std::optional<std::string> load_loopback(const std::string& source, const std::string& sink);
    std::optional<std::string> remove_leftovers(const std::optional<std::string>& default_source);

    std::string output_;
    std::chrono::milliseconds timeout_;
    std::string pactl_path_;
    std::vector<std::string> module_ids_;
    std::optional<std::string> saved_default_source_;
    bool active_ = false;
};

// The value of the "Default Source:" line of `pactl info`, trimmed; absent without one.
std::optional<std::string> parse_default_source(const std::string& pactl_info);
// The same for the "Default Sink:" line.
std::optional<std::string> parse_default_sink(const std::string& pactl_info);

// True for a sink name the route may hand the sound server inside a module's arguments: letters,
// digits and "_.:@-" only, so that a name from the settings file cannot add arguments of its own.
bool is_plain_sink_name(const std::string& name);

// The sinks of `pactl list sinks` output (C locale) with their descriptions, in the listing's
// order, the route's own left out.
std::vector<SoundOutput> parse_sound_outputs(const std::string& sinks_listing);

// The name of the first source in `pactl list short sources` output that is neither a monitor
// nor one of the route's own; absent without one.
std::optional<std::string> parse_foreign_source(const std::string& sources_listing);

// The microphone a route's leftover modules mixed: the source of its loopback into the mix that
// is not the game sink's monitor; absent without one. An earlier run that died took that
// microphone from the user.
std::optional<std::string> parse_mixed_source(const std::string& modules_listing);

// Id and trimmed line of each module in `pactl list short modules` output that the route loads
// (an earlier run's leftovers), in the listing's order.
std::vector<std::pair<std::string, std::string>> parse_own_modules(
    const std::string& modules_listing);

}  // namespace vexmir
