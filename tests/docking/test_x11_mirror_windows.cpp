// Docking the simulated scrcpy's real mirror windows as the docking controller does:
// found by title (in openbox's client list, or in the window tree with no window manager),
// embedded, placed, and found again after a mirror process restarts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "simulator.h"
#include "x11/x11.h"
#include "x_session.h"

extern char** environ;

namespace vexmir {
namespace {

using test::wait_until;

// A simulated scrcpy mirroring one display of the Thor under a title; SIGTERM ends it.
class Mirror {
  public:
    Mirror(const std::string& display_id, const std::string& title, int width) {
        std::string program = test::SimulatedDevice::scrcpy_path();
        std::vector<std::string> args{
            program,          "-s",  "THOR0001",       "--display-id",       display_id,
            "--window-title", title, "--window-width", std::to_string(width)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Mirror() { stop(SIGKILL); }
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    bool started() const { return pid_ > 0; }
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

class MirrorsDocked : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(X11MirrorWindows, MirrorsDocked, ::testing::Bool(), [](const auto& info) {
    return info.param ? "UnderOpenbox" : "WithoutWindowManager";
});

TEST_P(MirrorsDocked, PlacedAndFoundAgainAfterARestart) {
    test::XSession x(GetParam());
    test::SimulatedDevice device;
    device.use_thor();
    test::LogCapture logs;
    X11DockManager dock;

    WindowId c = dock.create_container(100, 100, 1152, 1215);
    ASSERT_NE(c, 0u);
    auto top = std::make_unique<Mirror>("0", "Vexmir Top Screen", 1152);
    Mirror bottom("4", "Vexmir Bottom Screen", 651);
    ASSERT_TRUE(top->started() && bottom.started());

    // The ids as the docking controller keeps them, and a look for what is missing: dock what
    // was found.
    WindowId top_id = 0;
    WindowId bottom_id = 0;
    auto look_and_dock = [&] {
        for (auto [slot, title] : {std::pair{&top_id, "Vexmir Top Screen"},
                                   std::pair{&bottom_id, "Vexmir Bottom Screen"}}) {
            if (*slot) continue;
            *slot = dock.find_window(title);
            if (*slot) {
                EXPECT_TRUE(test::dock_and_wait(dock, *slot, c));
            }
        }
        return top_id && bottom_id;
    };
    auto place = [&] {
        return dock.place_windows(c, {{top_id, 0, 0, 1152, 648}, {bottom_id, 250, 648, 651, 567}});
    };
    ASSERT_TRUE(wait_until(look_and_dock, std::chrono::seconds(20)));
    place();

    auto t = x.info(top_id);
    auto b = x.info(bottom_id);
    ASSERT_TRUE(t && b);
    EXPECT_EQ(t->parent, c);
    EXPECT_EQ(b->parent, c);
    EXPECT_TRUE(t->viewable && b->viewable);
    EXPECT_EQ(std::tie(t->x, t->y, t->width, t->height), std::make_tuple(0, 0, 1152, 648));
    EXPECT_EQ(std::tie(b->x, b->y, b->width, b->height), std::make_tuple(250, 648, 651, 567));

    top->stop();  // the top mirror ends; its window goes with it
    const WindowId old_top = top_id;
    EXPECT_TRUE(wait_until([&] { return dock.process_events().vanished == std::vector{old_top}; }));
    top_id = 0;  // the caller forgets it

    top = std::make_unique<Mirror>("0", "Vexmir Top Screen", 1152);
    ASSERT_TRUE(wait_until(look_and_dock, std::chrono::seconds(20)));
    EXPECT_TRUE(place().vanished.empty());
    t = x.info(top_id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->parent, c);
    EXPECT_TRUE(t->viewable);
    EXPECT_TRUE(logs.contains(fmt::format("Docking window {} into {}", top_id, c)));
    EXPECT_FALSE(logs.contains("Error")) << logs.text();
}

// Keys typed after a click on a docked mirror reach that mirror even once the pointer has left
// the container; a click on the other mirror takes them there.
TEST(X11MirrorWindows, ClickedMirrorKeepsTheKeyboard) {
    test::XSession x(true);
    test::SimulatedDevice device;
    device.use_thor();
    X11DockManager dock;

    WindowId c = dock.create_container(100, 100, 500, 560);
    ASSERT_NE(c, 0u);
    Mirror top("0", "Vexmir Top Screen", 400);
    Mirror bottom("4", "Vexmir Bottom Screen", 300);
    ASSERT_TRUE(top.started() && bottom.started());
    WindowId top_id = 0;
    WindowId bottom_id = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto [slot, title] : {std::pair{&top_id, "Vexmir Top Screen"},
                                       std::pair{&bottom_id, "Vexmir Bottom Screen"}}) {
                if (*slot) continue;
                if (WindowId found = dock.find_window(title);
                    found && test::dock_and_wait(dock, found, c))
                    *slot = found;
            }
            return top_id && bottom_id;
        },
        std::chrono::seconds(20)));
    dock.place_windows(c, {{top_id, 0, 0, 400, 225}, {bottom_id, 50, 260, 300, 261}});

    auto keys_of = [&](const std::string& display) {
        std::vector<std::string> keys;
        std::ifstream in(device.state_dir() / ("keys-display-" + display));
        for (std::string line; std::getline(in, line);) keys.push_back(line);
        return keys;
    };
    // Clicks the middle of a docked window, waits for it to hold the focus, then leaves the
    // container with the pointer and types.
    auto click_then_type = [&](WindowId window, const std::string& key) {
        auto info = x.info(window);
        ASSERT_TRUE(info);
        x.click_at(info->root_x + info->width / 2, info->root_y + info->height / 2);
        ASSERT_TRUE(wait_until([&] {
            dock.process_events();
            return x.focus() == window;
        })) << "focus stayed on "
            << x.focus();
        x.move_pointer(1800, 1100);
        // Still the mirror's once the pointer has left and the window manager has had its say
        // (a late focus change of it is passed on again).
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        ASSERT_TRUE(wait_until([&] {
            dock.process_events();
            return std::chrono::steady_clock::now() > settled && x.focus() == window;
        }));
        x.press_key(key);
    };

    // The program handles its dock events all the time; a focus change the window manager makes
    // late is passed on the same way.
    auto received = [&](const std::string& display, const std::string& key) {
        return wait_until([&] {
            dock.process_events();
            return keys_of(display) == std::vector<std::string>{key};
        });
    };
    click_then_type(top_id, "a");
    EXPECT_TRUE(received("0", "a"));
    click_then_type(bottom_id, "b");
    EXPECT_TRUE(received("4", "b"));
    EXPECT_EQ(keys_of("0"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vexmir
