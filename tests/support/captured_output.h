#pragma once
// Outputs of the real tools, captured once, for the parsers' tests and the simulated device.

namespace vexmir::test {

// The viewport line of an AYN Thor as `dumpsys display | grep mViewports` prints it.
inline constexpr const char* THOR_VIEWPORTS =
    "  mViewports=[DisplayViewport{type=INTERNAL, valid=true, isActive=true, displayId=0, "
    "uniqueId='local:4630946213010294913', physicalPort=129, orientation=0, "
    "logicalFrame=Rect(0, 0 - 1920, 1080), physicalFrame=Rect(0, 0 - 1920, 1080), "
    "deviceWidth=1920, deviceHeight=1080, isActive=true}, DisplayViewport{type=EXTERNAL, "
    "valid=true, isActive=true, displayId=4, uniqueId='local:4630946213010294914', "
    "physicalPort=130, orientation=0, logicalFrame=Rect(0, 0 - 1240, 1080), "
    "physicalFrame=Rect(0, 0 - 1240, 1080), deviceWidth=1240, deviceHeight=1080}]\n";

}  // namespace vexmir::test
