// The adb output readers on captured outputs of the real adb.

#include <gtest/gtest.h>

#include "adb/adb_parser.h"
#include "captured_output.h"

using namespace vexmir;
using State = AdbDeviceState;
using test::THOR_VIEWPORTS;

namespace {

// The two literals join into one string, which serves both as input and as the expected state
// text. It holds blanks, a semicolon and the word "device", so a reader that cuts the state at the
// first blank or searches the text for "device" fails on it.
const char* NO_PERMISSIONS =
    "no permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html]";

}  // namespace

// Whole lists are compared, so serial, state, raw state text, order and number of devices are
// checked together. A line splits at the first run of blanks: what stands before it is the serial,
// the rest with its outer blanks removed is the state text, and the first word of that text gives
// the state.
TEST(AdbDevicesParser, TheStateWordDecides) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<AdbDevice> expected;
    };
    // This line also has a first word followed by blanks, so it would read as a device named
    // "List" if the reader did not leave it out. The same goes for the daemon lines, whose first
    // word is "*".
    const std::string header = "List of devices attached\n";
    // In the long listing "  emulator-5554   offline  " gives the serial "emulator-5554" and the
    // text "offline", while "garbage" has no second word and is dropped. A state the enum has no
    // name for, such as recovery, is listed as Other instead of being left out. In the last case a
    // carriage return in the middle of a line counts as a blank, not as a line end.
    const std::vector<Case> cases = {
        {"usable", header + "R58M12345\tdevice\n\n", {{"R58M12345", State::Device, "device"}}},
        // The word "device" inside the link must not make it usable.
        {"no permissions",
         header + "0123456789ABCDEF\t" + NO_PERMISSIONS + "\n\n",
         {{"0123456789ABCDEF", State::NoPermissions, NO_PERMISSIONS}}},
        {"unauthorized",
         header + "R58M12345\tunauthorized\n\n",
         {{"R58M12345", State::Unauthorized, "unauthorized"}}},
        {"offline",
         header + "127.0.0.1:5997\toffline\n\n",
         {{"127.0.0.1:5997", State::Offline, "offline"}}},
        {"mDNS serial",
         header + "adb-R58M12345-AbCdEf._adb-tls-connect._tcp\tdevice\n\n",
         {{"adb-R58M12345-AbCdEf._adb-tls-connect._tcp", State::Device, "device"}}},
        {"daemon lines of a starting server come first",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n" +
             header + "192.168.1.50:37129\tdevice\n\n",
         {{"192.168.1.50:37129", State::Device, "device"}}},
        {"empty list", header + "\n", {}},
        {"nothing", "", {}},
        {"adb's order kept, every state listed",
         header + "R58M12345\tunauthorized\n192.168.1.20:5555\tdevice\nR58M0000\trecovery\n\n",
         {{"R58M12345", State::Unauthorized, "unauthorized"},
          {"192.168.1.20:5555", State::Device, "device"},
          {"R58M0000", State::Other, "recovery"}}},
        {"long listing, a line of one word, blanks around",
         header + "THOR0001       device usb:1-1 product:thor model:AYN_Thor\n"
                  "garbage\n  emulator-5554   offline  \n",
         {{"THOR0001", State::Device, "device usb:1-1 product:thor model:AYN_Thor"},
          {"emulator-5554", State::Offline, "offline"}}},
        {"a serial holding the word device is still judged by its state",
         header + "mydevice01\toffline\n",
         {{"mydevice01", State::Offline, "offline"}}},
        {"Windows line ends",
         "List of devices attached\r\nR58M12345\tdevice\r\n\r\n",
         {{"R58M12345", State::Device, "device"}}},
        {"any blank ends the serial",
         header + "R58M\r device\nTHOR\vunauthorized\n",
         {{"R58M", State::Device, "device"}, {"THOR", State::Unauthorized, "unauthorized"}}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ does not stop the loop, so the trace is what ties a failure to its case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_adb_devices(c.output), c.expected);
    }
}

