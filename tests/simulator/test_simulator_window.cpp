// The simulated scrcpy's mirror window on a private X server: docking tests find it by title,
// size the container from it and end it, so its title, size, drawing and every way it ends
// are checked here against a real Xvfb with openbox.

// gtest before Xlib: Xlib's None and Bool macros would break gtest's own declarations.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "simulator.h"
#include "temp_dir.h"
#include "x_session.h"

// Passed to posix_spawn, so the simulated scrcpy inherits this process's environment as it is at
// the moment of the spawn.
extern char** environ;

namespace vexmir::test {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A running simulated scrcpy with both outputs in a log file; killed at the end if still alive.
class MirrorProcess {
  public:
    // Runs the program with both output streams in the log file. posix_spawn wants mutable
    // strings, so argv points into `program` and `copy`, which must both outlive the call.
    MirrorProcess(const Args& args, const std::filesystem::path& log) : log_(log) {
        std::string program = SimulatedDevice::scrcpy_path();
        std::vector<char*> argv{program.data()};
        Args copy = args;
        // By reference on purpose: a loop variable taken by value would leave argv with pointers
        // to strings that are gone after each turn.
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Must come after the open action, as the child carries the actions out in order. Sharing
        // one open file also shares its offset, so the two streams append to each other instead of
        // overwriting.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // A failed spawn leaves -1, which running() reports as not running. The destructor
        // therefore never reaches kill() with -1, which would signal every process the user may
        // signal.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MirrorProcess() {
        // Asking running() first also reaps a child that has already ended, so SIGKILL cannot go
        // to a pid that the system has since given away.
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time.
    MirrorProcess(const MirrorProcess&) = delete;
    MirrorProcess& operator=(const MirrorProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Polls without blocking: waitpid with WNOHANG returns 0 while the child lives and its pid
    // once it has ended. That call also reaps it, so the status is stored and waitpid is not
    // called again.
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = status;
        return false;
    }
    // The wait status once it has ended, absent when it still runs after the time-out.
    std::optional<int> ended(std::chrono::milliseconds timeout = 10s) {
        wait_until([&] { return !running(); }, timeout);
        return status_;
    }
    std::string log() const { return read_file(log_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_;
};

// A connection of the test's own for pixels, properties and the requests a dock manager makes.
struct Client {
    // A null name makes Xlib read DISPLAY, so the variable must already name the test's server
    // when this is built.
    Client() : dpy(XOpenDisplay(nullptr)) {}
    ~Client() {
        if (dpy) XCloseDisplay(dpy);
    }
    Display* dpy;

    // Returns an empty string when the property is absent or not of type UTF8_STRING. The length
    // 1024 counts 32-bit units, so at most 4096 bytes are read.
    std::string utf8_property(XId w, const char* name) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data);
        std::string out = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) XFree(data);
        return out;
    }
    // The window's pixels as 0xRRGGBB, row by row.
    std::vector<unsigned long> pixels(XId w, int width, int height) const {
        std::vector<unsigned long> out;
        // A null image gives an empty vector, which the polling caller takes as not drawn yet.
        XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return out;
        // Pixel (x, y) lands at index y * width + x. The mask drops whatever a 32-bit visual keeps
        // in the top byte.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
};

// Polls the client list for up to 15 seconds, as a window appears there only some time after its
// process starts. Returns 0 if none turns up; of several windows with the same title the last
// listed wins.
XId find_window(const XSession& x, const std::string& title) {
    XId found = 0;
    wait_until(
        [&] {
            for (XId w : x.client_list())
                if (x.name_of(w) == title) found = w;
            return found != 0;
        },
        15s);
    return found;
}

// No height is passed, so the window has to work it out from the display's aspect. Numbers are
// strings because they go straight into argv.
Args mirror_args(const std::string& id, const std::string& title, const std::string& width,
                 const std::string& fps) {
    return {"-s",
            "THOR0001",
            "--render-driver",
            "opengl",
            "--video-codec",
            "h264",
            "--no-mipmaps",
            "--no-power-on",
            "--no-cleanup",
            "--print-fps",
            "--mouse-bind=++++",
            "--display-id",
            id,
            "--window-title",
            title,
            "--window-width",
            width,
            "--video-bit-rate",
            "14M",
            "--max-fps",
            fps,
            "--gamepad=uhid"};
}

// Members are built from top to bottom and destroyed in reverse, so the client connects after the
// X session exists and disconnects before it goes. The constructor body sets up the device before
// a test can start a mirror.
class MirrorWindowTest : public ::testing::Test {
  protected:
    MirrorWindowTest() { device.use_thor(); }
    XSession x;
    SimulatedDevice device;
    TempDir logs;
    Client client;
};

TEST_F(MirrorWindowTest, WindowTakesTitleAndWidthAndKeepsTheDisplaysAspect) {
    struct Case {
        std::string id, title, width, fps;
        int expected_width, expected_height;
    };
    // Expected heights follow from the Thor's display sizes: 1152 * 1080 / 1920 = 648 for display
    // 0, and 651 * 1080 / 1240 = 567 for display 4.
    const std::vector<Case> cases = {
        {"0", "Vexmir Top Screen", "1152", "120", 1152, 648},
        {"4", "Vexmir Bottom Screen", "651", "60", 651, 567},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        MirrorProcess mirror(mirror_args(c.id, c.title, c.width, c.fps), logs / c.id);
        XId w = find_window(x, c.title);
        ASSERT_NE(w, 0u) << mirror.log();

        auto info = x.info(w);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, c.expected_width);
        EXPECT_EQ(info->height, c.expected_height);
        EXPECT_EQ(x.string_property(w, "WM_NAME"), c.title);
        EXPECT_EQ(client.utf8_property(w, "_NET_WM_NAME"), c.title);
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(client.dpy, w, &hint));
        EXPECT_STREQ(hint.res_class, "scrcpy");
        // XGetClassHint allocates both strings, and the caller has to free each.
        XFree(hint.res_name);
        XFree(hint.res_class);
        XSizeHints size{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(client.dpy, w, &size, &supplied));
        EXPECT_EQ(size.width, c.expected_width);
        EXPECT_EQ(size.height, c.expected_height);

