/*
 * Keeps named presets in one JSON file, checks their names and turns a stored preset into window
 * positions and a scale. A change reads the whole file, alters the document in memory and writes
 * it all back. Reads and writes share one kept copy of the file's text and document, which a
 * change takes over and a successful write fills again. Reading to show falls back to an empty
 * object, while reading to change throws on an unreadable file. A second, time-limited copy in
 * front of the store serves repeated listing.
 */
#include "presets.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "device_profile.h"
#include "logging.h"
#include "numbers.h"
#include "value_bounds.h"

namespace vexmir {
namespace {

namespace fs = std::filesystem;

auto log() { return logging::get("presets"); }

// Above the last code point U+10FFFF, so no decoded character can equal it.
constexpr char32_t INVALID_UTF8 = 0xFFFFFFFF;

// Code points of a UTF-8 string; each byte of a malformed sequence becomes INVALID_UTF8.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        int extra = byte < 0x80           ? 0
                    : (byte >> 5) == 0x6  ? 1
                    : (byte >> 4) == 0xE  ? 2
                    : (byte >> 3) == 0x1E ? 3
                                          : -1;
        // A byte that cannot start a sequence has extra -1. A sequence cut off by the end of the
        // text is refused here too, which keeps text[i + k] below in range: with E2 82 as the last
        // two bytes, extra is 2 and 2 <= 2 holds.
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) {
            out.push_back(INVALID_UTF8);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: 1F, 0F or 07 for one, two or three further
        // bytes. C3 A9 gives 03, then 03 << 6 | 29 = E9 (all hex).
        char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (C0 AF decodes to 2F, below the two-byte minimum 80), surrogates
        // and values past U+10FFFF. Only one byte is skipped, so the bytes after it are judged on
        // their own.
        if (!ok || cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(INVALID_UTF8);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Unicode white space, as a trimming text box understands blanks.
bool is_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_invalid_char(char32_t c) {
    if (c == INVALID_UTF8 || c <= 0x1F) return true;
    // The cast drops the high bits, so without the bound U+013A would turn into 3A and be refused
    // as a colon.
    return c < 0x80 && std::string_view(PresetStore::INVALID_CHARS).find(static_cast<char>(c)) !=
                           std::string_view::npos;
}

// The presets held by a read file, logging why there are none when the file is not usable.
Json presets_from(JsonRead read, const std::string& path) {
    switch (read.status) {
        case JsonReadStatus::Missing:
            return Json::object();
        case JsonReadStatus::Damaged:
            log()->error("Failed to decode preset file {}: {}", path, read.error);
            log()->warn("Returning empty preset dictionary due to corrupted file");
            return Json::object();
        case JsonReadStatus::Unreadable:
            log()->error("Failed to read preset file {}: {}", path, read.error);
            return Json::object();
        case JsonReadStatus::Ok:
            break;
    }
    // Valid JSON of another kind, such as a list, has no names to look up and counts as no
    // presets.
    if (!read.value.is_object()) {
        log()->error("Preset file contains invalid data type: {}", read.value.type_name());
        return Json::object();
    }
    return std::move(read.value);
}

}  // namespace

PresetStore::PresetStore(std::string path_) : path(std::move(path_)) {
    auto folder = fs::path(path).parent_path();
    if (!folder.empty()) {
        try {
            fs::create_directories(folder);
        } catch (const std::exception& e) {
            log()->error("Failed to create preset directory: {}", e.what());
            throw;
        }
    }
    std::error_code ec;
    if (fs::exists(path, ec))
        log()->info("Preset file found: {}", path);
    else
        log()->info("Preset file does not exist yet: {}", path);
}

std::pair<bool, std::string> PresetStore::validate_preset_name(const std::string& name) {
    auto refuse = [&](const char* message) {
        log()->warn("Preset name '{}' refused: {}", name, message);
        return std::pair<bool, std::string>{false, message};
    };
    auto chars = decode_utf8(name);
    // Starts true so that an empty name counts as blank too; past this test the name has at least
    // one byte, which name.front() below relies on.
    bool blank = true;
    for (char32_t c : chars) blank = blank && is_blank(c);
    if (blank) return refuse("Preset name cannot be empty");
    // Counts code points, not bytes, so 50 two-byte letters pass; each malformed byte counts as
    // one.
    if (chars.size() > static_cast<size_t>(MAX_PRESET_NAME_LENGTH))
        return refuse("Preset name too long (max 50 characters)");
    for (char32_t c : chars)
        if (is_invalid_char(c)) return refuse("Preset name contains invalid characters");
    if (name.find("..") != std::string::npos || name.front() == '.')
        return refuse("Invalid preset name format");
    return {true, ""};
}

JsonRead PresetStore::read(bool for_update) const {
    std::error_code ec;
    std::optional<std::string> text;
    // The text is read even when a document is kept, since comparing it is how a change made by
    // another program is noticed.
    if (fs::exists(path, ec)) text = file_text(path);
    if (!text) {
        cached_.reset();
        return read_json_file(path);  // missing, or says why it cannot be read
    }
    if (cached_ && cached_->text == *text) {
        if (!for_update) return {JsonReadStatus::Ok, cached_->presets, {}};
        // The change replaces the kept document: no copy of it is needed.
        JsonRead kept{JsonReadStatus::Ok, std::move(cached_->presets), {}};
        // Its document was moved out, so the entry must go. If no write follows, as when deleting
        // an absent name, the next read parses the file again.
        cached_.reset();
        return kept;
    }
    cached_.reset();
    JsonRead read = parse_json_text(*text);
    // Kept only when sound: a damaged or odd file is read (and logged) again each time.
    if (read.status == JsonReadStatus::Ok && read.value.is_object())
        cached_ = Cached{std::move(*text), read.value};
    return read;
}

Json PresetStore::load_all() const {
    try {
        return presets_from(read(), path);
    } catch (const std::exception& e) {
        log()->error("Failed to load presets from {}: {}", path, e.what());
        return Json::object();
    }
}

std::optional<Json> PresetStore::get_preset(const std::string& name) const {
    Json presets = load_all();
    auto it = presets.find(name);
    if (it == presets.end()) return std::nullopt;
    return *it;
}

// Like load_all, but a file that exists and cannot be read stops the change: rewriting it would
// lose whatever it holds. A damaged file reads as empty and is set aside by the write.
Json PresetStore::read_for_update(bool& damaged) const {
    JsonRead file = read(true);
    if (file.status == JsonReadStatus::Unreadable) {
        log()->error("Failed to read preset file {}: {}", path, file.error);
        throw std::runtime_error("cannot read " + path + " (" + file.error +
                                 "), leaving it untouched");
    }
    // Worked out before the move below empties file. Valid JSON that is not an object counts as
    // damaged, since presets_from replaces it with an empty object.
    damaged = file.status == JsonReadStatus::Damaged ||
              (file.status == JsonReadStatus::Ok && !file.value.is_object());
    return presets_from(std::move(file), path);
}

void PresetStore::write(Json presets, bool damaged) const {
    if (damaged)
        log()->warn("Damaged preset file {} is set aside as {}.corrupt before it is rewritten",
                    path, path);
    // Dropped first, so a write that throws leaves no document behind that the file may not hold.
    cached_.reset();
    std::string text = write_json_file(path, presets);
    cached_ = Cached{std::move(text), std::move(presets)};
}

bool PresetStore::save_preset(const std::string& name, const Json& data) const {
    log()->info("Attempting to save preset: '{}'", name);
    auto [valid, message] = validate_preset_name(name);
    if (!valid) {
        log()->error("Invalid preset name '{}': {}", name, message);
        throw PresetValidationError(message);
    }
    bool added = false;
    try {
        bool damaged = false;
        Json presets = read_for_update(damaged);
        // Asked before the assignment below, which inserts a missing name.
        added = !presets.contains(name);
        if (added)
            log()->info("Creating new preset: '{}'", name);
        else
            log()->info("Overwriting existing preset: '{}'", name);
        presets[name] = data;
        write(std::move(presets), damaged);
    } catch (const std::exception& e) {
        log()->error("Failed to save preset '{}': {}", name, e.what());
        throw;
    }
    log()->info("Successfully saved preset '{}' with data: {}", name, data.dump());
    return added;
}

bool PresetStore::delete_preset(const std::string& name) const {
    try {
        bool damaged = false;
        Json presets = read_for_update(damaged);
        // A damaged file reads as empty, so a delete ends here and does not rewrite it.
        if (!presets.contains(name)) {
            log()->warn("Cannot delete preset '{}': does not exist", name);
            return false;
        }
        presets.erase(name);
        write(std::move(presets), damaged);
    } catch (const std::exception& e) {
        log()->error("Failed to delete preset '{}': {}", name, e.what());
        throw;
    }
    log()->info("Successfully deleted preset: '{}'", name);
    return true;
}

Json make_preset_data(Point top, Point bottom, double global_scale) {
    Json data = Json::object();
    data["tx"] = top.x;
    data["ty"] = top.y;
    data["bx"] = bottom.x;
    data["by"] = bottom.y;
    data["global_scale"] = global_scale;
    return data;
}

PresetLayout preset_layout_from_json(const Json& preset) {
    PresetLayout layout;
    if (!preset.is_object()) return layout;
    // A missing member is skipped silently, an unusable one is logged; both leave the field
    // absent. 12.9 is stored as 12, while the text "12" is refused.
    auto position = [&](const char* key, std::optional<int>& field) {
        auto it = preset.find(key);
        if (it == preset.end()) return;
        if (auto value = json_whole_int(*it, -PRESET_POSITION_LIMIT, PRESET_POSITION_LIMIT)) {
            field = *value;
        } else {
            log()->warn("Preset value '{}' is not a usable number, keeping the current one: {}",
                        key, it->dump());
        }
    };
    position("tx", layout.tx);
    position("ty", layout.ty);
    position("bx", layout.bx);
    position("by", layout.by);
    if (auto it = preset.find("global_scale"); it != preset.end()) {
        auto scale = it->is_number()
                         ? finite_in(it->get<double>(), GLOBAL_SCALE_MIN, GLOBAL_SCALE_MAX)
                         : std::nullopt;
        if (scale)
            layout.global_scale = *scale;
        else
            log()->warn(
                "Preset value 'global_scale' is not a usable number, keeping the current one: {}",
                it->dump());
    }
    return layout;
}

// Keeps a reference, so the store must outlive the cache; nothing is read until the first request.
PresetCache::PresetCache(const PresetStore& store, Clock clock)
    : store_(store), clock_(std::move(clock)) {}

// The time is taken once, before loading, so the age counts from the start of the read; a copy
// exactly 500 ms old is still used. The returned reference points into cache_ and must not be kept
// across a refresh or invalidate_preset_cache.
const Json& PresetCache::get_presets() {
    auto now = clock_();
    if (!cache_ || now - cache_time_ > PRESET_CACHE_TIME) {
        cache_ = store_.load_all();
        cache_time_ = now;
        log()->debug("Preset cache refreshed: {} entries", cache_->size());
    }
    return *cache_;
}

// The store does not know this cache: after a save or delete the old map may be served for up to
// 500 ms unless this is called.
void PresetCache::invalidate_preset_cache() { cache_.reset(); }

}  // namespace vexmir
