// Private sound server per test. Every daemon runs in the foreground as our child (none
// daemonised), so a test that dies takes them along instead of leaving a server that never exits.

#include "pulse_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <QStandardPaths>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "command_runner.h"

namespace vexmir::test {
namespace {

using namespace std::chrono_literals;

// Value of the first line that starts with the prefix, without leading blanks: "Default Sink: a"
// with prefix "Default Sink:" gives "a". Indented lines do not match. No match and an empty value
// both give an empty string.
std::string field_after(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        auto first = value.find_first_not_of(" \t");
        return first == std::string::npos ? "" : value.substr(first);
    }
    return "";
}

// Waits for a child with a time limit, which waitpid itself does not offer, by polling every 10
// ms. False means it was not reaped in time, so the caller can use a stronger signal.
bool reap(pid_t pid, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string find_program(const std::string& name) {
    std::string path = QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
    if (path.empty())
        throw std::runtime_error(name +
                                 " is needed for the audio tests (scripts/setup installs it)");
    return path;
}

// Starts `command` with `environment` (arguments of env(1)), its output in `log`.
pid_t spawn_logged(const std::vector<std::string>& environment,
                   const std::vector<std::string>& command, const std::filesystem::path& log) {
    // The shell gets the log path as $0 and everything after it as "$@". Each exec replaces the
    // process, so the returned pid ends up being the daemon's own and signals reach it directly.
    // The redirection overrides the /dev/null streams set by spawn_quiet.
    std::vector<std::string> args = {"sh", "-c", "exec env \"$@\" >\"$0\" 2>&1", log.string()};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), command.begin(), command.end());
    return spawn_quiet(args);
}

CommandResult run_pactl(const std::string& pactl, const std::vector<std::string>& args) {
    CommandOptions options;
    // Bounds a single call, since wait_for checks its deadline only between calls and could not
    // interrupt one that hangs.
    options.timeout = 5s;
    return run_command(pactl, args, options);
}

}  // namespace

