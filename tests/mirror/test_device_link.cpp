// Device detection and wireless adb of the mirror manager, against the simulated adb.

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.h"
#include "mirror/scrcpy_manager.h"
#include "simulated_install.h"

using namespace vexmir;
using Args = std::vector<std::string>;

namespace {

class DeviceLinkTest : public ::testing::Test {
  protected:
    std::vector<Args> adb_calls() const { return install.device.calls_of("adb"); }

    test::SimulatedInstall install;
    test::LogCapture logs;
};

}  // namespace

TEST_F(DeviceLinkTest, DetectionTakesTheFirstUsableDeviceInAdbsOrder) {
    install.device.set_devices(
        {{"R58OFFLINE", "offline"}, {"192.168.1.20:5555", "device"}, {"R58M12345", "device"}});
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), "192.168.1.20:5555");
    EXPECT_EQ(manager.connection_mode, ConnectionMode::Wireless);
    EXPECT_TRUE(logs.contains("Multiple devices found (2), using first: 192.168.1.20:5555"));
    EXPECT_EQ(adb_calls(), (std::vector<Args>{{"adb", "start-server"}, {"adb", "devices"}}));

    // Once known, the serial is returned without asking adb.
    EXPECT_EQ(manager.detect_device(), "192.168.1.20:5555");
    EXPECT_EQ(adb_calls().size(), 2u);

    ScrcpyManager usb(0.6, false, 120);
    install.device.set_devices({{"R58M12345", "device"}});
    EXPECT_EQ(usb.detect_device(), "R58M12345");
    EXPECT_EQ(usb.connection_mode, ConnectionMode::Usb);
}

TEST_F(DeviceLinkTest, ADeviceWithoutPermissionsIsNotTaken) {
    // adb's line for a USB device the user may not open carries the word "device" in its link;
    // a server that had to start first says so on standard error.
    install.device.set_switch(
        "devices",
        "stderr * daemon not running; starting now at tcp:5037\\n* daemon started "
        "successfully\n"
        "stdout List of devices attached\\n0123456789ABCDEF\\tno permissions (user in "
        "plugdev group; are your udev rules wrong?); see "
        "[http://developer.android.com/tools/device.html]\\nR58M12345\\tdevice\\n\\n");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), "R58M12345");
    EXPECT_EQ(manager.connection_mode, ConnectionMode::Usb);
    EXPECT_FALSE(logs.contains("Multiple devices found"));

    install.device.set_switch("devices",
                              "stdout List of devices attached\\n0123456789ABCDEF\\tno "
                              "permissions; see [http://developer.android.com/tools/device.html]"
                              "\\n\\n");
    ScrcpyManager none(0.6, false, 120);
    EXPECT_EQ(none.detect_device(), std::nullopt);
    EXPECT_EQ(none.serial, std::nullopt);
    EXPECT_EQ(logs.count("No devices found in ADB device list"), 2);
}

TEST_F(DeviceLinkTest, UnauthorizedOnlyRestartsTheServerOnceAndFindsNothing) {
    install.device.set_devices({{"R58M12345", "unauthorized"}});
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), std::nullopt);
    EXPECT_EQ(manager.serial, std::nullopt);
    EXPECT_EQ(adb_calls(), (std::vector<Args>{{"adb", "start-server"},
                                              {"adb", "devices"},
                                              {"adb", "kill-server"},
                                              {"adb", "start-server"},
                                              {"adb", "devices"}}));
    EXPECT_EQ(logs.count("No devices found in ADB device list"), 2);
    EXPECT_TRUE(logs.contains("No device detected after all adb attempts"));
}

TEST_F(DeviceLinkTest, DetectionSurvivesAFailingServerAndDevicesCommand) {
    install.device.set_devices({{"R58M12345", "device"}});
    install.device.set_switch("start-server", "exit 1");
    install.device.set_switch("devices", "exit 1\ntimes 1");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), "R58M12345");
    EXPECT_EQ(logs.count("ADB start-server returned code 1"), 2);
    EXPECT_TRUE(logs.contains("ADB devices command failed"));

    ScrcpyManager missing(0.6, false, 120);
    missing.adb_bin.reset();
    EXPECT_EQ(missing.detect_device(), std::nullopt);
    EXPECT_TRUE(logs.contains("Cannot detect device: ADB binary not found"));
}

