/*
 * Runs adb as a child process to list, move, copy and delete files on one device, and turns the
 * text of the device's `ls` into entries, sizes and trees. Paths inside an `adb shell` command go
 * through shell_quote, because the device's shell reads that command again; push and pull paths
 * are handed over as plain arguments. Most operations go through run_adb, which puts failures in
 * its result, while the bulk copies use run_copy, which throws when adb cannot start. Listings ask
 * `ls` for escaped names, so text must be split into lines and columns before unescape_ls restores
 * the real names.
 */
#include "adb/file_transfer_adb.h"

#include <QRandomGenerator>
#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "adb/device_detection.h"
#include "logging.h"
#include "numbers.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

// Puts `-s serial` ahead of the command, where adb expects its global options, so the call reaches
// this device even when several are attached.
std::vector<std::string> with_serial(const std::string& serial,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-s", serial};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

// Lower case as the user reads it (not only ASCII), in an order that follows code points.
std::string sort_key(const std::string& name) {
    return QString::fromStdString(name).toLower().toStdString();
}

// Splits at newlines only: a carriage return stays at the end of its line and the parsers remove
// it. A final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One adb child, waited for at most `timeout`; the paths are plain arguments, not quoted.
AdbResult run_child(const std::string& adb_bin, const std::vector<std::string>& full,
                    std::chrono::milliseconds timeout, const StopRequest& stop) {
    CommandOptions options;
    options.timeout = timeout;
    // Keeps Windows from opening a console window for each adb child.
    options.creation_flags = CREATE_NO_WINDOW;
    options.stop = stop;
    CommandResult r = run_command(adb_bin, full, options);
    return {r.outcome, r.exit_code, std::move(r.out), std::move(r.err), std::move(r.error)};
}

// A copy the user may stop; only a failure to start adb at all is raised.
AdbResult run_copy(const std::string& adb_bin, const std::string& serial,
                   const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                   const StopRequest& stop) {
    // A timeout or a stop comes back as a result for the caller to check; unlike run_adb, this
    // logs nothing and keeps the error text run_command gave.
    AdbResult r = run_child(adb_bin, with_serial(serial, args), timeout, stop);
    if (r.outcome == AdbResult::Outcome::NotStarted) throw std::runtime_error(r.error);
    return r;
}

}  // namespace

// An adb that ran to its end explains itself on its error output; for a child that timed out, was
// stopped or did not start, only the error text tells why.
std::string AdbResult::message() const { return exited() ? trim(err) : error; }

// A command can fail without printing anything; the exit code then stands in, as in "exit 1", so
// the user does not get an empty message.
std::string AdbResult::message_or_exit_code() const {
    std::string text = message();
    return text.empty() ? fmt::format("exit {}", exit_code) : text;
}

// The common path for short commands. It does not throw for an adb that cannot start: the outcome
// stays in the result, and a timeout or a stop gets a fixed error text that message() then
// returns.
AdbResult run_adb(const std::string& adb_bin, const std::string& serial,
                  const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                  const StopRequest& stop) {
    const auto full = with_serial(serial, args);
    AdbResult r = run_child(adb_bin, full, timeout, stop);
    if (r.timed_out()) {
        log()->warn("ADB timed out: {}", list_text(full));
        r.error = "Timed out";
    } else if (r.stopped()) {
        r.error = "Stopped";
    } else if (!r.exited()) {
        log()->error("ADB error: {}", r.error);
    }
    return r;
}

// With -p, missing parent folders are made too, and a folder that already exists counts as
// success.
AdbResult make_device_folder(const std::string& adb_bin, const std::string& serial,
                             const std::string& path, std::chrono::milliseconds timeout,
                             const StopRequest& stop) {
    return run_adb(adb_bin, serial, {"shell", "mkdir -p " + shell_quote(path)}, timeout, stop);
}

// With -n, an entry already at the new path is not overwritten.
AdbResult rename_device_path(const std::string& adb_bin, const std::string& serial,
                             const std::string& from, const std::string& to,
                             std::chrono::milliseconds timeout, const StopRequest& stop) {
    return run_adb(adb_bin, serial, {"shell", "mv -n " + shell_quote(from) + " " + shell_quote(to)},
                   timeout, stop);
}

