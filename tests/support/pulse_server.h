#pragma once
// A private PulseAudio daemon for one test: no sound card, one null sink ("test_speakers") as
// default sink and one null source ("test_mic") as default source. While it lives,
// PULSE_RUNTIME_PATH (and the state and client settings) point every pactl of the process and
// its children at it, and nothing persists between runs.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vexmir::test {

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

    // Starts the daemon as a child that dies with the test; throws std::runtime_error when it
    // does not answer.
    PulseServer();
    // Ends the daemon and restores the environment.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Runs the real pactl (whatever PATH holds meanwhile) and returns its output; throws when it
    // fails.
    std::string pactl(const std::vector<std::string>& args) const;
    // Absolute path of the real pactl.
    const std::string& pactl_path() const { return pactl_path_; }

    std::vector<PulseModule> modules() const;
    std::vector<std::string> sources() const;
    std::string default_source() const;
    std::string default_sink() const;

  private:
    void stop();

    TempDir dir_;
    std::string pactl_path_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace vexmir::test
