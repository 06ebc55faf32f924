// The simulated scrcpy: reports its version, lists the state folder's displays, and for a mirror
// start opens a window sized from the display's aspect like the real one, printing its frame rate
// until it is told to end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "mirror_window.h"
#include "screen_recording.h"
#include "sim_state.h"
#include "sim_switches.h"
#include "sound_stream.h"

namespace vexmir::sim {
namespace {

// Carries stop signals into the poll() calls: the handler writes to [1], and the waiting loops
// watch [0]. The mirror loops never read the byte, so once written it stays visible to each later
// poll().
int g_stop_pipe[2] = {-1, -1};

// Only write() is called, as it is allowed inside a signal handler. The pipe does not block, so a
// full one cannot hang the handler, and a failed write is no loss then because unread bytes are
// already waiting.
void on_stop_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &byte, 1);
}

// Options by long name; flags map to "".
struct Options {
    // Names are stored without dashes, and a repeated option keeps its last value.
    std::map<std::string, std::string> values;
    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // Text that does not start with a number, an empty value and a number too large for int all
    // make stoi throw, and the option then counts as not given. Trailing text is ignored: "12px"
    // gives 12.
    std::optional<int> number(const std::string& name) const {
        try {
            if (has(name)) return std::stoi(get(name));
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
};

// scrcpy's options that take a value as the next argument (the "--name=value" form always works).
const std::set<std::string> VALUE_OPTIONS = {"angle",
                                             "audio-bit-rate",
                                             "audio-buffer",
                                             "audio-codec",
                                             "audio-codec-options",
                                             "audio-encoder",
                                             "audio-source",
                                             "audio-output-buffer",
                                             "bit-rate",
                                             "camera-ar",
                                             "camera-id",
                                             "camera-facing",
                                             "camera-fps",
                                             "camera-size",
                                             "capture-orientation",
                                             "crop",
                                             "display-id",
                                             "display-orientation",
                                             "display-buffer",
                                             "encoder",
                                             "gamepad",
                                             "keyboard",
                                             "max-fps",
                                             "max-size",
                                             "mouse",
                                             "mouse-bind",
                                             "orientation",
                                             "port",
                                             "push-target",
                                             "record",
                                             "record-format",
                                             "record-orientation",
                                             "render-driver",
                                             "rotation",
                                             "screen-off-timeout",
                                             "serial",
                                             "shortcut-mod",
                                             "start-app",
                                             "time-limit",
                                             "tunnel-host",
                                             "tunnel-port",
                                             "v4l2-sink",
                                             "v4l2-buffer",
                                             "verbosity",
                                             "video-bit-rate",
                                             "video-buffer",
                                             "video-codec",
                                             "video-codec-options",
                                             "video-encoder",
                                             "video-source",
                                             "window-title",
                                             "window-x",
                                             "window-y",
                                             "window-width",
                                             "window-height"};
// Options scrcpy 3.0 removed; later releases reject them as unknown.
const std::set<std::string> REMOVED_OPTIONS = {"--lock-video-orientation",
                                               "--display",
                                               "--bit-rate",
                                               "--codec",
                                               "--encoder",
                                               "--hid-keyboard",
                                               "--forward-all-clicks",
                                               "--rotation",
                                               "--display-buffer",
                                               "--no-display"};

// Short letters are stored under their long names, so the rest of the program looks in one place.
// Case matters: V sets the verbosity, v asks for the version.
const std::map<char, std::string> SHORT_OPTIONS = {
    {'b', "video-bit-rate"}, {'m', "max-size"},  {'p', "port"},    {'r', "record"},
    {'s', "serial"},         {'V', "verbosity"}, {'v', "version"}, {'h', "help"}};

// Accepts unknown options as plain flags and skips arguments without a leading dash. Refusing
// options is left to Scrcpy::reject_unknown_options(), which works on the raw arguments.
Options parse(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            auto eq = a.find('=');
            // In "--window-x=10" the equals sign is at index 10, so 8 characters from index 2 give
            // "window-x". Without one, a name in VALUE_OPTIONS takes the next argument, or an
            // empty value when it is the last.
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos)
                o.values[name] = a.substr(eq + 1);
            else if (VALUE_OPTIONS.count(name) && i + 1 < args.size())
                o.values[name] = args[++i];
            else
                o.values[name] = "";
        } else if (a.size() > 1 && a[0] == '-') {
            // Letters may be joined in one argument. The first that needs a value takes the rest
            // of the argument, or the next argument if nothing is left: "-m1024" and "-m 1024"
            // both set max-size to 1024.
            for (size_t j = 1; j < a.size(); ++j) {
                auto it = SHORT_OPTIONS.find(a[j]);
                std::string name = it == SHORT_OPTIONS.end() ? std::string(1, a[j]) : it->second;
                if (VALUE_OPTIONS.count(name)) {
                    if (j + 1 < a.size())
                        o.values[name] = a.substr(j + 1);
                    else if (i + 1 < args.size())
                        o.values[name] = args[++i];
                    // The rest of this argument was the value, so it must not be read as more
                    // letters.
                    break;
                }
                o.values[name] = "";
            }
        }
    }
    return o;
}

