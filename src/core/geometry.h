#pragma once
// Positions and sizes in pixels, shared by the layout, the mirror windows and the container.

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

}  // namespace vexmir
