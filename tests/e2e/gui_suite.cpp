/*
 * Holds the X session and QApplication shared by a suite's tests, and the helpers that find
 * windows and click on them. The helpers use x_ unchecked, so they work only between suite set-up
 * and tear-down.
 */
#include "gui_suite.h"

#include <QProcess>

namespace vexmir::test {

XSession* GuiSuite::x_ = nullptr;
QApplication* GuiSuite::app_ = nullptr;

void GuiSuite::SetUpTestSuite() {
    // The session comes first because QApplication connects to the display when built; tear-down
    // goes the other way round.
    x_ = new XSession(true);
    // QApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "vexmir_e2e";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
}

void GuiSuite::TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete x_;
    x_ = nullptr;
}

XId GuiSuite::wait_for_client(const std::string& name) {
    XId found = 0;
    wait_until(
        [&] {
            found = x_->client_named(name);
            return found && x_->is_viewable(found);
        },
        std::chrono::seconds(20));
    return found;
}

QPoint GuiSuite::origin(XId client) {
    auto info = x_->info(client);
    return info ? QPoint(info->root_x, info->root_y) : QPoint();
}

MeasuringFolder::MeasuringFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::copy(VEXMIR_ASSETS, dir_ / "assets", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::current_path(dir_.path());
}

MeasuringFolder::~MeasuringFolder() {
    QCoreApplication::processEvents();
    // dir_ is destroyed after this body, when the process has already left it.
    std::filesystem::current_path(previous_);
}

bool xdotool(const QStringList& args) { return QProcess::execute("xdotool", args) == 0; }

void click_at(QPoint screen) {
    // --sync waits for the pointer to move, so the click lands there.
    ASSERT_TRUE(
        xdotool({"mousemove", "--sync", QString::number(screen.x()), QString::number(screen.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
}

}  // namespace vexmir::test
