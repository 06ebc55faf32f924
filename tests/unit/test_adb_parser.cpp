// The adb output readers on captured outputs of the real adb.

#include <gtest/gtest.h>

#include "adb/adb_parser.h"
#include "captured_output.h"

using namespace vexmir;
using State = AdbDeviceState;
using test::THOR_VIEWPORTS;

namespace {

const char* NO_PERMISSIONS =
    "no permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html]";

}  // namespace

TEST(AdbDevicesParser, TheStateWordDecides) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<AdbDevice> expected;
    };
    const std::string header = "List of devices attached\n";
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
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_adb_devices(c.output), c.expected);
    }
}

TEST(AdbDevicesParser, OnlyTheStateDeviceIsUsable) {
    const std::pair<const char*, bool> cases[] = {
        {"device", true},       {"device usb:1-1", true}, {"unauthorized", false},
        {"offline", false},     {NO_PERMISSIONS, false},  {"no permissions", false},
        {"authorizing", false}, {"devices", false},       {"", false},
    };
    for (auto [state_text, usable] : cases)
        EXPECT_EQ((AdbDevice{"S", parse_adb_device_state(state_text), state_text}.usable()), usable)
            << state_text;
}

TEST(DisplayListParser, PairsEachIdWithTheNearestSizesOnItsLine) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<DisplayInfo> expected;
    };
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
        EXPECT_EQ(parse_display_list(c.output), c.expected);
    }
}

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
        {"adb-R58M12345-AbCdEf._adb-tls-connect._tcp", false},
        {"", false},
    };
    for (auto [serial, wireless] : cases) {
        EXPECT_EQ(is_wireless_serial(std::string(serial)), wireless) << serial;
        EXPECT_EQ(connection_mode_of(serial),
                  wireless ? ConnectionMode::Wireless : ConnectionMode::Usb)
            << serial;
    }
    EXPECT_FALSE(is_wireless_serial(std::nullopt));
}
