// Which dock manager the session gets, and building it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "dock_manager.h"
#include "log_capture.h"
#include "stateless.h"
#include "x11/x11.h"
#include "x_session.h"

namespace vexmir {
namespace {

// Sets or unsets an environment variable for a scope, restoring it afterwards.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before set runs, because setenv may invalidate the pointer getenv returned. For a
        // variable that was not set, old_ stays empty and the destructor unsets it again.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~EnvVar() { set(old_); }

  private:
    // An empty string is not the same as no value: "" leaves the variable set but empty, nullopt
    // removes it.
    void set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

constexpr const char* XWAYLAND_LINE =
    "[INFO] Wayland + XWayland detected. Forcing X11 backend for docking support.\n";
constexpr const char* PURE_WAYLAND_LINE =
    "[INFO] Pure Wayland detected (no XWayland). Using floating mode.\n";

TEST(ChooseDockKind, FollowsSessionTypeAndDisplay) {
    struct Case {
        std::optional<std::string> session;
        std::optional<std::string> display;
        DockKind kind;
        std::string printed;
        bool forces_x11_video;
    };
    // DISPLAY makes a difference only in the "wayland" rows, where an empty value counts like an
    // unset one.
    const Case cases[] = {
        {std::nullopt, std::nullopt, DockKind::X11, "", false},
        {"x11", ":0", DockKind::X11, "", false},
        {"tty", std::nullopt, DockKind::X11, "", false},
        {"wayland", ":1", DockKind::X11, XWAYLAND_LINE, true},
        {"wayland", "", DockKind::Floating, PURE_WAYLAND_LINE, false},
        {"wayland", std::nullopt, DockKind::Floating, PURE_WAYLAND_LINE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session.value_or("<unset>") + " / " + c.display.value_or("<unset>"));
        EnvVar session("XDG_SESSION_TYPE", c.session);
        EnvVar display("DISPLAY", c.display);
        // Both start unset, so a value found after the call was put there by choose_dock_kind.
        // Their destructors also undo what that call set, so the "wayland" / ":1" row does not
        // leak into the next.
        EnvVar sdl2("SDL_VIDEODRIVER", std::nullopt);
        EnvVar sdl3("SDL_VIDEO_DRIVER", std::nullopt);
        // The capture encloses just the one call, so the comparison covers exactly what it
        // printed.
        testing::internal::CaptureStdout();
        DockKind kind = choose_dock_kind();
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(printed, c.printed);
        for (const char* name : {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"}) {
            // Null when unset; EXPECT_STREQ takes a null pointer and reports a mismatch instead of
            // reading through it.
            const char* value = std::getenv(name);
            if (c.forces_x11_video)
                EXPECT_STREQ(value, "x11") << name;
            else
                EXPECT_EQ(value, nullptr) << name;
        }
    }
}

TEST(MakeDockManager, BuildsTheKindOrFailsWithoutAServer) {
    test::LogCapture logs;
    auto floating = make_dock_manager(DockKind::Floating);
    EXPECT_NE(dynamic_cast<StatelessDockManager*>(floating.get()), nullptr);
    EXPECT_TRUE(logs.contains("Initializing StatelessDockManager (Floating Mode)"));

    {
        // Declared before x11, so the server outlives the manager connected to it.
        test::XSession x(false);
        auto x11 = make_dock_manager(DockKind::X11);
        EXPECT_NE(dynamic_cast<X11DockManager*>(x11.get()), nullptr);
        EXPECT_TRUE(logs.contains("x11 - INFO - Connected to X Server"));
    }

    {
        // No server is expected at this display number, so the connection fails; the block's end
        // restores DISPLAY.
        EnvVar display("DISPLAY", ":65000");
        EXPECT_THROW(make_dock_manager(DockKind::X11), std::runtime_error);
        EXPECT_TRUE(logs.contains(
            "x11 - ERROR - Failed to connect to X Server: cannot open display ':65000'"));
    }
    {
        // Without DISPLAY there is no name to connect to, which must throw as well.
        EnvVar display("DISPLAY", std::nullopt);
        EXPECT_THROW(make_dock_manager(DockKind::X11), std::runtime_error);
    }
    // A kind that can't be built here throws instead of falling back to another one.
    EXPECT_THROW(make_dock_manager(DockKind::Win32), std::runtime_error);
}

}  // namespace
}  // namespace vexmir
