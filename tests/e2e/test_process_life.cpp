// The program as one clean process: SIGTERM ends it like Ctrl+C, also while start-up still
// waits for adb; a second start on the same display leaves the first alone; a killed program
// takes its mirrors with it and the next start works.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "program_run.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;

namespace {

class ProcessLifeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { x_ = new test::XSession(true, "2560x1600x24"); }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }

    static test::XSession* x_;
};
test::XSession* ProcessLifeTest::x_ = nullptr;

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

bool all_gone(const std::vector<pid_t>& pids) {
    return std::all_of(pids.begin(), pids.end(), gone);
}

}  // namespace

TEST_F(ProcessLifeTest, SigtermEndsLikeCtrlC) {
    test::ProgramRun run;
    run.device.use_thor("THOR0001");
    run.start();
    // The windows are docked as they appear, before the start's last check names them.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::mirrors_docked(*x_) && run.mirror_pids().size() == 2; }, 20s))
        << run.output();
    std::vector<pid_t> mirrors = run.mirror_pids();

    run.send(SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    std::string out = run.stdout_text();
    EXPECT_NE(out.find("\n[INFO] Shutdown requested (SIGTERM)\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 32), "[INFO] Vexmir shutdown complete\n");
    EXPECT_NE(run.daily_log().find(" - launcher - INFO - Shutdown requested via signal"),
              std::string::npos);
    EXPECT_EQ(test::read_file(run.folder() / "config" / "config.json"),
              "{\n    \"tx\": 0,\n    \"ty\": 0,\n    \"bx\": 250,\n    \"by\": 648,\n"
              "    \"global_scale\": 0.6,\n    \"window_placement\": {\n        \"docked\": true,\n"
              "        \"container\": {\n            \"x\": 100,\n            \"y\": 100\n"
              "        }\n    }\n}");
    EXPECT_TRUE(all_gone(mirrors));
    EXPECT_EQ(run.device.calls_of("adb").back(),
              (std::vector<std::string>{"adb", "-s", "THOR0001", "reverse", "--remove-all"}));
}

TEST_F(ProcessLifeTest, SigtermWhileStartUpWaitsForAdbEndsAtOnce) {
    test::ProgramRun run;
    run.device.use_thor("THOR0001");
    // adb hangs far beyond the time the test waits for the program to end.
    run.device.set_switch("devices", "hang 120");
    run.start();
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& call : run.device.calls_of("adb"))
                if (call.size() == 2 && call[1] == "devices") return true;
            return false;
        },
        20s))
        << run.output();
    run.send(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.output();
    std::string out = run.stdout_text();
    EXPECT_NE(out.find("[INFO] Shutdown requested (SIGTERM)"), std::string::npos) << out;
    // Start-up ended where it was: no verdict on the device, no mirrors, no panel.
    EXPECT_EQ(out.find("No device detected"), std::string::npos) << out;
    std::string log = run.daily_log();
    EXPECT_EQ(log.find("Starting scrcpy instances"), std::string::npos);
    EXPECT_NE(log.find("Shutdown requested via signal"), std::string::npos);
    EXPECT_EQ(x_->client_named("Vexmir Control Panel"), 0u);
}

TEST_F(ProcessLifeTest, SecondStartRaisesTheFirstAndTouchesNothingOfIt) {
    test::ProgramRun first;
    first.device.use_thor("THOR0001");
    first.start();
    ASSERT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 20s)) << first.output();
    ASSERT_TRUE(test::wait_until(
        [&] {
            return first.daily_log().find("Control panel event loop started") != std::string::npos;
        },
        20s));
    const size_t calls_before = first.device.calls().size();
    const std::string first_log_before = first.daily_log();

    test::ProgramRun second;
    // The second start sees the first one's device: anything it did there would show.
    setenv("VEXMIR_SIM_STATE", first.device.state_dir().c_str(), 1);
    second.start();
    setenv("VEXMIR_SIM_STATE", second.device.state_dir().c_str(), 1);

    XId box = 0;
    ASSERT_TRUE(
        test::wait_until([&] { return (box = x_->client_named("Vexmir Already Running")); }, 20s))
        << second.output();
    // A SIGTERM ends it while its message is open, as it ends the program.
    second.send(SIGTERM);
    EXPECT_EQ(second.wait(5s), 0) << second.output();
    EXPECT_NE(second.stdout_text().find(
                  "[INFO] Vexmir is already running on this display. Its control panel has been "
                  "brought to the front.\n"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.daily_log().find("Initializing Launcher"), std::string::npos);

    EXPECT_TRUE(first.running());
    EXPECT_TRUE(test::mirrors_docked(*x_));
    EXPECT_EQ(first.device.calls().size(), calls_before);
    EXPECT_NE(first.daily_log().find("Another start of Vexmir asked for the control panel"),
              std::string::npos);
    EXPECT_EQ(first.daily_log().substr(0, first_log_before.size()), first_log_before);
    EXPECT_EQ(first.interrupt_and_wait(), 0);
}

TEST_F(ProcessLifeTest, KilledProgramTakesItsMirrorsAlongAndTheNextStartWorks) {
    {
        // Undocked, the mirror windows are floating top-level windows that do not go down with
        // the dead program's container: only the parent-death signal ends them.
        test::ProgramRun run(R"({"window_placement": {"docked": false}})");
        run.device.use_thor("THOR0001");
        run.start();
        ASSERT_TRUE(test::wait_until(
            [&] {
                return x_->client_named("Vexmir Top Screen") &&
                       x_->client_named("Vexmir Bottom Screen") && run.mirror_pids().size() == 2;
            },
            20s))
            << run.output();
        std::vector<pid_t> mirrors = run.mirror_pids();
        run.send(SIGKILL);
        run.wait();
        EXPECT_TRUE(test::wait_until([&] { return all_gone(mirrors); }, 10s));
        EXPECT_TRUE(test::wait_until([] {
            return x_->client_named("Vexmir Top Screen") == 0 &&
                   x_->client_named("Vexmir Bottom Screen") == 0;
        }));
    }
    // The dead program's lock and socket do not stop the next start.
    test::ProgramRun next;
    next.device.use_thor("THOR0001");
    next.start();
    EXPECT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 20s)) << next.output();
    EXPECT_EQ(next.stdout_text().find("already running"), std::string::npos);
    EXPECT_EQ(next.interrupt_and_wait(), 0);
}
