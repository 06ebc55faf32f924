#pragma once
// The program's start-up sequence, apart from main() so that tests can drive its pieces.

#include <filesystem>
#include <string>
#include <vector>

namespace vexmir {

inline constexpr const char* PROGRAM_NAME = "Vexmir-Linux";
inline constexpr const char* PROGRAM_VERSION = "1.0.5";
inline const std::vector<std::string> REQUIRED_FOLDERS = {"bin", "config", "logs"};

// Runs the whole program; returns the process's exit status.
int main_with_signal_handling(int argc, char** argv);

// The folders of REQUIRED_FOLDERS that are missing under the base folder, in order.
std::vector<std::string> missing_folders(const std::filesystem::path& base_folder);

// The fatal error's text for missing installation folders.
std::string missing_folders_message(const std::vector<std::string>& missing);

}  // namespace vexmir
