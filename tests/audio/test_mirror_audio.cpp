// The audio route around a mirror run: the mirror session builds it while the top window
// starts, hands its variables to the mirror processes once it stands, and removes it when they
// stop, on PulseAudio and on PipeWire.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "mirror/mirror_session.h"
#include "mirror/pulse/audio_router.h"
#include "program_finder.h"
#include "pulse_server.h"
#include "simulated_install.h"
#include "x_session.h"

using namespace vexmir;
using test::SoundServer;
using namespace std::chrono_literals;

// A simulated AYN Thor on a private X server and sound server, and a mirror session with the
// audio route on, not started yet.
class MirrorAudio : public ::testing::TestWithParam<SoundServer> {
  protected:
    MirrorAudio() {
        install.device.use_thor("THOR0001");
        test::make_core_application();
        link = std::make_unique<DeviceLink>(find_tool("adb"));
        session = std::make_unique<MirrorSession>(
            *link, MirrorSettings{*find_builtin_profile("ayn_thor"), 0.6, 120, false, true,
                                  find_tool("scrcpy")});
        QObject::connect(session.get(), &MirrorSession::started, [this] { started = true; });
        QObject::connect(session.get(), &MirrorSession::stopped, [this] { stopped = true; });
    }

    // The sound server's modules that belong to the route.
    int route_modules() const {
        int n = 0;
        for (const auto& m : pulse.modules())
            if (m.arguments.find("vexmir_") != std::string::npos) ++n;
        return n;
    }

    test::PulseServer pulse{GetParam()};
    test::XSession x{false};
    test::SimulatedInstall install;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<MirrorSession> session;
    bool started = false;
    bool stopped = false;
};

TEST_P(MirrorAudio, RouteLivesAsLongAsTheMirrors) {
    session->start(StartCause::Launch);
    ASSERT_TRUE(test::run_events_until([&] { return started && route_modules() == 5; }));
    EXPECT_EQ(pulse.default_source(), "vexmir_mic.monitor");

    // The mirrors' logs, once each has said what it was given.
    auto mirror_logs = [&] {
        std::vector<std::string> logs;
        for (auto& entry : std::filesystem::directory_iterator(install.path() / "logs")) {
            const std::filesystem::path path = entry.path();
            std::string log;
            EXPECT_TRUE(test::wait_until([&] {
                log = test::read_file(path);
                return log.find("INFO: Environment:") != std::string::npos;
            }));
            logs.push_back(log);
        }
        return logs;
    };
    auto told_the_sink = [](const std::vector<std::string>& logs) {
        return std::count_if(logs.begin(), logs.end(), [](const std::string& log) {
            return log.find("PULSE_SINK=vexmir_game") != std::string::npos;
        });
    };
    // Both play through SDL's PulseAudio interface, whose stream the route can move, with
    // vertical sync off; the route was not there yet when they started.
    std::vector<std::string> logs = mirror_logs();
    ASSERT_EQ(logs.size(), 2u);
    for (const auto& log : logs)
        for (const char* variable :
             {"SDL_RENDER_VSYNC=0", "SDL_AUDIODRIVER=pulseaudio", "SDL_AUDIO_DRIVER=pulseaudio"})
            EXPECT_NE(log.find(variable), std::string::npos) << variable;
    EXPECT_EQ(told_the_sink(logs), 0);

    // Started again with the route standing, the mirrors are told its sink at once.
    started = false;
    session->restart(StartCause::Restart);
    ASSERT_TRUE(test::run_events_until([&] { return started && route_modules() == 5; }));
    logs = mirror_logs();
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(told_the_sink(logs), 2);

    session->stop();
    ASSERT_TRUE(test::run_events_until([&] { return stopped; }));
    EXPECT_EQ(route_modules(), 0);
    EXPECT_EQ(pulse.default_source(), test::PulseServer::MIC);
}

// The panel's sound options apply to the running mirrors: the voice-chat mix comes and goes
// with its modules and the user's microphone, and the game sound moves to the chosen output.
TEST_P(MirrorAudio, TheVoiceChatMixAndTheChosenOutputApplyWhileTheMirrorsRun) {
    pulse.pactl({"load-module", "module-null-sink", "sink_name=test_headphones",
                 "sink_properties=device.description=Headphones"});
    install.device.play_sound();
    session->start(StartCause::Launch);
    ASSERT_TRUE(test::run_events_until([&] { return started; }));
    const qint64 top = session->pid(Screen::Top);
    auto plays_on = [&](const std::string& sink) {
        return test::run_events_until([&] { return pulse.sink_of_process(top) == sink; }, 20s);
    };
    ASSERT_TRUE(plays_on("vexmir_game"));
    EXPECT_EQ(route_modules(), 5);

    // The outputs a user can choose: the route's own sinks are not among them.
    const std::vector<SoundOutput> outputs = list_sound_outputs();
    EXPECT_NE(
        std::find(outputs.begin(), outputs.end(), SoundOutput{"test_headphones", "Headphones"}),
        outputs.end());
    for (const SoundOutput& output : outputs)
        EXPECT_EQ(output.name.find("vexmir_"), std::string::npos);

    // Mix off: the route goes and the microphone is the user's again; the game plays on.
    session->set_sound(false, "");
    ASSERT_TRUE(test::run_events_until([&] { return route_modules() == 0; }, 20s));
    EXPECT_EQ(pulse.default_source(), test::PulseServer::MIC);
    EXPECT_TRUE(plays_on(test::PulseServer::SPEAKERS));

    // Another output, then back to the default.
    session->set_sound(false, "test_headphones");
    EXPECT_TRUE(plays_on("test_headphones"));
    session->set_sound(false, "");
    EXPECT_TRUE(plays_on(test::PulseServer::SPEAKERS));

    // Mix on with the headphones: the route hears the game and plays it on them.
    session->set_sound(true, "test_headphones");
    ASSERT_TRUE(test::run_events_until([&] { return route_modules() == 5; }, 20s));
    EXPECT_TRUE(plays_on("vexmir_game"));
    const auto modules = pulse.modules();
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const test::PulseModule& m) {
        return m.arguments.find("source=vexmir_game.monitor") != std::string::npos &&
               m.arguments.find("sink=test_headphones") != std::string::npos;
    }));
    EXPECT_EQ(pulse.default_source(), "vexmir_mic.monitor");

    session->stop();
    ASSERT_TRUE(test::run_events_until([&] { return stopped; }, 20s));
    EXPECT_EQ(route_modules(), 0);
    EXPECT_EQ(pulse.default_source(), test::PulseServer::MIC);
}

INSTANTIATE_TEST_SUITE_P(, MirrorAudio,
                         ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) { return test::to_string(info.param); });
