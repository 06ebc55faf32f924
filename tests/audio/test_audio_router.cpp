// The audio route against a real private sound server, PulseAudio and PipeWire alike: what setup
// loads, what teardown leaves, and the failure paths (no pactl, a hung pactl, a sink that cannot
// be made, leftovers of a run that died), and moving the stream of a player that ignores
// PULSE_SINK.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "log_capture.h"
#include "mirror/pulse/audio_router.h"
#include "mirror/pulse/sink_input_mover.h"
#include "pulse_server.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::PulseModule;
using test::PulseServer;
using test::SoundServer;

namespace {

const std::map<std::string, std::string> ENVIRONMENT = {{"PULSE_SINK", "vexmir_game"},
                                                        {"SDL_AUDIODRIVER", "pulseaudio"},
                                                        {"SDL_AUDIO_DRIVER", "pulseaudio"}};

const std::pair<std::string, std::string> GAME_SINK = {
    "module-null-sink", "sink_name=vexmir_game sink_properties=device.description=Vexmir_Game"};
const std::pair<std::string, std::string> GAME_TO_SPEAKERS = {
    "module-loopback", "source=vexmir_game.monitor sink=@DEFAULT_SINK@ latency_msec=100"};
const std::pair<std::string, std::string> MIX_SINK = {
    "module-null-sink",
    "sink_name=vexmir_mic sink_properties=device.description=Vexmir_Discord_Mic"};
const std::pair<std::string, std::string> MIC_TO_MIX = {
    "module-loopback", "source=test_mic sink=vexmir_mic latency_msec=100"};
const std::pair<std::string, std::string> GAME_TO_MIX = {
    "module-loopback", "source=vexmir_game.monitor sink=vexmir_mic latency_msec=100"};

class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A pactl placed in front of the real one on PATH: command lines matching a shell case pattern
// get the given action, every other command reaches the real pactl.
class PactlWrapper {
  public:
    PactlWrapper(const std::string& real_pactl, const std::string& pattern,
                 const std::string& action)
        : path_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
        auto script = dir_ / "pactl";
        test::write_file(script, "#!/bin/sh\ncase \"$*\" in\n  " + pattern + ") " + action +
                                     " ;;\nesac\nexec " + real_pactl + " \"$@\"\n");
        chmod(script.c_str(), 0755);
    }

  private:
    test::TempDir dir_;
    ScopedEnv path_;
};

class AudioRouterTest : public ::testing::TestWithParam<SoundServer> {
  protected:
    PulseServer server{GetParam()};

    // The Vexmir part of the server's module list, as (module, arguments).
    std::vector<std::pair<std::string, std::string>> vexmir_graph() const {
        std::vector<std::pair<std::string, std::string>> graph;
        for (const auto& m : server.modules())
            if (m.arguments.find("vexmir") != std::string::npos)
                graph.emplace_back(m.name, m.arguments);
        return graph;
    }
    std::vector<std::string> vexmir_module_ids() const {
        std::vector<std::string> ids;
        for (const auto& m : server.modules())
            if (m.arguments.find("vexmir") != std::string::npos) ids.push_back(m.id);
        return ids;
    }
};

// Ids of "Unloaded module {id}" log lines, in log order.
std::vector<std::string> unloaded_ids(const test::LogCapture& logs) {
    std::vector<std::string> ids;
    const std::string marker = "Unloaded module ";
    for (const auto& line : logs.lines()) {
        auto at = line.find(marker);
        if (at != std::string::npos) ids.push_back(line.substr(at + marker.size()));
    }
    return ids;
}

}  // namespace

