// The audio route: two null sinks and three loopbacks loaded with pactl, the default source
// pointed at the mix while the mirrors run, and everything undone afterwards.

#include "mirror/pulse/audio_router.h"

#include <QStandardPaths>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "logging.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("audio_router"); }

// A pactl command that did not answer in time; setup turns it into its time-out path.
struct PactlTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string w; in >> w;) result.push_back(w);
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string l; std::getline(in, l);) result.push_back(l);
    return result;
}

const std::string GAME_MONITOR = std::string(GAME_SINK_NAME) + ".monitor";
const std::string COMBINED_MONITOR = std::string(COMBINED_SINK_NAME) + ".monitor";

bool is_own_monitor(const std::string& source) {
    return source == GAME_MONITOR || source == COMBINED_MONITOR;
}

// Arguments that only the modules of a router carry: its two null sinks, and loopbacks fed from
// the game sink or feeding the mix.
bool is_own_module_argument(const std::string& argument) {
    return argument == std::string("sink_name=") + GAME_SINK_NAME ||
           argument == std::string("sink_name=") + COMBINED_SINK_NAME ||
           argument == "source=" + GAME_MONITOR ||
           argument == std::string("sink=") + COMBINED_SINK_NAME;
}

}  // namespace

namespace {

std::optional<std::string> info_value(const std::string& pactl_info, const std::string& prefix) {
    for (const auto& line : lines(pactl_info)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = trim(std::string_view(line).substr(prefix.size()));
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_default_source(const std::string& pactl_info) {
    return info_value(pactl_info, "Default Source:");
}

std::optional<std::string> parse_default_sink(const std::string& pactl_info) {
    return info_value(pactl_info, "Default Sink:");
}

bool is_plain_sink_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '.' || c == ':' || c == '@' || c == '-';
    });
}

std::vector<SoundOutput> parse_sound_outputs(const std::string& sinks_listing) {
    std::vector<SoundOutput> outputs;
    auto value_of = [](const std::string& text, const std::string& label) {
        return trim(std::string_view(text).substr(label.size()));
    };
    for (const auto& line : lines(sinks_listing)) {
        const std::string text = trim(line);
        if (line.rfind("Sink #", 0) == 0) {
            outputs.emplace_back();
        } else if (!outputs.empty() && text.rfind("Name: ", 0) == 0) {
            outputs.back().name = value_of(text, "Name: ");
        } else if (!outputs.empty() && text.rfind("Description: ", 0) == 0) {
            outputs.back().description = value_of(text, "Description: ");
        }
    }
    std::erase_if(outputs, [](const SoundOutput& o) {
        return o.name.empty() || o.name == GAME_SINK_NAME || o.name == COMBINED_SINK_NAME;
    });
    for (SoundOutput& o : outputs)
        if (o.description.empty()) o.description = o.name;
    return outputs;
}