        // Drawn: the first and last colour bar at the edges, the white-on-black label inside.
        std::vector<unsigned long> px;
        // Polled because a window can be listed before its first drawing. Index 2 * width + 2 is
        // pixel (2, 2), just inside the top left corner. The last image stays in px for the checks
        // below.
        bool drawn = wait_until([&] {
            px = client.pixels(w, info->width, info->height);
            return !px.empty() && px[2 * info->width + 2] == 0xC0C0C0;
        });
        ASSERT_TRUE(drawn);
        // Pixel (width - 3, 2), the mirror image of the one above: for width 1152 it is index
        // 3453, which is x = 1149 in row 2.
        EXPECT_EQ(px[2 * info->width + info->width - 3], 0x0000C0u);
        // Start of the row at half height, e.g. row 324 of 648. The label crosses it, so both
        // white and black must occur somewhere in that row.
        auto middle_row = px.begin() + (info->height / 2) * info->width;
        EXPECT_NE(std::find(middle_row, middle_row + info->width, 0xFFFFFFu),
                  middle_row + info->width);
        EXPECT_NE(std::find(middle_row, middle_row + info->width, 0x000000u),
                  middle_row + info->width);

        EXPECT_TRUE(wait_until(
            [&] { return mirror.log().find("INFO: " + c.fps + " fps\n") != std::string::npos; }));
        // The variables it was given come first, then the renderer.
        std::string log = mirror.log();
        // rfind from position 0 can match only at the very start, so this demands that the log
        // begins with the text.
        EXPECT_EQ(log.rfind("INFO: Environment:", 0), 0u) << log;
        EXPECT_NE(log.find("\nINFO: Renderer: opengl\n"), std::string::npos) << log;

        kill(mirror.pid(), SIGTERM);
        auto status = mirror.ended();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        // The server removes the window when it notices the closed connection, which may be
        // slightly after the process has ended.
        EXPECT_TRUE(wait_until([&] { return !x.exists(w); }));
    }
}