TEST_P(AudioRouterTest, SetupBuildsTheGraphAndTeardownRemovesItInReverse) {
    test::LogCapture logs;
    AudioRouter router;
    ASSERT_TRUE(sound_route_available());

    auto env = router.setup();
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(*env, ENVIRONMENT);
    EXPECT_TRUE(router.active());
    EXPECT_EQ(vexmir_graph(),
              (std::vector{GAME_SINK, GAME_TO_SPEAKERS, MIX_SINK, MIC_TO_MIX, GAME_TO_MIX}));
    EXPECT_EQ(router.module_ids(), vexmir_module_ids());
    EXPECT_EQ(server.default_source(), "vexmir_mic.monitor");
    EXPECT_EQ(server.default_sink(), PulseServer::SPEAKERS);
    EXPECT_EQ(router.user_source(), PulseServer::MIC);
    EXPECT_TRUE(logs.contains("- audio_router - INFO - Saving default source: test_mic"));
    EXPECT_TRUE(logs.contains("Loopback vexmir_game.monitor\u2192@DEFAULT_SINK@ (module " +
                              router.module_ids()[1] + ")"));
    EXPECT_TRUE(logs.contains("Default source \u2192 vexmir_mic.monitor (Discord auto-captures)"));

    // A second setup while active loads nothing.
    auto loaded = server.modules();
    EXPECT_EQ(router.setup(), env);
    EXPECT_EQ(server.modules(), loaded);

    auto ids = router.module_ids();
    router.teardown();
    EXPECT_FALSE(router.active());
    EXPECT_TRUE(router.module_ids().empty());
    EXPECT_TRUE(vexmir_graph().empty());
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
    std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(unloaded_ids(logs), ids);
    auto lines = logs.lines();
    auto restored = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Restored default source: test_mic") != std::string::npos;
    });
    auto first_unload = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Unloaded module ") != std::string::npos;
    });
    EXPECT_LT(restored, first_unload);

    // A torn-down router builds the graph anew.
    ASSERT_TRUE(router.setup().has_value());
    EXPECT_EQ(vexmir_graph().size(), 5u);
}

// A chosen output gets the game sound; one that is gone, or a name that would add module
// arguments, leaves it on the default output.
TEST_P(AudioRouterTest, TheGameSoundGoesToTheChosenOutputOrElseTheDefault) {
    server.pactl({"load-module", "module-null-sink", "sink_name=test_headphones"});
    struct Case {
        std::string output;
        std::string sink;
    };
    // PipeWire takes a loopback to a missing sink (its session manager decides where it plays);
    // PulseAudio refuses it, and the route asks for the default output itself.
    const std::string missing_output =
        GetParam() == test::SoundServer::PipeWire ? "unplugged_headset" : "@DEFAULT_SINK@";
    for (const Case& c :
         {Case{"test_headphones", "test_headphones"}, Case{"unplugged_headset", missing_output},
          Case{"test_headphones latency_msec=1", "@DEFAULT_SINK@"}}) {
        SCOPED_TRACE(c.output);
        AudioRouter router(c.output);
        ASSERT_TRUE(router.setup().has_value());
        const auto modules = server.modules();
        EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [&](const auto& m) {
            return m.arguments.find("source=vexmir_game.monitor sink=" + c.sink + " ") !=
                   std::string::npos;
        }));
        for (const auto& m : modules)
            EXPECT_EQ(m.arguments.find("latency_msec=1 "), std::string::npos);
        router.teardown();
    }
}

TEST_P(AudioRouterTest, MonitorAsDefaultSourceGetsNoMicrophoneLoopback) {
    server.pactl({"set-default-source", "test_speakers.monitor"});
    AudioRouter router;
    ASSERT_TRUE(router.setup().has_value());
    EXPECT_EQ(vexmir_graph(), (std::vector{GAME_SINK, GAME_TO_SPEAKERS, MIX_SINK, GAME_TO_MIX}));
    EXPECT_EQ(server.default_source(), "vexmir_mic.monitor");
    router.teardown();
    EXPECT_EQ(server.default_source(), "test_speakers.monitor");
    EXPECT_TRUE(vexmir_graph().empty());
}

TEST_P(AudioRouterTest, NoDefaultSourceLineMeansNoMicrophoneAndNothingToRestore) {
    PactlWrapper info_without_source(
        server.pactl_path(), "info",
        server.pactl_path() + " info | grep -v '^Default Source:'; exit 0");
    test::LogCapture logs;
    AudioRouter router;
    ASSERT_TRUE(router.setup().has_value());
    EXPECT_EQ(vexmir_graph(), (std::vector{GAME_SINK, GAME_TO_SPEAKERS, MIX_SINK, GAME_TO_MIX}));
    EXPECT_FALSE(router.user_source().has_value());
    router.teardown();
    EXPECT_TRUE(vexmir_graph().empty());
    EXPECT_FALSE(logs.contains("Restored default source"));
}

TEST_P(AudioRouterTest, WithoutPactlNothingIsLoaded) {
    test::TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    test::LogCapture logs;
    auto before = server.modules();
    {
        AudioRouter router;
        EXPECT_FALSE(sound_route_available());
        EXPECT_FALSE(router.setup().has_value());
        EXPECT_TRUE(
            logs.contains("- audio_router - WARNING - Audio routing unavailable: pactl not found"));
        router.teardown();
        EXPECT_FALSE(router.active());
    }
    EXPECT_EQ(server.modules(), before);
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
    EXPECT_FALSE(logs.contains("Restored default source"));
    EXPECT_FALSE(logs.contains("Unloaded module"));
}

