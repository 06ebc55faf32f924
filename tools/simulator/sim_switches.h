#pragma once
// Switches let a test make one kind of invocation misbehave: fail with a status, print other
// text, hang, print junk, die, ignore SIGTERM, or copy files slowly or only in part, optionally
// only for some of the invocations (after the first few, for the next N).
// Both programs share the reading of switches/<key> and the order in which directives apply.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim_state.h"

namespace vexmir::sim {

// Where the normal behaviour writes. Muted while a switch supplies the output instead.
class Output {
  public:
    void out(const std::string& text) const;
    void err(const std::string& text) const;
    bool muted = false;
};

struct Switch {
    std::optional<int> exit_code;
    std::optional<std::string> out;  // replaces the normal output when out or err is given
    std::optional<std::string> err;
    double hang_seconds = 0;
    bool garbage = false;
    bool die = false;
    bool ignore_sigterm = false;
    // Applied by the file copies themselves (push, pull), so a half-written file really exists:
    // each file's first half is written, then the copy waits this long before the rest...
    double slow_seconds = 0;
    // ...or fails after the first half with a lost connection...
    bool partial = false;
    // ...or writes this many bytes and then hangs without moving another byte until killed.
    std::optional<unsigned long long> stall_after;
    // ...or trickles at this many bytes a second, a tenth of it at a time.
    double rate = 0;
    // Not a fault: a link as a real cable or network has, this many megabytes a second with a
    // round trip of this many milliseconds before each file (0: as fast as the disk).
    double link_mbps = 0;
    double link_file_ms = 0;
    // Copy faults act only on the files this says yes to (the switch's key names them).
    std::function<bool(const std::string& file_name)> faults_apply_to;
    // Applied by a mirror itself: its window opens, and this many seconds later the device goes
    // away ("WARN: Device disconnected", status 2).
    std::optional<double> disconnect_after;
};

// "\n", "\t", "\r", "\\" and "\xHH" escapes turned into their characters.
std::string unescape(const std::string& text);

// The switch of the first key whose file exists under switches/ (empty when none exists, while
// its `skip` lasts, or once its `times` are used up). Counts this invocation in
// switches/<key>.count when `times` or `skip` is given.
Switch load_switch(const State& state, const std::vector<std::string>& keys);

// Applies a switch around the normal behaviour and returns the exit status. Order: hang (through
// `wait`, so a caller may make it interruptible), die, garbage, then exit with the given texts,
// or else the normal behaviour with its output replaced by the given texts. SIGTERM handling is
// the caller's, since only it knows what SIGTERM means for it; `slow` and `partial` are the
// copies' own, inside the normal behaviour.
int run_switched(const Switch& sw, Output& output, const std::function<int()>& normal,
                 const std::function<void(double)>& wait);

}  // namespace vexmir::sim