// The first word must match as a whole: "device usb:1-1" is usable, while "devices", which merely
// starts with the word, is not. An empty text is not usable either.
TEST(AdbDevicesParser, OnlyTheStateDeviceIsUsable) {
    const std::pair<const char*, bool> cases[] = {
        {"device", true},       {"device usb:1-1", true}, {"unauthorized", false},
        {"offline", false},     {NO_PERMISSIONS, false},  {"no permissions", false},
        {"authorizing", false}, {"devices", false},       {"", false},
    };
    // The extra parentheses around the AdbDevice expression are needed because the preprocessor
    // splits macro arguments at commas inside braces, though not inside parentheses.
    for (auto [state_text, usable] : cases)
        EXPECT_EQ((AdbDevice{"S", parse_adb_device_state(state_text), state_text}.usable()), usable)
            << state_text;
}

// From a displayId the reader goes on to the next deviceWidth and deviceHeight pair on the same
// line, then continues behind that pair. Braces do not bound the search: with "{displayId=0,
// valid=false} {displayId=4, deviceWidth=1240, ..." the sizes go to id 0, and id 4, already passed
// over, yields no entry.
TEST(DisplayListParser, PairsEachIdWithTheNearestSizesOnItsLine) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<DisplayInfo> expected;
    };
    // Blanks between the comma and deviceHeight may be missing or many, but the comma itself must
    // be there. The width of twenty nines does not fit even 64 bits, and the entry is dropped
    // instead of being clamped. In the case with other scripts the first viewport fails by its id
    // and the second by its width, so neither gives a display.
    const std::vector<Case> cases = {
        {"thor", THOR_VIEWPORTS, {{"0", 1920, 1080}, {"4", 1240, 1080}}},
        {"real Android 13 answer, elided middle",
         "  mViewports=[DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=0, "
         "uniqueId='local:4619827259835644672', physicalPort=0, orientation=0, "
         "logicalFrame=Rect(0, 0 - 1920, 1080), physicalFrame=Rect(0, 0 - 1920, 1080), "
         "deviceWidth=1920, deviceHeight=1080}, DisplayViewport{type=EXTERNAL, ...displayId=4, "
         "... deviceWidth=1240, deviceHeight=1080}]",
         {{"0", 1920, 1080}, {"4", 1240, 1080}}},
        {"two viewports on one line in device order",
         "mViewports=[DisplayViewport{displayId=0, x=1, deviceWidth=1080, deviceHeight=1920}, "
         "DisplayViewport{displayId=4, y=2, deviceWidth=1240, deviceHeight=1080}]",
         {{"0", 1080, 1920}, {"4", 1240, 1080}}},
        {"same id twice is listed twice",
         "displayId=2, deviceWidth=640, deviceHeight=480} {displayId=2, deviceWidth=640, "
         "deviceHeight=480}",
         {{"2", 640, 480}, {"2", 640, 480}}},
        {"viewport without a width takes the next one's sizes and hides its id",
         "{displayId=0, valid=false} {displayId=4, deviceWidth=1240, deviceHeight=1080}",
         {{"0", 1240, 1080}}},
        {"one viewport per line",
         "mViewports=[{displayId=3, deviceWidth=1024,deviceHeight=768}\n"
         "  {displayId=0, deviceWidth=1920,   deviceHeight=1080}]\n",
         {{"3", 1024, 768}, {"0", 1920, 1080}}},
        {"sizes on the next line do not belong to the id",
         "displayId=0, valid=true\ndeviceWidth=1920, deviceHeight=1080\n",
         {}},
        {"height must follow the width after a comma",
         "displayId=0 deviceWidth=1920 deviceHeight=1080",
         {}},
        {"sizes too long for a number are no display",
         "displayId=0, deviceWidth=99999999999999999999, deviceHeight=1080",
         {}},
        {"digits of other scripts are no display id",
         "displayId=\u0664, deviceWidth=1240, deviceHeight=1080 displayId=4, "
         "deviceWidth=\u0661\u0662, deviceHeight=1080",
         {}},
        {"no viewport line", "", {}},
        {"unrelated output", "/system/bin/sh: dumpsys: inaccessible or not found\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries are expected in the order of the text, not sorted by id: the case with one
        // viewport per line yields "3" before "0".
        EXPECT_EQ(parse_display_list(c.output), c.expected);
    }
}

