/*
 * Turns a program's name into a path: the program's own folders win over the search path, and the
 * outcome says which place it came from. One function searches silently, the other wraps it and
 * logs the result.
 */
#include "program_finder.h"

#include <QDir>
#include <QStandardPaths>
#include <filesystem>

#include "app_folders.h"
#include "logging.h"
#include "platform/process_platform.h"

namespace vexmir {

ProgramLookup find_program(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string file_name = name + executable_suffix();

    ProgramLookup lookup;
    std::error_code ec;
    // Goes through all folders even after a hit, so that checked lists each candidate, while the
    // test on lookup.path keeps the first hit.
    for (const fs::path& bin : app_folders().program_bins) {
        // Absolute, so that the path still holds when the working folder changes.
        const fs::path candidate = fs::absolute(bin / file_name, ec);
        lookup.checked.push_back(candidate.string());
        if (!lookup.path && fs::exists(candidate, ec)) {
            lookup.path = candidate.string();
            lookup.place = ProgramPlace::ProgramBin;
        }
    }
    if (lookup.path) return lookup;
    // The bare name goes in, since findExecutable itself tries the platform's executable suffixes.
    QString on_path = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!on_path.isEmpty()) {
        lookup.path = QDir::toNativeSeparators(on_path).toStdString();
        lookup.place = ProgramPlace::SearchPath;
    }
    return lookup;
}

std::optional<std::string> find_tool(const std::string& name) {
    // These lines have always been the mirror manager's.
    auto log = logging::get("scrcpy_manager");
    ProgramLookup lookup = find_program(name);
    if (!lookup.path)
        log->warn("Binary '{}' not found in local bin or system PATH", name);
    else if (lookup.place == ProgramPlace::SearchPath)
        log->info("Found {} in system PATH: {}", name, *lookup.path);
    else
        log->info("Found {} in local bin folder: {}", name, *lookup.path);
    return lookup.path;
}

}  // namespace vexmir