// Carries out one command for the parsed options. It holds references only, so the state, the
// options and the output must outlive it. disconnect_after() has to be called before mirror(),
// which reads the value while it sets up.
class Scrcpy {
  public:
    Scrcpy(const State& state, const Options& options, const Output& output)
        : state_(state), opt_(options), out_(output) {}

    int version() {
        out_.out("scrcpy " + release() +
                 " <https://github.com/Genymobile/scrcpy>\n\n"
                 "Dependencies (compiled / linked):\n"
                 " - SDL: 2.26.5 / 2.26.5\n"
                 " - libavcodec: 59.37.100 / 59.37.100\n"
                 " - libavformat: 59.27.100 / 59.27.100\n"
                 " - libavutil: 57.28.100 / 57.28.100\n"
                 " - libusb: 1.0.26 / 1.0.26\n");
        return 0;
    }

    // The options this release no longer knows, as getopt names them; 1 after the message for
    // the first one, 0 when there is none.
    int reject_unknown_options(const std::vector<std::string>& args) {
        // atoi stops at the first character that is not a digit, so "3.3.4" gives major 3, and the
        // text after the first dot, "3.4", gives minor 3.
        const int major = std::atoi(release().c_str());
        const int minor = std::atoi(release().substr(release().find('.') + 1).c_str());
        for (const auto& arg : args) {
            // Only the part before the equals sign is compared, dashes included, while the message
            // repeats the whole argument.
            const std::string name = arg.substr(0, arg.find('='));
            const bool removed = major >= 3 && REMOVED_OPTIONS.count(name);
            // Pairs compare the major number first: (2, 6) is below (2, 7) and refuses --gamepad,
            // while (3, 0) is not and accepts it.
            const bool too_new = std::pair(major, minor) < std::pair(2, 7) && name == "--gamepad";
            if (removed || too_new) {
                out_.err("scrcpy: unrecognized option '" + arg + "'\n");
                return 1;
            }
        }
        return 0;
    }

    int list_displays() {
        if (!choose_device()) return 1;
        std::string text = "[server] INFO: List of displays:\n";
        for (const auto& d : state_.displays())
            text += "    --display-id=" + d.id + "    (" + std::to_string(d.width) + "x" +
                    std::to_string(d.height) + ")\n";
        out_.out(text);
        return 0;
    }

