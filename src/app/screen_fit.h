#pragma once
// Where the container goes on the screen and at what scale a first start shows it: wholly on the
// screen, beside the control panel, at the largest scale that fits; and whether a remembered
// place still lies on a connected screen. All in the window system's (physical) pixels.

#include <functional>
#include <vector>

#include "dock_manager.h"
#include "geometry.h"

namespace vexmir {

// Room kept between the container and the screen's edges or the panel, and for the window
// manager's title bar above its client area.
inline constexpr int CONTAINER_SCREEN_MARGIN = 20;
inline constexpr int CONTAINER_TITLE_BAR_ALLOWANCE = 30;

// The part of a screen's free area left of the panel (whose frame starts at panel_x) where a
// container's client area can lie, margins and title bar kept free. A panel outside the area
// takes nothing from it.
WindowGeometry room_beside_panel(const WindowGeometry& available, int panel_x);

// The largest scale, in hundredths from `highest` down to `lowest`, at which the container
// `size_at` gives fits into `room`; `lowest` when none does.
double fitting_scale(const std::function<Size(double)>& size_at, Size room, double highest,
                     double lowest);

// The preferred client origin, moved just enough for `size` to lie wholly in `room`; a container
// larger than the room starts at the room's top-left corner.
Point place_within(Point preferred, Size size, const WindowGeometry& room);

// True when a window's client origin lies on one of the screens, far enough in to be grabbed.
bool on_a_screen(Point at, const std::vector<WindowGeometry>& screens);

}  // namespace vexmir
