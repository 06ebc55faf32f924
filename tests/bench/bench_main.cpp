// vexmir_bench: `vexmir_bench [--runs N] [--large-mb M]` prints the benchmark figures;
// `vexmir_bench soak MINUTES [SEED]` runs the soak; `vexmir_bench presets [RUNS]` measures the
// panel with 10 000 presets alone, `vexmir_bench no-sound [RUNS]` the start with and without a
// sound server alone, `vexmir_bench transfers [MB]` the file transfer window alone, `vexmir_bench
// docking [RUNS]` the docking figures alone. scripts/bench and scripts/soak build and run it.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench.h"

int main(int argc, char** argv) {
    using namespace vexmir::bench;
    try {
        if (argc >= 3 && std::string(argv[1]) == "soak")
            return run_soak(std::stod(argv[2]), argc >= 4
                                                    ? static_cast<unsigned>(std::stoul(argv[3]))
                                                    : static_cast<unsigned>(std::time(nullptr)));
        if (argc >= 2 && std::string(argv[1]) == "transfers")
            return run_transfer_bench(argc >= 3 ? std::stoul(argv[2]) : 500);
        if (argc >= 2 && std::string(argv[1]) == "docking")
            return run_docking_bench(argc >= 3 ? std::stoi(argv[2]) : 3);
        if (argc >= 2 && std::string(argv[1]) == "presets")
            return run_preset_bench(argc >= 3 ? std::stoi(argv[2]) : 3);
        if (argc >= 2 && std::string(argv[1]) == "no-sound")
            return run_sound_bench(argc >= 3 ? std::stoi(argv[2]) : 3);
        BenchOptions options;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string flag = argv[i];
            if (flag == "--runs")
                options.program_runs = options.list_runs = std::stoi(argv[i + 1]);
            else if (flag == "--large-mb")
                options.large_mb = std::stoul(argv[i + 1]);
            else
                throw std::runtime_error("unknown option " + flag);
        }
        return run_bench(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexmir_bench: %s\n", e.what());
        return 1;
    }
}