    // Checks come first, in the order device, display, sound, and each failure returns 1 before a
    // recording or a window exists. Then the optional recording and sound start, and the call
    // stays in one of the two run loops until the mirror ends.
    int mirror(int stop_fd) {
        if (!choose_device()) return 1;
        std::string id = opt_.get("display-id", "0");
        auto display = state_.display(id);
        // The size check also protects the divisions by width and height below.
        if (!display || display->width <= 0 || display->height <= 0) {
            out_.err("ERROR: Display " + id + " not found\n");
            return 1;
        }
        MirrorRequest request;
        request.label = "DISPLAY " + id;
        // The title is taken from --window-title, else from the device's model property, else it
        // is "scrcpy". An empty --window-title also ends at that last choice.
        request.title = opt_.get("window-title", state_.props()["ro.product.model"]);
        if (request.title.empty()) request.title = "scrcpy";
        // Like scrcpy, a width alone (or a height alone) keeps the display's aspect; the other
        // side is truncated to whole pixels.
        auto w = opt_.number("window-width").value_or(0);
        // For a 1920x1080 display a width of 1000 alone gives 1000 * 1080 / 1920 = 562, the half
        // pixel being dropped. The product is formed in long long, as two large int values could
        // overflow. A side that is still not positive afterwards falls back to the display's own.
        auto h = opt_.number("window-height").value_or(0);
        if (w > 0 && h <= 0)
            h = static_cast<int>(static_cast<long long>(w) * display->height / display->width);
        if (h > 0 && w <= 0)
            w = static_cast<int>(static_cast<long long>(h) * display->width / display->height);
        request.width = w > 0 ? w : display->width;
        request.height = h > 0 ? h : display->height;
        request.x = opt_.number("window-x");
        request.y = opt_.number("window-y");
        request.borderless = opt_.has("window-borderless");
        auto fps = opt_.number("max-fps").value_or(0);
        request.fps = fps > 0 ? fps : 60;
        request.renderer = opt_.get("render-driver", "opengl");
        request.disconnect_after = disconnect_after_;
        // Only a serial given with --serial is watched; without one the answer is always true. The
        // function keeps its own copy of the serial but uses this object through the pointer,
        // which is valid because the request is used only inside this call.
        request.device_listed = [this, serial = opt_.get("serial")] {
            return serial.empty() || state_.usable(serial);
        };
        // One file for each display id, so mirrors of different displays do not mix their keys.
        request.key_log = (state_.dir() / ("keys-display-" + id)).string();
        // Without a sound server the sound output cannot open: scrcpy ends before any picture.
        // Told to use PulseAudio's interface, SDL connects to the server as its sound starts,
        // before any window; left to choose, it fails later, on opening its device.
        const bool plays_sound =
            !opt_.has("no-audio") && !opt_.has("no-audio-playback") && !opt_.has("no-playback");
        // The order of the tests matters: pactl is started only when PulseAudio was asked for and
        // the state folder does not already say that there is no sound server.
        if (plays_sound && told_to_use_pulseaudio() &&
            (state_.file("no_sound_server") || !sound_server_answers())) {
            out_.err(
                "ERROR: Could not initialize SDL audio: Could not setup connection to "
                "PulseAudio\n");
            return 1;
        }
        // Reached only when PulseAudio was not asked for by name, since the case above has
        // returned otherwise. Here the state folder's marker alone decides and no real server is
        // asked.
        if (plays_sound && state_.file("no_sound_server")) {
            out_.err(
                "ERROR: Could not open audio device: Connection refused\nERROR: Demuxer error\n");
            return 1;
        }
        // What the mirror was given of the variables that steer SDL and the sound server, so
        // tests can read them from the mirror's own log.
        std::string env = "INFO: Environment:";
        // Variables that are not set are left out, while one set to nothing appears as its name
        // and an equals sign.
        for (const char* name : {"SDL_RENDER_VSYNC", "SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER",
                                 "SDL_AUDIODRIVER", "SDL_AUDIO_DRIVER", "PULSE_SINK"})
            if (const char* value = std::getenv(name)) env += std::string(" ") + name + "=" + value;
        out_.out(env + "\n");
        std::optional<ScreenRecording> recording;
        if (opt_.has("record")) {
            const std::string file = opt_.get("record");
            std::string format = opt_.get("record-format");
            // A given --record-format wins. Otherwise "clip.mp4" is recorded as mp4, and a name
            // with another ending or none as mkv.
            if (format.empty()) format = file.ends_with(".mp4") ? "mp4" : "mkv";
            // The recording uses the display's own size, so --window-width and --window-height do
            // not change it. Its last field depends on --no-audio alone: turning off only the
            // playback leaves it true.
            recording.emplace(
                RecordRequest{file, format, display->width, display->height, std::atoi(id.c_str()),
                              fps > 0 ? fps : 60, !opt_.has("no-audio")},
                out_);
        }
        // scrcpy 4 (SDL 3) ignores PULSE_SINK.
        std::optional<SoundStream> sound;
        // The comparison is a prefix test at position 0, so the argument is true for "3.3.4" and
        // false for a release that starts with "4.".
        if (plays_sound && state_.file("plays_sound")) sound.emplace(release().rfind("3.", 0) == 0);
        int status = 0;
        if (opt_.has("no-window"))
            status = run_without_window(recording ? &*recording : nullptr, stop_fd);
        else
            status = run_mirror_window(request, out_, stop_fd);
        // finish() is called whatever the status, since it comes before the status in the
        // condition. Its failure turns only a 0 into 1, so the 2 of a lost device is kept.
        if (recording && !recording->finish() && status == 0) status = 1;
        return status;
    }

    // The simulated device goes away this long after the mirror's window opens.
    void disconnect_after(std::optional<double> seconds) { disconnect_after_ = seconds; }

