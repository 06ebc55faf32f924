// The private X session the window tests build on: server, window manager, and the queries.

#include <gtest/gtest.h>

#include <cstdlib>

#include "x_session.h"

namespace vexmir::test {
namespace {

// Runs the session once with openbox and once bare, and checks its queries against the state of a
// TestWindow. Openbox reparents and lists the window in its own time, hence the waits around those
// checks; on the bare server the window stays a child of the root. Queries about a destroyed
// window give 0 or an empty string.
TEST(XSession, OpenboxManagesClientWindowsAndQueriesSeeThem) {
    XSession x;
    ASSERT_TRUE(x.has_window_manager());
    ASSERT_STREQ(std::getenv("DISPLAY"), x.display_name().c_str());
    TestWindow w(TestWindow::Options{"plain name", "ütf name", 300, 200, true});
    ASSERT_TRUE(wait_until([&] { return x.in_client_list(w.id()) && x.is_viewable(w.id()); }));
    auto info = x.info(w.id());
    ASSERT_TRUE(info);
    EXPECT_NE(info->parent, x.root());  // openbox's frame
    EXPECT_EQ(info->width, 300);
    EXPECT_EQ(info->height, 200);
    EXPECT_EQ(x.name_of(w.id()), "plain name");
    EXPECT_EQ(x.string_property(w.id(), "WM_NAME"), "plain name");
    EXPECT_TRUE(x.has_property(w.id(), "_NET_WM_NAME"));

    w.destroy();
    EXPECT_TRUE(wait_until([&] { return !x.in_client_list(w.id()); }));
    EXPECT_FALSE(x.exists(w.id()));
    EXPECT_EQ(x.parent_of(w.id()), 0u);
    EXPECT_EQ(x.name_of(w.id()), "");
}

TEST(XSession, BareServerHasNoClientListAndRestoresDisplay) {
    const char* before = std::getenv("DISPLAY");
    // Copied because the session changes DISPLAY; an unset variable counts as empty, here and in
    // the comparison at the end.
    std::string saved = before ? before : "";
    {
        // The block ends the window first, then the session, before DISPLAY is read again.
        XSession x(false);
        EXPECT_FALSE(x.has_window_manager());
        TestWindow::Options o;
        o.net_wm_name = "only net name";
        TestWindow w(o);
        EXPECT_TRUE(x.is_viewable(w.id()));
        EXPECT_EQ(x.parent_of(w.id()), x.root());
        EXPECT_EQ(x.name_of(w.id()), "only net name");
        EXPECT_TRUE(x.client_list().empty());
    }
    const char* after = std::getenv("DISPLAY");
    EXPECT_EQ(after ? std::string(after) : std::string(), saved);
}

}  // namespace
}  // namespace vexmir::test
