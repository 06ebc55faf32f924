// The device link against the simulated adb: device detection, and the wireless operations that
// run in the background and answer on the caller's thread (connect with port-following, pair,
// disconnect with a USB device taking over, the addresses the user disconnected).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "adb/device_link.h"
#include "log_capture.h"
#include "simulated_install.h"
#include "x_session.h"

using namespace vexmir;
using Args = std::vector<std::string>;

namespace {

// The operations answer through the event loop; one application object serves every test.
void make_application() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static rather than locals that end with the call.
    static int argc = 1;
    static char name[] = "test_mirror";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object at a time. The first fixture creates it, later ones find it
    // through instance(), and it is left undeleted so that it outlasts each fixture.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Each test gets its own simulated install, log capture and link. The helpers below turn the
// callback operations into plain calls that return the answer, so a test reads as a sequence of
// steps.
class DeviceLinkTest : public ::testing::Test {
  protected:
    DeviceLinkTest() {
        make_application();
        // The serial is read while the signal is being delivered, so the link must already hold
        // its new device when it emits. Losing the device is recorded as "none".
        QObject::connect(&link, &DeviceLink::deviceChanged,
                         [this] { changes.push_back(link.serial().value_or("none")); });
    }

    std::vector<Args> adb_calls() const { return install.device.calls_of("adb"); }
    std::vector<Args> adb_calls(const std::string& sub) const {
        std::vector<Args> out;
        for (const auto& argv : adb_calls())
            if (argv.size() > 1 && argv[1] == sub) out.emplace_back(argv.begin() + 2, argv.end());
        return out;
    }
    Adb adb() const { return Adb(*link.adb_program()); }

    // Runs the event loop until the operation has answered; its answer.
    template <class Answer>
    Answer wait_for(std::optional<Answer>& answer) {
        // EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
        // value. If 40 seconds pass without an answer the test is marked failed and goes on with a
        // default-constructed answer.
        EXPECT_TRUE(test::wait_until(
            [&] {
                // The callback is delivered by this thread's event loop, so events must be
                // processed before each look at the answer; merely sleeping here would wait in
                // vain.
                QCoreApplication::processEvents();
                return answer.has_value();
            },
            std::chrono::seconds(40)));
        return answer.value_or(Answer{});
    }
    ConnectOutcome connect(const std::string& host, int port = DEFAULT_WIRELESS_PORT) {
        std::optional<ConnectOutcome> answer;
        link.connect_to(host, port, &context, [&](const ConnectOutcome& o) { answer = o; });
        return wait_for(answer);
    }
    PairResult pair(const std::string& host, int port, const std::string& code) {
        std::optional<PairResult> answer;
        link.pair(host, port, code, &context, [&](const PairResult& r) { answer = r; });
        return wait_for(answer);
    }
    bool disconnect() {
        // The optional separates "not answered yet" from an answer of false, which a plain bool
        // could not do.
        std::optional<bool> answer;
        link.disconnect_wireless(&context, [&](bool done) { answer = done; });
        return wait_for(answer);
    }

    // The order of these members matters: the link takes its adb path from the install, so the
    // install must be declared first. Destruction runs in reverse, so the link is gone before the
    // install it points into.
    test::SimulatedInstall install;
    test::LogCapture logs;
    DeviceLink link{(install.path() / "bin" / "adb").string()};
    QObject context;
    std::vector<std::string> changes;  // the device after each deviceChanged
};

}  // namespace

