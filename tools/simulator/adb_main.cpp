// The simulated adb: answers the command lines Vexmir sends from the state folder, the way
// Debian's adb 1.0.41 answers them for a real handheld, so tests and `scripts/run --simulated`
// need no device.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "device_shell.h"
#include "sim_state.h"
#include "sim_switches.h"

namespace vexmir::sim {
namespace {

using Words = std::vector<std::string>;

std::string with_default_port(const std::string& target) {
    return target.find(':') == std::string::npos ? target + ":5555" : target;
}

std::string read_stdin_line() {
    std::string line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

class Adb {
  public:
    Adb(const State& state, const Output& output, const Switch& faults)
        : state_(state), out_(output), faults_(faults) {}

    int run(const std::optional<std::string>& serial, const std::string& command,
            const Words& rest) {
        if (command.empty()) {
            out_.err("adb: usage: adb [-s SERIAL] COMMAND...\n");
            return 1;
        }
        if (command == "start-server" || command == "kill-server") return 0;
        const std::string release = tools_release();
        if (command == "version") {
            out_.out("Android Debug Bridge version 1.0.41\nVersion " + release + "\nInstalled as " +
                     self_path() + "\n");
            return 0;
        }
        if (command == "devices") return devices();
        if (command == "connect") return connect(rest);
        if (command == "disconnect") return disconnect(rest);
        // Pairing came with platform-tools 30; Debian 12's adb 29 does not know the command.
        if (command == "pair" && std::atoi(release.c_str()) >= 30) return pair(rest);
        // Network discovery came with platform-tools 31.
        if (command == "mdns" && std::atoi(release.c_str()) >= 31) return mdns(rest);

        static const Words DEVICE_COMMANDS = {"shell",   "push",      "pull",        "forward",
                                              "reverse", "get-state", "get-serialno"};
        if (std::find(DEVICE_COMMANDS.begin(), DEVICE_COMMANDS.end(), command) ==
            DEVICE_COMMANDS.end()) {
            out_.err("adb: unknown command " + command + "\n");
            return 1;
        }
        auto target = choose_device(serial);
        if (!target) return 1;
        // A round trip to the handheld, as over USB.
        if (double trip = state_.timing("device"))
            std::this_thread::sleep_for(std::chrono::duration<double>(trip));
        if (command == "shell") return run_device_shell(state_, shell_line(rest), out_);
        if (command == "push") return push_files(state_, rest, out_, faults_);
        if (command == "pull") return pull_files(state_, rest, out_, faults_);
        if (command == "get-state") out_.out("device\n");
        if (command == "get-serialno") out_.out(*target + "\n");
        return 0;  // forward and reverse (--remove-all, --list) have nothing to undo here
    }

    // The device command after "shell" and its own options, as adb hands it to the device.
    static std::string shell_line(const Words& rest) {
        std::string line;
        bool options = true;
        for (const auto& word : rest) {
            if (options &&
                (word == "-t" || word == "-tt" || word == "-T" || word == "-x" || word == "-n"))
                continue;
            options = false;
            line += (line.empty() ? "" : " ") + word;
        }
        return line;
    }

  private:
    // The platform-tools release this adb stands for: the state folder's adb_version, else a
    // current one.
    std::string tools_release() const {
        auto recorded = read_lines(state_.dir() / "adb_version");
        return recorded.empty() ? "34.0.4-simulated" : recorded.front();
    }

    static std::string self_path() {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).string();
    }

    std::optional<std::string> choose_device(std::optional<std::string> serial) {
        if (!serial)
            if (const char* env = std::getenv("ANDROID_SERIAL"); env && *env) serial = env;
        if (serial) {
            if (state_.usable(*serial)) return serial;
            out_.err("error: device '" + *serial + "' not found\n");
            return std::nullopt;
        }
        auto usable = state_.usable_serials();
        if (usable.size() == 1) return usable.front();
        out_.err(usable.empty() ? "error: no devices/emulators found\n"
                                : "error: more than one device/emulator\n");
        return std::nullopt;
    }

    int devices() {
        std::string text = "List of devices attached\n";
        for (const auto& [serial, state] : state_.devices()) text += serial + "\t" + state + "\n";
        out_.out(text + "\n");
        return 0;
    }

    int connect(const Words& rest) {
        if (rest.empty()) {
            out_.err("adb: usage: adb connect HOST[:PORT]\n");
            return 1;
        }
        std::string target = with_default_port(rest[0]);
        auto silent = read_lines(state_.dir() / "silent");
        if (std::find(silent.begin(), silent.end(), target) != silent.end())
            return connect_silent(target);
        auto reachable = state_.reachable();
        std::string message;
        state_.update_devices([&](DeviceList& list) {
            for (const auto& entry : list)
                if (entry.first == target) {
                    message = "already connected to " + target;
                    return;
                }
            if (std::find(reachable.begin(), reachable.end(), target) == reachable.end()) {
                message = "failed to connect to '" + target + "': Connection refused";
                return;
            }
            list.emplace_back(target, "device");
            message = "connected to " + target;
        });
        out_.out(message + "\n");
        return 0;
    }

    // A listener that accepts and never answers: adb gives up after its own wait (10 s, or the
    // state folder's connect_wait in seconds) and lists the target as offline.
    int connect_silent(const std::string& target) {
        double wait = 10;
        if (auto recorded = read_lines(state_.dir() / "connect_wait"); !recorded.empty()) {
            try {
                wait = std::stod(recorded.front());
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        state_.update_devices([&](DeviceList& list) {
            for (const auto& entry : list)
                if (entry.first == target) return;
            list.emplace_back(target, "offline");
        });
        out_.out("failed to connect to " + target + "\n");
        return 0;
    }

    int disconnect(const Words& rest) {
        bool everything = rest.empty();
        std::string target = everything ? "" : with_default_port(rest[0]);
        bool removed = false;
        state_.update_devices([&](DeviceList& list) {
            auto gone = [&](const auto& entry) {
                return everything ? entry.first.find(':') != std::string::npos
                                  : entry.first == target;
            };
            removed = std::find_if(list.begin(), list.end(), gone) != list.end();
            list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
        });
        if (everything) {
            out_.out("disconnected everything\n");
            return 0;
        }
        if (!removed) {
            out_.err("error: no such device '" + target + "'\n");
            return 1;
        }
        out_.out("disconnected " + target + "\n");
        return 0;
    }

    int pair(const Words& rest) {
        if (rest.empty()) {
            out_.err("adb: usage: adb pair HOST[:PORT] [PAIRING CODE]\n");
            return 1;
        }
        std::string code = rest.size() > 1 ? rest[1] : read_stdin_line();
        auto expected = read_lines(state_.dir() / "pair_code");
        if (!expected.empty() && !code.empty() && code == expected.front()) {
            out_.out("Successfully paired to " + rest[0] + " [guid=adb-SIM-1]\n");
            return 0;
        }
        out_.out("Failed: Wrong password or connection was dropped.\n");
        return 1;
    }

    // `mdns check` and `mdns services`: the services the state folder's mdns_services offers,
    // one "name<TAB>type<TAB>host:port" line each, printed as they are.
    int mdns(const Words& rest) {
        const std::string what = rest.empty() ? "" : rest[0];
        if (what == "check") {
            out_.out("mdns daemon version [Openscreen discovery 0.0.0]\n");
            return 0;
        }
        if (what == "services") {
            std::string text = "List of discovered mdns services\n";
            for (const auto& line : read_lines(state_.dir() / "mdns_services")) text += line + "\n";
            out_.out(text);
            return 0;
        }
        out_.err("adb: usage: adb mdns check | services\n");
        return 1;
    }

    const State& state_;
    const Output& out_;
    const Switch& faults_;  // the copies' `slow` and `partial`
};

// Last part of a path, trailing slashes ignored ("a/b/" gives "b").
std::string last_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.substr(path.find_last_of('/') + 1);
}

// The switch keys of one invocation, most specific first. A copy is looked up by the name of
// each file it copies first ("push-photo.png", "pull-notes.txt"), so a test can make one file
// of a batch fail or hang.
std::vector<std::string> switch_keys(const std::string& command, const Words& rest) {
    if (command == "shell") {
        std::string line = Adb::shell_line(rest);
        if (line.empty()) return {"shell"};
        return {"shell-" + line.substr(0, line.find_first_of(" \t"))};
    }
    std::vector<std::string> keys;
    if (command == "push" || command == "pull") {
        Words paths;
        for (const auto& word : rest)
            if (!word.empty() && word[0] != '-') paths.push_back(word);
        for (size_t i = 0; i + 1 < paths.size(); ++i)
            if (auto name = last_name(paths[i]); !name.empty())
                keys.push_back(command + "-" + name);
    }
    keys.push_back(command);
    return keys;
}

}  // namespace
}  // namespace vexmir::sim

int main(int argc, char** argv) {
    using namespace vexmir::sim;
    std::vector<std::string> args(argv + 1, argv + argc);
    State state(locate_state_dir());
    state.log_call("adb", args);

    std::optional<std::string> serial;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const auto& a = args[i];
        bool takes_value = a == "-s" || a == "-t" || a == "-H" || a == "-P" || a == "-L";
        if (takes_value && i + 1 < args.size()) {
            if (a == "-s") serial = args[i + 1];
            ++i;
        } else if (a != "-d" && a != "-e" && a != "-a") {
            break;
        }
    }
    std::string command = i < args.size() ? args[i] : "";
    std::vector<std::string> rest(args.begin() + std::min(i + 1, args.size()), args.end());

    const auto keys = switch_keys(command, rest);
    Switch sw = load_switch(state, keys);
    // A copy switch keyed by a file name acts on that file only, not on the rest of the batch.
    for (const auto& key : keys) {
        std::error_code ec;
        if (!fs::exists(state.dir() / "switches" / key, ec)) continue;
        if (key != command)
            sw.faults_apply_to = [key, command](const std::string& name) {
                return key == command + "-" + name;
            };
        break;
    }
    if (sw.ignore_sigterm) ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    Output output;
    Adb adb(state, output, sw);
    return run_switched(
        sw, output, [&] { return adb.run(serial, command, rest); },
        [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        });
}
