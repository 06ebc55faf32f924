#pragma once
// The program's command-line options, read before anything else starts so that --help and
// --version answer without a display, a device or a settings file.

#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// What the command line asks for this run; each choice absent leaves the settings' own.
struct LaunchOptions {
    std::optional<std::string> profile_key;  // use this device profile, skipping the selector
    std::optional<std::string> layout_mode;  // "DUAL", "TOP" or "BOTTOM" for this run
    bool record = false;                     // record both screens from the start
};

struct CommandLine {
    enum class Action { Run, PrintHelp, PrintVersion, Refuse };
    Action action = Action::Run;
    LaunchOptions options;
    std::string text;  // the help, the version line, or why the command line was refused
};

// Reads the arguments (the program name first, as main receives them).
CommandLine read_command_line(const std::vector<std::string>& arguments);

}  // namespace vexmir
