// Private PulseAudio per test. The daemon runs in the foreground as our child (not daemonised),
// so a test that dies takes it along instead of leaving a server that never exits.

#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "command_runner.h"

namespace vexmir::test {
namespace {

using namespace std::chrono_literals;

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

bool reap(pid_t pid, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

PulseServer::PulseServer() {
    pactl_path_ = QStandardPaths::findExecutable("pactl").toStdString();
    std::string daemon = QStandardPaths::findExecutable("pulseaudio").toStdString();
    if (pactl_path_.empty() || daemon.empty())
        throw std::runtime_error("pulseaudio and pactl are needed (scripts/setup installs them)");

    auto runtime = dir_ / "runtime";
    auto state = dir_ / "state";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(state);
    auto client_conf = dir_ / "client.conf";
    write_file(client_conf, "autospawn = no\n");

    auto set_env = [this](const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    };
    set_env("PULSE_RUNTIME_PATH", runtime.string());
    set_env("PULSE_STATE_PATH", state.string());
    set_env("PULSE_CLIENTCONFIG", client_conf.string());
    set_env("PULSE_SERVER", std::nullopt);  // would send clients to another server

    std::vector<std::string> args = {daemon,
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "--log-target=file:" + (dir_ / "daemon.log").string(),
                                     "--load=module-native-protocol-unix auth-anonymous=1",
                                     std::string("--load=module-null-sink sink_name=") + SPEAKERS,
                                     std::string("--load=module-null-source source_name=") + MIC};
    pid_ = spawn_quiet(args);

    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        CommandOptions options;
        options.timeout = 2s;
        ready = run_command(pactl_path_, {"info"}, options).ok();
        if (!ready) std::this_thread::sleep_for(20ms);
    }
    if (ready) {
        try {
            pactl({"set-default-sink", SPEAKERS});
            pactl({"set-default-source", MIC});
        } catch (...) {
            ready = false;
        }
    }
    if (!ready) {
        std::string log = read_file(dir_ / "daemon.log");
        stop();
        throw std::runtime_error("private PulseAudio did not start: " + log);
    }
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
    if (pid_ > 0) {
        CommandOptions options;
        options.timeout = 2s;
        run_command(pactl_path_, {"exit"}, options);
        if (!reap(pid_, 5s)) {
            kill(pid_, SIGKILL);
            reap(pid_, 5s);
        }
        pid_ = -1;
    }
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    saved_env_.clear();
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    CommandOptions options;
    options.timeout = 5s;
    CommandResult result = run_command(pactl_path_, args, options);
    if (!result.ok())
        throw std::runtime_error(join_command("pactl", args) + " failed: " + result.err +
                                 result.error);
    return result.out;
}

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

}  // namespace vexmir::test
