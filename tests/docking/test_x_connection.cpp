// The X connection object on a private Xvfb without a window manager: window names as the dock
// manager matches them, the client list, geometry queries, and windows that are gone.

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "x11/x_connection.h"
#include "x_session.h"

namespace vexmir {
namespace {

using test::TestWindow;
using test::XSession;

// Reads names, properties, geometry and tree links back through the connection object and compares
// them with what was just set on the server. Windows come from TestWindow or from raw Xlib calls,
// and conn.sync() follows such changes before conn reads them. A failed read is expected to give
// an empty optional, while a failed opening throws. The tests that change a root property or
// DISPLAY undo that at their end.
class XConnectionTest : public test::SharedXSessionTest<false> {
  protected:
    // Built without a display name, which makes it depend on DISPLAY being set. GoogleTest makes a
    // new fixture object per test, so the connection is new each time too.
    XConnection conn;
};

TEST_F(XConnectionTest, WindowNamePrefersWmNameAndDecodesBoth) {
    struct Case {
        const char* label;
        std::optional<std::string> wm_name;
        std::optional<std::string> net_wm_name;
        std::optional<std::string> expected;
    };
    // An empty WM_NAME counts as no name for window_name, yet string_property still returns it as
    // an empty string. The Latin-1 byte E9 must come out as the two UTF-8 bytes C3 A9; FF can't
    // occur in UTF-8, so that name is refused rather than passed on.
    const std::vector<Case> cases{
        {"WM_NAME only", "Vexmir Top Screen", std::nullopt, "Vexmir Top Screen"},
        {"WM_NAME wins over _NET_WM_NAME", "wm", "net", "wm"},
        {"empty WM_NAME falls back", "", "Vexmir Bottom Screen \xE2\x9C\x93",
         "Vexmir Bottom Screen \xE2\x9C\x93"},
        {"_NET_WM_NAME only", std::nullopt, "net only", "net only"},
        {"WM_NAME is Latin-1", "caf\xE9", std::nullopt, "caf\xC3\xA9"},
        {"_NET_WM_NAME that is not UTF-8", std::nullopt, "bad \xFF\xFE", std::nullopt},
        {"no name at all", std::nullopt, std::nullopt, std::nullopt},
        {"both empty", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        TestWindow w(TestWindow::Options{c.wm_name, c.net_wm_name, 50, 50, false});
        conn.sync();
        EXPECT_EQ(conn.window_name(w.id()), c.expected) << c.label;
        // The raw STRING read sees WM_NAME as stored, and nothing of a UTF8_STRING property.
        EXPECT_EQ(conn.string_property(w.id(), "WM_NAME"), c.wm_name) << c.label;
        EXPECT_EQ(conn.string_property(w.id(), "_NET_WM_NAME"), std::nullopt) << c.label;
    }
}

TEST_F(XConnectionTest, ClientListIsAbsentWithoutWindowManagerAndReadInOrder) {
    EXPECT_EQ(conn.client_list(), std::nullopt);

    // What a window manager publishes, written by hand: WINDOW ids of format 32, in its order.
    TestWindow a("a");
    TestWindow b("b");
    // Xlib takes format 32 data as an array of long, whatever the size of long, hence unsigned
    // long here. b stands before a, against creation order, so a reader that sorted the ids by age
    // would fail.
    const std::vector<unsigned long> ids{b.id(), a.id()};
    auto list_atom = conn.atom("_NET_CLIENT_LIST");
    ASSERT_TRUE(list_atom);
    XChangeProperty(conn.display(), conn.root(), *list_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()),
                    static_cast<int>(ids.size()));
    conn.sync();
    EXPECT_EQ(conn.client_list(), (std::vector<Window>{b.id(), a.id()}));
    EXPECT_EQ(x->client_list(), (std::vector<test::XId>{b.id(), a.id()}));

    XDeleteProperty(conn.display(), conn.root(), *list_atom);
    conn.sync();
    // A missing property is nullopt here, whereas the session's own query gives an empty list for
    // it.
    EXPECT_EQ(conn.client_list(), std::nullopt);
    EXPECT_TRUE(x->client_list().empty());
}

TEST_F(XConnectionTest, GeometryTreeAndRootOriginOfNestedWindows) {
    Display* d = conn.display();
    Window outer = XCreateSimpleWindow(d, conn.root(), 30, 40, 200, 100, 2, 0, 0);
    Window inner = XCreateSimpleWindow(d, outer, 5, 6, 20, 10, 0, 0, 0);
    conn.sync();

    // Positions are relative to the parent: 5, 6 comes back although outer itself lies at 30, 40.
    auto g = conn.geometry(inner);
    ASSERT_TRUE(g);
    EXPECT_EQ(std::tie(g->x, g->y, g->width, g->height, g->border_width),
              std::make_tuple(5, 6, 20, 10, 0));
    // XCreateSimpleWindow takes the depth from the parent, so this is the root's depth, passed
    // down through outer.
    EXPECT_EQ(g->depth, 24);
    g = conn.geometry(outer);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->border_width, 2);

    // Inside the border: 30 + 2 + 5, 40 + 2 + 6.
    auto origin = conn.origin_on_root(inner);
    ASSERT_TRUE(origin);
    EXPECT_EQ(std::tie(origin->x, origin->y), std::make_tuple(37, 48));

    auto tree = conn.tree(outer);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->parent, conn.root());
    EXPECT_EQ(tree->children, std::vector<Window>{inner});
    ASSERT_TRUE(conn.tree(inner));
    EXPECT_EQ(conn.tree(inner)->parent, outer);
    auto attrs = conn.attributes(inner);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->map_state, IsUnmapped);

    // Destroying a window destroys its children with it, so the reads of inner must fail as well.
    XDestroyWindow(d, outer);
    conn.sync();
    EXPECT_FALSE(conn.geometry(inner));
    EXPECT_FALSE(conn.origin_on_root(inner));
    EXPECT_FALSE(conn.tree(outer));
    EXPECT_FALSE(conn.attributes(outer));
}

TEST_F(XConnectionTest, ReadsOfAWindowThatIsGoneGiveNothing) {
    TestWindow w("Vexmir Top Screen");
    const Window id = w.id();
    // From here the id names nothing and the server answers requests for it with an error. Xlib's
    // default handler would end the process on that, so the reads have to catch it and return
    // empty.
    w.destroy();
    conn.sync();
    EXPECT_FALSE(conn.property(id, "WM_NAME"));
    EXPECT_FALSE(conn.string_property(id, "WM_NAME"));
    EXPECT_FALSE(conn.window_name(id));
    // A window that is there but lacks the property is a successful read of type None.
    auto missing = conn.property(conn.root(), "VEXMIR_NOT_SET");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->type, static_cast<Atom>(None));
}

TEST_F(XConnectionTest, OpeningFailsWithTheReason) {
    try {
        XConnection nowhere(":4999");
        FAIL() << "opened a display that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot open display ':4999'");
    }
    // Copied before unsetenv, which may invalidate the pointer. It isn't null, as conn was opened
    // from the same variable.
    const std::string saved = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    try {
        XConnection unset;
        // Not FAIL, which would return at once and skip the setenv below, leaving later tests
        // without DISPLAY.
        ADD_FAILURE() << "opened a display without DISPLAY";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DISPLAY is not set");
    }
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vexmir
