// The simulated adb and scrcpy are what every other test talks to, so their answers, statuses,
// switches, call log and device-list changes are checked here by running the built programs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "child_process.h"
#include "command_runner.h"
#include "simulator.h"
#include "temp_dir.h"

namespace vexmir::test {
namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

// Any name other than "adb" runs the simulated scrcpy, so a mistyped program in a table shows up
// as wrong scrcpy output and not as a missing program.
CommandResult run(const std::string& program, const Args& args, CommandOptions options = {}) {
    return run_command(
        program == "adb" ? SimulatedDevice::adb_path() : SimulatedDevice::scrcpy_path(), args,
        options);
}

// The display query's full answer for the device set up by use_thor: display 0 at 1920x1080 and
// display 4 at 1240x1080, on one line ended by a newline. It is compared byte for byte, so spacing
// and field order count.
const std::string THOR_VIEWPORTS =
    "  mViewports=[DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=0, "
    "uniqueId='local:0', physicalPort=0, orientation=0, logicalFrame=Rect(0, 0 - 1920, 1080), "
    "physicalFrame=Rect(0, 0 - 1920, 1080), deviceWidth=1920, deviceHeight=1080}, "
    "DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=4, uniqueId='local:4', "
    "physicalPort=4, orientation=0, logicalFrame=Rect(0, 0 - 1240, 1080), "
    "physicalFrame=Rect(0, 0 - 1240, 1080), deviceWidth=1240, deviceHeight=1080}]\n";

// What `scrcpy --version` prints after its first line.
const std::string SCRCPY_DEPENDENCIES =
    "\n"
    "Dependencies (compiled / linked):\n"
    " - SDL: 2.26.5 / 2.26.5\n"
    " - libavcodec: 59.37.100 / 59.37.100\n"
    " - libavformat: 59.27.100 / 59.27.100\n"
    " - libavutil: 57.28.100 / 57.28.100\n"
    " - libusb: 1.0.26 / 1.0.26\n";

// One command line with its exact status and both output streams. The text is compared whole, so
// trailing newlines belong in the expectation.
struct Case {
    std::string name;
    std::string program;
    Args args;
    int code;
    std::string out;
    std::string err;
};

// The ASSERT returns from this helper alone, so a program that did not exit normally fails its own
// row and the caller's loop goes on. It also keeps the exit code from being compared when there is
// none.
void expect_case(const Case& c, const CommandResult& r) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

TEST(SimulatedPrograms, AnswerTheProgramsCommandLines) {
    SimulatedDevice device;
    device.use_thor();
    // The rows share one device and leave its list unchanged. Failure shows in different places: a
    // refused connect prints to stdout with status 0, while an unlisted disconnect prints to
    // stderr with status 1, so callers of connect must read the text. The scrcpy rows that ask for
    // a mirror all end in an error, so none leaves a window running.
    const std::vector<Case> cases = {
        {"devices", "adb", {"devices"}, 0, "List of devices attached\nTHOR0001\tdevice\n\n", ""},
        {"start-server", "adb", {"start-server"}, 0, "", ""},
        {"kill-server", "adb", {"kill-server"}, 0, "", ""},
        {"model",
         "adb",
         {"-s", "THOR0001", "shell", "getprop", "ro.product.model"},
         0,
         "AYN Thor\n",
         ""},
        {"unset property",
         "adb",
         {"-s", "THOR0001", "shell", "getprop", "ro.nothing"},
         0,
         "\n",
         ""},
        {"display query",
         "adb",
         {"-s", "THOR0001", "shell", "dumpsys display | grep mViewports"},
         0,
         THOR_VIEWPORTS,
         ""},
        {"pkill matches nothing",
         "adb",
         {"-s", "THOR0001", "shell", "pkill -f scrcpy-server"},
         1,
         "",
         ""},
        {"forward", "adb", {"-s", "THOR0001", "forward", "--remove-all"}, 0, "", ""},
        {"reverse", "adb", {"-s", "THOR0001", "reverse", "--remove-all"}, 0, "", ""},
        {"unknown serial",
         "adb",
         {"-s", "GONE", "shell", "getprop", "ro.product.model"},
         1,
         "",
         "error: device 'GONE' not found\n"},
        {"connect unreachable",
         "adb",
         {"connect", "10.0.0.9:5555"},
         0,
         "failed to connect to '10.0.0.9:5555': Connection refused\n",
         ""},
        {"disconnect unlisted",
         "adb",
         {"disconnect", "10.0.0.9:5555"},
         1,
         "",
         "error: no such device '10.0.0.9:5555'\n"},
        {"version",
         "scrcpy",
         {"--version"},
         0,
         "scrcpy 3.3.4 <https://github.com/Genymobile/scrcpy>\n" + SCRCPY_DEPENDENCIES,
         ""},
        {"adb version",
         "adb",
         {"version"},
         0,
         "Android Debug Bridge version 1.0.41\nVersion 34.0.4-simulated\nInstalled as " +
             std::filesystem::canonical(SimulatedDevice::adb_path()).string() + "\n",
         ""},
        {"an option scrcpy 3.0 removed",
         "scrcpy",
         {"-s", "THOR0001", "--display-id", "0", "--lock-video-orientation=0"},
         1,
         "",
         "scrcpy: unrecognized option '--lock-video-orientation=0'\n"},
        {"list displays",
         "scrcpy",
         {"-s", "THOR0001", "--list-displays"},
         0,
         "[server] INFO: List of displays:\n    --display-id=0    (1920x1080)\n"
         "    --display-id=4    (1240x1080)\n",
         ""},
        {"list displays, unknown serial",
         "scrcpy",
         {"-s", "GONE", "--list-displays"},
         1,
         "",
         "ERROR: Could not find any ADB device\n"},
        {"mirror of a missing display",
         "scrcpy",
         {"-s", "THOR0001", "--display-id", "9"},
         1,
         "",
         "ERROR: Display 9 not found\n"},
        {"mirror, unknown serial",
         "scrcpy",
         {"-s", "GONE", "--display-id", "0"},
         1,
         "",
         "ERROR: Could not find any ADB device\n"},
    };
    for (const auto& c : cases) expect_case(c, run(c.program, c.args));
}

TEST(SimulatedPrograms, StateFolderChangesTheAnswers) {
    SimulatedDevice device;
    // Replaces the device list without use_thor, so the answers below come from what is set here.
    // One of the two devices is unauthorized, which is listed but must be refused by device
    // commands just like an unknown serial.
    device.set_devices({{"R58M12345", "unauthorized"}, {"192.168.1.20:5555", "device"}});
    device.set_property("ro.product.model", "Odin2");
    device.set_displays({{"0", 1080, 1920}, {"2", 640, 480}});
    device.set_scrcpy_version("3.1");
    // The property row passes the shell command as one string, where the test above passes it as
    // separate words. Both forms must give the same kind of answer.
    const std::vector<Case> cases = {
        {"every state listed",
         "adb",
         {"devices"},
         0,
         "List of devices attached\nR58M12345\tunauthorized\n192.168.1.20:5555\tdevice\n\n",
         ""},
        {"unauthorized is unusable",
         "adb",
         {"-s", "R58M12345", "shell", "getprop", "x"},
         1,
         "",
         "error: device 'R58M12345' not found\n"},
        {"property",
         "adb",
         {"-s", "192.168.1.20:5555", "shell", "getprop ro.product.model"},
         0,
         "Odin2\n",
         ""},
        {"version",
         "scrcpy",
         {"--version"},
         0,
         "scrcpy 3.1 <https://github.com/Genymobile/scrcpy>\n" + SCRCPY_DEPENDENCIES,
         ""},
        {"displays",
         "scrcpy",
         {"-s", "192.168.1.20:5555", "--list-displays"},
         0,
         "[server] INFO: List of displays:\n    --display-id=0    (1080x1920)\n"
         "    --display-id=2    (640x480)\n",
         ""},
    };
    for (const auto& c : cases) expect_case(c, run(c.program, c.args));

    // An explicit dumpsys text wins over the one derived from the display list: displays 0 and 2
    // are still set, yet the answer names display 7 and nothing else.
    device.set_dumpsys_display("  mViewports=[DisplayViewport{displayId=7}]\n");
    auto r = run("adb", {"-s", "192.168.1.20:5555", "shell", "dumpsys display | grep mViewports"});
    EXPECT_EQ(r.out, "  mViewports=[DisplayViewport{displayId=7}]\n");
}

TEST(SimulatedPrograms, MirrorWithoutAnXDisplayFails) {
    SimulatedDevice device;
    device.use_thor();
    std::optional<std::string> saved;
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once the variable is removed.
    if (const char* d = std::getenv("DISPLAY")) saved = d;
    unsetenv("DISPLAY");
    auto r = run("scrcpy", {"-s", "THOR0001", "--display-id", "0", "--window-width", "1152"});
    // Put back before the first ASSERT, which would leave the test at once and let later tests in
    // this process run without a display.
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exit_code, 1);
    // Checks just that an error is reported, leaving its wording free. The serial and display are
    // valid here, so the missing X display is what makes the mirror fail.
    EXPECT_NE(r.err.find("ERROR"), std::string::npos);
}

