// The audio route around a mirror run: the mirror session builds it before the windows start,
// hands its variables to the mirror processes, and removes it when they stop, on PulseAudio and
// on PipeWire.

#include <gtest/gtest.h>

#include <filesystem>

#include "event_loop.h"
#include "mirror/mirror_session.h"
#include "program_finder.h"
#include "pulse_server.h"
#include "simulated_install.h"
#include "x_session.h"

using namespace vexmir;
using test::SoundServer;

class MirrorAudio : public ::testing::TestWithParam<SoundServer> {};

TEST_P(MirrorAudio, RouteLivesAsLongAsTheMirrors) {
    test::PulseServer pulse(GetParam());
    test::XSession x(false);
    test::SimulatedInstall install;
    install.device.use_thor("THOR0001");
    auto vexmir_modules = [&] {
        int n = 0;
        for (const auto& m : pulse.modules())
            if (m.arguments.find("vexmir_") != std::string::npos) ++n;
        return n;
    };

    test::make_core_application();
    DeviceLink link(find_tool("adb"));
    MirrorSession session(
        link, {*find_builtin_profile("ayn_thor"), 0.6, 120, false, true, find_tool("scrcpy")});
    bool started = false, stopped = false;
    QObject::connect(&session, &MirrorSession::started, [&] { started = true; });
    QObject::connect(&session, &MirrorSession::stopped, [&] { stopped = true; });
    session.start(StartCause::Launch);
    ASSERT_TRUE(test::run_events_until([&] { return started; }));
    EXPECT_EQ(vexmir_modules(), 5);
    EXPECT_EQ(pulse.default_source(), "vexmir_mic.monitor");

    // Both mirrors got the route's variables and vertical sync off.
    int checked = 0;
    for (auto& entry : std::filesystem::directory_iterator(install.path() / "logs")) {
        std::string log;
        ASSERT_TRUE(test::wait_until([&] {
            log = test::read_file(entry.path());
            return log.find("INFO: Environment:") != std::string::npos;
        }));
        for (const char* variable : {"SDL_RENDER_VSYNC=0", "PULSE_SINK=vexmir_game",
                                     "SDL_AUDIODRIVER=pulseaudio", "SDL_AUDIO_DRIVER=pulseaudio"})
            EXPECT_NE(log.find(variable), std::string::npos) << entry.path() << " " << variable;
        ++checked;
    }
    EXPECT_EQ(checked, 2);

    session.stop();
    ASSERT_TRUE(test::run_events_until([&] { return stopped; }));
    EXPECT_EQ(vexmir_modules(), 0);
    EXPECT_EQ(pulse.default_source(), test::PulseServer::MIC);
}

INSTANTIATE_TEST_SUITE_P(, MirrorAudio,
                         ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) { return test::to_string(info.param); });