std::optional<std::string> parse_mixed_source(const std::string& modules_listing) {
    const std::string into_mix = std::string("sink=") + COMBINED_SINK_NAME;
    for (const auto& line : lines(modules_listing)) {
        auto columns = words(line);
        if (columns.size() < 3 || columns[1] != "module-loopback") continue;
        if (std::find(columns.begin() + 2, columns.end(), into_mix) == columns.end()) continue;
        for (auto it = columns.begin() + 2; it != columns.end(); ++it) {
            if (it->rfind("source=", 0) != 0) continue;
            std::string source = it->substr(std::string("source=").size());
            if (!source.empty() && source.find(".monitor") == std::string::npos) return source;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parse_own_modules(
    const std::string& modules_listing) {
    std::vector<std::pair<std::string, std::string>> modules;
    for (const auto& line : lines(modules_listing)) {
        auto columns = words(line);
        if (columns.size() < 3) continue;
        if (std::any_of(columns.begin() + 2, columns.end(), is_own_module_argument))
            modules.emplace_back(columns[0], trim(line));
    }
    return modules;
}

AudioRouter::AudioRouter(std::string output, std::chrono::milliseconds command_timeout)
    : output_(std::move(output)), timeout_(command_timeout) {}

AudioRouter::~AudioRouter() {
    if (!module_ids_.empty() || saved_default_source_) teardown();
}

CommandResult AudioRouter::pactl(const std::vector<std::string>& args,
                                 bool throw_on_failure) const {
    CommandOptions options;
    options.timeout = timeout_;
    // The "Default Source:" label is translated in other languages; without it the user's
    // source could not be restored after mirroring.
    options.environment = {{"LC_ALL", "C"}};
    CommandResult result = run_command(pactl_path_, args, options);
    if (throw_on_failure) {
        if (result.timed_out()) throw PactlTimeout(result.error);
        if (!result.exited()) throw std::runtime_error(result.error);
    }
    return result;
}

std::optional<std::string> AudioRouter::get_default_source() {
    CommandResult result = pactl({"info"}, false);
    if (result.timed_out()) throw PactlTimeout(result.error);
    if (!result.ok()) {
        std::string error = result.exited() ? trim(result.err) : result.error;
        log()->warn("Could not read default source: {}", error);
        return std::nullopt;
    }
    return parse_default_source(result.out);
}

std::optional<std::string> AudioRouter::load_null_sink(const std::string& name,
                                                       const std::string& description) {
    CommandResult result = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                  "sink_properties=device.description=" + description},
                                 true);
    if (result.exit_code != 0) {
        log()->error("Failed to create sink '{}': {}", name, trim(result.err));
        return std::nullopt;
    }
    std::string id = trim(result.out);
    module_ids_.push_back(id);
    log()->info("Null sink '{}' created (module {})", name, id);
    return id;
}

std::optional<std::string> AudioRouter::load_loopback(const std::string& source,
                                                      const std::string& sink) {
    CommandResult result =
        pactl({"load-module", "module-loopback", "source=" + source, "sink=" + sink,
               "latency_msec=" + std::to_string(AUDIO_LOOPBACK_LATENCY_MS)},
              true);
    if (result.exit_code != 0) {
        log()->warn("Loopback {}\u2192{} failed: {}", source, sink, trim(result.err));
        return std::nullopt;
    }
    std::string id = trim(result.out);
    module_ids_.push_back(id);
    log()->info("Loopback {}\u2192{} (module {})", source, sink, id);
    return id;
}

std::optional<std::string> AudioRouter::remove_leftovers(
    const std::optional<std::string>& default_source) {
    CommandResult listing = pactl({"list", "short", "modules"}, true);
    if (listing.exit_code != 0) {
        log()->warn("Could not list sound server modules: {}", trim(listing.err));
        return default_source;
    }
    // A run that died with the route set up leaves its modules loaded and the default source on
    // the mix; restoring that monitor later would keep the user's microphone replaced for good.
    // The microphone it mixed is the one it took from the user; without one, nothing is
    // restored and the server picks a default of its own once the mix is gone.
    std::optional<std::string> source_to_restore = default_source;
    if (default_source && is_own_monitor(*default_source)) {
        source_to_restore = parse_mixed_source(listing.out);
        if (source_to_restore)
            log()->warn("Default source was left on {} by an earlier run; {} will be restored",
                        *default_source, *source_to_restore);
        else
            log()->warn(
                "Default source was left on {} by an earlier run, which mixed no microphone; "
                "the sound server picks the default once the mix is gone",
                *default_source);
    }
    const auto leftovers = parse_own_modules(listing.out);
    // Loopbacks were loaded after their sinks: removing the newest first never leaves a loopback
    // pointing at a sink that is already gone.
    for (auto it = leftovers.rbegin(); it != leftovers.rend(); ++it) {
        const auto& [id, line] = *it;
        CommandResult unload = pactl({"unload-module", id}, true);
        if (unload.exit_code == 0)
            log()->warn("Removed leftover audio module {} of an earlier run: {}", id, line);
        else
            log()->info("Leftover audio module {} already gone: {}", id, trim(unload.err));
        std::erase(module_ids_, id);
    }
    return source_to_restore;
}

std::optional<SoundEnvironment> AudioRouter::setup(std::optional<std::string> user_source) {
    if (!sound_route_available()) {
        log()->warn("Audio routing unavailable: pactl not found");
        return std::nullopt;
    }
    if (active_) return sound_player_environment(GAME_SINK_NAME);
    pactl_path_ = QStandardPaths::findExecutable("pactl").toStdString();

    try {
        // A microphone handed over by the route just removed is the user's own: the server's
        // default may still be on its way back from that route's mix.
        if (user_source)
            remove_leftovers(std::nullopt);
        else
            user_source = remove_leftovers(get_default_source());
        saved_default_source_ = std::move(user_source);
        log()->info("Saving default source: {}", saved_default_source_.value_or("None"));

        if (!load_null_sink(GAME_SINK_NAME, GAME_SINK_DESCRIPTION)) return std::nullopt;
        if (!output_.empty() && !is_plain_sink_name(output_)) {
            log()->warn("Sound output name refused, the default output is used: {}", output_);
            output_.clear();
        }
        // An output that is gone (a headset unplugged) leaves the sound on the default one.
        if (output_.empty() || !load_loopback(GAME_MONITOR, output_))
            load_loopback(GAME_MONITOR, "@DEFAULT_SINK@");
        if (!load_null_sink(COMBINED_SINK_NAME, COMBINED_SINK_DESCRIPTION)) return std::nullopt;
        if (saved_default_source_ && saved_default_source_->find(".monitor") == std::string::npos)
            load_loopback(*saved_default_source_, COMBINED_SINK_NAME);
        load_loopback(GAME_MONITOR, COMBINED_SINK_NAME);

        CommandResult result = pactl({"set-default-source", COMBINED_MONITOR}, true);
        if (result.exit_code != 0)
            log()->warn("Could not set default source: {}", trim(result.err));
        else
            log()->info("Default source \u2192 {} (Discord auto-captures)", COMBINED_MONITOR);

        active_ = true;
        return sound_player_environment(GAME_SINK_NAME);
    } catch (const PactlTimeout&) {
        log()->error("Timeout during audio routing setup");
    } catch (const std::exception& e) {
        log()->error("Error setting up audio routing: {}", e.what());
    }
    teardown();
    return std::nullopt;
}

void AudioRouter::teardown() {
    try {
        if (saved_default_source_) {
            CommandResult result = pactl({"set-default-source", *saved_default_source_}, false);
            if (result.exited())
                log()->info("Restored default source: {}", *saved_default_source_);
            else
                log()->warn("Failed to restore default source: {}", result.error);
        }
        // PipeWire hands the id of a removed module to the next one loaded: an id whose module
        // someone else removed may name another program's module by now.
        CommandResult listing = pactl({"list", "short", "modules"}, false);
        const auto own = parse_own_modules(listing.out);
        auto still_own = [&](const std::string& id) {
            return std::any_of(own.begin(), own.end(),
                               [&](const auto& m) { return m.first == id; });
        };
        for (auto it = module_ids_.rbegin(); it != module_ids_.rend(); ++it) {
            if (listing.ok() && !still_own(*it)) {
                log()->warn("Module {} is gone or no longer the route's; left alone", *it);
                continue;
            }
            CommandResult result = pactl({"unload-module", *it}, false);
            if (result.exited())
                log()->info("Unloaded module {}", *it);
            else
                log()->warn("Failed to unload module {}: {}", *it, result.error);
        }
    } catch (const std::exception& e) {
        log()->error("Error tearing down audio routing: {}", e.what());
    }
    module_ids_.clear();
    saved_default_source_.reset();
    active_ = false;
}

}  // namespace vexmir
