/*
 * Asks the scrcpy program two short questions, its version and the displays of a device, and turns
 * the printed text into values. The parsers are separate from the functions that run the program,
 * so they work on a plain string. Both runs have a time limit and the same extra environment, and
 * both search standard output and standard error joined together. Failures become empty results or
 * a message for the user.
 */
#include "mirror/scrcpy_program.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "command_runner.h"
#include "logging.h"
#include "numbers.h"

namespace vexmir {
namespace {

// Part of the mirror manager's log.
auto log() { return logging::get("scrcpy_manager"); }

// The run of decimal digits that starts at pos; pos moves past it.
std::string_view digits_at(std::string_view text, size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return text.substr(start, pos - start);
}

}  // namespace

// Tries each "scrcpy" in the text until one is followed by blanks, an optional v, digits, a dot
// and digits. In "scrcpy-server scrcpy v3.3.4" the first has no blank after it and is skipped; the
// second gives 3 and 3, and the rest is ignored.
std::optional<ScrcpyVersion> parse_scrcpy_version(const std::string& output) {
    const std::string_view text(output);
    for (size_t at = text.find("scrcpy"); at != std::string_view::npos;
         at = text.find("scrcpy", at + 1)) {
        size_t pos = at + std::string_view("scrcpy").size();
        const size_t blanks = pos;
        while (pos < text.size() &&
               std::string_view(" \t\r\n\f\v").find(text[pos]) != std::string_view::npos)
            ++pos;
        if (pos == blanks) continue;
        if (pos < text.size() && text[pos] == 'v') ++pos;
        const std::string_view major = digits_at(text, pos);
        if (major.empty() || pos >= text.size() || text[pos] != '.') continue;
        const std::string_view minor = digits_at(text, ++pos);
        if (minor.empty()) continue;
        auto major_number = parse_integer<int>(major);
        auto minor_number = parse_integer<int>(minor);
        // A number too large for int ends the whole search as unreadable instead of trying a later
        // match.
        if (!major_number || !minor_number) return std::nullopt;  // digits beyond an int
        return ScrcpyVersion{*major_number, *minor_number};
    }
    return std::nullopt;
}

std::map<std::string, std::string> scrcpy_environment(const std::optional<std::string>& adb_bin) {
    if (!adb_bin) return {};
    return {{"ADB", *adb_bin}};
}

bool scrcpy_too_old(const ScrcpyVersion& version) {
    // Pairs compare the major number first and the minor only on a tie: 3.0 is not older than 2.7,
    // and 2.10 is newer than 2.7 because 10 and 7 compare as numbers.
    return std::pair(version.major, version.minor) < std::pair(SCRCPY_MIN_MAJOR, SCRCPY_MIN_MINOR);
}

ScrcpyVersionCheck check_scrcpy_version(const std::string& scrcpy_bin,
                                        const std::optional<std::string>& adb_bin) {
    CommandResult r = run_command(
        scrcpy_bin, {"--version"},
        {.timeout = SCRCPY_VERSION_TIMEOUT, .environment = scrcpy_environment(adb_bin)});
    const std::string needed = fmt::format("{}.{}", SCRCPY_MIN_MAJOR, SCRCPY_MIN_MINOR);
    // The outcome of the run is not looked at here: a program that did not start, or timed out
    // before printing a version, ends up in the branch without a version.
    ScrcpyVersionCheck check{parse_scrcpy_version(r.out + r.err), std::nullopt};
    if (!check.version) {
        log()->warn(
            "Could not read the scrcpy version (found: unknown); scrcpy {} or newer is "
            "needed for the mirror windows",
            needed);
        check.problem = fmt::format(
            "Could not read the version of scrcpy ({}); Vexmir needs scrcpy {} or newer.",
            scrcpy_bin, needed);
    } else if (scrcpy_too_old(*check.version)) {
        log()->warn("scrcpy {}.{} found; scrcpy {} or newer is needed for the mirror windows",
                    check.version->major, check.version->minor, needed);
        check.problem = fmt::format("scrcpy {}.{} is too old; Vexmir needs scrcpy {} or newer.",
                                    check.version->major, check.version->minor, needed);
    }
    return check;
}

std::vector<std::string> parse_scrcpy_display_ids(const std::string& output) {
    static constexpr std::string_view option = "--display-id=";
    const std::string_view text(output);
    std::set<std::string> unique;
    for (size_t at = text.find(option); at != std::string_view::npos;
         at = text.find(option, at + 1)) {
        size_t pos = at + option.size();
        const std::string_view id = digits_at(text, pos);
        if (!id.empty()) unique.insert(std::string(id));
    }
    // The set drops repeated ids but orders them as text, with "10" before "2", so a second sort
    // is needed.
    std::vector<std::string> ids(unique.begin(), unique.end());
    // By number: shorter digit runs are smaller once leading zeros are set aside.
    auto number_key = [](const std::string& id) {
        // The ids stay strings, so a long run cannot overflow. "10" gives (2, "10") and "2" gives
        // (1, "2"), which puts 2 first. An id of zeros only gives (1, "0"); "0" and "00" therefore
        // tie, and the stable sort keeps both in their text order.
        auto first = id.find_first_not_of('0');
        std::string digits = first == std::string::npos ? "0" : id.substr(first);
        return std::pair(digits.size(), digits);
    };
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
        return number_key(a) < number_key(b);
    });
    return ids;
}

std::vector<std::string> list_scrcpy_displays(const std::string& scrcpy_bin,
                                              const std::string& serial,
                                              const std::optional<std::string>& adb_bin) {
    CommandResult r = run_command(
        scrcpy_bin, {"-s", serial, "--list-displays"},
        {.timeout = SCRCPY_LIST_DISPLAYS_TIMEOUT, .environment = scrcpy_environment(adb_bin)});
    if (r.outcome == CommandResult::Outcome::NotStarted || r.timed_out()) {
        log()->error("Failed to query displays: {}", r.error);
        return {};
    }
    std::vector<std::string> ids = parse_scrcpy_display_ids(r.out + r.err);
    log()->info("Detected displays: {}", list_text(ids));
    return ids;
}

}  // namespace vexmir