TEST_F(DeviceLinkTest, ConnectJudgesTheOutputText) {
    install.device.use_thor("THOR0001");
    install.device.set_reachable({"192.168.1.50:5555"});
    ScrcpyManager manager(0.6, false, 120);
    manager.serial = "THOR0001";
    manager.connection_mode = ConnectionMode::Usb;

    EXPECT_FALSE(manager.connect_wireless("192.168.1.99", 5555));  // refused, yet exit status 0
    EXPECT_EQ(manager.serial, "THOR0001");
    EXPECT_TRUE(logs.contains("Failed to connect to 192.168.1.99:5555: failed to connect"));

    EXPECT_TRUE(manager.connect_wireless("192.168.1.50"));
    EXPECT_EQ(manager.serial, "192.168.1.50:5555");
    EXPECT_EQ(manager.connection_mode, ConnectionMode::Wireless);
    EXPECT_TRUE(manager.connect_wireless("192.168.1.50", 5555));  // "already connected"

    // Disconnecting another wireless target keeps the current serial.
    install.device.set_reachable({"192.168.1.50:5555", "192.168.1.51:5555"});
    EXPECT_TRUE(manager.connect_wireless("192.168.1.51", 5555));
    EXPECT_TRUE(manager.disconnect_wireless("192.168.1.50:5555"));
    EXPECT_EQ(manager.serial, "192.168.1.51:5555");
    EXPECT_TRUE(manager.disconnect_wireless());
    EXPECT_EQ(manager.serial, std::nullopt);
    EXPECT_EQ(manager.connection_mode, std::nullopt);
    install.device.set_switch("disconnect", "stderr error: closed\nexit 1");
    EXPECT_FALSE(manager.disconnect_wireless("192.168.1.50:5555"));
    EXPECT_TRUE(logs.contains("Disconnect returned non-zero: error: closed"));
}

TEST_F(DeviceLinkTest, DisconnectWithoutAWirelessSerialRunsNothing) {
    ScrcpyManager manager(0.6, false, 120);
    manager.serial = "R58M12345";
    EXPECT_TRUE(manager.disconnect_wireless());
    EXPECT_TRUE(manager.disconnect_wireless("R58M12345"));
    EXPECT_EQ(manager.serial, "R58M12345");
    EXPECT_TRUE(adb_calls().empty());
    EXPECT_EQ(logs.count("No wireless connection to disconnect"), 2);
}

TEST_F(DeviceLinkTest, PairSendsTheCodeOnlyThroughStandardInput) {
    install.device.set_pair_code("482913");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "111111"));
    EXPECT_TRUE(logs.contains("Pairing failed: Failed: Wrong password"));
    EXPECT_TRUE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
    EXPECT_EQ(manager.serial, std::nullopt);
    for (const auto& call : adb_calls()) {
        if (call != Args{"adb", "version"}) {
            EXPECT_EQ(call, (Args{"adb", "pair", "192.168.1.50:37011"}));
        }
    }
    EXPECT_FALSE(logs.contains("482913"));

    // Exit status 0 without "paired" is no success either.
    install.device.set_switch("pair", "stdout Enter pairing code:");
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
}

TEST_F(DeviceLinkTest, WirelessTimeOutsKillTheChild) {
    install.device.set_switch("pair", "hang 30");
    install.device.set_switch("connect", "hang 30");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
    EXPECT_TRUE(logs.contains("Wireless pairing with 192.168.1.50:37011 timed out"));
    EXPECT_FALSE(manager.connect_wireless("192.168.1.50", 5555));
    EXPECT_TRUE(logs.contains("Wireless connection to 192.168.1.50:5555 timed out"));
}

TEST_F(DeviceLinkTest, WirelessOperationsWithoutAdb) {
    ScrcpyManager manager(0.6, false, 120);
    manager.adb_bin.reset();
    EXPECT_FALSE(manager.connect_wireless("192.168.1.50", 5555));
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
    EXPECT_FALSE(manager.disconnect_wireless("192.168.1.50:5555"));
    EXPECT_TRUE(logs.contains("Cannot connect wireless: ADB binary not found"));
    EXPECT_TRUE(logs.contains("Cannot pair wireless: ADB binary not found"));
    EXPECT_TRUE(logs.contains("Cannot disconnect wireless: ADB binary not found"));
}

