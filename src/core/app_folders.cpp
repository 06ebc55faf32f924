/*
 * Chooses the program's folders from the given inputs and holds the choice for the whole process.
 * choose_app_folders reads nothing from the environment itself; its one look at the disk is the
 * test for the installed layout. The result lives in a single object inside current(), which
 * app_folders() reads and set_app_folders() overwrites.
 */
#include "app_folders.h"

namespace vexmir {

namespace fs = std::filesystem;

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
fs::path xdg_folder(const std::string& variable, const std::string& home, const char* fallback) {
    fs::path value(variable);
    if (!variable.empty() && value.is_absolute()) return value;
    return fs::path(home) / fallback;
}

bool is_installed_layout(const fs::path& executable_folder) {
    std::error_code ec;
    // The error_code overload makes a failed lookup count as "not installed" instead of throwing.
    return executable_folder.filename() == "bin" &&
           fs::is_directory(executable_folder.parent_path() / "share" / "vexmir", ec);
}

AppFolders& current() {
    // Empty folders give relative paths, which follow the working folder wherever it goes.
    static AppFolders folders = choose_app_folders({});
    return folders;
}

}  // namespace

AppFolders choose_app_folders(const FolderInputs& inputs) {
    AppFolders folders;
    if (is_installed_layout(inputs.executable_folder)) {
        folders.mode = InstallMode::Installed;
        folders.config = xdg_folder(inputs.xdg_config_home, inputs.home, ".config") / "vexmir";
        folders.logs = xdg_folder(inputs.xdg_state_home, inputs.home, ".local/state") / "vexmir";
        folders.screenshots =
            inputs.pictures.empty() ? fs::path(inputs.home) / "Pictures" : inputs.pictures;
        folders.assets_root = inputs.executable_folder.parent_path() / "share" / "vexmir";
        return folders;
    }
    folders.config = inputs.working_folder / "config";
    folders.logs =
        (inputs.executable_folder_writable ? inputs.executable_folder : inputs.working_folder) /
        "logs";
    folders.screenshots = inputs.working_folder / "screenshots";
    folders.assets_root = inputs.working_folder;
    folders.program_bins.push_back(inputs.working_folder / "bin");
    // When both folders are the same, one entry is enough.
    if (inputs.executable_folder != inputs.working_folder)
        folders.program_bins.push_back(inputs.executable_folder / "bin");
    return folders;
}

const AppFolders& app_folders() { return current(); }

// Assigns into the object app_folders() refers to, so references taken earlier see the new
// folders. Call it before other threads read them.
void set_app_folders(AppFolders folders) { current() = std::move(folders); }

}  // namespace vexmir