TEST_F(DeviceLinkTest, DetectionTakesTheFirstUsableDeviceInAdbsOrder) {
    install.device.set_devices(
        {{"R58OFFLINE", "offline"}, {"192.168.1.20:5555", "device"}, {"R58M12345", "device"}});
    link.use_detection(detect_first_device(adb()));
    EXPECT_EQ(link.serial(), "192.168.1.20:5555");
    // The mode follows from the form of the serial: host:port means wireless, a plain serial such
    // as R58M12345 means USB.
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Wireless);
    // The count covers usable devices only: three are listed, but the offline one is left out,
    // which gives 2. Being first in the list does not help it either.
    EXPECT_TRUE(logs.contains("Multiple devices found (2), using first: 192.168.1.20:5555"));
    // A look that finds a device at once needs just these two commands; the server is restarted
    // only when nothing usable turns up.
    EXPECT_EQ(adb_calls(), (std::vector<Args>{{"adb", "start-server"}, {"adb", "devices"}}));
    EXPECT_EQ(changes, std::vector<std::string>{"192.168.1.20:5555"});

    // The same device again changes nothing; another one is said.
    link.use_detection(detect_first_device(adb()));
    install.device.set_devices({{"R58M12345", "device"}});
    link.use_detection(detect_first_device(adb()));
    EXPECT_EQ(link.serial(), "R58M12345");
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Usb);
    // Three looks have been handed to the link but only two changes recorded, because the second
    // look brought the serial it already had.
    EXPECT_EQ(changes, (std::vector<std::string>{"192.168.1.20:5555", "R58M12345"}));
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
    // The state has to be read from its own column. Searching the whole line for "device" would
    // take 0123456789ABCDEF, and two usable devices would then be reported.
    EXPECT_EQ(detect_first_device(adb()).serial, "R58M12345");
    EXPECT_FALSE(logs.contains("Multiple devices found"));

    install.device.set_switch("devices",
                              "stdout List of devices attached\\n0123456789ABCDEF\\tno "
                              "permissions; see [http://developer.android.com/tools/device.html]"
                              "\\n\\n");
    link.use_detection(detect_first_device(adb()));
    EXPECT_EQ(link.serial(), std::nullopt);
    // Both lines come from the second half of the test: with nothing usable the list is read, the
    // server restarted and the list read again. The first half found a device at its first reading
    // and adds none.
    EXPECT_EQ(logs.count("No devices found in ADB device list"), 2);
}

TEST_F(DeviceLinkTest, UnauthorizedOnlyRestartsTheServerOnceAndFindsNothing) {
    install.device.set_devices({{"R58M12345", "unauthorized"}});
    EXPECT_EQ(detect_first_device(adb()).serial, std::nullopt);
    // The first two calls are the normal look. As it yields nothing usable, the server is killed
    // and started and the list read once more; after that the look gives up, so a device that
    // stays unauthorized cannot cause an endless loop of restarts.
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
    // "times 1" limits the failure to the first devices call, so the reading after the restart
    // succeeds. start-server fails both times, hence the count of 2 below, and detection must
    // carry on regardless of its exit status.
    install.device.set_switch("devices", "exit 1\ntimes 1");
    EXPECT_EQ(detect_first_device(adb()).serial, "R58M12345");
    EXPECT_EQ(logs.count("ADB start-server returned code 1"), 2);
    EXPECT_TRUE(logs.contains("ADB devices command failed"));
}

TEST_F(DeviceLinkTest, UnusableDevicesAreKeptWithAdviceForTheUser) {
    const std::string no_permissions =
        "no permissions (user in plugdev group; are your udev rules wrong?); see "
        "[http://developer.android.com/tools/device.html]";
    install.device.set_devices({{"0123456789ABCDEF", no_permissions},
                                {"R58M12345", "unauthorized"},
                                {"127.0.0.1:5997", "offline"},
                                {"R58M0000", "recovery"}});
    link.use_detection(detect_first_device(adb()));
    EXPECT_EQ(link.serial(), std::nullopt);
    // Every listed device is unusable here, and all four are kept even though no serial is chosen,
    // so that the user can be told why.
    ASSERT_EQ(link.unusable_devices().size(), 4u);
    std::vector<std::optional<std::string>> advice;
    for (const auto& device : link.unusable_devices())
        advice.push_back(device_state_advice(device));
    // The advice comes in adb's order, one entry per device. A state without specific advice, here
    // "recovery", yields nullopt instead of a general message, so callers must expect an empty
    // result.
    EXPECT_EQ(advice, (std::vector<std::optional<std::string>>{
                          "No permission to open USB device 0123456789ABCDEF: add a udev rule "
                          "for it (or join the plugdev group), then reconnect the cable.",
                          "Device R58M12345 is not authorized: accept \"Allow USB debugging\" on "
                          "the handheld.",
                          "Device 127.0.0.1:5997 is offline: reconnect the cable or restart "
                          "wireless debugging.",
                          std::nullopt}));

    // A usable device beside them is chosen; the unusable ones are those of the last look.
    install.device.set_devices({{"0123456789ABCDEF", no_permissions}, {"R58M12345", "device"}});
    link.use_detection(detect_first_device(adb()));
    EXPECT_EQ(link.serial(), "R58M12345");
    // The list is replaced by each look, not extended: one entry remains, not five. The ASSERT
    // also protects the index on the next line.
    ASSERT_EQ(link.unusable_devices().size(), 1u);
    EXPECT_EQ(link.unusable_devices()[0].state, AdbDeviceState::NoPermissions);
}