TEST_P(AudioRouterTest, HungPactlAbortsSetupAndRemovesWhatWasLoaded) {
    // The loopback to the speakers hangs: the game sink is already loaded by then.
    PactlWrapper hang(server.pactl_path(), "*module-loopback*@DEFAULT_SINK@*", "exec sleep 60");
    test::LogCapture logs;
    AudioRouter router("", 1500ms);
    EXPECT_FALSE(router.setup().has_value());
    EXPECT_TRUE(logs.contains("- audio_router - ERROR - Timeout during audio routing setup"));
    EXPECT_TRUE(logs.contains("Null sink 'vexmir_game' created"));
    EXPECT_FALSE(router.active());
    EXPECT_TRUE(router.module_ids().empty());
    EXPECT_TRUE(vexmir_graph().empty());
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
}

TEST_P(AudioRouterTest, FailedMixSinkKeepsModulesForTheNextSetupOrTeardown) {
    AudioRouter router;
    test::LogCapture logs;
    {
        PactlWrapper refuse(server.pactl_path(), "*sink_name=vexmir_mic*",
                            "echo 'Failure: Module initialization failed' >&2; exit 1");
        EXPECT_FALSE(router.setup().has_value());
    }
    EXPECT_TRUE(logs.contains(
        "- audio_router - ERROR - Failed to create sink 'vexmir_mic': Failure: Module "
        "initialization failed"));
    EXPECT_FALSE(router.active());
    EXPECT_EQ(router.module_ids().size(), 2u);
    EXPECT_EQ(vexmir_graph(), (std::vector{GAME_SINK, GAME_TO_SPEAKERS}));
    EXPECT_EQ(server.default_source(), PulseServer::MIC);

    // The next setup replaces the half-built graph rather than loading a second one beside it.
    ASSERT_TRUE(router.setup().has_value());
    EXPECT_EQ(vexmir_graph(),
              (std::vector{GAME_SINK, GAME_TO_SPEAKERS, MIX_SINK, MIC_TO_MIX, GAME_TO_MIX}));
    EXPECT_EQ(router.module_ids(), vexmir_module_ids());
    router.teardown();
    EXPECT_TRUE(vexmir_graph().empty());
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
}

TEST_P(AudioRouterTest, LeftoversOfARunThatDiedAreRemovedAndTheRealSourceRestored) {
    // A run that died with the route set up: its router is never torn down. It stays in a list
    // that is never destroyed, so the leak checker sees it kept on purpose rather than lost.
    static auto* never_torn_down = new std::vector<std::unique_ptr<AudioRouter>>;
    AudioRouter* died = never_torn_down->emplace_back(std::make_unique<AudioRouter>()).get();
    ASSERT_TRUE(died->setup().has_value());
    ASSERT_EQ(server.default_source(), "vexmir_mic.monitor");

    test::LogCapture logs;
    {
        AudioRouter router;
        ASSERT_TRUE(router.setup().has_value());
        EXPECT_EQ(router.module_ids(), vexmir_module_ids());
        EXPECT_EQ(vexmir_graph(),
                  (std::vector{GAME_SINK, GAME_TO_SPEAKERS, MIX_SINK, MIC_TO_MIX, GAME_TO_MIX}));
        EXPECT_EQ(router.user_source(), PulseServer::MIC);
        EXPECT_EQ(logs.count("Removed leftover audio module"), 5);
        EXPECT_TRUE(logs.contains(
            "Default source was left on vexmir_mic.monitor by an earlier run; test_mic will be "
            "restored"));
    }
    // The router's end tears the route down even without an explicit teardown.
    EXPECT_TRUE(vexmir_graph().empty());
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
}

TEST_P(AudioRouterTest, TeardownLeavesAloneModulesThatTookOverTheRoutesIds) {
    AudioRouter router;
    ASSERT_TRUE(router.setup().has_value());
    // Someone else removed the route (by hand, or a restarted sound server); on PipeWire the
    // modules loaded next get its ids.
    for (auto it = router.module_ids().rbegin(); it != router.module_ids().rend(); ++it)
        server.pactl({"unload-module", *it});
    for (int i = 0; i < 5; ++i)
        server.pactl({"load-module", "module-null-sink", "sink_name=other_" + std::to_string(i)});
    auto others = [&] {
        const auto modules = server.modules();
        return std::count_if(modules.begin(), modules.end(), [](const auto& m) {
            return m.arguments.find("other_") != std::string::npos;
        });
    };
    ASSERT_EQ(others(), 5);

    test::LogCapture logs;
    router.teardown();
    EXPECT_EQ(others(), 5);
    EXPECT_EQ(logs.count("is gone or no longer the route's; left alone"), 5);
    EXPECT_FALSE(logs.contains("Unloaded module"));
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
}

