#pragma once
// Shared by the fuzz targets: a check that stops the run with the target's own message, the
// input as text, and a scratch file for the stores' round trips.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vexmir::fuzz {

// Stops the run (libFuzzer then saves the input) when a property of the parsed result fails.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline std::string text_of(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process's own under the system's temporary folder, emptied for each input.
inline std::filesystem::path scratch_folder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vexmir-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Writes the bytes as the whole file.
inline void write_bytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace vexmir::fuzz
