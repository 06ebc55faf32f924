// Entry point of the offscreen widget tests. Resources are looked up under the working folder,
// so each test process runs in a fresh folder holding copies of the shipped assets, which tests
// may change freely.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QApplication>

#include "temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vexmir::test::TempDir root;
    std::filesystem::copy(VEXMIR_ASSETS_DIR, root / "assets",
                          std::filesystem::copy_options::recursive);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.path());
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::filesystem::current_path(previous);
    return result;
}
