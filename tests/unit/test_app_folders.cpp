// Which folders the program uses: the portable folder as it always was, or the XDG folders of an
// installed program.

#include <gtest/gtest.h>

#include <filesystem>

#include "app_folders.h"
#include "temp_dir.h"

using namespace vexmir;
namespace fs = std::filesystem;

namespace {

// The tree on disk matters because the mode depends on whether share/vexmir exists beside bin. The
// test framework makes a new fixture object for each test, so one test may remove folders without
// harming another. The "work" folder is named in the inputs but not created here.
class AppFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root / "usr" / "bin");
        fs::create_directories(root / "usr" / "share" / "vexmir");
        fs::create_directories(root / "portable");
    }
    // Describes a program started from usr/bin. An empty XDG value leads to the default below
    // home. The pictures folder has a name other than "Pictures", so a result built from home
    // instead of from this input would show.
    FolderInputs installed(std::string xdg_config = "", std::string xdg_state = "") const {
        return {.executable_folder = root / "usr" / "bin",
                .working_folder = root / "work",
                .home = "/home/ann",
                .xdg_config_home = std::move(xdg_config),
                .xdg_state_home = std::move(xdg_state),
                .pictures = "/home/ann/Bilder"};
    }
    test::TempDir root;
};

}  // namespace

TEST_F(AppFoldersTest, InstalledProgramUsesTheXdgFolders) {
    struct Case {
        std::string xdg_config, xdg_state;
        fs::path config, logs;
    };
    const Case cases[] = {
        {"", "", "/home/ann/.config/vexmir", "/home/ann/.local/state/vexmir"},
        {"/cfg", "/state", "/cfg/vexmir", "/state/vexmir"},
        // Relative values are not XDG folders and are ignored.
        {"cfg", "state", "/home/ann/.config/vexmir", "/home/ann/.local/state/vexmir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg_config + "|" + c.xdg_state);
        AppFolders folders = choose_app_folders(installed(c.xdg_config, c.xdg_state));
        EXPECT_EQ(folders.mode, InstallMode::Installed);
        EXPECT_EQ(folders.config, c.config);
        EXPECT_EQ(folders.logs, c.logs);
        EXPECT_EQ(folders.screenshots, "/home/ann/Bilder");
        EXPECT_EQ(folders.assets_root, root / "usr" / "share" / "vexmir");
        // adb and scrcpy come from the search path only.
        EXPECT_TRUE(folders.program_bins.empty());
    }
    // Without a pictures folder the choice falls back to "Pictures" below home.
    FolderInputs no_pictures = installed();
    no_pictures.pictures.clear();
    EXPECT_EQ(choose_app_folders(no_pictures).screenshots, "/home/ann/Pictures");
}

TEST_F(AppFoldersTest, PortableFolderKeepsItsOwnLayout) {
    // A bin/ folder without share/vexmir beside it is not an installation.
    fs::remove_all(root / "usr" / "share");
    // Both places must give the same layout: config, screenshots and assets follow the working
    // folder, while logs stay beside the executable.
    for (const fs::path& executable : {root / "portable", root / "usr" / "bin"}) {
        SCOPED_TRACE(executable.string());
        FolderInputs inputs{.executable_folder = executable, .working_folder = root / "work"};
        AppFolders folders = choose_app_folders(inputs);
        EXPECT_EQ(folders.mode, InstallMode::Portable);
        EXPECT_EQ(folders.config, root / "work" / "config");
        EXPECT_EQ(folders.screenshots, root / "work" / "screenshots");
        EXPECT_EQ(folders.assets_root, root / "work");
        EXPECT_EQ(folders.logs, executable / "logs");
        // The order is part of the check: the bin of the working folder comes before that of the
        // executable.
        EXPECT_EQ(folders.program_bins,
                  (std::vector<fs::path>{root / "work" / "bin", executable / "bin"}));

        // The flag was not set above and logs went beside the executable, so it defaults to true.
        // When it is false, logs move to the working folder.
        inputs.executable_folder_writable = false;
        EXPECT_EQ(choose_app_folders(inputs).logs, root / "work" / "logs");
    }
}

// With empty inputs the paths stay relative. The working folder and the executable folder then
// both lead to "bin", which is expected once, not twice.
TEST_F(AppFoldersTest, DefaultFoldersFollowTheWorkingFolder) {
    AppFolders folders = choose_app_folders({});
    EXPECT_EQ(folders.config, "config");
    EXPECT_EQ(folders.logs, "logs");
    EXPECT_EQ(folders.program_bins, std::vector<fs::path>{"bin"});
    EXPECT_EQ(fs::absolute(folders.assets_root / "assets"), fs::current_path() / "assets");
}
