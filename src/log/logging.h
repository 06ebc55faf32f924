#pragma once
// Named loggers sharing one set of sinks: the daily log file and the console.
// Every module asks for its own logger by module name ("launcher", "scrcpy_manager", ...).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace vexmir::logging {

// The logger named after a module; created on first use and attached to every sink added so far.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Attaches a sink to every existing and future logger (the file and console sinks, a test's
// capture sink). The sink gets the program's line format.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// The line format "YYYY-MM-DD HH:MM:SS,mmm - name - LEVEL - message" as a formatter.
std::unique_ptr<spdlog::formatter> make_formatter();

// Creates the log folder and attaches the daily file in it and the console at info level.
// Returns the log file's path; throws when the folder or the file cannot be created.
std::filesystem::path setup(const std::filesystem::path& log_folder);

}  // namespace vexmir::logging

namespace vexmir {

// Values in log lines read as the program always wrote them: floats with a decimal point
// ("1.0"), booleans as "True"/"False", lists of texts as "['0', '4']".
std::string float_text(double value);
inline const char* bool_text(bool value) { return value ? "True" : "False"; }
std::string list_text(const std::vector<std::string>& items);

}  // namespace vexmir
