#include "program_finder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <filesystem>

#include "platform/process_platform.h"

namespace vexmir {

ProgramLookup find_program(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string file_name = name + executable_suffix();

    ProgramLookup lookup;
    std::vector<std::pair<fs::path, ProgramPlace>> candidates;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) candidates.emplace_back(cwd / "bin" / file_name, ProgramPlace::WorkingDirectoryBin);
    // An installed program keeps its own bin/ beside the executable, which is only known once
    // the application object exists; started from elsewhere, the working directory differs.
    if (QCoreApplication::instance()) {
        fs::path beside =
            fs::path(QCoreApplication::applicationDirPath().toStdString()) / "bin" / file_name;
        if (candidates.empty() || beside != candidates.front().first)
            candidates.emplace_back(beside, ProgramPlace::ExecutableBin);
    }
    for (const auto& [candidate, place] : candidates) {
        lookup.checked.push_back(candidate.string());
        if (!lookup.path && fs::exists(candidate, ec)) {
            lookup.path = candidate.string();
            lookup.place = place;
        }
    }
    if (lookup.path) return lookup;
    QString on_path = QStandardPaths::findExecutable(QString::fromStdString(name));
    if (!on_path.isEmpty()) {
        lookup.path = QDir::toNativeSeparators(on_path).toStdString();
        lookup.place = ProgramPlace::SearchPath;
    }
    return lookup;
}

}  // namespace vexmir
