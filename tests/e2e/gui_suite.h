#pragma once
// For end-to-end tests that drive the program's windows: one private X server with openbox and
// one QApplication (to measure widgets on that server) per test binary, and xdotool input.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPoint>
#include <QStringList>

#include <filesystem>
#include <string>

#include "temp_dir.h"
#include "x_session.h"

namespace vexmir::test {

class GuiSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The top-level window of that name once it is viewable (0 after 20 s without one).
    static XId wait_for_client(const std::string& name);
    // The top-left corner of a client's area on the screen.
    static QPoint origin(XId client);

    static XSession* x_;
    static QApplication* app_;
};

// A folder holding the shipped assets and an empty config/, made current while it lives: where
// windows built in the test process take the program's own fonts, icons and layout, so that
// places measured on them hold for the program's windows.
class MeasuringFolder {
  public:
    MeasuringFolder();
    ~MeasuringFolder();
    MeasuringFolder(const MeasuringFolder&) = delete;
    MeasuringFolder& operator=(const MeasuringFolder&) = delete;

  private:
    TempDir dir_;
    std::filesystem::path previous_;
};

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const QStringList& args);
// Moves the pointer to a screen position and clicks the first button there.
void click_at(QPoint screen);

}  // namespace vexmir::test
