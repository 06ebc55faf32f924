#pragma once
// Positions and sizes in pixels, shared by the layout, the mirror windows and the container.

#include <algorithm>

namespace vexmir {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size&) const = default;
};

// Positions of the two mirror windows inside the container's client area, in pixels.
struct Layout {
    Point top;
    Point bottom;
    bool operator==(const Layout&) const = default;
};

// The layout a reset goes back to: the top window over the bottom one, the narrower of the two
// centred on the wider, so that neither reaches past the container's left edge.
inline Layout stacked_layout(Size top, Size bottom) {
    const int width = std::max(top.w, bottom.w);
    return {{(width - top.w) / 2, 0}, {(width - bottom.w) / 2, top.h}};
}

}  // namespace vexmir