// Packs many moves into few shell lines, because each line costs an adb round trip. For example,
// /a/x to /b/x and /a/y to /b/y become `mv -n /a/x /a/y /b/`, while a replacing move of the file
// /a/z to /b/w becomes `mv -f /a/z /b/w`. The grouped lines run before the other commands,
// whatever the order of the moves, so one move must not rely on another.
AdbResult move_device_paths(const std::string& adb_bin, const std::string& serial,
                            const std::vector<DeviceMove>& moves, std::chrono::milliseconds timeout,
                            const StopRequest& stop) {
    // Moves under their own names into one folder share one `mv -n`, in the order first seen.
    std::vector<std::pair<std::string, std::vector<std::string>>> into_folder;
    std::vector<std::string> commands;
    for (const auto& m : moves) {
        const auto slash = m.to.rfind('/');
        // The slash stays on the folder, so mv gets a target that can only mean a folder.
        const std::string folder = slash == std::string::npos ? "" : m.to.substr(0, slash + 1);
        // Without a slash, npos + 1 wraps to 0 and substr yields the whole text, so a bare name
        // compares correctly.
        const bool own_name = m.from.substr(m.from.rfind('/') + 1) == m.to.substr(slash + 1);
        // Only a move that keeps its name and replaces nothing can share a line: one `mv` with
        // several sources can neither rename them nor treat them differently.
        if (own_name && !m.replace && !folder.empty()) {
            auto it = std::find_if(into_folder.begin(), into_folder.end(),
                                   [&](const auto& f) { return f.first == folder; });
            if (it == into_folder.end()) it = into_folder.insert(into_folder.end(), {folder, {}});
            it->second.push_back(m.from);
            continue;
        }
        const std::string from = shell_quote(m.from), to = shell_quote(m.to);
        if (!m.replace)
            commands.push_back("mv -n " + from + " " + to);
        else if (m.is_dir)  // a folder takes the place of a file only once the file is gone
            commands.push_back("rm -f " + to + " && mv -n " + from + " " + to);
        else
            commands.push_back("mv -f " + from + " " + to);
    }
    std::vector<std::string> lines;
    for (const auto& [folder, paths] : into_folder) {
        std::string line = "mv -n";
        for (const auto& path : paths) {
            if (line.size() + path.size() > COPY_GROUP_BUDGET) {
                // mv takes its target last, so a full line is closed with the folder before the
                // next line starts.
                lines.push_back(line + " " + shell_quote(folder));
                line = "mv -n";
            }
            line.append(" ").append(shell_quote(path));
        }
        lines.push_back(line + " " + shell_quote(folder));
    }
    // The other commands go together, stopping at the first that fails.
    std::string joined;
    // A command is not split: one longer than the budget still goes out, on a line of its own.
    for (const auto& command : commands) {
        if (!joined.empty() && joined.size() + command.size() > COPY_GROUP_BUDGET) {
            lines.push_back(joined);
            joined.clear();
        }
        joined += (joined.empty() ? "" : " && ") + command;
    }
    if (!joined.empty()) lines.push_back(joined);
    // Starts as a success, so an empty list of moves returns ok without running adb.
    AdbResult last;
    last.outcome = AdbResult::Outcome::Exited;
    last.exit_code = 0;
    for (const auto& line : lines) {
        last = run_adb(adb_bin, serial, {"shell", line}, timeout, stop);
        // The first failing line ends the run and its result is returned. Moves made by earlier
        // lines stay made, and since the timeout applies to each line, the whole call may take
        // several times as long.
        if (!last.ok()) break;
    }
    return last;
}

// Three answers: true, false only when `ls` itself says the path is missing, and absent when the
// question could not be settled, such as after a timeout or a lost device. Callers must not read
// absent as "free to use". The -d asks about a folder itself instead of listing its content.
std::optional<bool> device_path_exists(const std::string& adb_bin, const std::string& serial,
                                       const std::string& path, std::chrono::milliseconds timeout,
                                       const StopRequest& stop) {
    AdbResult r = run_adb(adb_bin, serial, {"shell", "ls -d " + shell_quote(path)}, timeout, stop);
    if (r.ok()) return true;
    if (r.exited() && r.err.find("No such file") != std::string::npos) return false;
    return std::nullopt;
}

