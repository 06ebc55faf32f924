// Device queries of the profile dialogs against the simulated adb.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "adb/device_detection.h"
#include "captured_output.h"
#include "log_capture.h"
#include "simulator.h"
#include "temp_dir.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::SimulatedDevice;
using test::THOR_VIEWPORTS;

namespace {

using Argv = std::vector<std::string>;

// The working directory and PATH for one test, put back afterwards.
class ScopedPlace {
  public:
    // The old directory and PATH are captured in the initialiser list, before the body changes
    // either. getenv returns a pointer into the environment, which setenv may invalidate, so the
    // value is copied into a std::string first.
    ScopedPlace(const std::filesystem::path& cwd, const std::string& path)
        : old_cwd_(std::filesystem::current_path()), old_path_(std::getenv("PATH")) {
        std::filesystem::current_path(cwd);
        // The final 1 makes setenv overwrite; with 0 the existing PATH would stay in force.
        setenv("PATH", path.c_str(), 1);
    }
    // Runs at the end of the enclosing block. In the test below that is before the temporary
    // directories are destroyed, so the process has already left the directory that is about to
    // go.
    ~ScopedPlace() {
        std::filesystem::current_path(old_cwd_);
        setenv("PATH", old_path_.c_str(), 1);
    }

  private:
    std::filesystem::path old_cwd_;
    std::string old_path_;
};

}  // namespace

// The lookup is walked through three states: nothing to find, adb on the PATH only, then adb in
// both places. The last state is what shows the order of preference.
TEST(ResolveAdb, PrefersBinInTheWorkingDirectoryThenThePath) {
    test::TempDir place;
    test::TempDir empty;
    // Only a path at this point; the file is created in the second block. The first block needs it
    // to build the expected list of checked places.
    auto local = place / "bin" / "adb";
    test::LogCapture logs;
    {
        // PATH points at an empty directory, so an adb installed on the machine running the tests
        // cannot be found by accident.
        ScopedPlace here(place.path(), empty.path().string());
        EXPECT_EQ(resolve_adb("adb"), std::nullopt);
        EXPECT_TRUE(
            logs.contains("- device_detection - WARNING - Binary 'adb' not found "
                          "(checked: ['" +
                          local.string() + "'])"));
    }
    {
        ScopedPlace here(place.path(), SimulatedDevice::bin_dir().string());
        EXPECT_EQ(resolve_adb("adb"), SimulatedDevice::adb_path());
        EXPECT_TRUE(
            logs.contains("- INFO - Found adb in system PATH: " + SimulatedDevice::adb_path()));
        // Written while the simulated adb is still on the PATH, so both candidates exist and the
        // changed result proves that the working directory wins. An empty file is enough here.
        test::write_file(local, "");
        EXPECT_EQ(resolve_adb("adb"), local.string());
        EXPECT_TRUE(logs.contains("- INFO - Found adb at: " + local.string()));
    }
}

// Two unusable entries come before the usable ones, and two usable ones follow, so the test covers
// both the skipping and the choice of the first match in listing order.
TEST(DetectDevice, ReturnsTheFirstAuthorizedDevice) {
    SimulatedDevice sim;
    sim.set_devices({{"R58M12345", "unauthorized"},
                     {"OFF1", "offline"},
                     {"192.168.1.20:5555", "device"},
                     {"THOR0001", "device"}});
    test::LogCapture logs;
    EXPECT_EQ(detect_device(SimulatedDevice::adb_path()), "192.168.1.20:5555");
    EXPECT_TRUE(logs.contains("- INFO - Starting device detection with ADB"));
    EXPECT_TRUE(
        logs.contains("- WARNING - Unauthorized device: R58M12345 (check device for prompt)"));
    EXPECT_TRUE(logs.contains("- INFO - Device detected: 192.168.1.20:5555"));
    // An offline device is passed over without a log line, unlike an unauthorized one, for which
    // the user has something to do.
    EXPECT_FALSE(logs.contains("OFF1"));
    // The whole call list is compared: the server is started before the listing is asked for, and
    // no further adb run is made for the chosen device.
    EXPECT_EQ(sim.calls_of("adb"),
              (std::vector<Argv>{{"adb", "start-server"}, {"adb", "devices"}}));
}

