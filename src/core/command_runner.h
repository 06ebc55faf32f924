#pragma once
// The one way the program runs a short outside command (adb, scrcpy --list-displays, pactl):
// an argument list, never a shell; output captured; a time-out after which the child is killed
// and reaped. The result tells "program missing", "timed out" and "exited with a status" apart.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexmir {

struct CommandOptions {
    std::chrono::milliseconds timeout{10000};
    // Written to the child's standard input, which is then closed.
    std::optional<std::string> input;
    // Standard error joins standard output (in `out`).
    bool merge_stderr = false;
    // When false, standard error goes to the program's own instead of `err`.
    bool capture_stderr = true;
    // Windows process creation flags (CREATE_NO_WINDOW); ignored elsewhere.
    unsigned long creation_flags = 0;
    // Variables set for the child on top of the program's own environment.
    std::map<std::string, std::string> environment;
    // Asked every 50 ms while the child runs; when it answers true the child is killed and
    // reaped and the result is Stopped. Lets a waiting thread give up on request. A shutdown
    // request inside a ShutdownCutsWaits scope (shutdown_request.h) stops the child alike.
    std::function<bool()> stop;
};

struct CommandResult {
    enum class Outcome { Exited, NotStarted, TimedOut, Crashed, Stopped };
    Outcome outcome = Outcome::NotStarted;
    int exit_code = -1;
    std::string out;  // decoded text, line ends as "\n"
    std::string err;
    std::string error;  // what went wrong when the command did not exit normally

    bool exited() const { return outcome == Outcome::Exited; }
    bool ok() const { return exited() && exit_code == 0; }
    bool timed_out() const { return outcome == Outcome::TimedOut; }
    bool stopped() const { return outcome == Outcome::Stopped; }
};

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const CommandOptions& options = {});

// The command line joined by blanks, for log lines.
std::string join_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace vexmir