TEST_F(DeviceLinkTest, ConnectJudgesTheOutputTextAndMakesTheDevice) {
    install.device.use_thor("THOR0001");
    install.device.set_reachable({"192.168.1.50:5555"});
    // Starts with a current USB device so that the failed connection has something to leave alone.
    // Clearing the changes afterwards lets the exact comparisons below see only what connecting
    // caused.
    link.set_device("THOR0001");
    changes.clear();

    // Refused, yet exit status 0; not offered on the network either.
    EXPECT_EQ(connect("192.168.1.99").serial, std::nullopt);
    // A failed attempt must not cost the user the device in use: the serial stays and no change is
    // signalled.
    EXPECT_EQ(link.serial(), "THOR0001");
    EXPECT_TRUE(logs.contains("Failed to connect to 192.168.1.99:5555: failed to connect"));
    EXPECT_TRUE(changes.empty());

    EXPECT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    EXPECT_EQ(link.serial(), "192.168.1.50:5555");
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Wireless);
    EXPECT_EQ(connect("192.168.1.50", 5555).serial, "192.168.1.50:5555");  // "already connected"
    // Two successful connections give one change, since the second returned the serial the link
    // already had.
    EXPECT_EQ(changes, std::vector<std::string>{"192.168.1.50:5555"});
    // The refused address appears once, because no offered service gives another port to try. The
    // repeated connection still goes to adb rather than being answered from the link's own state.
    EXPECT_EQ(
        adb_calls("connect"),
        (std::vector<Args>{{"192.168.1.99:5555"}, {"192.168.1.50:5555"}, {"192.168.1.50:5555"}}));
}

TEST_F(DeviceLinkTest, ConnectFollowsTheHandheldToThePortItOffersNow) {
    // Wireless debugging was switched off and on: the remembered port is gone.
    install.device.set_reachable({"192.168.1.50:41023"});
    // The service is chosen by host, not by position or port: the first entry offers the same port
    // 41023 but on 192.168.1.60. The service type is accepted with its trailing dot.
    install.device.set_mdns_services(
        {"adb-OTHER-1\t_adb-tls-connect._tcp\t192.168.1.60:41023",
         "adb-THOR0001-x1Y2z3\t_adb-tls-connect._tcp.\t192.168.1.50:41023"});
    // The outcome carries the address that worked, 41023, not the 37129 that was asked for. A
    // caller that remembers the address must take it from the answer.
    EXPECT_EQ(connect("192.168.1.50", 37129).serial, "192.168.1.50:41023");
    EXPECT_EQ(adb_calls("connect"),
              (std::vector<Args>{{"192.168.1.50:37129"}, {"192.168.1.50:41023"}}));
    EXPECT_EQ(link.serial(), "192.168.1.50:41023");
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Wireless);
    EXPECT_EQ(changes, std::vector<std::string>{"192.168.1.50:41023"});

    // Offered at the very port that failed: not tried twice.
    install.device.set_mdns_services(
        {"adb-ODIN0001-a1B2c3\t_adb-tls-connect._tcp.\t192.168.1.70:40001"});
    const size_t before = adb_calls("connect").size();
    EXPECT_EQ(connect("192.168.1.70", 40001).serial, std::nullopt);
    // Exactly one more connect call: the offered port 40001 is the one that just failed, so a
    // second try would only repeat the failure and double the wait.
    EXPECT_EQ(adb_calls("connect").size(), before + 1);
    EXPECT_EQ(link.serial(), "192.168.1.50:41023");
}

