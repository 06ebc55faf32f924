#pragma once
// The two runs of the bench program: the benchmark figures and the soak run.

#include <cmath>
#include <cstddef>

namespace vexmir::bench {

struct BenchOptions {
    int program_runs = 3;
    int list_runs = 3;
    std::size_t large_mb = 500;
};

// Measures every figure, prints a table and, on the last line, one JSON object.
int run_bench(const BenchOptions& options);

// Seconds of composed video (the AYN Thor's 1920x1080 over its 1240x1080, 60 fps, with sound)
// per second of composing, with the program's own ffmpeg command line: by the clock, and by
// ffmpeg's CPU time spread over every core (the speed on a machine nothing else uses); NAN when
// it failed.
struct ComposeSpeed {
    double wall = NAN;
    double cpu = NAN;
};
ComposeSpeed compose_speed();

// Measures the control panel with 10 000 presets alone (presets_10000_*), printing one JSON
// object.
int run_preset_bench(int runs);

// Measures the start alone (start_to_docked_s, and no_sound_start_to_docked_s with the voice-chat
// mix on and no sound server), printing one JSON object.
int run_sound_bench(int runs);
// Measures the file transfer window alone (the transfer ratios and the conflict check, one run
// each, a large file of `large_mb` MB), printing one JSON object and the times behind it.
int run_transfer_bench(std::size_t large_mb);
// Measures the docking figures alone (start to docked, idle cost, Dock/Undock stall, a window's
// way into the container) over this many program runs, printing one JSON object.
int run_docking_bench(int runs);

// Runs the program for this many minutes under random faults, then checks how it ends;
// returns 0 when every check held.
int run_soak(double minutes, unsigned seed);

}  // namespace vexmir::bench