const char* to_string(SoundServer server) {
    switch (server) {
        case SoundServer::PulseAudio:
            return "PulseAudio";
        case SoundServer::PipeWire:
            return "PipeWire";
        case SoundServer::None:
            return "None";
        case SoundServer::PipeWireWithoutPulse:
            return "PipeWireWithoutPulse";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print the value in messages
// and parameter names by text instead of raw bytes.
void PrintTo(SoundServer server, std::ostream* out) { *out << to_string(server); }

// Redirects the environment first, because both the daemons and pactl inherit it, then starts the
// daemons, waits for an answer and settles the default devices. Returning normally means the
// chosen server is ready for use.
PulseServer::PulseServer(SoundServer server) : server_(server) {
    pactl_path_ = find_program("pactl");
    auto runtime = dir_ / "runtime";
    auto state = dir_ / "state";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(state);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto client_conf = dir_ / "client.conf";
    // Otherwise the client library could start a server of its own when none answers, which would
    // defeat the cases that run without one.
    write_file(client_conf, "autospawn = no\n");

    // Records the old value before changing it; an absent one means the variable was not set, so
    // stop() unsets it again instead of leaving it empty.
    auto set_env = [this](const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    };
    // Both PulseAudio and pipewire-pulse put their socket there. Clients are sent to it by name:
    // without it they would also follow a desktop server's address on the X root window.
    set_env("PULSE_RUNTIME_PATH", runtime.string());
    set_env("PULSE_STATE_PATH", state.string());
    set_env("PULSE_CLIENTCONFIG", client_conf.string());
    set_env("PULSE_SERVER", "unix:" + (runtime / "native").string());

    try {
        // The environment stays redirected, so clients look for a socket that nobody serves rather
        // than finding the desktop's server.
        if (server_ == SoundServer::None) return;
        if (server_ == SoundServer::PulseAudio)
            start_pulseaudio();
        else
            start_pipewire(server_ == SoundServer::PipeWire);
        // Nothing speaks the PulseAudio protocol here, so the pactl calls below could not succeed.
        if (server_ == SoundServer::PipeWireWithoutPulse) return;
        wait_for("the server to answer", [&] { return run_pactl(pactl_path_, {"info"}).ok(); });
        // PulseAudio already got its sink and source on the command line. PipeWire can load them
        // only once its pulse server answers.
        if (server_ == SoundServer::PipeWire) {
            pactl({"load-module", "module-null-sink", std::string("sink_name=") + SPEAKERS});
            add_microphone(MIC);
        }
        // WirePlumber keeps the defaults: it takes a choice only once its metadata is up, and
        // pactl info shows it a moment later.
        wait_for("the test sink and source to become the defaults", [&] {
            // Looks first and sets afterwards, so success is reported only when the server itself
            // shows both defaults. Results of the two set calls are ignored, as the next round
            // tries again.
            const std::string info = run_pactl(pactl_path_, {"info"}).out;
            if (field_after(info, "Default Sink:") == SPEAKERS &&
                field_after(info, "Default Source:") == MIC)
                return true;
            run_pactl(pactl_path_, {"set-default-sink", SPEAKERS});
            run_pactl(pactl_path_, {"set-default-source", MIC});
            return false;
        });
    } catch (const std::exception& e) {
        // Built before stop() and the throw, because a caller whose constructor call failed has no
        // object to ask for the logs.
        std::string message = std::string("private ") + to_string(server_) +
                              " did not start: " + e.what() + "\n" + logs();
        // A destructor does not run for an object whose constructor throws, so daemons and
        // environment have to be cleaned up here.
        stop();
        throw std::runtime_error(message);
    }
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::start_pulseaudio() {
    // -n skips the default startup script, so only the modules listed here are loaded. An idle
    // time of -1 keeps the server up without clients, and the log's .log ending lets logs() pick
    // it up.
    daemons_.push_back(spawn_quiet({find_program("pulseaudio"), "-n", "--daemonize=no",
                                    "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
                                    "--log-target=file:" + (dir_ / "pulseaudio.log").string(),
                                    "--load=module-native-protocol-unix auth-anonymous=1",
                                    std::string("--load=module-null-sink sink_name=") + SPEAKERS,
                                    std::string("--load=module-null-source source_name=") + MIC}));
}

// Starts the daemons in order of dependence: bus, PipeWire, WirePlumber and, if wanted, the pulse
// server. The first three programs are looked up before anything is started, so a missing one
// fails early.
void PulseServer::start_pipewire(bool with_pulse) {
    const std::string dbus = find_program("dbus-daemon");
    const std::string pipewire = find_program("pipewire");
    const std::string wireplumber = find_program("wireplumber");

    // WirePlumber keeps the default sink and source only with a session bus. This one activates
    // no services, so nothing outlives the test.
    auto bus = dir_ / "bus";
    write_file(dir_ / "bus.conf",
               "<busconfig><type>session</type><listen>unix:path=" + bus.string() +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                   "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Without these WirePlumber would open the machine's sound cards, cameras and Bluetooth
    // devices, which the user's own sound server holds.
    auto config = dir_ / "config";
    std::filesystem::create_directories(config / "wireplumber" / "main.lua.d");
    std::filesystem::create_directories(config / "wireplumber" / "bluetooth.lua.d");
    write_file(config / "wireplumber" / "main.lua.d" / "60-no-devices.lua",
               "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
               "libcamera_monitor.enabled = false\n");
    write_file(config / "wireplumber" / "bluetooth.lua.d" / "60-no-devices.lua",
               "bluez_monitor.enabled = false\n");

    const auto runtime = dir_ / "runtime";
    // Arguments for env(1), so they affect only the daemons started with them and leave the test
    // process as it is.
    const std::vector<std::string> environment = {
        "-u",
        "PIPEWIRE_REMOTE",  // would connect them to the user's PipeWire
        "-u",
        "DISPLAY",  // PipeWire's bell module would connect to the desktop's X server
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_STATE_HOME=" + (dir_ / "state").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string()};

    daemons_.push_back(spawn_logged(
        {}, {dbus, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
        dir_ / "dbus.log"));
    // The socket file is the sign that the daemon is listening. Starting the next one earlier
    // could make its connection fail.
    wait_for("the session bus", [&] { return std::filesystem::exists(bus); });
    daemons_.push_back(spawn_logged(environment, {pipewire}, dir_ / "pipewire.log"));
    wait_for("PipeWire", [&] { return std::filesystem::exists(runtime / "pipewire-0"); });
    // Not waited for here: the constructor's loop over the default devices covers the time
    // WirePlumber needs when the pulse server runs too.
    daemons_.push_back(spawn_logged(environment, {wireplumber}, dir_ / "wireplumber.log"));
    if (with_pulse)
        daemons_.push_back(spawn_logged(environment, {find_program("pipewire-pulse")},
                                        dir_ / "pipewire-pulse.log"));
}

// Polls every 20 ms for up to 15 seconds, and gives up early if a daemon has died, as waiting
// longer would be pointless. The condition is tested before the deadline, so it is tried at least
// once.
void PulseServer::wait_for(const std::string& what, const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!ready()) {
        for (pid_t pid : daemons_) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Erasing invalidates the loop's iterators, so the throw must follow at once.
                // Without the erase, stop() would send signals to this pid.
                std::erase(daemons_, pid);  // reaped: its number may be another's by now
                throw std::runtime_error("a daemon ended while waiting for " + what);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("timed out waiting for " + what);
        std::this_thread::sleep_for(20ms);
    }
}

std::string PulseServer::logs() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path().extension() == ".log")
            text += entry.path().filename().string() + ":\n" + read_file(entry.path());
    return text;
}

// Ends the daemons in reverse order of starting, so those that depend on others go first. Each
// gets 5 seconds after SIGTERM before SIGKILL. Both lists are emptied, so a second call does
// nothing.
void PulseServer::stop() {
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        kill(*it, SIGTERM);
        if (!reap(*it, 5s)) {
            kill(*it, SIGKILL);
            reap(*it, 5s);
        }
    }
    daemons_.clear();
    // Backwards, so that if a name had been set twice, its oldest value would be the one that
    // remains.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    saved_env_.clear();
}

// For calls that must succeed: a failure throws with pactl's own error text. Code that expects
// failures while polling uses run_pactl instead.
std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    CommandResult result = run_pactl(pactl_path_, args);
    if (!result.ok())
        throw std::runtime_error(join_command("pactl", args) + " failed: " + result.err +
                                 result.error);
    return result.out;
}

void PulseServer::add_microphone(const std::string& name) const {
    // With PipeWire the microphone is a null sink whose media class turns it into a virtual
    // source, so it is listed among the sources under the given name.
    if (server_ == SoundServer::PulseAudio)
        pactl({"load-module", "module-null-source", "source_name=" + name});
    else
        pactl({"load-module", "module-null-sink", "sink_name=" + name,
               "media.class=Audio/Source/Virtual"});
}

// Splits each line at tabs only, because arguments may contain spaces. A module without arguments
// keeps an empty string there, and a line without a name is dropped.
std::vector<PulseModule> PulseServer::modules() const {
    std::vector<PulseModule> modules;
    std::istringstream in(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream columns(line);
        PulseModule module;
        std::getline(columns, module.id, '\t');
        std::getline(columns, module.name, '\t');
        std::getline(columns, module.arguments, '\t');
        if (!module.name.empty()) modules.push_back(module);
    }
    return modules;
}

std::vector<std::string> PulseServer::sources() const {
    std::vector<std::string> names;
    std::istringstream in(pactl({"list", "short", "sources"}));
    for (std::string line; std::getline(in, line);) {
        std::istringstream columns(line);
        std::string index, name;
        if (std::getline(columns, index, '\t') && std::getline(columns, name, '\t'))
            names.push_back(name);
    }
    return names;
}

std::string PulseServer::default_source() const {
    return field_after(pactl({"info"}), "Default Source:");
}

std::string PulseServer::default_sink() const {
    return field_after(pactl({"info"}), "Default Sink:");
}

// Name of the sink that a process plays to. Returns an empty string if it has no stream, and "?"
// plus the index if the sink is not in the second listing, which is a separate call and may
// already differ. With several streams the first one counts.
std::string PulseServer::sink_of_process(long pid) const {
    std::istringstream streams(pactl({"list", "sink-inputs"}));
    std::string line, current_sink, sink_index;
    bool found = false;
    while (std::getline(streams, line)) {
        // A new block begins: forget the previous stream's sink, so it cannot be credited to this
        // one.
        if (line.rfind("Sink Input #", 0) == 0) current_sink.clear();
        // The prefix, a tab and "Sink: ", is 7 characters long. The line comes before the stream's
        // properties, so the index is known when the process id is met.
        if (line.find("\tSink: ") == 0) current_sink = line.substr(7);
        // The quotes are part of the match, so that pid 12 does not match 123.
        if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") !=
            std::string::npos) {
            sink_index = current_sink;
            found = true;
            break;
        }
    }
    if (!found) return "";
    std::istringstream sinks(pactl({"list", "short", "sinks"}));
    while (std::getline(sinks, line)) {
        std::istringstream columns(line);
        std::string index, name;
        columns >> index >> name;
        if (index == sink_index) return name;
    }
    return "?" + sink_index;
}

}  // namespace vexmir::test
