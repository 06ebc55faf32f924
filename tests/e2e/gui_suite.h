#pragma once
// For end-to-end tests that drive the program's windows: one private X server with openbox and
// one QApplication (to measure widgets on that server) per test binary, and xdotool input.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPoint>
#include <QStringList>

#include "x_session.h"

namespace vexmir::test {

class GuiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static XSession* x_;
    static QApplication* app_;
};

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const QStringList& args);
// Moves the pointer to a screen position and clicks the first button there.
void click_at(QPoint screen);

}  // namespace vexmir::test
