// Which Qt platform plugin the program asks for before its QApplication exists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "system_platform.h"

namespace vexmir {
namespace {

// Checks prefer_x11_under_xwayland by the environment it leaves behind: for each row the test puts
// three variables in place, calls the function and reads QT_QPA_PLATFORM back. set_or_unset and
// read keep an unset variable (std::nullopt) apart from an empty one in both directions, because
// the rows tell the two apart. The environment belongs to the whole process, so the values found
// at the start are put back at the end.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(QtPlatformChoice, X11PluginUnderXWaylandUnlessTheUserChoseOne) {
    struct Case {
        std::optional<std::string> wayland, display, chosen, result;
    };
    const Case cases[] = {
        {"wayland-0", ":0", std::nullopt, "xcb"},                 // XWayland
        {"wayland-0", ":0", "", "xcb"},                           // an empty choice is none
        {"wayland-0", ":0", "wayland", "wayland"},                // the user's choice stands
        {"wayland-0", std::nullopt, std::nullopt, std::nullopt},  // pure Wayland
        {std::nullopt, ":0", std::nullopt, std::nullopt},         // plain X11
        {"", ":0", std::nullopt, std::nullopt},
    };
    const auto saved =
        std::make_tuple(read("WAYLAND_DISPLAY"), read("DISPLAY"), read("QT_QPA_PLATFORM"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wayland.value_or("<unset>") + " / " + c.display.value_or("<unset>") + " / " +
                     c.chosen.value_or("<unset>"));
        set_or_unset("WAYLAND_DISPLAY", c.wayland);
        set_or_unset("DISPLAY", c.display);
        set_or_unset("QT_QPA_PLATFORM", c.chosen);
        prefer_x11_under_xwayland();
        // A row without a result expects the choice to be left as it was: under pure Wayland
        // nothing was chosen, so the variable must still be unset, not merely empty.
        EXPECT_EQ(read("QT_QPA_PLATFORM"), c.result.has_value() ? c.result : c.chosen);
    }
    set_or_unset("WAYLAND_DISPLAY", std::get<0>(saved));
    set_or_unset("DISPLAY", std::get<1>(saved));
    set_or_unset("QT_QPA_PLATFORM", std::get<2>(saved));
}

}  // namespace
}  // namespace vexmir
