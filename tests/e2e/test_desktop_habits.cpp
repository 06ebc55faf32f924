// What desktop users expect of the program's windows, end to end on private X servers of a
// large and a small screen: a first start that fits the screen beside the panel, a stored scale
// kept, the container's place and the user's undock remembered from run to run (unless the
// place is off every screen), and the container kept above other windows.

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <fstream>

#include "json_file.h"
#include "program_run.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;

namespace {

Json settings_of(const test::ProgramRun& run) {
    std::ifstream in(run.folder() / "config" / "config.json");
    return Json::parse(in, nullptr, false);
}

// The container once it holds both windows, viewable; 0 after the time-out.
XId docked_container(test::XSession& x) {
    XId container = 0;
    test::wait_until(
        [&] {
            container = x.client_named("Vexmir Container");
            if (!container) return false;
            for (const char* name : {"Vexmir Top Screen", "Vexmir Bottom Screen"}) {
                const XId w = x.child_named(container, name);
                if (!w || !x.is_viewable(w)) return false;
            }
            return true;
        },
        20s);
    return container;
}

struct Screen {
    const char* size;
    int width, height;
};
void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.size; }

class FirstStartTest : public ::testing::TestWithParam<Screen> {};

// Nothing stored: the mirrors start at the largest scale at which the container fits left of
// the panel, wholly on the screen, and the status line says so; the scale is then stored.
TEST_P(FirstStartTest, FitsTheScreenBesideThePanel) {
    const Screen screen = GetParam();
    test::XSession x(true, std::string(screen.size) + "x24");
    test::ProgramRun run;
    run.device.use_thor("THOR0001");
    run.start();
    const XId container = docked_container(x);
    ASSERT_NE(container, 0u) << run.output();
    const XId panel = x.client_named("Vexmir Control Panel");
    ASSERT_NE(panel, 0u);
    ASSERT_TRUE(test::wait_until([&] {
        auto c = x.info(container);
        return c && c->root_y > 0;
    }));
    const auto c = x.info(container);
    const auto p = x.info(panel);
    EXPECT_GE(c->root_x, 0);
    EXPECT_GE(c->root_y, 0);
    EXPECT_LE(c->root_x + c->width, p->root_x) << "the container reaches under the panel";
    EXPECT_LE(c->root_y + c->height, screen.height);
    EXPECT_NE(run.daily_log().find("makes the mirrors fit beside the panel"), std::string::npos);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    const Json saved = settings_of(run);
    ASSERT_TRUE(saved.contains("global_scale"));
    EXPECT_LT(saved["global_scale"].get<double>(), 0.6);
    EXPECT_GE(saved["global_scale"].get<double>(), 0.3);
}

INSTANTIATE_TEST_SUITE_P(, FirstStartTest,
                         ::testing::Values(Screen{"1920x1080", 1920, 1080},
                                           Screen{"1280x800", 1280, 800}),
                         [](const auto& info) { return std::string(info.param.size); });

class DesktopHabitsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x_ = new test::XSession(true, "1920x1080x24"); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    static test::XSession* x_;
};
test::XSession* DesktopHabitsTest::x_ = nullptr;

