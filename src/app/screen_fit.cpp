/*
 * Plain calculations on rectangles, with no state kept between calls. The room from
 * room_beside_panel() can serve as the limit for fitting_scale() and then as the area for
 * place_within(), while on_a_screen() tests a place on its own.
 */
#include "screen_fit.h"

#include <algorithm>
#include <cmath>

namespace vexmir {

WindowGeometry room_beside_panel(const WindowGeometry& available, int panel_x) {
    WindowGeometry room{available.x + CONTAINER_SCREEN_MARGIN,
                        available.y + CONTAINER_SCREEN_MARGIN + CONTAINER_TITLE_BAR_ALLOWANCE,
                        available.w - 2 * CONTAINER_SCREEN_MARGIN,
                        available.h - 2 * CONTAINER_SCREEN_MARGIN - CONTAINER_TITLE_BAR_ALLOWANCE};
    // With an area from 0 to 1920 and a panel at 1500, the room starts at 20 and is 1500 - 20 - 20
    // = 1460 wide.
    if (panel_x > available.x && panel_x < available.x + available.w)
        room.w = panel_x - CONTAINER_SCREEN_MARGIN - room.x;
    // A panel at 30 would give 30 - 20 - 20 = -10, which becomes an empty room.
    room.w = std::max(room.w, 0);
    room.h = std::max(room.h, 0);
    return room;
}

double fitting_scale(const std::function<Size(double)>& size_at, Size room, double highest,
                     double lowest) {
    // Whole hundredths avoid rounding drift in the loop. The small offsets absorb floating-point
    // error: 0.29 * 100 comes out just below 29 and would otherwise be floored to 28.
    const long top = std::lround(std::floor(highest * 100 + 1e-9));
    const long bottom = std::lround(std::ceil(lowest * 100 - 1e-9));
    for (long hundredths = top; hundredths > bottom; --hundredths) {
        const double scale = hundredths / 100.0;
        const Size size = size_at(scale);
        if (size.w <= room.w && size.h <= room.h) return scale;
    }
    // Reached without trying `lowest`, so the caller may get a size larger than the room.
    return lowest;
}

Point place_within(Point preferred, Size size, const WindowGeometry& room) {
    // The far edge is applied first and the start last, so the start wins when the length exceeds
    // the space. For 1800, length 400, start 20 and space 1460 the result is 1080.
    auto fit = [](int at, int length, int start, int space) {
        return std::max(start, std::min(at, start + space - length));
    };
    return {fit(preferred.x, size.w, room.x, room.w), fit(preferred.y, size.h, room.y, room.h)};
}

bool on_a_screen(Point at, const std::vector<WindowGeometry>& screens) {
    // The title bar's middle must be reachable, not only a corner pixel.
    constexpr int GRAB = 40;
    return std::any_of(screens.begin(), screens.end(), [&](const WindowGeometry& s) {
        // On a screen from 0 to 1920, x may run from -40 to 1879.
        return at.x + GRAB >= s.x && at.x + GRAB < s.x + s.w && at.y >= s.y &&
               at.y < s.y + s.h - GRAB;
    });
}

}  // namespace vexmir
