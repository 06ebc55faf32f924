#pragma once
// The ranges user-set values must lie in, wherever they come from: the settings file, the
// presets file, custom profiles, or what is typed into the panel and the dialogs.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "json_file.h"

namespace vexmir {

// The mirror scale: the panel slider's range, the settings' global one and a profile's default.
inline constexpr double GLOBAL_SCALE_MIN = 0.3;
inline constexpr double GLOBAL_SCALE_MAX = 2.5;
// The mirror scale of a fresh installation.
inline constexpr double DEFAULT_GLOBAL_SCALE = 0.6;

// A mirror window's offset inside the container: the panel sliders' range.
inline constexpr int SCREEN_MIN_POS = -500;
inline constexpr int SCREEN_MAX_POS = 1500;
// Positions a preset may hold: applied as stored (large scales need offsets past the sliders'
// range); only values no screen could show are refused.
inline constexpr int PRESET_POSITION_LIMIT = 100000;

// The frame-rate caps the panel offers, the one of a fresh installation, and the range a
// stored cap may take.
inline constexpr std::array<int, 4> ALLOWED_FPS_VALUES = {30, 60, 90, 120};
inline constexpr int DEFAULT_FPS_CAP = 120;
inline constexpr int MIN_FPS_CAP = 1;
inline constexpr int MAX_FPS_CAP = 240;

// Most seconds a profile may wait before starting the bottom window.
inline constexpr double MAX_LAUNCH_DELAY = 10;

// A JSON number (not a text) in [low, high]; anything else is fallback, with a warning naming
// `what` and the value found.
double bounded_number(const Json& value, double low, double high, double fallback,
                      std::string_view what);

// A JSON boolean; anything else ("false", 0, null) is fallback, with a warning.
bool strict_bool(const Json& value, bool fallback, std::string_view what);

// A whole number from MIN_FPS_CAP to MAX_FPS_CAP, as a JSON number or a text holding one ("90");
// anything else is DEFAULT_FPS_CAP, with a warning.
int allowed_fps(const Json& value, std::string_view what);

}  // namespace vexmir