TEST_F(DeviceLinkTest, DisconnectHandsTheLinkToAUsbDeviceStillAttached) {
    install.device.use_thor("THOR0001");
    install.device.set_reachable({"192.168.1.50:5555"});
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    EXPECT_TRUE(disconnect());
    // The address is named explicitly, because "adb disconnect" without one drops every network
    // connection, including those of other programs.
    EXPECT_EQ(adb_calls("disconnect"), std::vector<Args>{{"192.168.1.50:5555"}});
    EXPECT_EQ(link.serial(), "THOR0001");
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Usb);
    // The link goes straight from the wireless device to the USB one. No "none" appears in
    // between, so listeners do not see the device vanish for a moment.
    EXPECT_EQ(changes, (std::vector<std::string>{"192.168.1.50:5555", "THOR0001"}));

    // Nothing left: no device.
    install.device.set_devices({});
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    EXPECT_TRUE(disconnect());
    EXPECT_EQ(link.serial(), std::nullopt);
    // The mode is empty exactly when there is no device here, so it must be cleared together with
    // the serial.
    EXPECT_EQ(link.connection_mode(), std::nullopt);

    // adb refuses: the device stays.
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    install.device.set_switch("disconnect", "stderr error: closed\nexit 1");
    // When adb reports a failure the answer is false and the link keeps its device, since the
    // connection may still be there.
    EXPECT_FALSE(disconnect());
    EXPECT_EQ(link.serial(), "192.168.1.50:5555");
    EXPECT_TRUE(logs.contains("Disconnect returned non-zero: error: closed"));
}

TEST_F(DeviceLinkTest, AnAddressTheUserDisconnectedStaysSoUntilTheUserConnectsToItsHost) {
    install.device.set_reachable({"192.168.1.50:5555", "192.168.1.50:41023", "192.168.1.60:5555"});
    EXPECT_FALSE(link.user_disconnected("192.168.1.50:5555"));
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    ASSERT_TRUE(disconnect());
    // Any port of that host: wireless debugging picks a new one each time.
    EXPECT_TRUE(link.user_disconnected("192.168.1.50:5555"));
    EXPECT_TRUE(link.user_disconnected("192.168.1.50:41023"));
    EXPECT_FALSE(link.user_disconnected("192.168.1.60:5555"));

    // A connection to another host leaves it; a failed one to the same host too.
    ASSERT_EQ(connect("192.168.1.60").serial, "192.168.1.60:5555");
    // Port 40000 is not among the reachable addresses, so this attempt fails; only a successful
    // connection lifts the mark.
    EXPECT_EQ(connect("192.168.1.50", 40000).serial, std::nullopt);
    EXPECT_TRUE(link.user_disconnected("192.168.1.50:5555"));

    ASSERT_EQ(connect("192.168.1.50", 41023).serial, "192.168.1.50:41023");
    // Connecting on port 41023 clears the mark for the host, so the old address with port 5555 is
    // free again as well.
    EXPECT_FALSE(link.user_disconnected("192.168.1.50:5555"));
    EXPECT_FALSE(link.user_disconnected("192.168.1.50:41023"));
}

// A handheld the user disconnected is never taken by a look for the device, even when adb lists
// it again by itself (an mDNS auto-connect, a second program): the look takes another usable one
// or none.
TEST_F(DeviceLinkTest, ALookForTheDeviceNeverTakesAHandheldTheUserDisconnected) {
    install.device.set_reachable({"192.168.1.50:5555"});
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    ASSERT_TRUE(disconnect());
    EXPECT_EQ(link.serial(), std::nullopt);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> listed;
        std::optional<std::string> taken;
    };
    // The mark goes by host, so a new port does not bring the handheld back. In the last row it is
    // listed first and would win by order, yet the cable device is taken.
    const Case cases[] = {
        {"listed again alone", {{"192.168.1.50:5555", "device"}}, std::nullopt},
        {"on a new port", {{"192.168.1.50:41023", "device"}}, std::nullopt},
        {"beside a cable", {{"192.168.1.50:5555", "device"}, {"THOR0001", "device"}}, "THOR0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install.device.set_devices(c.listed);
        // link.choice() carries what the user disconnected into the look. Even with the host
        // passed as the third argument the handheld is left out, and plain detection given the
        // same choice must agree. Neither result is handed to the link, so the rows do not
        // influence one another.
        EXPECT_EQ(look_for_device(adb(), link.choice(), "192.168.1.50").serial, c.taken);
        EXPECT_EQ(detect_first_device(adb(), link.choice()).serial, c.taken);
    }
    // Connecting to it again is the user's own choice: taken from then on.
    ASSERT_EQ(connect("192.168.1.50").serial, "192.168.1.50:5555");
    install.device.set_devices({{"192.168.1.50:5555", "device"}});
    // The choice is fetched again after connecting, so it reflects the lifted mark.
    EXPECT_EQ(look_for_device(adb(), link.choice(), "").serial, "192.168.1.50:5555");
}

