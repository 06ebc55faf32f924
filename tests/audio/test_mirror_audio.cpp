// The audio route around a mirror run: the mirror session builds it while the top window
// starts, hands its variables to the mirror processes once it stands, and removes it when they
// stop, on PulseAudio and on PipeWire; and mirrors with no sound server to play through.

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
        QObject::connect(session.get(), &MirrorSession::profileNeeded,
                         [this] { session->use_profile(session->profile(), session->scale()); });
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

// Where the game sound plays changes while the voice-chat mix runs: the mix is built anew, and
// it keeps mixing the user's own microphone (the default one, not the first one listed); with
// the mix off and after the run, the default microphone is the one from before the start.
TEST_P(MirrorAudio, ChangingTheGameOutputNeverChangesTheUsersMicrophone) {
    pulse.add_microphone("test_headset_mic");
    pulse.pactl({"load-module", "module-null-sink", "sink_name=test_headphones"});
    // WirePlumber takes the choice a moment later.
    ASSERT_TRUE(test::wait_until([&] {
        pulse.pactl({"set-default-source", "test_headset_mic"});
        return pulse.default_source() == "test_headset_mic";
    }));
    // The microphone the mix carries, and where the game sound goes besides the mix.
    auto mixed_microphone = [&] {
        for (const auto& m : pulse.modules())
            if (m.name == "module-loopback" &&
                m.arguments.find("sink=vexmir_mic ") != std::string::npos &&
                m.arguments.find("source=vexmir_game.monitor") == std::string::npos)
                return m.arguments.substr(0, m.arguments.find(' '));
        return std::string();
    };
    auto game_plays_on = [&](const std::string& sink) {
        const auto modules = pulse.modules();
        return std::any_of(modules.begin(), modules.end(), [&](const test::PulseModule& m) {
            return m.arguments.find("source=vexmir_game.monitor sink=" + sink + " ") !=
                   std::string::npos;
        });
    };

    session->start(StartCause::Launch);
    ASSERT_TRUE(test::run_events_until([&] { return started && route_modules() == 5; }));
    EXPECT_EQ(mixed_microphone(), "source=test_headset_mic");

    for (const std::string output : {"test_headphones", ""}) {
        SCOPED_TRACE(output);
        session->set_sound(true, output);
        ASSERT_TRUE(test::run_events_until(
            [&] {
                return route_modules() == 5 &&
                       game_plays_on(output.empty() ? "@DEFAULT_SINK@" : output) &&
                       pulse.default_source() == "vexmir_mic.monitor";
            },
            20s));
        EXPECT_EQ(mixed_microphone(), "source=test_headset_mic");
    }

    session->set_sound(false, "");
    ASSERT_TRUE(test::run_events_until([&] { return route_modules() == 0; }, 20s));
    EXPECT_EQ(pulse.default_source(), "test_headset_mic");

    session->set_sound(true, "test_headphones");
    ASSERT_TRUE(test::run_events_until([&] { return route_modules() == 5; }, 20s));
    EXPECT_EQ(mixed_microphone(), "source=test_headset_mic");
    session->stop();
    ASSERT_TRUE(test::run_events_until([&] { return stopped; }, 20s));
    EXPECT_EQ(route_modules(), 0);
    EXPECT_EQ(pulse.default_source(), "test_headset_mic");
}

INSTANTIATE_TEST_SUITE_P(, MirrorAudio,
                         ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) { return test::to_string(info.param); });

// No sound server answers (none runs, or PipeWire runs without its pulse service), and the
// mirrors are told to play through PulseAudio's interface, as the voice-chat mix has them.
class WithoutASoundServer : public ::testing::TestWithParam<SoundServer> {
  protected:
    WithoutASoundServer() {
        install.device.use_thor("THOR0001");
        install.device.play_sound();
        test::make_core_application();
        link = std::make_unique<DeviceLink>(find_tool("adb"));
    }

    // Mirror starts in the simulator's call log.
    std::vector<std::vector<std::string>> mirror_starts() const {
        std::vector<std::vector<std::string>> starts;
        for (auto& call : install.device.calls_of("scrcpy"))
            if (std::find(call.begin(), call.end(), "--window-title") != call.end())
                starts.push_back(call);
        return starts;
    }

    test::PulseServer pulse{GetParam()};
    test::XSession x{false};
    test::SimulatedInstall install;
    std::unique_ptr<DeviceLink> link;
};

// Both screens come up without sound from the first start, the top one told so on its command
// line rather than after an attempt that fails, and the user hears of it once; scrcpy 3 and 4
// alike.
TEST_P(WithoutASoundServer, BothScreensComeUpSilentFromTheFirstStart) {
    auto has = [](const std::vector<std::string>& args, const char* item) {
        return std::find(args.begin(), args.end(), item) != args.end();
    };
    for (const char* version : {"3.3.4", "4.1"}) {
        SCOPED_TRACE(version);
        install.device.set_scrcpy_version(version);
        MirrorSession session(*link, MirrorSettings{*find_builtin_profile("ayn_thor"), 0.6, 120,
                                                    false, true, find_tool("scrcpy")});
        QStringList said;
        int starts_done = 0;
        bool stopped = false;
        QObject::connect(&session, &MirrorSession::soundProblem,
                         [&](const QString& message) { said << message; });
        QObject::connect(&session, &MirrorSession::started, [&] { ++starts_done; });
        QObject::connect(&session, &MirrorSession::stopped, [&] { stopped = true; });
        QObject::connect(&session, &MirrorSession::profileNeeded,
                         [&] { session.use_profile(session.profile(), session.scale()); });
        const size_t before = mirror_starts().size();

        session.start(StartCause::Launch);
        ASSERT_TRUE(test::run_events_until([&] { return starts_done == 1; }));
        auto starts = mirror_starts();
        ASSERT_EQ(starts.size(), before + 2);
        EXPECT_TRUE(has(starts[before], "--no-audio-playback"));
        EXPECT_TRUE(has(starts[before + 1], "--no-audio"));
        EXPECT_NE(session.pid(Screen::Top), 0);
        EXPECT_NE(session.pid(Screen::Bottom), 0);
        EXPECT_EQ(said, QStringList{NO_SOUND_MESSAGE});

        // Started again, the top window stays silent and nothing more is said.
        session.restart(StartCause::Restart);
        ASSERT_TRUE(test::run_events_until([&] { return starts_done == 2; }));
        starts = mirror_starts();
        ASSERT_EQ(starts.size(), before + 4);
        EXPECT_TRUE(has(starts[before + 2], "--no-audio-playback"));
        EXPECT_EQ(said.size(), 1);

        session.stop();
        ASSERT_TRUE(test::run_events_until([&] { return stopped; }));
    }
}

INSTANTIATE_TEST_SUITE_P(, WithoutASoundServer,
                         ::testing::Values(SoundServer::None, SoundServer::PipeWireWithoutPulse),
                         [](const auto& info) { return test::to_string(info.param); });
