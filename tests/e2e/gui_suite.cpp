#include "gui_suite.h"

#include <QProcess>

namespace vexmir::test {

XSession* GuiSuite::x_ = nullptr;
QApplication* GuiSuite::app_ = nullptr;

void GuiSuite::SetUpTestSuite() {
    x_ = new XSession(true);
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

bool xdotool(const QStringList& args) { return QProcess::execute("xdotool", args) == 0; }

void click_at(QPoint screen) {
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(screen.x()),
                         QString::number(screen.y())}));
    ASSERT_TRUE(xdotool({"click", "1"}));
}

}  // namespace vexmir::test