// Ids are text and stand in quotes, sizes are bare numbers, and entries are parted by a comma and
// one blank. The comparison is exact, so a change of spacing in the log form fails here.
TEST(DisplayListParser, FormatsForTheLog) {
    EXPECT_EQ(format_display_list({{"0", 1920, 1080}, {"4", 1240, 1080}}),
              "[{'id': '0', 'width': 1920, 'height': 1080}, "
              "{'id': '4', 'width': 1240, 'height': 1080}]");
    EXPECT_EQ(format_display_list({}), "[]");
}

TEST(WirelessSerial, AnAddressWithAPortIsWireless) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20:5555", true},
        {"192.168.1.50:41023", true},
        {"10.0.0.7:40123 extra", true},
        {"192.168.1.20", false},
        {"R58M12345", false},
        {"myphone.local:5555", false},
        // Wireless debugging found through mDNS names the device, with no address or port.
        {"adb-R58M12345-AbCdEf._adb-tls-connect._tcp", true},
        {"adb-R58M12345-AbCdEf._adb-tls-pairing._tcp", false},
        {"", false},
    };
    for (auto [serial, wireless] : cases) {
        EXPECT_EQ(is_wireless_serial(std::string(serial)), wireless) << serial;
        // Both functions must agree on each serial. Usb is the answer for whatever is not
        // recognised as wireless, including the empty serial.
        EXPECT_EQ(connection_mode_of(serial),
                  wireless ? ConnectionMode::Wireless : ConnectionMode::Usb)
            << serial;
    }
    // A missing serial is answered like an empty one, so callers need not check for it first.
    EXPECT_FALSE(is_wireless_serial(std::nullopt));
}

TEST(AdbVersionParser, ReadsThePlatformToolsVersionLine) {
    struct Case {
        const char* name;
        std::string output;
        // The major number is held apart from the full text: "29.0.6-debian" gives 29 and keeps
        // its suffix. Output without a platform-tools line gives nullopt.
        std::optional<AdbToolsVersion> expected;
    };
    // The line that counts starts with "Version". The protocol line before it also holds a
    // version, 1.0.41, and must not be taken for major version 1. With Windows line ends the
    // carriage return must not end up in the text.
    const std::vector<Case> cases = {
        {"Debian 12",
         "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
         "/usr/lib/android-sdk/platform-tools/adb\n",
         AdbToolsVersion{29, "29.0.6-debian"}},
        {"platform-tools 35",
         "Android Debug Bridge version 1.0.41\r\nVersion 35.0.2-12147458\r\nInstalled as "
         "C:\\platform-tools\\adb.exe\r\nRunning on Windows 10.0.19045\r\n",
         AdbToolsVersion{35, "35.0.2-12147458"}},
        {"only the protocol line", "Android Debug Bridge version 1.0.41\n", std::nullopt},
        {"a daemon line first",
         "* daemon not running; starting now at tcp:5037\nVersion 34.0.4-10411341\n",
         AdbToolsVersion{34, "34.0.4-10411341"}},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_adb_version(c.output), c.expected);
    }
}

// Both good answers contain "connected to". The failures come close with "connect to", so a looser
// search for "connect" would accept them. An empty answer counts as a failure.
TEST(AdbConnectAnswer, TheTextDecidesSinceAdbExitsZeroOnFailures) {
    const std::pair<const char*, bool> cases[] = {
        {"connected to 192.168.1.50:5555\n", true},
        {"already connected to 192.168.1.50:5555\n", true},
        {"failed to connect to '127.0.0.1:5999': Connection refused\n", false},
        {"failed to connect to 127.0.0.1:5997\n", false},  // a silent target after 10 s
        {"failed to resolve host: 'not-a-host': Name or service not known\n", false},
        {"cannot connect to daemon at tcp:5037: Connection refused\n", false},
        {"failed to authenticate to 192.168.1.50:37129\n", false},
        {"", false},
    };
    for (auto [output, connected] : cases)
        EXPECT_EQ(adb_connect_succeeded(output), connected) << output;
}
