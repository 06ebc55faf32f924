// Outside Windows the window manager draws every frame, so there is no title bar to darken.

#include "platform_compat.h"

namespace vexmir {

void enable_dark_titlebar(std::uintptr_t) {}

void apply_dark_titlebar(QWidget*) {}

}  // namespace vexmir
