// No sound route: the mirrors play as the system plays them, and nothing here steers them.

#include "mirror/sound_route.h"

namespace vexmir {

std::unique_ptr<SoundRoute> make_sound_route(std::string) { return nullptr; }

bool sound_route_available() { return false; }

SoundServerState look_at_sound_server() { return SoundServerState::Unknown; }

std::optional<SoundEnvironment> sound_player_environment(const std::string&) {
    return std::nullopt;
}

std::vector<SoundOutput> list_sound_outputs(std::chrono::milliseconds) { return {}; }

std::unique_ptr<QObject> follow_sound_stream(qint64, std::string) { return nullptr; }

}  // namespace vexmir