  private:
    // --no-window: runs until told to end (0), the device goes away (2) or the recording fails
    // (1).
    int run_without_window(const ScreenRecording* recording, int stop_fd) {
        using Clock = std::chrono::steady_clock;
        // Without a limit this is the latest possible time, which the loop below never reaches.
        const auto disconnect_at =
            disconnect_after_
                ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(*disconnect_after_))
                : Clock::time_point::max();
        // Wakes at least every 50 ms, because neither a failing recording nor the deadline makes
        // stop_fd readable. The recording is checked first, so its failure wins when both happen
        // in the same round.
        for (;;) {
            if (recording && !recording->healthy()) return 1;
            if (Clock::now() >= disconnect_at) {
                out_.err("WARN: Device disconnected\n");
                return 2;
            }
            pollfd fd{stop_fd, POLLIN, 0};
            // A signal that interrupts poll() makes it return -1. The loop then goes round again,
            // and the next poll() finds the byte that the handler wrote.
            if (::poll(&fd, 1, 50) > 0) return 0;
        }
    }

    // SDL 2 (scrcpy 3) reads SDL_AUDIODRIVER; SDL 3 (scrcpy 4) SDL_AUDIO_DRIVER, else the SDL 2
    // name.
    bool told_to_use_pulseaudio() const {
        // For a 3.x release the newer name is not even read, so setting only SDL_AUDIO_DRIVER has
        // no effect there. For other releases it wins over the older name when both are set.
        const char* sdl3 =
            release().rfind("3.", 0) == 0 ? nullptr : std::getenv("SDL_AUDIO_DRIVER");
        const char* driver = sdl3 ? sdl3 : std::getenv("SDL_AUDIODRIVER");
        return driver && std::string(driver) == "pulseaudio";
    }

    // Whether the desktop's sound server answers (`pactl info`), as SDL's PulseAudio driver
    // finds out when it connects.
    static bool sound_server_answers() {
        // A failed fork counts as no answer, as do a missing pactl, which ends the child with 127,
        // and a pactl that a signal ended.
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            // The child's three standard streams go to /dev/null, so that what pactl prints does
            // not mix with this program's own output.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0)
                for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
            ::execlp("pactl", "pactl", "info", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // Waits for as long as pactl takes, and leaves no finished child behind.
        if (::waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The version this scrcpy stands for: the state folder's scrcpy_version, else 3.3.4.
    std::string release() const {
        // Only the first line counts. The file is read again on each call, so nothing here is kept
        // between calls.
        auto recorded = read_lines(state_.dir() / "scrcpy_version");
        return recorded.empty() ? "3.3.4" : recorded.front();
    }

    // Like scrcpy, the adb named by ADB, else the one on the search path. Only the simulated
    // adb beside this program sees the simulated handheld.
    static bool adb_sees_the_device() {
        std::error_code ec;
        // The link in /proc leads to the program file itself, so the neighbouring adb is found
        // even when scrcpy was started through a symbolic link from another folder.
        const fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path() / "adb";
        fs::path adb;
        // An ADB variable that is set but empty counts as not set, and the search path is used.
        if (const char* named = std::getenv("ADB"); named && *named) {
            adb = named;
        } else if (const char* path = std::getenv("PATH")) {
            // The first folder with an adb that may be executed wins, as in a shell's search.
            // Empty entries are skipped.
            std::istringstream folders(path);
            for (std::string folder; std::getline(folders, folder, ':');)
                if (!folder.empty() && ::access((fs::path(folder) / "adb").c_str(), X_OK) == 0) {
                    adb = fs::path(folder) / "adb";
                    break;
                }
        }
        // Compares the files and not the spelling of their paths, so a link to the neighbouring
        // adb is accepted. A path that cannot be resolved gives false through ec and throws
        // nothing.
        return !adb.empty() && fs::equivalent(fs::canonical(adb, ec), own, ec);
    }

    // Has to succeed before displays are listed or mirrored. The serial comes from --serial, else
    // from ANDROID_SERIAL, else there must be exactly one usable device. A named serial that is
    // not usable fails even if another device is connected.
    bool choose_device() {
        if (!adb_sees_the_device()) {
            out_.err("ERROR: Could not find any ADB device\n");
            return false;
        }
        std::string serial = opt_.get("serial");
        if (serial.empty())
            if (const char* env = std::getenv("ANDROID_SERIAL")) serial = env;
        if (!serial.empty()) {
            if (state_.usable(serial)) return true;
            out_.err("ERROR: Could not find any ADB device\n");
            return false;
        }
        auto usable = state_.usable_serials();
        if (usable.size() == 1) return true;
        if (usable.empty()) {
            out_.err("ERROR: Could not find any ADB device\n");
        } else {
            std::string text =
                "ERROR: Multiple (" + std::to_string(usable.size()) + ") ADB devices:\n";
            for (const auto& s : usable) text += "ERROR:     -->   " + s + "  device\n";
            out_.err(text + "ERROR: Select a device via -s (--serial)\n");
        }
        return false;
    }

    const State& state_;
    const Options& opt_;
    const Output& out_;
    // Empty means that the device does not go away by itself.
    std::optional<double> disconnect_after_;
};

}  // namespace
}  // namespace vexmir::sim