// Removes a folder with everything in it; because of -f, a path that is already gone is no
// failure.
AdbResult remove_device_path(const std::string& adb_bin, const std::string& serial,
                             const std::string& path, std::chrono::milliseconds timeout,
                             const StopRequest& stop) {
    return run_adb(adb_bin, serial, {"shell", "rm -rf " + shell_quote(path)}, timeout, stop);
}

AdbResult push_files(const std::string& adb_bin, const std::string& serial,
                     const std::vector<std::string>& local_paths, const std::string& device_folder,
                     const StopRequest& stop) {
    std::vector<std::string> args = {"push"};
    args.insert(args.end(), local_paths.begin(), local_paths.end());
    // An empty child name leaves the folder with exactly one trailing slash, which marks the
    // destination as a folder and not as a new file name.
    args.push_back(device_child_path(device_folder, ""));
    return run_copy(adb_bin, serial, args, ADB_COPY_LIMIT, stop);
}

AdbResult pull_files(const std::string& adb_bin, const std::string& serial,
                     const std::vector<std::string>& device_paths, const std::string& local_folder,
                     const StopRequest& stop) {
    std::vector<std::string> args = {"pull"};
    args.insert(args.end(), device_paths.begin(), device_paths.end());
    args.push_back(local_folder);
    return run_copy(adb_bin, serial, args, ADB_COPY_LIMIT, stop);
}

// Splits paths, given by their lengths, into runs of indexes that fit one command line, keeping
// their order. With a budget of 20 and lengths 5, 6 and 10, the costs are 9, 10 and 14: the first
// two add up to 19 and share a group, the third starts another, giving {0, 1} and {2}. A path
// costing more than the budget gets a group to itself.
std::vector<std::vector<size_t>> copy_groups(const std::vector<size_t>& path_lengths,
                                             size_t budget) {
    std::vector<std::vector<size_t>> groups;
    size_t used = budget;  // forces a new group for the first path
    for (size_t i = 0; i < path_lengths.size(); ++i) {
        const size_t cost = path_lengths[i] + 4;  // a blank and quotes
        // The check for no groups matters when the budget is so large that the sum wraps around:
        // back() needs a group to exist.
        if (used + cost > budget || groups.empty()) {
            groups.emplace_back();
            used = 0;
        }
        groups.back().push_back(i);
        used += cost;
    }
    return groups;
}

// The leading dot hides the name in ordinary listings, and the random part keeps parallel copies
// apart. The prefix and suffix must stay the same as in is_transfer_leftover, or unfinished copies
// would show up as normal entries.
std::string transfer_temporary_name() {
    return fmt::format(".vexmir-{:08x}.part", QRandomGenerator::global()->generate());
}

bool is_transfer_leftover(const std::string& name) {
    static const std::string prefix = ".vexmir-", suffix = ".part";
    // The name must be longer than prefix and suffix together, 13 characters, so something stands
    // between them; this also keeps the position given to compare from going below zero.
    return name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Uses run_adb and not run_copy: the caller sets the timeout, and an adb that cannot start is
// reported in the result instead of thrown.
AdbResult pull_preview_file(const std::string& adb_bin, const std::string& serial,
                            const std::string& device_path, const std::string& local_path,
                            std::chrono::milliseconds timeout, const StopRequest& stop) {
    return run_adb(adb_bin, serial, {"pull", device_path, local_path}, timeout, stop);
}

// Makes one word for a POSIX shell. A path of plain characters stays readable as it is; anything
// else, including every non-ASCII byte, goes into single quotes, and an empty path becomes '' so
// that the argument does not vanish.
std::string shell_quote(const std::string& path) {
    if (path.empty()) return "''";
    auto safe = [](unsigned char c) {
        return (c < 0x80 && std::isalnum(c)) ||
               std::string_view("@_%+=:,./-").find(c) != std::string_view::npos;
    };
    if (std::all_of(path.begin(), path.end(), safe)) return path;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds itself in double
    // quotes and opens them again: it's becomes 'it'"'"'s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return quoted + "'";
}

// Undoes the escapes of `ls -b`: letters such as \n, up to three octal digits for one byte, and
// otherwise the character itself, so an escaped blank becomes a blank. Octal bytes are put
// together as they come: \303\251 gives 0xC3 0xA9, the UTF-8 form of é. A lone backslash at the
// end is kept.
std::string unescape_ls(const std::string& text) {
    // The two strings run in parallel: the position of a letter in the first is the position of
    // its code in the second, so both must be changed together.
    static const std::string_view LETTERS = "abefnrtv", CODES = "\a\b\x1b\f\n\r\t\v";
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (auto letter = LETTERS.find(next); letter != std::string_view::npos) {
            out += CODES[letter];
        } else if (octal(next)) {
            int value = 0;
            size_t end = i;
            while (end < text.size() && end < i + 3 && octal(text[end]))
                value = value * 8 + (text[end++] - '0');
            out += static_cast<char>(value & 0xff);
            // Stops on the last digit read, since the loop's own step moves past it.
            i = end - 1;
        } else {
            out += next;
        }
    }
    return out;
}

