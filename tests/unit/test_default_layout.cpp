// The layout a reset goes back to keeps both mirror windows wholly inside the container, for
// every built-in profile and every layout mode.

#include <gtest/gtest.h>

#include "docking_controller.h"
#include "mirror/scrcpy_command.h"

using namespace vexmir;

namespace {

bool inside(Point at, Size size, Size container) {
    return at.x >= 0 && at.y >= 0 && at.x + size.w <= container.w && at.y + size.h <= container.h;
}

}  // namespace

TEST(DefaultLayout, BothWindowsLieInsideTheContainer) {
    for (const auto& [key, profile] : BUILTIN_PROFILES)
        for (double scale : {0.1, 0.45, 0.6, 2.5})
            for (LayoutMode mode : {LayoutMode::Dual, LayoutMode::Top, LayoutMode::Bottom}) {
                SCOPED_TRACE(key + " at " + std::to_string(scale) + " in mode " +
                             std::to_string(static_cast<int>(mode)));
                const MirrorSizes sizes = mirror_window_sizes(profile, scale);
                const MirrorGeometry geometry{stacked_layout(sizes.top, sizes.bottom), sizes.top,
                                              sizes.bottom};
                const Size container = container_size_for(mode, geometry);
                const Placement placed = placement_for(mode, geometry);
                EXPECT_TRUE(inside(placed.top, placed.top_size, container));
                EXPECT_TRUE(inside(placed.bottom, placed.bottom_size, container));
            }
}

TEST(DefaultLayout, TheNarrowerWindowIsCentredUnderOrOverTheWider) {
    struct Case {
        Size top, bottom;
        Layout expected;
    };
    const Case cases[] = {
        {{1152, 648}, {744, 648}, {{0, 0}, {204, 648}}},  // bottom narrower
        {{864, 486}, {942, 529}, {{39, 0}, {0, 486}}},    // Odin2 at 0.45: bottom wider
        {{500, 300}, {500, 300}, {{0, 0}, {0, 300}}},     // equal widths
        {{864, 486}, {1099, 618}, {{117, 0}, {0, 486}}},  // Odin2 Portal at 0.45
    };
    for (const auto& c : cases) EXPECT_EQ(stacked_layout(c.top, c.bottom), c.expected);
}