TEST_F(MirrorWindowTest, EveryWayOfEndingGivesStatusZero) {
    Display* dpy = client.dpy;
    // Each entry ends the mirror by another route, given its window and pid. The loop below then
    // expects the same result from all of them: a normal exit with status 0.
    const std::vector<std::pair<std::string, std::function<void(XId, pid_t)>>> ways = {
        {"SIGTERM", [&](XId, pid_t pid) { kill(pid, SIGTERM); }},
        {"close request",
         [&](XId w, pid_t) {
             // The message a window manager sends when the user closes a window. Format 32 selects
             // the data.l array, and an empty event mask makes the server deliver it to the client
             // that created the window.
             XEvent ev{};
             ev.xclient.type = ClientMessage;
             ev.xclient.window = w;
             ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
             ev.xclient.format = 32;
             ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
             ev.xclient.data.l[1] = CurrentTime;
             XSendEvent(dpy, w, False, NoEventMask, &ev);
         }},
        {"window destroyed", [&](XId w, pid_t) { XDestroyWindow(dpy, w); }},
        {"container destroyed",
         [&](XId w, pid_t) {
             // Imitates a dock that goes away with the mirror inside: destroying a window destroys
             // its subwindows too. The wait makes sure the mirror really is a child of the
             // container first, otherwise it would survive.
             Window container =
                 XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1200, 1300, 0, 0, 0);
             XMapWindow(dpy, container);
             XReparentWindow(dpy, w, container, 0, 0);
             XSync(dpy, False);
             ASSERT_TRUE(wait_until([&] { return x.parent_of(w) == container; }));
             XDestroyWindow(dpy, container);
         }},
        {"X connection lost", [&](XId w, pid_t) { XKillClient(dpy, w); }},
    };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        MirrorProcess mirror(mirror_args("4", "Vexmir Bottom Screen", "651", "60"), logs / "m");
        XId w = find_window(x, "Vexmir Bottom Screen");
        ASSERT_NE(w, 0u) << mirror.log();
        end(w, mirror.pid());
        // Xlib buffers requests. Without this the destroy or kill request could sit unsent while
        // ended() waits for its effect.
        XSync(dpy, False);
        auto status = mirror.ended();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        // Also keeps the rounds apart: they all use one title, so a leftover window could be found
        // as the next round's.
        EXPECT_TRUE(wait_until([&] { return !x.exists(w); }));
    }
}

TEST_F(MirrorWindowTest, IgnoreSigtermSurvivesSigtermButNotSigkill) {
    // Set before the mirror starts, so that it is in place from the process's first moment.
    device.set_switch("scrcpy-mirror", "ignore-sigterm");
    MirrorProcess mirror(mirror_args("0", "Vexmir Top Screen", "1152", "120"), logs / "m");
    XId w = find_window(x, "Vexmir Top Screen");
    ASSERT_NE(w, 0u) << mirror.log();

    kill(mirror.pid(), SIGTERM);
    // A fixed sleep, because the test is that nothing happens and there is no event to poll for.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(mirror.running());
    EXPECT_TRUE(x.exists(w));

    kill(mirror.pid(), SIGKILL);
    auto status = mirror.ended();
    ASSERT_TRUE(status);
    // SIGKILL cannot be caught, so the wait status must show death by signal rather than an exit
    // code.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(wait_until([&] { return !x.exists(w); }));
}

TEST_F(MirrorWindowTest, SigtermDuringAHangEndsWithStatusZero) {
    device.set_switch("scrcpy-mirror", "hang 30");
    MirrorProcess mirror(mirror_args("0", "Vexmir Top Screen", "1152", "120"), logs / "m");
    // The call log is written first thing, so once it is there the hang has begun.
    ASSERT_TRUE(wait_until([&] { return !device.calls_of("scrcpy").empty(); }));
    kill(mirror.pid(), SIGTERM);
    auto status = mirror.ended();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace vexmir::test