// The key picks the kind of invocation to alter and the directives, one per line, say how. For
// crashed rows the code is a filler: the test stops at the outcome and does not compare it.
struct SwitchCase {
    std::string name;
    std::string key;
    std::string directives;
    std::string program;
    Args args;
    CommandResult::Outcome outcome;
    int code;
    std::optional<std::string> out;  // absent: not compared
    std::string err;
};

TEST(SimulatedPrograms, SwitchesChangeOneKindOfInvocation) {
    using O = CommandResult::Outcome;
    const Args model = {"-s", "THOR0001", "shell", "getprop", "ro.product.model"};
    // Two escapes look alike here. "hello\\nworld" reaches the simulator as a backslash and an n,
    // which it turns into a line break inside one stdout directive; "nope\nexit 2" holds a real
    // line break and so is two directives. stdout and stderr replace the text but keep the
    // command's own status, which is why the stderr row still expects 1.
    const std::vector<SwitchCase> cases = {
        {"exit skips the command", "devices", "exit 3", "adb", {"devices"}, O::Exited, 3, "", ""},
        {"stdout keeps the status", "shell-getprop", "stdout hello\\nworld", "adb", model,
         O::Exited, 0, "hello\nworld\n", ""},
        {"stdout with exit",
         "connect",
         "stdout nope\nexit 2",
         "adb",
         {"connect", "192.168.1.50:5555"},
         O::Exited,
         2,
         "nope\n",
         ""},
        {"stderr replaces all output",
         "disconnect",
         "stderr boom",
         "adb",
         {"disconnect", "10.0.0.9:5555"},
         O::Exited,
         1,
         "",
         "boom\n"},
        {"empty stdout silences",
         "shell-dumpsys",
         "stdout",
         "adb",
         {"-s", "THOR0001", "shell", "dumpsys display | grep mViewports"},
         O::Exited,
         0,
         "",
         ""},
        {"hang then normal",
         "scrcpy-version",
         "hang 0.2",
         "scrcpy",
         {"--version"},
         O::Exited,
         0,
         "scrcpy 3.3.4 <https://github.com/Genymobile/scrcpy>\n" + SCRCPY_DEPENDENCIES,
         ""},
        {"die", "devices", "die", "adb", {"devices"}, O::Crashed, -1, std::nullopt, ""},
        {"die after a hang", "shell-getprop", "hang 0.1\ndie", "adb", model, O::Crashed, -1,
         std::nullopt, ""},
        {"other keys untouched", "devices", "exit 9", "adb", model, O::Exited, 0, "AYN Thor\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each row, so a switch or a changed device list cannot carry over into
        // the next one.
        SimulatedDevice device;
        device.use_thor();
        // Makes the address in the connect row one that would be accepted. Without it the device
        // count checked below would stay at 1 even if the exit directive failed to stop the
        // connect.
        device.set_reachable({"192.168.1.50:5555"});
        device.set_switch(c.key, c.directives);
        auto r = run(c.program, c.args);
        // A wrong outcome ends the whole test here, not just this row, because the ASSERT stands
        // in the test body.
        ASSERT_EQ(r.outcome, c.outcome) << r.error;
        // A process ended by a signal has no exit status, so for the two die rows the outcome is
        // the entire check.
        if (c.outcome != O::Exited) continue;
        EXPECT_EQ(r.exit_code, c.code);
        if (c.out) {
            EXPECT_EQ(r.out, *c.out);
        }
        EXPECT_EQ(r.err, c.err);
        // An exit directive skips the command's effect, too.
        if (c.key == "connect") {
            // The one device left is THOR0001. Had the connect taken effect before the exit, there
            // would be two.
            EXPECT_EQ(device.devices().size(), 1u);
        }
    }
}

// Display 4 has a key of its own and must end with 7 although the general mirror key is set as
// well and was set later. Display 0 has none and falls back to the general key, giving 8. The two
// calls also cover both ways to write the display option.
TEST(SimulatedPrograms, SpecificMirrorSwitchOnlyHitsItsDisplay) {
    SimulatedDevice device;
    device.use_thor();
    device.set_switch("scrcpy-mirror-4", "exit 7");
    device.set_switch("scrcpy-mirror", "exit 8");
    EXPECT_EQ(run("scrcpy", {"-s", "THOR0001", "--display-id=0"}).exit_code, 8);
    EXPECT_EQ(run("scrcpy", {"-s", "THOR0001", "--display-id", "4"}).exit_code, 7);
}

// A command line without its command word names a local file first; that file is not a switch
// even when it reads like one, so adb answers as for any unknown command.
TEST(SimulatedPrograms, PathInPlaceOfTheCommandIsNoSwitch) {
    SimulatedDevice device;
    device.use_thor();
    TempDir local;
    const std::string file = (local / "photo.txt").string();
    // The content is a valid directive on purpose. Appending an absolute path to a folder with
    // std::filesystem yields the absolute path itself, so a switch lookup built that way would
    // open this very file and end with 7.
    write_file(file, "exit 7\n");
    auto r = run("adb", {"-s", "THOR0001", file, "/sdcard/"});
    ASSERT_TRUE(r.exited()) << r.error;
    // Status 1 together with the message shows that the argument was taken as a command word; 7
    // would mean the file was obeyed.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "adb: unknown command " + file + "\n");
}

TEST(SimulatedPrograms, GarbageHangAndTimes) {
    SimulatedDevice device;
    device.use_thor();

    // Garbage keeps status 0 and prints something, but nothing with a display option in it. It
    // stands for output that succeeds and yet cannot be parsed, so code under test cannot rely on
    // the status alone.
    device.set_switch("scrcpy-list-displays", "garbage");
    auto junk = run("scrcpy", {"-s", "THOR0001", "--list-displays"});
    ASSERT_TRUE(junk.ok()) << junk.error;
    EXPECT_FALSE(junk.out.empty());
    EXPECT_EQ(junk.out.find("--display-id="), std::string::npos);

    device.set_switch("shell-dumpsys", "hang 30");
    CommandOptions quick;
    // Far shorter than the 30 second hang, so the call ends through the runner's time limit and
    // the test does not sit out the hang.
    quick.timeout = 300ms;
    EXPECT_TRUE(run("adb", {"-s", "THOR0001", "shell", "dumpsys display"}, quick).timed_out());

    // Expected statuses of four calls in a row. skip lets that many calls through untouched before
    // the directives act, and times limits how many they then act on. With skip 1 and times 2,
    // call 1 is normal, calls 2 and 3 end with 5, and call 4 is normal again.
    const std::vector<std::pair<std::string, std::vector<int>>> counted = {
        {"times 2\nexit 5", {5, 5, 0, 0}},
        {"skip 2\nexit 5", {0, 0, 5, 5}},
        {"skip 1\ntimes 2\nexit 5", {0, 5, 5, 0}},
    };
    for (const auto& [directives, expected] : counted) {
        SCOPED_TRACE(directives);
        // Setting the switch again also starts its count afresh. Otherwise the second row would
        // begin at call 5 and the count file would end at 8.
        device.set_switch("devices", directives);
        std::vector<int> codes;
        for (int i = 0; i < 4; ++i) codes.push_back(run("adb", {"devices"}).exit_code);
        EXPECT_EQ(codes, expected);
        // The count covers the calls that skip or times left alone too, so it is 4 in each row
        // although two calls at most were altered.
        EXPECT_EQ(read_file(device.state_dir() / "switches/devices.count"), "4\n");
    }
}

TEST(SimulatedPrograms, CallLogHoldsEveryArgvButNoPairingCode) {
    SimulatedDevice device;
    device.use_thor();
    device.set_pair_code("482913");
    // The program dies on this call, yet the call is expected in the log below, so the entry has
    // to be written before the switch acts.
    device.set_switch("kill-server", "die");
    CommandOptions code;
    // The code travels through standard input and not as an argument, which is what allows the log
    // to hold full command lines without it.
    code.input = "482913\n";
    run("adb", {"pair", "192.168.1.50:37001"}, code);
    run("adb", {"kill-server"});
    run("adb", {"-s", "THOR0001", "shell", "dumpsys display | grep mViewports"});
    run("scrcpy", {"-s", "THOR0001", "--display-id=9", "--window-title", "Vexmir Top Screen"});

    // Each entry starts with the program's short name, and arguments keep their borders: the shell
    // line with its pipe stays one element, as does the window title with blanks. The last call
    // names a missing display and fails, but is logged all the same.
    const std::vector<Args> expected = {
        {"adb", "pair", "192.168.1.50:37001"},
        {"adb", "kill-server"},
        {"adb", "-s", "THOR0001", "shell", "dumpsys display | grep mViewports"},
        {"scrcpy", "-s", "THOR0001", "--display-id=9", "--window-title", "Vexmir Top Screen"},
    };
    EXPECT_EQ(device.calls(), expected);
    EXPECT_EQ(device.calls_of("scrcpy"), (std::vector<Args>{expected[3]}));
    // Searches the raw file rather than the parsed calls, so the code would be found anywhere in
    // the log, not just among the arguments.
    EXPECT_EQ(read_file(device.state_dir() / "calls.log").find("482913"), std::string::npos);
}

TEST(SimulatedPrograms, ConnectAndDisconnectChangeTheDeviceList) {
    SimulatedDevice device;
    device.use_thor();
    device.set_reachable({"192.168.1.50:5555"});
    const std::string target = "192.168.1.50:5555";

    EXPECT_EQ(run("adb", {"connect", target}).out, "connected to " + target + "\n");
    // The new device goes behind the existing one. The comparison includes the order, which is
    // also the order the devices command prints.
    EXPECT_EQ(device.devices(), (std::vector<std::pair<std::string, std::string>>{
                                    {"THOR0001", "device"}, {target, "device"}}));
    // Connecting twice must not add a second entry. The single disconnect further down bringing
    // the count back to 1 confirms it.
    EXPECT_EQ(run("adb", {"connect", target}).out, "already connected to " + target + "\n");
    EXPECT_EQ(run("adb", {"-s", target, "shell", "getprop", "ro.product.model"}).out, "AYN Thor\n");

    // Disconnecting removes the entry instead of marking it offline. A second disconnect then
    // fails, and device commands to that target are refused as for an unknown serial.
    auto gone = run("adb", {"disconnect", target});
    EXPECT_EQ(gone.exit_code, 0);
    EXPECT_EQ(gone.out, "disconnected " + target + "\n");
    EXPECT_EQ(device.devices().size(), 1u);
    EXPECT_EQ(run("adb", {"disconnect", target}).exit_code, 1);
    EXPECT_EQ(run("adb", {"-s", target, "shell", "getprop", "ro.product.model"}).exit_code, 1);
}

TEST(SimulatedPrograms, PairReadsTheCodeFromStandardInput) {
    struct PairCase {
        std::optional<std::string> input;
        int code;
        std::string out;
    };
    // The line break after the code is optional, and having no input at all counts as a wrong
    // code. A refusal is printed to stdout, unlike adb's usual errors, but does carry status 1.
    const std::vector<PairCase> cases = {
        {"482913\n", 0, "Successfully paired to 192.168.1.50:37001 [guid=adb-SIM-1]\n"},
        {"482913", 0, "Successfully paired to 192.168.1.50:37001 [guid=adb-SIM-1]\n"},
        {"111111\n", 1, "Failed: Wrong password or connection was dropped.\n"},
        {std::nullopt, 1, "Failed: Wrong password or connection was dropped.\n"},
    };
    // Shared by all rows, so the second success also shows that the first one does not use up the
    // pairing code.
    SimulatedDevice device;
    device.set_pair_code("482913");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("<no input>"));
        CommandOptions options;
        options.input = c.input;
        auto r = run("adb", {"pair", "192.168.1.50:37001"}, options);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(SimulatedPrograms, ConcurrentInvocationsLoseNothing) {
    SimulatedDevice device;
    device.use_thor();
    std::vector<std::string> targets;
    for (int i = 1; i <= 6; ++i) targets.push_back("10.0.0." + std::to_string(i) + ":5555");
    device.set_reachable(targets);

    // Six processes may change the device list at the same time. If two connects read the old list
    // and each wrote back its own version, one of the new devices would vanish; the counts below
    // would show it.
    std::vector<std::thread> threads;
    for (const auto& t : targets)
        threads.emplace_back([t] {
            run("adb", {"connect", t});
            for (int i = 0; i < 5; ++i) run("adb", {"devices"});
        });
    // All threads must be joined before the state is read, and before the vector goes away, since
    // destroying a running std::thread ends the whole program.
    for (auto& t : threads) t.join();

    // Seven devices are THOR0001 plus the six targets. Each of the six threads makes one connect
    // and five listings, so 6 * 6 = 36 calls.
    EXPECT_EQ(device.devices().size(), 7u);
    EXPECT_EQ(device.calls().size(), 36u);
    auto log = read_file(device.state_dir() / "calls.log");
    // Counting line breaks in the file as well checks that concurrent writers put down one line
    // per call.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 36);
}

TEST(SimulatedPrograms, DeviceStorageBehindShellPushAndPull) {
    SimulatedDevice device;
    device.use_thor();
    // Files are placed straight into the folder behind the device's storage. The device reaches it
    // under both /storage/emulated/0 and /sdcard, and the steps below mix the two names
    // deliberately.
    write_file(device.storage_dir() / "a.txt", "hello");
    write_file(device.storage_dir() / "B.txt", "");
    write_file(device.storage_dir() / ".nomedia", "");
    std::filesystem::create_directories(device.storage_dir() / "My Photos");
    auto shell = [](const std::string& line) {
        return run("adb", {"-s", "THOR0001", "shell", line});
    };

    // Names sort by byte value, so capitals come before "a.txt", folders get a slash from -p, and
    // .nomedia stays hidden without -a. In the last row three steps up from the storage folder end
    // at the simulated root, so the answer lists its two entries and not the host's folders.
    const std::vector<Case> cases = {
        {"names",
         "adb",
         {"-s", "THOR0001", "shell", "ls -1pL /storage/emulated/0"},
         0,
         "B.txt\nMy Photos/\na.txt\n",
         ""},
        {"quoted empty folder",
         "adb",
         {"-s", "THOR0001", "shell", "ls -1pL '/storage/emulated/0/My Photos'"},
         0,
         "",
         ""},
        {"missing folder",
         "adb",
         {"-s", "THOR0001", "shell", "ls -1pL /sdcard/nope"},
         1,
         "",
         "ls: /sdcard/nope: No such file or directory\n"},
        {"storage volumes",
         "adb",
         {"-s", "THOR0001", "shell", "ls", "/storage/"},
         0,
         "emulated\nself\n",
         ""},
        {"no way out of storage",
         "adb",
         {"-s", "THOR0001", "shell", "ls /storage/emulated/0/../../../"},
         0,
         "sdcard\nstorage\n",
         ""},
    };
    for (const auto& c : cases) expect_case(c, run(c.program, c.args));

    // Long listing: the size column and the name as the file window parses them.
    auto long_listing = shell("ls -la /storage/emulated/0");
    ASSERT_EQ(long_listing.exit_code, 0);
    // Skips mode, link count, owner and group, then captures the fifth column, the size in bytes.
    std::regex size_column(R"(^\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+)");
    bool found = false;
    std::istringstream lines(long_listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // The length test comes first because the subtraction would wrap around for a line shorter
        // than the suffix. The leading blank in the suffix makes sure the name is exactly a.txt.
        if (line.size() > 6 && line.substr(line.size() - 6) == " a.txt" &&
            std::regex_search(line, m, size_column)) {
            // "hello" has 5 bytes. The flag stays false both when the line is missing and when its
            // size column does not match.
            found = m[1] == "5";
        }
    }
    EXPECT_TRUE(found) << long_listing.out;
    EXPECT_NE(long_listing.out.find(" .nomedia\n"), std::string::npos);

    EXPECT_EQ(shell("mkdir -p '/storage/emulated/0/New Folder/Sub'").exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(device.storage_dir() / "New Folder/Sub"));
    // A single-quoted shell string cannot contain its own quote, so the line closes the string,
    // adds an escaped quote and opens a new one. The simulator has to join the three pieces into
    // the one name it's.txt.
    EXPECT_EQ(shell("mv /sdcard/a.txt '/sdcard/New Folder/it'\\''s.txt'").exit_code, 0);
    EXPECT_EQ(read_file(device.storage_dir() / "New Folder/it's.txt"), "hello");
    EXPECT_EQ(shell("rm -rf '/storage/emulated/0/New Folder'").exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(device.storage_dir() / "New Folder"));

    TempDir local;
    // The length 9 is given because the data has a zero byte after the first four; a plain C
    // string would end there. The round trip thus shows that copies keep binary content.
    write_file(local / "photo.png", std::string("\x89PNG\0data", 9));
    auto push = run("adb", {"-s", "THOR0001", "push", (local / "photo.png").string(),
                            "/storage/emulated/0/My Photos/photo.png"});
    EXPECT_EQ(push.exit_code, 0) << push.err;
    auto pull = run("adb", {"-s", "THOR0001", "pull", "/storage/emulated/0/My Photos/photo.png",
                            (local / "back.png").string()});
    EXPECT_EQ(pull.exit_code, 0) << pull.err;
    EXPECT_EQ(read_file(local / "back.png"), std::string("\x89PNG\0data", 9));
    EXPECT_EQ(
        run("adb", {"-s", "THOR0001", "pull", "/sdcard/none.png", local.path().string()}).exit_code,
        1);
    // Three steps up from the storage folder lead to the root, so this path means
    // /tmp/escaped.png. The push has to fail, and the check on the host's own /tmp shows that the
    // device path did not reach the real file system.
    auto outside = run("adb", {"-s", "THOR0001", "push", (local / "photo.png").string(),
                               "/storage/emulated/0/../../../tmp/escaped.png"});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.png"));
}

TEST(SimulatedPrograms, DefaultStateBesideTheProgramIsAnAynThor) {
    TempDir install;
    std::filesystem::create_directories(install / "bin");
    // A real copy in a folder of its own, because the default state is placed relative to where
    // the program lies: bin/adb here gives sim-state next to bin.
    std::filesystem::copy_file(SimulatedDevice::adb_path(), install / "bin/adb");
    std::optional<std::string> saved;
    if (const char* s = std::getenv("VEXMIR_SIM_STATE")) saved = s;
    // With the variable set, the copied program would use that state folder and the default would
    // go untested. As above, the old value is kept as a string and restored before the results are
    // checked.
    unsetenv("VEXMIR_SIM_STATE");
    auto devices = run_command((install / "bin/adb").string(), {"devices"});
    auto model = run_command((install / "bin/adb").string(),
                             {"-s", "THOR0001", "shell", "getprop", "ro.product.model"});
    if (saved) setenv("VEXMIR_SIM_STATE", saved->c_str(), 1);

    EXPECT_EQ(devices.out, "List of devices attached\nTHOR0001\tdevice\n\n");
    EXPECT_EQ(model.out, "AYN Thor\n");
    // Nothing in this test wrote that folder, so the program must create the default state itself
    // on first use, including the two displays.
    EXPECT_EQ(read_file(install / "sim-state/displays"), "0 1920x1080\n4 1240x1080\n");
    // The log line is a bracketed list of quoted strings, and its first entry is the short name
    // adb even though the program was started by its full path.
    EXPECT_NE(read_file(install / "sim-state/calls.log").find("[\"adb\",\"devices\"]"),
              std::string::npos);
}

// The file window's listings: one shell string per call, quoted the way the window quotes.
TEST(SimulatedPrograms, ListingsOfAwkwardNamesLinksLockedFoldersAndVolumes) {
    namespace fs = std::filesystem;
    SimulatedDevice device;
    device.use_thor();
    const fs::path s = device.storage_dir();
    write_file(s / "My Photos/it's.jpg", "j");
    write_file(s / "My Photos/a b.png", "p");
    write_file(s / "Música/canción.mp3", "m");
    write_file(s / "Music/song.mp3", "song");
    write_file(s / ".hidden", "");
    write_file(s / "locked/inner/x.txt", "x");
    // Both link targets are relative, so they resolve from the storage folder itself and keep
    // working wherever the temporary folder lies.
    fs::create_directory_symlink("Music", s / "linkdir");
    fs::create_symlink("Music/song.mp3", s / "linkfile");
    // Clears all permission bits. It follows the writing of the files below, as an ordinary user
    // can create nothing in such a folder.
    fs::permissions(s / "locked", fs::perms::none);
    // Added before 1234-ABCD but expected after it in the listing, so volumes are sorted by name
    // and not by the order they were added.
    device.add_volume("usb2");
    fs::create_directories(device.add_volume("1234-ABCD") / "DCIM");

    const std::string denied = "ls: /storage/emulated/0/locked: Permission denied\n";
    auto shell = [](const std::string& line) { return Args{"-s", "THOR0001", "shell", line}; };
    // In byte order "Música" follows "My Photos", because the first byte of ú in UTF-8 is larger
    // than any ASCII letter. -L makes the linked folder count as a folder, hence its slash. A file
    // given as the operand is printed with its full path. With two operands the readable one gets
    // a heading and is still listed, while the other goes to stderr and sets status 1.
    const std::vector<Case> cases = {
        {"hidden left out, links followed", "adb", shell("ls -1pL /storage/emulated/0"), 0,
         "Music/\nMy Photos/\nMúsica/\nlinkdir/\nlinkfile\nlocked/\n", ""},
        {"blanks in quotes", "adb", shell("ls -1pL '/storage/emulated/0/My Photos'"), 0,
         "a b.png\nit's.jpg\n", ""},
        {"quote inside quotes", "adb",
         shell("ls -1pL '/storage/emulated/0/My Photos/it'\"'\"'s.jpg'"), 0,
         "/storage/emulated/0/My Photos/it's.jpg\n", ""},
        {"UTF-8 names", "adb", shell("ls -1pL '/storage/emulated/0/Música'"), 0, "canción.mp3\n",
         ""},
        {"into a linked folder", "adb", shell("ls -1pL /storage/emulated/0/linkdir"), 0,
         "song.mp3\n", ""},
        {"unreadable folder", "adb", shell("ls -1pL /storage/emulated/0/locked"), 1, "", denied},
        {"others still listed", "adb",
         shell("ls -1pL /storage/emulated/0/locked '/storage/emulated/0/My Photos'"), 1,
         "/storage/emulated/0/My Photos:\na b.png\nit's.jpg\n", denied},
        {"below an unreadable folder", "adb", shell("ls -1pL /storage/emulated/0/locked/inner"), 1,
         "", "ls: /storage/emulated/0/locked/inner: Permission denied\n"},
        {"missing folder", "adb", shell("ls -1pL /storage/emulated/0/nope"), 1, "",
         "ls: /storage/emulated/0/nope: No such file or directory\n"},
        {"volumes after the built-in ones",
         "adb",
         {"-s", "THOR0001", "shell", "ls", "/storage/"},
         0,
         "emulated\nself\n1234-ABCD\nusb2\n",
         ""},
        {"inside a volume", "adb", shell("ls -1pL /storage/1234-ABCD/"), 0, "DCIM/\n", ""},
        {"unknown volume", "adb", shell("ls -1pL /storage/9999-0000"), 1, "",
         "ls: /storage/9999-0000: No such file or directory\n"},
    };
    for (const auto& c : cases) expect_case(c, run(c.program, c.args));

    // Long form: hidden files shown, a link to a file as "name -> target" with its own size.
    auto listing = run("adb", shell("ls -la /storage/emulated/0"));
    EXPECT_EQ(listing.exit_code, 0);
    EXPECT_NE(listing.out.find(" .hidden\n"), std::string::npos) << listing.out;
    std::smatch m;
    // The match may begin at the start of the text or after a line break, so one search covers the
    // whole listing. It captures the size and the link's target.
    std::regex link_line(R"((?:^|\n)l\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\S+ \S+ linkfile -> (\S+)\n)");
    ASSERT_TRUE(std::regex_search(listing.out, m, link_line)) << listing.out;
    // A link's own size is the length of its target text: "Music/song.mp3" has 14 characters. The
    // file it points to holds 4 bytes, so following the link would give 4.
    EXPECT_EQ(m[1], "14");
    EXPECT_EQ(m[2], "Music/song.mp3");
}

// Changes the file window makes, on a volume and against a folder the shell user cannot read.
TEST(SimulatedPrograms, ChangesOnVolumesAndLockedFolders) {
    namespace fs = std::filesystem;
    SimulatedDevice device;
    device.use_thor();
    const fs::path card = device.add_volume("1234-ABCD");
    write_file(device.storage_dir() / "locked/keep.txt", "keep");
    fs::permissions(device.storage_dir() / "locked", fs::perms::none);
    TempDir local;
    write_file(local / "up.txt", "up");
    auto shell = [](const std::string& line) { return Args{"-s", "THOR0001", "shell", line}; };
    // Takes the list by value so it can put the serial in front and hand the result back without
    // changing the caller's arguments.
    auto adb = [](Args args) {
        args.insert(args.begin(), {"-s", "THOR0001"});
        return args;
    };

    // The first three rows build on each other: the folder is made, then renamed, then receives
    // the file under its new name, so their order must stay. The rest are refusals, each with the
    // wording of its own command; for the push, the message names the full target file although a
    // folder was given.
    const std::vector<Case> cases = {
        {"mkdir on a volume", "adb", shell("mkdir -p '/storage/1234-ABCD/New Folder/Sub'"), 0, "",
         ""},
        {"rename on a volume", "adb",
         shell("mv '/storage/1234-ABCD/New Folder' /storage/1234-ABCD/Renamed"), 0, "", ""},
        {"push to a volume", "adb",
         adb({"push", (local / "up.txt").string(), "/storage/1234-ABCD/Renamed/"}), 0, "", ""},
        {"no new volumes", "adb", shell("mkdir /storage/NEW"), 1, "",
         "mkdir: '/storage/NEW': Permission denied\n"},
        {"mkdir in a locked folder", "adb", shell("mkdir /sdcard/locked/x"), 1, "",
         "mkdir: '/sdcard/locked/x': Permission denied\n"},
        {"mv out of a locked folder", "adb", shell("mv /sdcard/locked/keep.txt /sdcard/"), 1, "",
         "mv: '/sdcard/locked/keep.txt' to '/sdcard/': Permission denied\n"},
        {"rm of a locked tree", "adb", shell("rm -rf /sdcard/locked"), 1, "",
         "rm: /sdcard/locked: Permission denied\n"},
        {"push into a locked folder", "adb",
         adb({"push", (local / "up.txt").string(), "/sdcard/locked/"}), 1, "",
         "adb: error: failed to copy '" + (local / "up.txt").string() +
             "' to '/sdcard/locked/up.txt': remote couldn't create file: Permission denied\n"},
        {"pull out of a locked folder", "adb",
         adb({"pull", "/sdcard/locked/keep.txt", local.path().string()}), 1, "",
         "adb: error: failed to stat remote object '/sdcard/locked/keep.txt': "
         "Permission denied\n"},
    };
    // Written out instead of calling expect_case because stdout is left uncompared here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.program, c.args);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // The messages alone do not prove what happened on disk. These checks show that the allowed
    // changes arrived, and that the refused ones neither moved, removed nor half created anything.
    EXPECT_EQ(read_file(card / "Renamed/up.txt"), "up");
    EXPECT_TRUE(fs::is_directory(card / "Renamed/Sub"));
    EXPECT_FALSE(fs::exists(card / "New Folder"));
    EXPECT_FALSE(fs::exists(device.state_dir() / "volumes/NEW"));
    EXPECT_EQ(read_file(device.storage_dir() / "locked/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(device.storage_dir() / "locked/x"));
    EXPECT_FALSE(fs::exists(device.storage_dir() / "locked/up.txt"));
    EXPECT_FALSE(fs::exists(local / "keep.txt"));
}

// Copy faults for the transfer window's tests: per-file keys pick one file of a batch, `partial`
// and `slow` leave a real half-written file at the destination.
TEST(SimulatedPrograms, CopyFaultsActOnTheNamedFileAndLeaveHalfFiles) {
    namespace fs = std::filesystem;
    enum class Left { Nothing, Half, Whole };
    // The lists have different indexes: codes follows the sequence of copies, while left follows
    // the fixed order a, b, c whichever files were copied. A file that is not in the sequence must
    // therefore be marked as Nothing.
    struct CopyCase {
        std::string name;
        bool pushing;
        std::vector<std::pair<std::string, std::string>> switches;  // key, directives
        std::vector<std::string> sequence;  // files copied, one adb invocation each
        std::vector<int> codes;
        std::vector<Left> left;      // a.bin, b.bin, c.bin at the destination afterwards
        bool reset_message = false;  // every status 1 comes with adb's lost-connection line
    };
    const std::vector<std::string> FILES = {"a.bin", "b.bin", "c.bin"};
    using L = Left;
    // In the second row the key with the file's name wins, so b.bin is cut short with status 1
    // while the others end with 2 and write nothing. In the row with times 1 the same file is
    // pulled twice: the first pull leaves a half, and the second replaces it with the whole file.
    const std::vector<CopyCase> cases = {
        {"only the named push fails, before writing",
         true,
         {{"push-b.bin", "exit 1"}},
         FILES,
         {0, 1, 0},
         {L::Whole, L::Nothing, L::Whole},
         false},
        {"named key before the general one",
         true,
         {{"push", "exit 2"}, {"push-b.bin", "partial"}},
         FILES,
         {2, 1, 2},
         {L::Nothing, L::Half, L::Nothing},
         true},
        {"partial push of every file",
         true,
         {{"push", "partial"}},
         FILES,
         {1, 1, 1},
         {L::Half, L::Half, L::Half},
         true},
        {"partial pull of the named file",
         false,
         {{"pull-b.bin", "partial"}},
         FILES,
         {0, 1, 0},
         {L::Whole, L::Half, L::Whole},
         true},
        {"partial only the first time",
         false,
         {{"pull-a.bin", "times 1\npartial"}},
         {"a.bin", "a.bin"},
         {1, 0},
         {L::Whole, L::Nothing, L::Nothing}},
        {"hang and stderr around a partial copy",
         true,
         {{"push-c.bin", "hang 0.1\nstderr lost\npartial"}},
         {"c.bin"},
         {1},
         {L::Nothing, L::Nothing, L::Half}},
        {"slow copy that is let finish",
         false,
         {{"pull", "slow 0.1"}},
         {"b.bin"},
         {0},
         {L::Nothing, L::Whole, L::Nothing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDevice device;
        device.use_thor();
        TempDir local;
        // The direction decides which side is the source. Either way the destination is a separate
        // folder, so the untouched originals cannot be mistaken for copies.
        const fs::path source = c.pushing ? local.path() : device.storage_dir();
        const fs::path dest = c.pushing ? device.storage_dir() / "Inbox" : local / "into";
        fs::create_directories(dest);
        std::map<std::string, std::string> content;
        for (const auto& f : FILES) {
            // Filled with the file's own first letter, so content that ended up under the wrong
            // name would be noticed.
            content[f] = std::string(1000, f[0]) + "end";  // odd size: the half is rounded down
            write_file(source / f, content[f]);
        }
        for (const auto& [key, directives] : c.switches) device.set_switch(key, directives);

        std::vector<int> codes;
        for (const auto& f : c.sequence) {
            Args args = c.pushing ? Args{"-s", "THOR0001", "push", (source / f).string(),
                                         "/storage/emulated/0/Inbox/"}
                                  : Args{"-s", "THOR0001", "pull", "/sdcard/" + f, dest.string()};
            auto r = run("adb", args);
            codes.push_back(r.exit_code);
            // The reset message belongs to status 1, so rows that mix in status 2 skip it for
            // those calls. args[3] is the source in both directions, and the message must name the
            // final file even though a folder was passed. The other branch is chosen by the word
            // "stderr" in the row's name, so renaming that row would drop its check.
            if (c.reset_message && r.exit_code == 1) {
                std::string to = c.pushing ? "/storage/emulated/0/Inbox/" + f : (dest / f).string();
                EXPECT_EQ(r.err, "adb: error: failed to copy '" + args[3] + "' to '" + to +
                                     "': connection reset\n");
            } else if (c.name.find("stderr") != std::string::npos) {
                EXPECT_EQ(r.err, "lost\n");
            }
        }
        EXPECT_EQ(codes, c.codes);
        for (size_t i = 0; i < FILES.size(); ++i) {
            SCOPED_TRACE(FILES[i]);
            const fs::path at = dest / FILES[i];
            const std::string& whole = content[FILES[i]];
            if (c.left[i] == L::Nothing) {
                EXPECT_FALSE(fs::exists(at));
            } else {
                // Each file is 1000 + 3 = 1003 bytes long, and half of that rounded down is 501.
                // Comparing the content and not just the size shows that the half is the beginning
                // of the file.
                EXPECT_EQ(read_file(at), c.left[i] == L::Whole ? whole : whole.substr(0, 501));
            }
        }
    }
}

// A copy killed during its `slow` wait leaves the first half behind, as a pulled cable does.
TEST(SimulatedPrograms, CopyKilledWhileSlowLeavesTheHalfFile) {
    namespace fs = std::filesystem;
    for (bool pushing : {true, false}) {
        SCOPED_TRACE(pushing ? "push" : "pull");
        SimulatedDevice device;
        device.use_thor();
        TempDir local;
        // The halves use different letters, so the first 4000 bytes cannot be confused with the
        // last 4000.
        const std::string content = std::string(4000, 'x') + std::string(4000, 'y');
        write_file((pushing ? local.path() : device.storage_dir()) / "big.bin", content);
        // The pause is much longer than the 20 seconds the loop below waits at most, so the
        // program is still in it when the signal is sent.
        device.set_switch(pushing ? "push-big.bin" : "pull-big.bin", "slow 60");
        const fs::path dest = pushing ? device.storage_dir() / "big.bin" : local / "big.bin";
        pid_t pid =
            spawn_quiet(pushing ? Args{SimulatedDevice::adb_path(), "-s", "THOR0001", "push",
                                       (local / "big.bin").string(), "/sdcard/big.bin"}
                                : Args{SimulatedDevice::adb_path(), "-s", "THOR0001", "pull",
                                       "/sdcard/big.bin", dest.string()});

        // Wait (with a generous limit, never as an assertion on speed) for the first half.
        auto written = [&] {
            // The file may not exist yet. With an error code file_size does not throw but returns
            // the largest possible value, which would look like a finished first half, so an error
            // is turned into 0.
            std::error_code ec;
            auto size = fs::file_size(dest, ec);
            return ec ? 0 : size;
        };
        // At most 400 checks 50 ms apart, about 20 seconds, and it goes on as soon as the first
        // half is there.
        for (int i = 0; i < 400 && written() < 4000; ++i) std::this_thread::sleep_for(50ms);
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running. Any other value means
        // the copy was not interrupted by this test.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "adb ended before the kill";
        ::kill(pid, SIGKILL);
        // Waits for the killed process to be gone before its file is read, and collects it so that
        // no zombie stays behind.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // SIGKILL cannot be caught, so the program had no chance to tidy up and the half file is
        // what it had already written.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(read_file(dest), content.substr(0, 4000));
    }
}

}  // namespace
TEST(SimulatedPrograms, RealAdbStatesAndTheAdbOfDebian12) {
    SimulatedDevice device;
    device.use_thor();
    const std::string no_permissions =
        "no permissions (user in plugdev group; are your udev rules wrong?); see "
        "[http://developer.android.com/tools/device.html]";
    // The first state is a whole sentence with blanks and brackets. It has to come back unchanged
    // after the tab, so a reader of the list must not cut the state at the first blank.
    device.set_devices({{"0123456789ABCDEF", no_permissions},
                        {"R58M12345", "unauthorized"},
                        {"127.0.0.1:5997", "offline"}});
    device.set_adb_version("29.0.6-debian");
    device.set_silent({"127.0.0.1:5997"}, 0.2);
    // None of the three devices is in the state "device", so a command naming one is refused and
    // scrcpy without a serial finds nothing either. The silent target's message lacks the quotes
    // and the reason that a refused connection prints, though both have status 0, so a caller has
    // to recognize two wordings.
    const std::vector<Case> cases = {
        {"every state as adb prints it",
         "adb",
         {"devices"},
         0,
         "List of devices attached\n0123456789ABCDEF\t" + no_permissions +
             "\nR58M12345\tunauthorized\n127.0.0.1:5997\toffline\n\n",
         ""},
        {"no device command reaches an unusable device",
         "adb",
         {"-s", "0123456789ABCDEF", "shell", "getprop", "ro.product.model"},
         1,
         "",
         "error: device '0123456789ABCDEF' not found\n"},
        {"adb 29 cannot pair",
         "adb",
         {"pair", "127.0.0.1:5998"},
         1,
         "",
         "adb: unknown command pair\n"},
        {"adb 29 version",
         "adb",
         {"version"},
         0,
         "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " +
             std::filesystem::canonical(SimulatedDevice::adb_path()).string() + "\n",
         ""},
        {"a silent target: adb gives up itself, still with status 0",
         "adb",
         {"connect", "127.0.0.1:5997"},
         0,
         "failed to connect to 127.0.0.1:5997\n",
         ""},
        {"scrcpy sees no usable device",
         "scrcpy",
         {"--list-displays"},
         1,
         "",
         "ERROR: Could not find any ADB device\n"},
    };
    for (const auto& c : cases) expect_case(c, run(c.program, c.args));
    // The failed connect must neither change the listed state of that target nor add it a second
    // time.
    EXPECT_EQ(device.devices().back(),
              (std::pair<std::string, std::string>{"127.0.0.1:5997", "offline"}));
    EXPECT_EQ(device.devices().size(), 3u);
}

TEST(SimulatedPrograms, ScrcpyUsesTheAdbItsEnvironmentNames) {
    SimulatedDevice device;
    device.use_thor();
    const Args listing = {"-s", "THOR0001", "--list-displays"};
    struct AdbCase {
        const char* name;
        std::map<std::string, std::string> environment;
        int code;
    };
    // /usr/bin/true starts fine and exits with 0 but prints no device list, while the next path
    // cannot be started at all. scrcpy must report both the same way, as no device found.
    const AdbCase cases[] = {
        {"ADB names the simulated adb", {}, 0},
        {"ADB names another adb", {{"ADB", "/usr/bin/true"}}, 1},
        {"ADB names nothing", {{"ADB", "/nonexistent/adb"}}, 1},
        // Without ADB, the search path decides.
        {"adb on the search path", {{"ADB", ""}, {"PATH", SimulatedDevice::bin_dir().string()}}, 0},
        {"no adb on the search path", {{"ADB", ""}, {"PATH", "/nonexistent"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOptions options;
        // Changes the environment for this one child, so the rows do not affect each other and
        // nothing has to be restored afterwards.
        options.environment = c.environment;
        auto r = run("scrcpy", listing, options);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.err, c.code ? "ERROR: Could not find any ADB device\n" : "");
    }
}

TEST(SimulatedPrograms, ScrcpyVersionsRefuseWhatTheyDoNotKnow) {
    SimulatedDevice device;
    device.use_thor();
    // Display 9 does not exist on purpose. Options are checked before the display is looked up, so
    // an accepted option ends in the display error and a refused one in the option error, and
    // neither case opens a mirror.
    const Args gamepad = {"-s", "THOR0001", "--display-id", "9", "--gamepad=uhid"};
    const Args removed = {"-s", "THOR0001", "--display-id", "9", "--rotation=1"};
    device.set_scrcpy_version("2.6");
    // The first 51 characters are the version line and the blank line after it; the dependency
    // list that follows is not compared.
    EXPECT_EQ(run("scrcpy", {"--version"}).out.substr(0, 51),
              "scrcpy 2.6 <https://github.com/Genymobile/scrcpy>\n\n");
    EXPECT_EQ(run("scrcpy", gamepad).err, "scrcpy: unrecognized option '--gamepad=uhid'\n");
    // 2.x still takes the options 3.0 removed; display 9 is missing, which is the next error.
    EXPECT_EQ(run("scrcpy", removed).err, "ERROR: Display 9 not found\n");
    // The version is changed on the same device and takes effect with the next run. The gamepad
    // option refused under 2.6 is accepted from here on.
    device.set_scrcpy_version("2.7");
    EXPECT_EQ(run("scrcpy", gamepad).err, "ERROR: Display 9 not found\n");
    // With a version past 3.0, the option that 2.6 took a moment ago must now be refused by name.
    device.set_scrcpy_version("4.1");
    EXPECT_EQ(run("scrcpy", removed).err, "scrcpy: unrecognized option '--rotation=1'\n");
}

}  // namespace vexmir::test
