#pragma once
// A private sound server speaking the PulseAudio protocol for one test: PulseAudio itself, or
// PipeWire with pipewire-pulse and WirePlumber on a bus of their own. No sound card, one null
// sink ("test_speakers") as default sink and one source ("test_mic") as default source. While it
// lives, PULSE_RUNTIME_PATH (and the state and client settings) point every pactl of the process
// and its children at it, and nothing persists between runs. Two kinds have no server that
// answers there: none at all, and PipeWire with WirePlumber but without its pulse service.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vexmir::test {

enum class SoundServer { PulseAudio, PipeWire, None, PipeWireWithoutPulse };

// "PulseAudio", "PipeWire", ..., as it appears in test names.
const char* to_string(SoundServer server);
// Names the server in gtest's messages.
void PrintTo(SoundServer server, std::ostream* out);

struct PulseModule {
    std::string id;
    std::string name;
    std::string arguments;
    bool operator==(const PulseModule&) const = default;
};

class PulseServer {
  public:
    static constexpr const char* SPEAKERS = "test_speakers";
    static constexpr const char* MIC = "test_mic";

    // Starts the daemons as children that die with the test; throws std::runtime_error when the
    // server does not answer.
    explicit PulseServer(SoundServer server = SoundServer::PulseAudio);
    // Ends the daemons and restores the environment.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Runs the real pactl (whatever PATH holds meanwhile) and returns its output; throws when it
    // fails.
    std::string pactl(const std::vector<std::string>& args) const;
    // Absolute path of the real pactl.
    const std::string& pactl_path() const { return pactl_path_; }

    // Adds a microphone (a source with nothing behind it) called `name`.
    void add_microphone(const std::string& name) const;

    std::vector<PulseModule> modules() const;
    std::vector<std::string> sources() const;
    std::string default_source() const;
    std::string default_sink() const;
    // The name of the sink the stream of that process plays on; "" while it has none.
    std::string sink_of_process(long pid) const;

  private:
    void start_pulseaudio();
    void start_pipewire(bool with_pulse);
    // Polls `ready` for up to 15 s; throws when it stays false or a daemon ends meanwhile.
    void wait_for(const std::string& what, const std::function<bool()>& ready);
    // Every daemon's log, for the message of a server that did not start.
    std::string logs() const;
    void stop();

    SoundServer server_;
    TempDir dir_;
    std::string pactl_path_;
    // In start order; stopped last first.
    std::vector<pid_t> daemons_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace vexmir::test
