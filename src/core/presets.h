#pragma once
// Named layout presets in config/layout.json: the positions of both mirror windows inside the
// container and the mirror scale, saved, loaded and deleted by name. Every change rewrites the file
// whole. The store keeps the text and the document it last read or wrote, and parses the file again
// only when its text differs: parsing thousands of presets into an ordered object is what a save
// would otherwise spend its time on, reading and comparing them costs little. One thread uses it.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "geometry.h"
#include "json_file.h"

namespace vexmir {

// A refused preset name; what() is the message the user is shown.
class PresetValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PresetStore {
  public:
    static constexpr int MAX_PRESET_NAME_LENGTH = 50;  // code points
    // Besides these, every control character U+0000 to U+001F is refused.
    static constexpr const char* INVALID_CHARS = "<>:\"/\\|?*";
    static constexpr int JSON_INDENT = 4;
    static constexpr const char* DEFAULT_ENCODING = "utf-8";

    // Creates the folders above the file; logs and rethrows when they cannot be made.
    explicit PresetStore(std::string path);

    // Checks a name (UTF-8) before anything is stored under it. Returns (valid, message) with
    // the first failing rule's message, empty when valid; failures are logged as warnings.
    static std::pair<bool, std::string> validate_preset_name(const std::string& name);

    // Stores data under name, keeping the place of an existing name and putting a new one last;
    // true when the name is new. Throws PresetValidationError for a refused name, JsonWriteError
    // when the file cannot be written and std::runtime_error when an existing file cannot be
    // read (it is then left untouched).
    bool save_preset(const std::string& name, const Json& data) const;

    // Removes a preset: true when it existed and the file was rewritten, false when absent.
    // Throws like save_preset when the file cannot be written.
    bool delete_preset(const std::string& name) const;

    // Every preset in file order; an empty object when the file is missing, unreadable, damaged
    // or holds something other than an object. Never throws.
    Json load_all() const;

    // The preset stored under name, or nothing.
    std::optional<Json> get_preset(const std::string& name) const;

    const std::string path;

  private:
    struct Cached {
        std::string text;
        Json presets;
    };

    // The file read and parsed, or the kept document when the file's text is the same.
    // With for_update the kept document is handed over (and forgotten) instead of copied.
    JsonRead read(bool for_update = false) const;
    Json read_for_update(bool& damaged) const;
    void write(Json presets, bool damaged) const;

    mutable std::optional<Cached> cached_;
};

// The preset object the panel saves from the top and bottom window positions, members in their
// file order ("tx", "ty", "bx", "by", "global_scale").
Json make_preset_data(Point top, Point bottom, double global_scale);

// What loading a preset changes. A member that is missing or not a number stays absent, so the
// current value is kept; positions with a fraction (a hand-edited file) are cut towards zero.
// Values are otherwise taken as stored (no clamping to slider ranges, no rounding), except that
// a position beyond ±PRESET_POSITION_LIMIT or a scale outside
// [GLOBAL_SCALE_MIN, GLOBAL_SCALE_MAX] counts as not a number.
struct PresetLayout {
    std::optional<int> tx, ty, bx, by;
    std::optional<double> global_scale;
};
PresetLayout preset_layout_from_json(const Json& preset);

// The panel's short-lived copy of all presets, so that rebuilding the list several times in a
// row reads the file once. The clock is a parameter so that expiry can be shown without waiting.
class PresetCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds PRESET_CACHE_TIME{500};

    explicit PresetCache(const PresetStore& store, Clock clock = std::chrono::steady_clock::now);

    // The cached map, read again from the store when absent or older than PRESET_CACHE_TIME.
    const Json& get_presets();
    // Drops the cached map so that the next get_presets reads the file.
    void invalidate_preset_cache();

  private:
    const PresetStore& store_;
    Clock clock_;
    std::optional<Json> cache_;
    std::chrono::steady_clock::time_point cache_time_{};
};

}  // namespace vexmir