// A stored scale is the user's: used as stored even where it does not fit.
TEST_F(DesktopHabitsTest, AStoredScaleIsUsedAsStored) {
    test::ProgramRun run(R"({"global_scale": 0.6})");
    run.device.use_thor("THOR0001");
    run.start();
    const XId container = docked_container(*x_);
    ASSERT_NE(container, 0u) << run.output();
    const auto top = x_->info(x_->child_named(container, "Vexmir Top Screen"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->width, 1152);
    EXPECT_EQ(run.daily_log().find("makes the mirrors fit"), std::string::npos);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

// The container's place is kept for the next run; a place on no connected screen is not used.
TEST_F(DesktopHabitsTest, TheContainersPlaceIsKeptUnlessItIsOffEveryScreen) {
    std::string settings;
    {
        test::ProgramRun run(R"({"global_scale": 0.4})");
        run.device.use_thor("THOR0001");
        run.start();
        const XId container = docked_container(*x_);
        ASSERT_NE(container, 0u) << run.output();
        ASSERT_EQ(
            QProcess::execute("xdotool", {"windowmove", QString::number(container), "300", "150"}),
            0);
        ASSERT_TRUE(test::wait_until([&] {
            auto c = x_->info(container);
            return c && c->root_x != 100;
        }));
        EXPECT_EQ(run.interrupt_and_wait(), 0);
        const Json saved = settings_of(run);
        ASSERT_TRUE(saved.contains("window_placement")) << saved.dump();
        settings = saved.dump();
    }
    int kept_x = 0, kept_y = 0;
    {
        test::ProgramRun run(settings);
        run.device.use_thor("THOR0001");
        run.start();
        const XId container = docked_container(*x_);
        ASSERT_NE(container, 0u) << run.output();
        const Json placement = Json::parse(settings)["window_placement"]["container"];
        kept_x = placement["x"];
        kept_y = placement["y"];
        EXPECT_TRUE(test::wait_until([&] {
            auto c = x_->info(container);
            return c && c->root_x == kept_x && c->root_y == kept_y;
        })) << "expected "
            << kept_x << "," << kept_y << " got " << x_->info(container)->root_x << ","
            << x_->info(container)->root_y;
        EXPECT_EQ(run.interrupt_and_wait(), 0);
    }
    Json off = Json::parse(settings);
    off["window_placement"]["container"] = {{"x", 5000}, {"y", 3000}};
    test::ProgramRun run(off.dump());
    run.device.use_thor("THOR0001");
    run.start();
    const XId container = docked_container(*x_);
    ASSERT_NE(container, 0u) << run.output();
    const auto c = x_->info(container);
    EXPECT_LT(c->root_x + c->width, 1920);
    EXPECT_LT(c->root_y + c->height, 1080);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

// Windows the user undocked come back floating where they were, in the next run too.
TEST_F(DesktopHabitsTest, UndockedWindowsComeBackFloatingWhereTheyWere) {
    test::ProgramRun run(R"({"global_scale": 0.4, "window_placement": {"docked": false,
        "container": {"x": 100, "y": 100}, "top": {"x": 700, "y": 60},
        "bottom": {"x": 120, "y": 640}}})");
    run.device.use_thor("THOR0001");
    run.start();
    XId top = 0, bottom = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            top = x_->client_named("Vexmir Top Screen");
            bottom = x_->client_named("Vexmir Bottom Screen");
            return top && bottom && x_->is_viewable(top) && x_->is_viewable(bottom);
        },
        20s))
        << run.output();
    // Each opens where it was (scrcpy places its window's frame there), and nothing drifts.
    auto asked = [&](const char* title) {
        for (const auto& argv : run.device.calls_of("scrcpy")) {
            auto at = [&](const char* name) {
                auto it = std::find(argv.begin(), argv.end(), name);
                return it != argv.end() && it + 1 != argv.end() ? *(it + 1) : "";
            };
            if (at("--window-title") == title) return at("--window-x") + "," + at("--window-y");
        }
        return std::string();
    };
    EXPECT_EQ(asked("Vexmir Top Screen"), "700,60");
    EXPECT_EQ(asked("Vexmir Bottom Screen"), "120,640");
    const XId container = x_->client_named("Vexmir Container");
    EXPECT_TRUE(container == 0 || !x_->is_viewable(container));
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    const Json saved = settings_of(run);
    EXPECT_EQ(saved["window_placement"]["docked"], false);
    EXPECT_EQ(saved["window_placement"]["top"], (Json{{"x", 700}, {"y", 60}}));
    EXPECT_EQ(saved["window_placement"]["bottom"], (Json{{"x", 120}, {"y", 640}}));
}

// "Always on Top" asks the window manager to keep the container above the others.
TEST_F(DesktopHabitsTest, AlwaysOnTopKeepsTheContainerAbove) {
    test::ProgramRun run(R"({"global_scale": 0.4, "always_on_top": true})");
    run.device.use_thor("THOR0001");
    run.start();
    const XId container = docked_container(*x_);
    ASSERT_NE(container, 0u) << run.output();
    EXPECT_TRUE(test::wait_until([&] {
        const auto state = x_->atom_names(container, "_NET_WM_STATE");
        return std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") != state.end();
    }));
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

}  // namespace