// A negative size gives an empty text. Otherwise the value is divided by 1024 until it drops below
// 1024: 1536 shows as "1.5 KB" and 1048576 as "1.0 MB"; whatever is still too large after GB is
// shown in TB.
std::string format_size(long long bytes) {
    if (bytes < 0) return "";
    // Bytes are whole: "2 B", not "2.0 B".
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double value = static_cast<double>(bytes) / 1024;
    for (const char* unit : {"KB", "MB", "GB"}) {
        if (value < 1024) return fmt::format("{:.1f} {}", value, unit);
        value /= 1024;
    }
    return fmt::format("{:.1f} TB", value);
}

std::string file_extension(const std::string& name) {
    auto dot = name.rfind('.');
    // Leading dots do not start an extension: in ".profile" the first other character comes after
    // the last dot, so there is none, while "a.tar.gz" gives ".gz". A name of dots only has none
    // either.
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return "";
    return ascii_lower(name.substr(dot));
}

bool is_image_file(const std::string& name) {
    const std::string ext = file_extension(name);
    return std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), ext) != IMAGE_EXTS.end();
}

std::string file_type_icon_name(const std::string& name) {
    static const std::map<std::string, std::string> TYPE_ICON_NAMES = {
        {".pdf", "pdf"},     {".zip", "archive"}, {".rar", "archive"}, {".7z", "archive"},
        {".mp4", "video"},   {".mkv", "video"},   {".avi", "video"},   {".mov", "video"},
        {".mp3", "audio"},   {".flac", "audio"},  {".wav", "audio"},   {".ogg", "audio"},
        {".apk", "package"}, {".txt", "text"},    {".log", "text"},    {".json", "text"},
        {".xml", "text"}};
    // Images are decided first by IMAGE_EXTS; the map needs lower-case keys with their dot, the
    // form file_extension returns.
    if (is_image_file(name)) return "image";
    auto it = TYPE_ICON_NAMES.find(file_extension(name));
    return it == TYPE_ICON_NAMES.end() ? "file" : it->second;
}

// Going through u8string makes the path read the bytes as UTF-8; on Windows a plain std::string
// would be read in the system's code page. path_text is the way back.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string local_child_path(const std::string& folder, const std::string& name) {
    return path_text(utf8_path(folder) / utf8_path(name));
}

std::string device_child_path(const std::string& folder, const std::string& name) {
    // Stripping trailing slashes first avoids a doubled one; the root "/" becomes empty, so its
    // child "x" is "/x".
    std::string base = folder;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + name;
}

// Reads `ls -1p` output, where a trailing slash marks a folder.
std::vector<DeviceEntry> parse_ls_names(const std::string& output) {
    std::vector<DeviceEntry> entries;
    for (std::string line : lines_of(output)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        DeviceEntry e;
        // The folder mark is taken off before unescaping, while it is still the last character of
        // the line.
        e.is_dir = line.back() == '/';
        while (!line.empty() && line.back() == '/') line.pop_back();
        e.name = unescape_ls(line);
        if (e.name == "." || e.name == "..") continue;
        entries.push_back(e);
    }
    return entries;
}