// The order of the steps matters: the pipe must exist before the handlers that write to it, and
// the switch can only be loaded once the options have told which command this is.
int main(int argc, char** argv) {
    using namespace vexmir::sim;
    // SIGTERM and SIGINT go to the stop pipe from the start, so that one arriving while a mirror
    // is being set up or held back by a switch still ends it with status 0.
    ::signal(SIGPIPE, SIG_IGN);
    ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK);
    // SA_RESTART lets interrupted calls such as read() carry on. poll() still returns early on a
    // signal, which the loops here allow for by polling again.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    State state(locate_state_dir());
    // Logged before the options are looked at, so calls that are refused later are recorded as
    // well.
    state.log_call("scrcpy", args);
    Options options = parse(args);

    // When both are given, --version wins over --list-displays, and whatever names neither is a
    // mirror.
    enum class Mode { Version, ListDisplays, Mirror } mode = Mode::Mirror;
    std::vector<std::string> keys;
    if (options.has("version")) {
        mode = Mode::Version;
        keys = {"scrcpy-version"};
    } else if (options.has("list-displays")) {
        mode = Mode::ListDisplays;
        keys = {"scrcpy-list-displays"};
    } else {
        // Keys go from the specific to the general. With --display-id=2 and --record they are
        // scrcpy-record-2, scrcpy-record, scrcpy-mirror-2 and scrcpy-mirror.
        keys = {"scrcpy-mirror-" + options.get("display-id", "0"), "scrcpy-mirror"};
        // A recording is looked up by its own keys first.
        if (options.has("record"))
            keys.insert(keys.begin(),
                        {"scrcpy-record-" + options.get("display-id", "0"), "scrcpy-record"});
    }
    Switch sw = load_switch(state, keys);

    if (sw.ignore_sigterm) {
        ::signal(SIGTERM, SIG_IGN);
        // The signal is ignored first and the pipe emptied afterwards, so a SIGTERM that came in
        // before this point is dropped too. The loop ends because reading an empty non-blocking
        // pipe fails at once.
        char drained[16];
        while (::read(g_stop_pipe[0], drained, sizeof drained) > 0) {
        }
    } else if (mode != Mode::Mirror) {
        // Only a mirror treats SIGTERM as a request to close; the short commands just die.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        // A signal caught before the defaults came back has left its byte in the pipe. Raising
        // SIGTERM now ends the process as that signal would have, instead of losing it.
        char pending = 0;
        if (::read(g_stop_pipe[0], &pending, 1) == 1) ::raise(SIGTERM);
    }

    // Sleeps for the given time, but ends the whole program with status 0 as soon as a stop byte
    // arrives. The short commands have their default signal actions back, so a signal ends them
    // directly.
    auto wait = [](double seconds) {
        pollfd fd{g_stop_pipe[0], POLLIN, 0};
        // A fixed end time is used, so a poll() that returns early does not make the total wait
        // longer.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) std::exit(0);
        }
    };

    Output output;
    Scrcpy scrcpy(state, options, output);
    // Has to come before run_switched(), since the body given to it may call mirror().
    scrcpy.disconnect_after(sw.disconnect_after);
    return run_switched(
        sw, output,
        [&] {
            // Checked ahead of every mode, so an option the release does not know makes even
            // --version fail with status 1.
            if (int status = scrcpy.reject_unknown_options(args)) return status;
            switch (mode) {
                case Mode::Version:
                    return scrcpy.version();
                case Mode::ListDisplays:
                    // The real one pushes its server to the device and starts it first.
                    wait(state.timing("list-displays"));
                    return scrcpy.list_displays();
                default:
                    // The window shows once the first frame's size is known.
                    wait(state.timing("first-frame"));
                    // Hands over the reading end of the pipe, so a signal that came in after the
                    // wait still ends the mirror.
                    return scrcpy.mirror(g_stop_pipe[0]);
            }
        },
        wait);
}
