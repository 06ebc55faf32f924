// Platform helpers that need no real screen: refused capture sizes and the dark title bar,
// which outside Windows is left to the window manager.

#include <gtest/gtest.h>

#include <filesystem>

#include <QWidget>

#include "log_capture.h"
#include "platform_compat.h"
#include "temp_dir.h"

using namespace vexmir;

namespace {

// Checks the platform helpers from outside, through files and log lines. Refused captures must
// leave the disk as it was, and the title-bar helpers must stay silent where they have nothing to
// do.
TEST(ScreenGrab, NonPositiveSizeWritesNothing) {
    test::TempDir dir;
    const auto existing = dir / "kept.png";
    test::write_file(existing, "earlier file");
    struct Case {
        int width, height;
        const char* logged;
    };
    for (Case c : {Case{0, 200, "grab_region_png: invalid size 0x200"},
                   Case{300, -1, "grab_region_png: invalid size 300x-1"}}) {
        // A fresh capture for each case keeps the counts apart; both calls below log the same
        // line, hence 2.
        test::LogCapture logs;
        // The target exists already, so a refused call that had opened it for writing would show
        // in the content check after the loop.
        EXPECT_FALSE(grab_region_png(100, 100, c.width, c.height,
                                     QString::fromStdString(existing.string())));
        EXPECT_FALSE(grab_region_png(0, 0, c.width, c.height,
                                     QString::fromStdString((dir / "new.png").string())));
        EXPECT_EQ(logs.count(std::string("ERROR - ") + c.logged), 2) << logs.text();
    }
    EXPECT_EQ(test::read_file(existing), "earlier file");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.png"));
}

TEST(DarkTitlebar, AttributeFollowsTheWindowsBuild) {
    EXPECT_EQ(dark_mode_attribute(17763), 19);
    // 18984 and 18985 are neighbours: they pin the exact build where 19 gives way to 20.
    EXPECT_EQ(dark_mode_attribute(18984), 19);
    EXPECT_EQ(dark_mode_attribute(18985), 20);
    EXPECT_EQ(dark_mode_attribute(22631), 20);
}

TEST(DarkTitlebar, DoesNothingOutsideWindows) {
    QWidget window;
    window.show();
    test::LogCapture logs;
    apply_dark_titlebar(&window);
    apply_dark_titlebar(nullptr);
    enable_dark_titlebar(0x1234);
    EXPECT_TRUE(logs.lines().empty()) << logs.text();
}

}  // namespace
