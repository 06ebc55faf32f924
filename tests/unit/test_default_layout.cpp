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
            for (bool swap : {false, true})
                for (LayoutMode mode : {LayoutMode::Dual, LayoutMode::Top, LayoutMode::Bottom}) {
                    SCOPED_TRACE(key + " at " + std::to_string(scale) + (swap ? " swapped" : "") +
                                 " in mode " + std::to_string(static_cast<int>(mode)));
                    const MirrorSizes sizes = mirror_window_sizes(profile, scale, swap);
                    const MirrorGeometry geometry{stacked_layout(sizes.top, sizes.bottom),
                                                  sizes.top, sizes.bottom};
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

TEST(DefaultLayout, TheContainerHoldsWindowsMovedByTheUser) {
    const Size top{1152, 648}, bottom{744, 648};
    const Layout moved[] = {
        {{60, 0}, {204, 648}},  // the wider top window moved right
        {{0, 0}, {500, 648}},   // the bottom window moved past the top one's edge
        {{0, 40}, {204, 700}},  // both moved down
        {{0, 0}, {-100, 648}},  // moved left: the same room is kept on the right
    };
    for (const Layout& layout : moved) {
        const Size container = container_size_for(LayoutMode::Dual, {layout, top, bottom});
        EXPECT_GE(container.w, layout.top.x + top.w);
        EXPECT_GE(container.w, std::abs(layout.bottom.x) + bottom.w);
        EXPECT_GE(container.h, layout.top.y + top.h);
        EXPECT_GE(container.h, layout.bottom.y + bottom.h);
    }
    // The stacked layout needs no more than its two windows.
    EXPECT_EQ(container_size_for(LayoutMode::Dual, {stacked_layout(top, bottom), top, bottom}),
              (Size{1152, 1296}));
}
