// Where a first start puts the container and at what scale: the room beside the panel, the
// largest scale that fits it, a place wholly inside it, and remembered places on no screen.

#include <gtest/gtest.h>

#include "screen_fit.h"

using namespace vexmir;

namespace {

// The AYN Thor's container at a scale: both windows stacked, the top one the wider.
Size thor_at(double scale) {
    const int w = static_cast<int>(1920 * scale);
    return {w, static_cast<int>(1080 * scale) + static_cast<int>(1080 * scale * 0.875)};
}

TEST(ScreenFit, RoomBesideThePanel) {
    // Margins all round, the title bar above, and everything right of the panel left out.
    EXPECT_EQ(room_beside_panel({0, 0, 1920, 1080}, 1370), (WindowGeometry{20, 50, 1330, 1010}));
    // A task bar on the left shifts the free area.
    EXPECT_EQ(room_beside_panel({48, 0, 1872, 1080}, 1400), (WindowGeometry{68, 50, 1312, 1010}));
    // A panel on another screen takes nothing.
    EXPECT_EQ(room_beside_panel({0, 0, 1280, 800}, 3000), (WindowGeometry{20, 50, 1240, 730}));
    // No room at all is no negative size.
    EXPECT_EQ(room_beside_panel({0, 0, 100, 60}, 10).w, 0);
    EXPECT_EQ(room_beside_panel({0, 0, 100, 60}, 10).h, 0);
}

TEST(ScreenFit, LargestScaleThatFits) {
    struct Case {
        Size room;
        double highest;
        double fits;
    };
    const Case cases[] = {
        {{1330, 1010}, 0.6, 0.49},  // 1920x1080 beside the panel
        {{800, 730}, 0.6, 0.36},    // 1280x800: the height decides
        {{5000, 5000}, 0.6, 0.6},   // fits already: the scale stays
        {{100, 100}, 0.6, 0.3},     // nothing fits: the lowest
        {{1330, 1010}, 0.35, 0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.room.w) + "x" + std::to_string(c.room.h));
        const double scale = fitting_scale(thor_at, c.room, c.highest, 0.3);
        EXPECT_DOUBLE_EQ(scale, c.fits);
        if (scale > 0.3) {
            EXPECT_LE(thor_at(scale).w, c.room.w);
            EXPECT_LE(thor_at(scale).h, c.room.h);
        }
        if (scale < c.highest && scale > 0.3) {
            const Size larger = thor_at(scale + 0.01);
            EXPECT_TRUE(larger.w > c.room.w || larger.h > c.room.h);
        }
    }
}

TEST(ScreenFit, PlacedWhollyInTheRoom) {
    const WindowGeometry room{20, 50, 1330, 1010};
    EXPECT_EQ(place_within({100, 100}, {600, 500}, room), (Point{100, 100}));
    EXPECT_EQ(place_within({100, 100}, {1152, 1010}, room), (Point{100, 50}));
    EXPECT_EQ(place_within({900, 700}, {600, 500}, room), (Point{750, 560}));
    EXPECT_EQ(place_within({-40, -40}, {600, 500}, room), (Point{20, 50}));
    // Larger than the room: its corner, so the title bar stays reachable.
    EXPECT_EQ(place_within({100, 100}, {2000, 2000}, room), (Point{20, 50}));
}

TEST(ScreenFit, RememberedPlacesOnNoScreenAreRefused) {
    const std::vector<WindowGeometry> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    EXPECT_TRUE(on_a_screen({100, 100}, screens));
    EXPECT_TRUE(on_a_screen({2000, 500}, screens));
    EXPECT_TRUE(on_a_screen({-30, 0}, screens));  // hanging off the left, title bar reachable
    EXPECT_FALSE(on_a_screen({-100, 100}, screens));
    EXPECT_FALSE(on_a_screen({5000, 3000}, screens));
    EXPECT_FALSE(on_a_screen({100, 1070}, screens));  // below the last grabbable line
    EXPECT_FALSE(on_a_screen({100, 100}, {}));
}

}  // namespace