namespace {

// One line of `ls -lab` output: its type letter ('-' file, 'd' folder, 'l' link, ...), its name
// and its size; absent for lines without a plain size column ("total", devices, headers).
struct LsLine {
    char type = '-';
    std::string name;
    long long size = 0;
};

std::optional<LsLine> parse_ls_line(const std::string& raw) {
    // Static, because compiling a regular expression is costly and this runs for each line of a
    // listing.
    static const std::regex SIZE_RE(LS_SIZE_RE);
    // Only leading blanks and the line end go: a name may end in an escaped blank.
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // For a line of blanks only, the search gives npos and min turns that into the full length,
    // leaving an empty line.
    line.erase(0, std::min(line.size(), line.find_first_not_of(" \t")));
    // The size pattern recurses once per character it reads: an over-long line could
    // exhaust the stack, and no real listing line comes near the limit.
    if (line.size() > LS_LINE_LIMIT) return std::nullopt;
    if (line.empty() || line.rfind("total", 0) == 0) return std::nullopt;
    std::smatch m;
    if (!std::regex_search(line, m, SIZE_RE)) return std::nullopt;
    // Seven blank-separated fields, then the name as the rest of the line.
    size_t pos = 0;
    int fields = 0;
    // Each pass skips one column and the blanks after it: mode, links, owner, group, size, date
    // and time. The position then rests on the name, which may itself hold blanks.
    while (fields < 7 && pos < line.size()) {
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) break;
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        ++fields;
    }
    if (fields < 7) return std::nullopt;
    std::string name = line.substr(pos);
    // A link is listed as "name -> target". The cut must come before unescaping: blanks inside a
    // name are still escaped here, so a name that contains an arrow is not cut.
    if (auto arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
    name = unescape_ls(name);
    if (name == "." || name == "..") return std::nullopt;
    auto size = parse_integer<long long>(m[1].str());
    // A size that does not fit a long long drops the line.
    if (!size) return std::nullopt;
    return LsLine{line.front(), std::move(name), *size};
}

}  // namespace

std::vector<std::pair<std::string, long long>> parse_ls_sizes(const std::string& output) {
    std::vector<std::pair<std::string, long long>> sizes;
    for (const auto& line : lines_of(output))
        if (auto parsed = parse_ls_line(line)) sizes.emplace_back(parsed->name, parsed->size);
    return sizes;
}

// Reads `ls -lR` output: blocks separated by empty lines, each opened by its folder's path and a
// colon. With the root /sdcard/DCIM/, the header "/sdcard/DCIM/Camera:" sets the folder to
// "Camera", and a file a.jpg below it becomes "Camera/a.jpg". Paths in the result are relative to
// the root, and folders get size 0.
std::vector<TreeNode> parse_ls_tree(const std::string& output, const std::string& root) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::vector<TreeNode> nodes;
    std::string folder;  // the section's folder, relative to the root ("" for the root itself)
    bool section_start = true;
    for (std::string line : lines_of(output)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            section_start = true;
            continue;
        }
        // Names are escaped (-b), so only a section's header ends a blank-separated block's
        // first line with ':' and holds no size column.
        if (section_start && line.back() == ':' && !parse_ls_line(line)) {
            const std::string header = unescape_ls(line.substr(0, line.size() - 1));
            if (header == base)
                folder.clear();
            else if (header.starts_with(base + "/"))
                folder = header.substr(base.size() + (base == "/" ? 0 : 1));
            else if (base == "/" && header.starts_with("/"))
                folder = header.substr(1);
            section_start = false;
            continue;
        }
        section_start = false;
        auto parsed = parse_ls_line(line);
        // Only plain files and folders are taken; links and special files are left out, as are
        // lines such as "total".
        if (!parsed || (parsed->type != '-' && parsed->type != 'd')) continue;
        std::string path = folder.empty() ? parsed->name : folder + "/" + parsed->name;
        // Every part a plain name: no path read from the device may lead out of its folder.
        bool plain = true;
        // Running while start equals the length also checks the empty part after a final slash,
        // and rejects an empty path. A path such as "a/../b" is dropped whole.
        for (size_t start = 0; start <= path.size();) {
            const size_t end = std::min(path.find('/', start), path.size());
            const std::string_view part(path.data() + start, end - start);
            plain = plain && !part.empty() && part != "." && part != "..";
            start = end + 1;
        }
        if (plain)
            nodes.push_back(
                {std::move(path), parsed->type == 'd', parsed->type == 'd' ? 0 : parsed->size});
    }
    return nodes;
}