TEST_P(AudioRouterTest, TranslatedPactlOutputDoesNotLoseTheUsersSource) {
    // A pactl in a German session labels the line "Standardquelle:" unless told LC_ALL=C.
    PactlWrapper german(server.pactl_path(), "info",
                        "if [ \"$LC_ALL\" != C ]; then " + server.pactl_path() +
                            " info | sed 's/^Default Source:/Standardquelle:/'; exit 0; fi");
    AudioRouter router;
    ASSERT_TRUE(router.setup().has_value());
    EXPECT_EQ(router.user_source(), PulseServer::MIC);
    router.teardown();
    EXPECT_EQ(server.default_source(), PulseServer::MIC);
}

TEST(SinkInputListing, FindsTheStreamOfExactlyThatProcess) {
    const std::string listing =
        "Sink Input #7\n\tSink: 0\n\tProperties:\n\t\tapplication.process.id = \"123\"\n"
        "Sink Input #12\n\tSink: 1\n\tProperties:\n\t\tmedia.name = \"Playback\"\n"
        "\t\tapplication.process.id = \"12\"\n";
    EXPECT_EQ(sink_input_of_process(listing, 12), (SinkInput{"12", "1"}));
    EXPECT_EQ(sink_input_of_process(listing, 123), (SinkInput{"7", "0"}));
    EXPECT_EQ(sink_input_of_process(listing, 1), std::nullopt);
    EXPECT_EQ(sink_input_of_process("", 12), std::nullopt);
}

// Only plain names reach a module's arguments; anything that could add arguments is refused.
TEST(SinkListing, OnlyPlainSinkNamesAreHandedToTheSoundServer) {
    for (const char* name : {"alsa_output.pci-0000_00_1f.3.analog-stereo",
                             "bluez_output.00_1B_66_AA_BB_CC.1", "test_speakers", "@DEFAULT_SINK@"})
        EXPECT_TRUE(is_plain_sink_name(name)) << name;
    for (const char* name :
         {"", "speakers latency_msec=1", "x sink_name=vexmir_game", "a\"b", "a'b", "a=b", "a\tb"})
        EXPECT_FALSE(is_plain_sink_name(name)) << name;
}

TEST(SinkListing, FindsTheIndexOfExactlyThatSink) {
    const std::string listing =
        "39\ttest_speakers\tPipeWire\tfloat32le 2ch 48000Hz\tRUNNING\n"
        "57\tvexmir_game\tPipeWire\tfloat32le 2ch 48000Hz\tIDLE\n";
    EXPECT_EQ(sink_index(listing, "vexmir_game"), "57");
    EXPECT_EQ(sink_index(listing, "test_speakers"), "39");
    EXPECT_EQ(sink_index(listing, "vexmir"), std::nullopt);
    EXPECT_EQ(sink_index("", "vexmir_game"), std::nullopt);
}

TEST_P(AudioRouterTest, StreamOfAPlayerThatIgnoresPulseSinkIsMovedIntoTheGameSink) {
    static int argc = 1;
    static char name[] = "test_audio";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::LogCapture logs;
    AudioRouter router;
    ASSERT_TRUE(router.setup().has_value());

    // A player without PULSE_SINK opens its stream on the default sink, as SDL 3 does.
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("PULSE_SINK");
    player.setProcessEnvironment(env);
    player.setStandardInputFile("/dev/zero");
    player.start("pacat", {"--playback"});
    ASSERT_TRUE(player.waitForStarted(5000));
    const qint64 pid = player.processId();

    auto wait_for_sink = [&](const std::string& wanted) {
        return test::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return server.sink_of_process(pid) == wanted;
            },
            15s);
    };
    ASSERT_TRUE(wait_for_sink(PulseServer::SPEAKERS));

    SinkInputMover mover(router.pactl_path(), GAME_SINK_NAME, pid);
    EXPECT_TRUE(wait_for_sink("vexmir_game"));
    // pactl reports the move done a moment after the server made it.
    EXPECT_TRUE(test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return logs.contains("moved to vexmir_game");
        },
        15s));
    EXPECT_TRUE(mover.moved());

    router.teardown();
    player.kill();
    player.waitForFinished(5000);
}

INSTANTIATE_TEST_SUITE_P(, AudioRouterTest,
                         ::testing::Values(SoundServer::PulseAudio, SoundServer::PipeWire),
                         [](const auto& info) { return test::to_string(info.param); });
