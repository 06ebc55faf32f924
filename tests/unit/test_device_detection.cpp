// Device queries: the output parsers on captured outputs, and the queries themselves against the
// simulated adb.

#include <gtest/gtest.h>

#include "device_detection.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace vexmir;

namespace {

// The viewport line of an AYN Thor as `dumpsys display | grep mViewports` prints it.
const char* THOR_VIEWPORTS =
    "  mViewports=[DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=0, "
    "uniqueId='local:4630946213010294913', physicalPort=129, orientation=0, "
    "logicalFrame=Rect(0, 0 - 1920, 1080), physicalFrame=Rect(0, 0 - 1920, 1080), "
    "deviceWidth=1920, deviceHeight=1080, isActive=true}, DisplayViewport{type=EXTERNAL, "
    "valid=true, isActive=true, displayId=4, uniqueId='local:4630946213010294914', "
    "physicalPort=130, orientation=0, logicalFrame=Rect(0, 0 - 1240, 1080), "
    "physicalFrame=Rect(0, 0 - 1240, 1080), deviceWidth=1240, deviceHeight=1080}]\n";

}  // namespace

TEST(DisplayListParser, PairsEachIdWithTheNearestSizesOnItsLine) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<DisplayInfo> expected;
    };
    const std::vector<Case> cases = {
        {"thor", THOR_VIEWPORTS, {{"0", 1920, 1080}, {"4", 1240, 1080}}},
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
         "displayId=0, valid=true\ndeviceWidth=1920, deviceHeight=1080\n", {}},
        {"height must follow the width after a comma",
         "displayId=0 deviceWidth=1920 deviceHeight=1080", {}},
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

TEST(AdbDevicesParser, SkipsTheHeaderAndShortLines) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<AdbDeviceLine> expected;
    };
    const std::vector<Case> cases = {
        {"unauthorized before a wireless device",
         "List of devices attached\nR58M12345\tunauthorized\n192.168.1.20:5555\tdevice\n\n",
         {{"R58M12345", "unauthorized"}, {"192.168.1.20:5555", "device"}}},
        {"header only", "List of devices attached\n\n", {}},
        {"nothing", "", {}},
        {"long listing and a line of one word",
         "List of devices attached\nTHOR0001       device usb:1-1 product:thor model:AYN_Thor\n"
         "garbage\n  emulator-5554   offline  \n",
         {{"THOR0001", "device"}, {"emulator-5554", "offline"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_adb_devices(c.output), c.expected);
    }
}