TEST_F(DeviceLinkTest, DisconnectWithoutAWirelessDeviceRunsNothing) {
    link.set_device("R58M12345");
    // Having nothing to disconnect counts as success. This holds both for a USB device, which
    // stays current, and for no device at all.
    EXPECT_TRUE(disconnect());
    EXPECT_EQ(link.serial(), "R58M12345");
    link.set_device(std::nullopt);
    EXPECT_TRUE(disconnect());
    // Neither call may start adb, not even to list devices.
    EXPECT_TRUE(adb_calls().empty());
    EXPECT_EQ(logs.count("No wireless connection to disconnect"), 2);
}

TEST_F(DeviceLinkTest, DisconnectingWhatAdbDoesNotKnowIsNoError) {
    install.device.set_devices({{"adb-R58M12345-AbCdEf._adb-tls-connect._tcp", "device"}});
    link.use_detection(detect_first_device(adb()));
    // A serial made from an mDNS service name has no host:port form but is still wireless.
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Wireless);
    // Called directly, without the link. The wanted state, not connected, already holds, so adb's
    // error is turned into success and is not logged as a failed disconnect.
    EXPECT_TRUE(disconnect_device(adb(), "192.168.1.99:5555"));  // "error: no such device"
    EXPECT_TRUE(logs.contains("192.168.1.99:5555 was not connected; nothing to disconnect"));
    EXPECT_FALSE(logs.contains("Disconnect returned non-zero"));
}

TEST_F(DeviceLinkTest, PairSendsTheCodeOnlyThroughStandardInput) {
    install.device.set_pair_code("482913");
    EXPECT_FALSE(pair("192.168.1.50", 37011, "111111").paired);
    EXPECT_TRUE(logs.contains("Pairing failed: Failed: Wrong password"));
    EXPECT_TRUE(pair("192.168.1.50", 37011, "482913").paired);
    // Pairing only establishes trust between the two sides; it neither connects nor changes the
    // link's device.
    EXPECT_EQ(link.serial(), std::nullopt);
    EXPECT_TRUE(changes.empty());
    for (const auto& call : adb_calls()) {
        // Pairing may first ask adb for its version, so those calls are passed over. Each
        // remaining call must consist of the address alone: command-line arguments can be read by
        // other processes, which is why the code must not appear there.
        if (call != Args{"adb", "version"}) {
            EXPECT_EQ(call, (Args{"adb", "pair", "192.168.1.50:37011"}));
        }
    }
    EXPECT_FALSE(logs.contains("482913"));

    // Exit status 0 without "paired" is no success either.
    install.device.set_switch("pair", "stdout Enter pairing code:");
    // The output text decides, as with connect: a prompt followed by exit status 0 must not be
    // mistaken for a completed pairing.
    EXPECT_FALSE(pair("192.168.1.50", 37011, "482913").paired);
}

TEST_F(DeviceLinkTest, PairingWithAnAdbTooOldToPairSaysSo) {
    install.device.set_pair_code("482913");
    install.device.set_adb_version("29.0.6-debian");
    const PairResult old = pair("192.168.1.50", 37011, "482913");
    EXPECT_FALSE(old.paired);
    EXPECT_EQ(old.problem,
              "Pairing needs adb from platform-tools 30 or newer; this adb is 29.0.6-debian. "
              "Install newer platform-tools, or put their adb into Vexmir's bin folder.");
    // The version is read once; an adb known to be too old is not asked to pair.
    EXPECT_FALSE(pair("192.168.1.50", 37011, "482913").paired);
    // Two pairing attempts leave a single call, the version query. The second attempt uses the
    // remembered version and is refused without running adb.
    EXPECT_EQ(adb_calls(), (std::vector<Args>{{"adb", "version"}}));

    // An adb whose version line cannot be read still answers "unknown command pair".
    test::SimulatedInstall elsewhere;  // another adb path, so its version is read anew
    elsewhere.device.set_adb_version("29.0.6-debian");
    // This output lacks the platform-tools version, so age cannot be judged beforehand and pairing
    // is really tried. The simulated adb still behaves as 29.0.6 and rejects the command, which
    // leads to the message without a version in it.
    elsewhere.device.set_switch("version", "stdout Android Debug Bridge version 1.0.41");
    DeviceLink unknown((elsewhere.path() / "bin" / "adb").string());
    std::optional<PairResult> answer;
    unknown.pair("192.168.1.50", 37011, "482913", &context,
                 [&](const PairResult& r) { answer = r; });
    // The wait works for this second link too, because all links answer through the same event
    // loop.
    EXPECT_EQ(wait_for(answer).problem,
              "Pairing needs adb from platform-tools 30 or newer. Install newer platform-tools, "
              "or put their adb into Vexmir's bin folder.");
    EXPECT_TRUE(logs.contains("Pairing failed: adb: unknown command pair"));

    // A current adb that refuses the code gives no such explanation.
    test::SimulatedInstall current;
    current.device.set_pair_code("482913");
    DeviceLink fresh((current.path() / "bin" / "adb").string());
    // The answer of the previous link is still stored; without the reset the wait would return it
    // at once.
    answer.reset();
    fresh.pair("192.168.1.50", 37011, "111111", &context, [&](const PairResult& r) { answer = r; });
    const PairResult refused = wait_for(answer);
    EXPECT_FALSE(refused.paired);
    // The problem text is reserved for an adb that cannot pair. A wrong code leaves it empty, so
    // callers must not rely on it being set whenever pairing fails.
    EXPECT_EQ(refused.problem, std::nullopt);
}