// Folders come first, then names without regard to case. The sort is stable, so names differing
// only in case keep the order they were listed in.
void sort_device_entries(std::vector<DeviceEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return sort_key(a.name) < sort_key(b.name);
    });
}

// Absent means the listing failed; an empty list means it held no line with a size.
std::optional<std::vector<std::pair<std::string, long long>>> device_folder_sizes(
    const std::string& adb_bin, const std::string& serial, const std::string& path,
    std::chrono::milliseconds timeout, const StopRequest& stop) {
    AdbResult r =
        run_adb(adb_bin, serial, {"shell", "ls -lab " + shell_quote(path)}, timeout, stop);
    if (!r.ok()) return std::nullopt;
    return parse_ls_sizes(r.out);
}

// The whole tree comes from one recursive listing, so the timeout must allow for a large folder.
// If `ls` reports failure, nothing of a partial listing is returned.
std::optional<std::vector<TreeNode>> list_device_tree(const std::string& adb_bin,
                                                      const std::string& serial,
                                                      const std::string& path,
                                                      std::chrono::milliseconds timeout,
                                                      const StopRequest& stop) {
    AdbResult r =
        run_adb(adb_bin, serial, {"shell", "ls -lRab " + shell_quote(path)}, timeout, stop);
    if (!r.ok()) return std::nullopt;
    return parse_ls_tree(r.out, path);
}

// Asks twice: first for the names, with -L so that a link to a folder counts as a folder, then for
// the sizes. Only the first listing decides success; each has the full timeout, so the call may
// wait for twice that long.
DeviceListing list_device_folder(const std::string& adb_bin, const std::string& serial,
                                 const std::string& path, std::chrono::milliseconds timeout,
                                 const StopRequest& stop) {
    // Android's ls escapes nothing unless asked: -b keeps a newline or a backslash in a name
    // from splitting or changing it. Hidden entries are listed; the window chooses what it shows.
    AdbResult names =
        run_adb(adb_bin, serial, {"shell", "ls -1pLab " + shell_quote(path)}, timeout, stop);
    if (!names.ok()) return {{}, names.message_or_exit_code(), {}};
    DeviceListing listing;
    listing.entries = parse_ls_names(names.out);
    // An unfinished copy's hidden folder is reported, not listed.
    std::erase_if(listing.entries,
                  [](const DeviceEntry& e) { return is_transfer_leftover(e.name); });
    // Sizes are an extra: if this listing fails, the entries are still returned, but without sizes
    // and with no leftovers reported. The two listings are matched by unescaped name, so an entry
    // that appeared or vanished in between does no harm.
    if (auto details = device_folder_sizes(adb_bin, serial, path, timeout, stop)) {
        std::map<std::string, long long> sizes;
        for (auto& [name, size] : *details) {
            sizes[name] = size;
            if (is_transfer_leftover(name)) listing.leftovers.push_back(name);
        }
        for (auto& e : listing.entries)
            if (auto it = sizes.find(e.name); it != sizes.end()) e.size = it->second;
    }
    sort_device_entries(listing.entries);
    return listing;
}

// Takes blank-separated names from `ls /storage/`, skipping the entries that stand for internal
// storage.
std::vector<QuickPath> parse_storage_volumes(const std::string& output) {
    std::vector<QuickPath> volumes;
    std::istringstream in(output);
    for (std::string word; in >> word;) {
        while (!word.empty() && word.back() == '/') word.pop_back();
        const std::string lower = sort_key(word);
        if (word.empty() || lower == "emulated" || lower == "self" || lower == "sdcard") continue;
        // Nine characters is the length of a volume ID such as 1A2B-3C4D, which is shown as it is;
        // a longer name is labelled "SD", while the path keeps the full name.
        const bool short_name = QString::fromStdString(word).size() <= 9;
        volumes.push_back({"/storage/" + word, short_name ? word : "SD"});
    }
    return volumes;
}

// A failed listing gives an empty list, the same as a device without extra volumes.
std::vector<QuickPath> list_storage_volumes(const std::string& adb_bin, const std::string& serial,
                                            std::chrono::milliseconds timeout,
                                            const StopRequest& stop) {
    AdbResult r = run_adb(adb_bin, serial, {"shell", "ls", "/storage/"}, timeout, stop);
    if (!r.ok()) return {};
    return parse_storage_volumes(r.out);
}

}  // namespace vexmir
