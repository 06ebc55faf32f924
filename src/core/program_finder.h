#pragma once
// The one lookup of the outside programs (adb, scrcpy): the program's bin/ folders (portable
// mode: bin/ in the working directory, then bin/ beside the executable), then the search path.

#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// Where a program was found.
enum class ProgramPlace { ProgramBin, SearchPath };

struct ProgramLookup {
    std::optional<std::string> path;  // absent when no place has it
    ProgramPlace place = ProgramPlace::SearchPath;
    // The bin/ candidates looked at, in order (for the "not found" log line).
    std::vector<std::string> checked;
};

// Looks the program up by name (".exe" is added on Windows for the bin/ folders; the search path
// follows the platform's own rules). Logs nothing: each caller words its own log line.
ProgramLookup find_program(const std::string& name);

// find_program for the tools the program runs, with a log line saying where each was found (or
// that it was not).
std::optional<std::string> find_tool(const std::string& name);

}  // namespace vexmir