TEST(DetectDevice, FailuresGiveNothing) {
    // An empty switch_key leaves the simulator behaving normally, so that row fails through its
    // adb path or its device list alone. Messages that end in a colon are prefixes; the error text
    // after them is not compared.
    struct Case {
        const char* name;
        std::optional<std::string> adb;
        std::string switch_key;
        std::string directives;
        std::string message;
    };
    const std::string adb = SimulatedDevice::adb_path();
    const std::vector<Case> cases = {
        {"only unusable devices", adb, "", "", "- WARNING - No authorized devices found"},
        {"no path", std::nullopt, "", "", "- ERROR - Cannot detect device: ADB binary not found"},
        {"binary missing", "/nonexistent/adb", "", "", "- ERROR - Failed to start ADB server: "},
        {"server start hangs", adb, "start-server", "hang 30",
         "- ERROR - Failed to start ADB server: "},
        {"device list fails", adb, "devices", "exit 1",
         "- ERROR - 'adb devices' failed with code 1"},
        {"device list hangs", adb, "devices", "hang 30", "- ERROR - 'adb devices' timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each row, so a switch set by one row cannot affect the next.
        SimulatedDevice sim;
        // Neither entry is usable, so even the row with a working adb and no switch must give
        // nothing.
        sim.set_devices({{"R58M12345", "unauthorized"}, {"OFF1", "offline"}});
        if (!c.switch_key.empty()) sim.set_switch(c.switch_key, c.directives);
        test::LogCapture logs;
        // The 700 ms limit is what ends the rows that hang and keeps the test short.
        EXPECT_EQ(detect_device(c.adb, 700ms), std::nullopt);
        EXPECT_TRUE(logs.contains(c.message)) << logs.text();
    }
}

TEST(DeviceInfo, ReadsEachPropertyTrimmed) {
    SimulatedDevice sim;
    sim.use_thor();
    // Blanks on both sides, with a tab at the end, are to be removed, while the space inside the
    // name stays.
    sim.set_property("ro.product.model", "  AYN Thor \t");
    sim.set_property("ro.product.manufacturer", "AYN");
    sim.set_property("ro.build.version.release", "13");
    sim.set_property("ro.build.version.sdk", "33");
    sim.set_property("ro.product.cpu.abi", "arm64-v8a");
    // A property that is set but empty must come back as an empty string, which differs from the
    // absent value a failed read gives.
    sim.set_property("ro.product.device", "");
    test::LogCapture logs;
    DeviceInfo info = get_device_info(SimulatedDevice::adb_path(), "THOR0001");
    EXPECT_EQ(info, (DeviceInfo{{"model", "AYN Thor"},
                                {"manufacturer", "AYN"},
                                {"android", "13"},
                                {"api_level", "33"},
                                {"cpu_abi", "arm64-v8a"},
                                {"device", ""}}));
    // All of them from one run.
    EXPECT_EQ(sim.calls_of("adb"),
              (std::vector<Argv>{{"adb", "-s", "THOR0001", "shell", "getprop"}}));
    EXPECT_TRUE(logs.contains(
        "- DEBUG - Device info: {'model': 'AYN Thor', 'manufacturer': 'AYN', 'android': '13', "
        "'api_level': '33', 'cpu_abi': 'arm64-v8a', 'device': ''}"));
}

TEST(DeviceInfo, AValueWithControlCharactersIsAbsentAndLoggedEscaped) {
    SimulatedDevice sim;
    sim.use_thor();
    sim.set_property("ro.product.model", "AYN \x1b[31mThor");
    // The length is given because the string holds a NUL: built from the bare literal, it would
    // end after "AY" and look like plain text.
    sim.set_property("ro.product.manufacturer", std::string("AY\0N", 4));
    test::LogCapture logs;
    DeviceInfo info = get_device_info(SimulatedDevice::adb_path(), "THOR0001");
    EXPECT_EQ(info["model"], std::nullopt);
    EXPECT_EQ(info["manufacturer"], std::nullopt);
    // One rejected value does not spoil the rest of the same listing.
    EXPECT_EQ(info["android"], "13");
    EXPECT_TRUE(logs.contains("Ignored ro.product.model: not plain text (AYN \\x1b[31mThor)"));
    // The escape byte itself must not reach the log, only its written form of a backslash, x1b and
    // the text after it.
    EXPECT_FALSE(logs.contains("\x1b"));
}

TEST(DeviceInfo, AFailedReadLeavesEveryPropertyAbsent) {
    struct Case {
        const char* name;
        std::string directives;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"non-zero exit", "exit 1", ""},
        {"time-out", "hang 30", "- WARNING - Timeout fetching the device's properties"},
        {"killed", "die", "- ERROR - Error fetching the device's properties: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDevice sim;
        sim.use_thor();
        sim.set_switch("shell-getprop", c.directives);
        test::LogCapture logs;
        DeviceInfo info = get_device_info(SimulatedDevice::adb_path(), "THOR0001", 700ms);
        // Checked before the loop, because an empty result would pass the loop without a single
        // comparison.
        ASSERT_EQ(info.size(), 6u);
        for (const auto& [key, value] : info) EXPECT_EQ(value, std::nullopt) << key;
        if (!c.message.empty()) {
            EXPECT_TRUE(logs.contains(c.message)) << logs.text();
        }
    }

    // A serial adb does not know, or no adb at all: every key present and absent.
    SimulatedDevice sim;
    sim.use_thor();
    // The serial is unknown to the simulator in both rounds; the second round also has no adb
    // path.
    for (const auto& adb :
         {std::optional<std::string>(SimulatedDevice::adb_path()), std::optional<std::string>()}) {
        DeviceInfo info = get_device_info(adb, "GONE1");
        ASSERT_EQ(info.size(), 6u);
        for (const auto& [key, value] : info) EXPECT_EQ(value, std::nullopt) << key;
    }
}

// A line counts only if it has the full "[name]: [value]" shape. The name ends at the first "]: ["
// and one closing bracket is taken off the end, so "[ro.odd]: [a]: [b]]" gives "a]: [b]". A
// carriage return is tolerated, a value spread over two lines is dropped whole, and the last line
// needs no newline.
TEST(DeviceInfo, TheListingIsReadLineByLine) {
    const std::string listing =
        "[ro.product.model]: [AYN Thor]\n"
        "[ro.empty]: []\r\n"
        "[ro.odd]: [a]: [b]]\n"
        "[persist.multi]: [first line\n"
        "second line]\n"
        "garbage\n"
        "[ro.serialno]: [THOR0001]";
    EXPECT_EQ(parse_property_listing(listing),
              (std::map<std::string, std::string>{{"ro.product.model", "AYN Thor"},
                                                  {"ro.empty", ""},
                                                  {"ro.odd", "a]: [b]"},
                                                  {"ro.serialno", "THOR0001"}}));
}

TEST(DeviceDescription, TwoRunsGiveModelDisplaysAndTheWirelessSerialNumber) {
    SimulatedDevice sim;
    sim.use_thor();
    // The same unit listed twice, over USB and over the network; the property set next is what
    // ties the network address to the USB serial.
    sim.set_devices({{"THOR0001", "device"}, {"192.168.1.50:5555", "device"}});
    sim.set_property("ro.serialno", "THOR0001");
    const DeviceDescription wireless =
        describe_device(SimulatedDevice::adb_path(), "192.168.1.50:5555");
    EXPECT_EQ(wireless.model, "AYN Thor");
    EXPECT_EQ(wireless.displays, (std::vector<DisplayInfo>{{"0", 1920, 1080}, {"4", 1240, 1080}}));
    EXPECT_EQ(wireless.serial_number, "THOR0001");
    // Counted before the second describe_device call below, which makes runs of its own.
    EXPECT_EQ(sim.calls_of("adb").size(), 2u);
    // Over USB the serial is the number already.
    EXPECT_EQ(describe_device(SimulatedDevice::adb_path(), "THOR0001").serial_number, std::nullopt);
}

TEST(DisplayList, ComesFromTheDeviceShell) {
    SimulatedDevice sim;
    sim.use_thor();
    test::LogCapture logs;
    auto displays = get_display_list(SimulatedDevice::adb_path(), "THOR0001");
    EXPECT_EQ(displays, (std::vector<DisplayInfo>{{"0", 1920, 1080}, {"4", 1240, 1080}}));
    // The pipe is part of a single argument, so grep runs in the device's shell and not on the
    // host.
    EXPECT_EQ(sim.calls_of("adb"), (std::vector<Argv>{{"adb", "-s", "THOR0001", "shell",
                                                       "dumpsys display | grep mViewports"}}));
    EXPECT_TRUE(
        logs.contains("- INFO - Displays found: [{'id': '0', 'width': 1920, 'height': "
                      "1080}, {'id': '4', 'width': 1240, 'height': 1080}]"));

    // The order is the device's; the exit status is not looked at.
    sim.set_dumpsys_display(THOR_VIEWPORTS);
    // The simulated command fails yet still prints two displays, and id 2 comes before id 0.
    // Sorting the result or rejecting the non-zero exit would both break the expectation that
    // follows.
    sim.set_switch("shell-dumpsys",
                   "exit 1\nstdout {displayId=2, deviceWidth=640, deviceHeight=480} "
                   "{displayId=0, deviceWidth=640, deviceHeight=480}");
    EXPECT_EQ(get_display_list(SimulatedDevice::adb_path(), "THOR0001"),
              (std::vector<DisplayInfo>{{"2", 640, 480}, {"0", 640, 480}}));
}

// Every row returns the same empty list, so the log message is what tells them apart. Junk output
// is not an error: it is read normally and simply holds no displays.
TEST(DisplayList, FailuresGiveAnEmptyList) {
    struct Case {
        const char* name;
        std::optional<std::string> adb;
        std::string directives;
        std::string message;
    };
    const std::string adb = SimulatedDevice::adb_path();
    const std::vector<Case> cases = {
        {"time-out", adb, "hang 30", "- WARNING - Timeout fetching display list"},
        {"junk output", adb, "garbage", "- INFO - Displays found: []"},
        {"binary missing", "/nonexistent/adb", "", "- ERROR - Error fetching display list: "},
        {"no path", std::nullopt, "", "- ERROR - Error fetching display list: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedDevice sim;
        sim.use_thor();
        if (!c.directives.empty()) sim.set_switch("shell-dumpsys", c.directives);
        test::LogCapture logs;
        EXPECT_TRUE(get_display_list(c.adb, "THOR0001", 700ms).empty());
        EXPECT_TRUE(logs.contains(c.message)) << logs.text();
    }
}

TEST(AdbCommands, KeepTheRunnersOutcome) {
    SimulatedDevice sim;
    sim.use_thor();
    const Adb adb(SimulatedDevice::adb_path());
    using Outcome = CommandResult::Outcome;

    // A process that could not start is reported through the outcome and the error text, not by an
    // exception.
    CommandResult missing = Adb("/nonexistent/adb").devices();
    EXPECT_EQ(missing.outcome, Outcome::NotStarted);
    EXPECT_FALSE(missing.error.empty());

    // The switch stays set for the rest of the test, but it names only the devices command, so the
    // calls further down are unaffected.
    sim.set_switch("devices", "hang 30");
    EXPECT_EQ(adb.devices(700ms).outcome, Outcome::TimedOut);

    // An unknown device: adb exits 1 and says so on standard error.
    CommandResult unknown = adb.getprop("NOPE", "ro.product.model");
    // Exited says only that the process ended by itself; success has to be read from exit_code as
    // well.
    EXPECT_EQ(unknown.outcome, Outcome::Exited);
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.err.find("'NOPE' not found"), std::string::npos) << unknown.err;

    // The pairing code travels on standard input only.
    sim.set_pair_code("482913");
    CommandResult paired = adb.pair("192.168.1.50:37011", "482913");
    EXPECT_TRUE(paired.ok());
    // The recorded arguments end with the address. A code passed as an argument would show up here
    // as a fourth element.
    EXPECT_EQ(sim.calls_of("adb").back(), (Argv{"adb", "pair", "192.168.1.50:37011"}));
}
