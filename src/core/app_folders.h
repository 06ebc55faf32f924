#pragma once
// Where the program keeps its settings, logs, screenshots and assets, and where it looks for adb
// and scrcpy. Two modes, chosen by where the executable finds itself: the portable folder (the
// executable beside bin/, config/ and logs/) and the installed program (<prefix>/bin/vexmir with
// its assets in <prefix>/share/vexmir, the user's files in the XDG folders).

#include <filesystem>
#include <string>
#include <vector>

namespace vexmir {

enum class InstallMode { Portable, Installed };

struct AppFolders {
    InstallMode mode = InstallMode::Portable;
    std::filesystem::path config;       // config.json, layout.json, custom_profiles.json
    std::filesystem::path logs;         // the daily log and the scrcpy logs
    std::filesystem::path screenshots;  // where the panel's screenshots go
    std::filesystem::path assets_root;  // the folder that holds assets/
    // bin/ folders searched for adb and scrcpy before the search path, in order.
    std::vector<std::filesystem::path> program_bins;
};

// What the choice depends on, read from the process and its environment by the caller.
struct FolderInputs {
    std::filesystem::path executable_folder;
    std::filesystem::path working_folder;
    std::string home;                // $HOME
    std::string xdg_config_home;     // $XDG_CONFIG_HOME, may be empty
    std::string xdg_state_home;      // $XDG_STATE_HOME, may be empty
    std::filesystem::path pictures;  // the user's Pictures folder, empty when unknown
    bool executable_folder_writable = true;
};

// The folders for these inputs. Installed mode when the executable sits in a bin/ folder whose
// sibling share/vexmir exists; otherwise the portable folder as it always was: settings under
// config/ and screenshots under screenshots/ in the working folder, logs under logs/ beside the
// executable (or in the working folder when that is read-only), bin/ folders before the search
// path. XDG variables that are not absolute paths are ignored, as the XDG rules say.
AppFolders choose_app_folders(const FolderInputs& inputs);

// The folders of this process: until set_app_folders is called at start-up, the portable
// folders as paths relative to the working folder.
const AppFolders& app_folders();
void set_app_folders(AppFolders folders);

}  // namespace vexmir