TEST_F(DeviceLinkTest, UnusableDevicesAreKeptWithAdviceForTheUser) {
    const std::string no_permissions =
        "no permissions (user in plugdev group; are your udev rules wrong?); see "
        "[http://developer.android.com/tools/device.html]";
    install.device.set_devices({{"0123456789ABCDEF", no_permissions},
                                {"R58M12345", "unauthorized"},
                                {"127.0.0.1:5997", "offline"},
                                {"R58M0000", "recovery"}});
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), std::nullopt);
    ASSERT_EQ(manager.unusable_devices.size(), 4u);
    std::vector<std::optional<std::string>> advice;
    for (const auto& device : manager.unusable_devices)
        advice.push_back(device_state_advice(device));
    EXPECT_EQ(advice, (std::vector<std::optional<std::string>>{
                          "No permission to open USB device 0123456789ABCDEF: add a udev rule "
                          "for it (or join the plugdev group), then reconnect the cable.",
                          "Device R58M12345 is not authorized: accept \"Allow USB debugging\" on "
                          "the handheld.",
                          "Device 127.0.0.1:5997 is offline: reconnect the cable or restart "
                          "wireless debugging.",
                          std::nullopt}));

    // A usable device beside them is chosen.
    install.device.set_devices({{"0123456789ABCDEF", no_permissions}, {"R58M12345", "device"}});
    ScrcpyManager usable(0.6, false, 120);
    EXPECT_EQ(usable.detect_device(), "R58M12345");
    ASSERT_EQ(usable.unusable_devices.size(), 1u);
    EXPECT_EQ(usable.unusable_devices[0].state, AdbDeviceState::NoPermissions);
}

TEST_F(DeviceLinkTest, PairingWithAnAdbTooOldToPairSaysSo) {
    install.device.set_pair_code("482913");
    install.device.set_adb_version("29.0.6-debian");
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
    const std::string needed =
        "Pairing needs adb from platform-tools 30 or newer; this adb is 29.0.6-debian. Install "
        "newer platform-tools, or put their adb into Vexmir's bin folder.";
    EXPECT_EQ(manager.wireless_problem, needed);
    // The version is read once; an adb known to be too old is not asked to pair.
    EXPECT_FALSE(manager.pair_wireless("192.168.1.50", 37011, "482913"));
    EXPECT_EQ(adb_calls(), (std::vector<Args>{{"adb", "version"}}));

    // An adb whose version line cannot be read still answers "unknown command pair".
    test::SimulatedInstall elsewhere;  // another adb path, so its version is read anew
    elsewhere.device.set_adb_version("29.0.6-debian");
    elsewhere.device.set_switch("version", "stdout Android Debug Bridge version 1.0.41");
    ScrcpyManager unknown(0.6, false, 120);
    EXPECT_FALSE(unknown.pair_wireless("192.168.1.50", 37011, "482913"));
    EXPECT_EQ(unknown.wireless_problem,
              "Pairing needs adb from platform-tools 30 or newer. Install newer platform-tools, "
              "or put their adb into Vexmir's bin folder.");
    EXPECT_TRUE(logs.contains("Pairing failed: adb: unknown command pair"));

    // A current adb that refuses the code gives no such explanation.
    test::SimulatedInstall current;
    current.device.set_pair_code("482913");
    ScrcpyManager fresh(0.6, false, 120);
    EXPECT_FALSE(fresh.pair_wireless("192.168.1.50", 37011, "111111"));
    EXPECT_EQ(fresh.wireless_problem, std::nullopt);
    EXPECT_TRUE(fresh.pair_wireless("192.168.1.50", 37011, "482913"));
}

TEST_F(DeviceLinkTest, ASilentTargetFailsWithAdbsOwnMessage) {
    // adb waits for a silent target itself (10 s for the real one) and still exits 0.
    install.device.set_silent({"192.168.1.60:5555"}, 0.3);
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_FALSE(manager.connect_wireless("192.168.1.60", 5555));
    EXPECT_EQ(manager.serial, std::nullopt);
    EXPECT_TRUE(logs.contains(
        "Failed to connect to 192.168.1.60:5555: failed to connect to 192.168.1.60:5555"));
    EXPECT_FALSE(logs.contains("timed out"));
    EXPECT_GT(ADB_CONNECT_TIMEOUT, std::chrono::seconds(10));
}

TEST_F(DeviceLinkTest, DisconnectingWhatAdbDoesNotKnowIsNoError) {
    install.device.set_devices({{"adb-R58M12345-AbCdEf._adb-tls-connect._tcp", "device"}});
    ScrcpyManager manager(0.6, false, 120);
    EXPECT_EQ(manager.detect_device(), "adb-R58M12345-AbCdEf._adb-tls-connect._tcp");
    EXPECT_EQ(manager.connection_mode, ConnectionMode::Wireless);
    EXPECT_TRUE(manager.disconnect_wireless("192.168.1.99:5555"));  // "error: no such device"
    EXPECT_TRUE(logs.contains("192.168.1.99:5555 was not connected; nothing to disconnect"));
    EXPECT_FALSE(logs.contains("Disconnect returned non-zero"));
}