TEST_F(DeviceLinkTest, ASilentTargetFailsWithAdbsOwnMessage) {
    // adb waits for a silent target itself (10 s for the real one) and still exits 0.
    install.device.set_silent({"192.168.1.60:5555"}, 0.3);
    EXPECT_EQ(connect("192.168.1.60").serial, std::nullopt);
    EXPECT_EQ(link.serial(), std::nullopt);
    EXPECT_TRUE(logs.contains(
        "Failed to connect to 192.168.1.60:5555: failed to connect to 192.168.1.60:5555"));
    // adb ended by itself after 0.3 seconds, so the failure must be logged with adb's words and
    // not as a time-out of ours.
    EXPECT_FALSE(logs.contains("timed out"));
    // Our limit has to lie above adb's own 10 seconds; otherwise the child would be stopped before
    // it could say what went wrong.
    EXPECT_GT(ADB_CONNECT_TIMEOUT, std::chrono::seconds(10));
}

TEST_F(DeviceLinkTest, WirelessTimeOutsKillTheChild) {
    // The hang outlasts the limits for both operations, so they end by time-out, not by the child
    // finishing. They must still answer within the 40 seconds that wait_for allows.
    install.device.set_switch("pair", "hang 30");
    install.device.set_switch("connect", "hang 30");
    EXPECT_FALSE(pair("192.168.1.50", 37011, "482913").paired);
    EXPECT_TRUE(logs.contains("Wireless pairing with 192.168.1.50:37011 timed out"));
    EXPECT_EQ(connect("192.168.1.50").serial, std::nullopt);
    EXPECT_TRUE(logs.contains("Wireless connection to 192.168.1.50:5555 timed out"));
}

TEST_F(DeviceLinkTest, WirelessOperationsWithoutAdbAnswerAtOnce) {
    DeviceLink none(std::nullopt);
    std::vector<std::string> answers;
    none.connect_to("192.168.1.50", 5555, &context, [&](const ConnectOutcome& o) {
        answers.push_back(o.serial.value_or("not connected"));
    });
    none.pair("192.168.1.50", 37011, "482913", &context,
              [&](const PairResult& r) { answers.push_back(r.paired ? "paired" : "not paired"); });
    // Gives the link a wireless device to disconnect; with none, the operation would count as done
    // and answer true.
    none.set_device("192.168.1.50:5555");
    none.disconnect_wireless(&context, [&](bool done) {
        answers.push_back(done ? "disconnected" : "not disconnected");
    });
    // No events are processed before this check, so the three callbacks must have run inside the
    // calls themselves, in order. Queued answers would leave the list empty.
    EXPECT_EQ(answers,
              (std::vector<std::string>{"not connected", "not paired", "not disconnected"}));
    // The disconnect failed, so the device is kept, just as when adb itself refuses.
    EXPECT_EQ(none.serial(), "192.168.1.50:5555");
    EXPECT_TRUE(logs.contains("Cannot connect wireless: ADB binary not found"));
    EXPECT_TRUE(logs.contains("Cannot pair wireless: ADB binary not found"));
    EXPECT_TRUE(logs.contains("Cannot disconnect wireless: ADB binary not found"));
}
