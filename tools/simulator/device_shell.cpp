// The simulated device's shell and file copies; see device_shell.h.

#include "device_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace vexmir::sim {
namespace {

// What one command hands back. run_device_shell sends err on at once, while out becomes the input
// of the next stage or, after the last stage, the pipeline's output.
struct Result {
    int status = 0;
    std::string out;
    std::string err;
};

using Words = std::vector<std::string>;

using Pipeline = std::vector<Words>;

// Splits a command line into pipelines joined by "&&", each into stages of words, the way a
// POSIX shell quotes them.
std::optional<std::vector<Pipeline>> split_commands(const std::string& line) {
    // Starts with one pipeline holding one empty stage, so flush can append to back().back() from
    // the first character on. A blank line leaves exactly this shape, which run_device_shell tests
    // for.
    std::vector<Pipeline> commands(1, Pipeline(1));
    std::string word;
    // Kept apart from whether the word is empty, so that '' or "" still gives an empty argument
    // instead of vanishing.
    bool in_word = false;
    auto flush = [&] {
        if (in_word) commands.back().back().push_back(word);
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Nothing is escaped between single quotes. The index stops on the closing quote and the
        // loop steps past it, and since the word stays open, 'a b'c becomes the one word "a bc".
        if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string::npos) return std::nullopt;
            word += line.substr(i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') break;
                // Inside double quotes a backslash is dropped only before one of these four
                // characters: \$ gives $, while \n keeps both the backslash and the n.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string("\"\\$`").find(line[i + 1]) != std::string::npos)
                    ++i;
                word += line[i];
            }
        } else if (c == '\\') {
            in_word = true;
            if (i + 1 < line.size()) word += line[++i];
        } else if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == '|') {
            // An operator ends the word without needing spaces around it. The stage before it must
            // hold a word, which also refuses "a||b": the second bar finds the stage opened by the
            // first still empty.
            flush();
            if (commands.back().back().empty()) return std::nullopt;
            commands.back().emplace_back();
        } else if (c == '&' && i + 1 < line.size() && line[i + 1] == '&') {
            flush();
            if (commands.back().back().empty()) return std::nullopt;
            commands.emplace_back(1);
            ++i;
        } else {
            word += c;
            in_word = true;
        }
    }
    flush();
    // Stages before an operator were tested when it was read, so what is left to catch is an
    // operator with nothing after it, as in "ls |" or "ls &&". A wholly blank line has one
    // pipeline of one stage and passes.
    for (const auto& stages : commands)
        if (stages.back().empty() && (stages.size() > 1 || commands.size() > 1))
            return std::nullopt;
    return commands;
}

// A device path: inside the internal storage or a further volume (real), one of the fixed
// folders above them, or nothing that exists.
struct DevicePath {
    std::string path;  // normalised, absolute
    // Where the path lies on the host. It is set from the text of the path alone, so the object
    // need not exist; callers test that themselves.
    std::optional<fs::path> real;
    // The permission walks in blocked and may_change start or stop here, so host folders above the
    // volume play no part.
    fs::path root;               // the real folder of the volume holding `real`
    std::optional<Words> fixed;  // entries of a fixed folder
    // Set when the path names the volume's own folder, which mv will not move and rm will not
    // remove.
    bool is_storage_root = false;
};

// These two are part of the fixed /storage listing. volume_names leaves out real folders of the
// same names, so they are not listed twice.
const Words BUILTIN_VOLUMES = {"emulated", "self"};

// The further volumes' names in plain character order.
Words volume_names(const State& state) {
    // With the error code passed in, a volumes folder that cannot be opened gives an empty list
    // rather than an exception.
    Words names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(state.volumes(), ec)) {
        std::string name = item.path().filename().string();
        bool builtin = std::find(BUILTIN_VOLUMES.begin(), BUILTIN_VOLUMES.end(), name) !=
                       BUILTIN_VOLUMES.end();
        if (item.is_directory(ec) && !builtin) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Works on the text alone, without following links: ".." drops the part before it and stays at "/"
// when there is none. There is no working directory, so "sdcard/a", "/sdcard//a" and
// "/sdcard/b/../a" come out the same.
DevicePath resolve(const State& state, const std::string& raw) {
    Words parts;
    std::istringstream in(raw);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    DevicePath d;
    for (const auto& p : parts) d.path += "/" + p;
    if (d.path.empty()) d.path = "/";

    // Three names for one folder: /sdcard/a, /storage/emulated/0/a and /storage/self/primary/a
    // lead to the same real file.
    static const std::vector<Words> STORAGE_ROOTS = {
        {"storage", "emulated", "0"}, {"sdcard"}, {"storage", "self", "primary"}};
    // The depth is how many leading parts name the volume itself. For /sdcard/DCIM/x it is 1, so
    // DCIM and x are appended to the real folder; with nothing left to append, the path is the
    // storage root.
    auto inside = [&](const fs::path& volume, size_t depth) {
        d.root = volume;
        fs::path real = volume;
        for (size_t i = depth; i < parts.size(); ++i) real /= parts[i];
        d.real = real;
        d.is_storage_root = parts.size() == depth;
        return d;
    };
    for (const auto& root : STORAGE_ROOTS) {
        // The length is tested first because std::equal reads as many parts as the root has, which
        // would run past the end of a shorter path.
        if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin()))
            continue;
        std::error_code ec;
        // Made on demand, so /sdcard can be listed or written to before anything has been put
        // there.
        fs::create_directories(state.storage(), ec);
        return inside(state.storage(), root.size());
    }
    // A name under /storage with no matching folder falls through and ends with neither real nor
    // fixed set, which the commands treat as not existing.
    if (parts.size() >= 2 && parts[0] == "storage") {
        Words volumes = volume_names(state);
        if (std::find(volumes.begin(), volumes.end(), parts[1]) != volumes.end())
            return inside(state.volumes() / parts[1], 2);
    }
    static const std::map<std::string, Words> FIXED = {{"/", {"sdcard", "storage"}},
                                                       {"/storage", BUILTIN_VOLUMES},
                                                       {"/storage/emulated", {"0"}},
                                                       {"/storage/self", {"primary"}}};
    // The entries are copied out of the static table, so the volume names added below for /storage
    // do not pile up in it from call to call. /storage is itself a key, so the optional holds a
    // value when they are appended.
    if (auto it = FIXED.find(d.path); it != FIXED.end()) d.fixed = it->second;
    if (d.path == "/storage")
        for (const auto& name : volume_names(state)) d.fixed->push_back(name);
    return d;
}

// Looks at the link itself, so a symbolic link whose target is gone still counts as existing and
// can be listed, moved or removed.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// True when the object exists and its owner lacks the permission bit. The device's shell user
// owns its storage but is not root, so these bits bind it even where the simulator runs as root.
bool lacks(const fs::path& p, mode_t bit) {
    // A link is followed, so the bits judged are those of its target. When nothing is there the
    // answer is false, leaving the caller to report a missing file rather than a denied one.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !(st.st_mode & bit);
}

// True when a folder on the way from the volume's root to the path cannot be entered.
bool blocked(const DevicePath& d) {
    if (!d.real) return false;
    fs::path folder = d.root;
    // Tests the folders above the last part, not the last part itself: for root/a/b it looks at
    // root and root/a. For the root itself the relative path is "." and nothing is tested.
    for (const auto& part : d.real->lexically_relative(d.root)) {
        if (part == ".") break;
        if (lacks(folder, S_IXUSR)) return true;
        folder /= part;
    }
    return false;
}

// True when an entry at the real path may be made, removed or renamed: the way there is open and
// its nearest existing folder can be written and entered.
bool may_change(const DevicePath& d, const fs::path& real) {
    // The path to change may differ from d.real, as when a file goes into a destination folder
    // under its own name, so the walk is made on a copy that points at it.
    DevicePath at = d;
    at.real = real;
    if (blocked(at)) return false;
    std::error_code ec;
    fs::path folder = real.parent_path();
    // Climbs past folders that are still to be made. For a/b/c with only a existing, the bits of a
    // decide. The climb stops at the volume's root.
    while (!fs::exists(folder, ec) && folder != d.root && folder.has_parent_path())
        folder = folder.parent_path();
    return !lacks(folder, S_IWUSR) && !lacks(folder, S_IXUSR);
}

// True when a folder of the tree cannot be read, written or entered, so it cannot be emptied.
bool tree_locked(const fs::path& p) {
    std::error_code ec;
    // The link status is used so that a link to a folder is not descended into; removing a tree
    // removes such a link, not what it points at.
    if (!fs::is_directory(fs::symlink_status(p, ec))) return false;
    if (lacks(p, S_IRUSR) || lacks(p, S_IWUSR) || lacks(p, S_IXUSR)) return true;
    for (const auto& item : fs::directory_iterator(p, ec))
        if (tree_locked(item.path())) return true;
    return false;
}

// One line of a listing. The defaults describe a fixed folder, which has no real file to ask, so
// folder_entry fills in just the name and the folder flag.
struct Entry {
    std::string name;
    bool dir = false;
    std::string mode = "drwxr-xr-x";
    unsigned long links = 2;
    std::string owner = "root root";
    long long size = 4096;
    std::string when = "2024-01-01 00:00";
    std::string target;  // of a symbolic link
};

// An entry of a fixed folder, or a fixed folder itself.
Entry folder_entry(const std::string& name) {
    Entry e;
    e.name = name;
    e.dir = true;
    return e;
}

Entry describe(const fs::path& path, const std::string& name, bool follow) {
    Entry e;
    e.name = name;
    struct stat st {};
    // Without follow, the -1 skips stat and lstat describes the link itself. With follow, lstat is
    // the fallback, so a link with a missing target is still shown, as a link.
    if ((follow ? ::stat(path.c_str(), &st) : -1) != 0 && ::lstat(path.c_str(), &st) != 0) return e;
    char type = S_ISDIR(st.st_mode)    ? 'd'
                : S_ISLNK(st.st_mode)  ? 'l'
                : S_ISCHR(st.st_mode)  ? 'c'
                : S_ISBLK(st.st_mode)  ? 'b'
                : S_ISFIFO(st.st_mode) ? 'p'
                : S_ISSOCK(st.st_mode) ? 's'
                                       : '-';
    e.dir = type == 'd';
    e.mode = std::string(1, type);
    const char* rwx = "rwxrwxrwx";
    // The mask moves from the owner's read bit down to the others' execute bit, in step with the
    // letters: mode 0640 gives "rw-r-----".
    for (int bit = 0; bit < 9; ++bit) e.mode += (st.st_mode & (0400 >> bit)) ? rwx[bit] : '-';
    e.links = st.st_nlink;
    // A constant, so the listing does not depend on which host user owns the files.
    e.owner = "u0_a0 media_rw";
    e.size = st.st_size;
    char when[32];
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    e.when = when;
    // A link that was followed has its target's type here, so the arrow appears just for links
    // shown as themselves.
    if (type == 'l') {
        std::error_code ec;
        e.target = fs::read_symlink(path, ec).string();
    }
    return e;
}

// A name as toybox's `ls -b` prints it: a backslash doubled, control characters as C escapes
// or three octal digits; without -b, Android's ls prints names as they are.
std::string escaped(const std::string& name) {
    // The two strings run in parallel: the character at an index in the first is printed as a
    // backslash and the letter at the same index in the second. Keep them in step when adding one.
    static const std::string CODES = "\\\a\b\x1b\f\n\r\t\v", LETTERS = "\\abefnrtv";
    std::string out;
    // Read as unsigned, so that the bytes of UTF-8 names, 0x80 and up, are not taken for negative
    // values and printed in octal. Byte 0x01 becomes \001.
    for (unsigned char c : name) {
        if (auto i = CODES.find(static_cast<char>(c)); i != std::string::npos) {
            out += '\\';
            out += LETTERS[i];
        } else if (c < 0x20 || c == 0x7f) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A child of a path as the user typed it.
std::string shown_child(const std::string& shown, const std::string& name) {
    // Adds a slash only where the typed path lacks one: "/sdcard" and "/sdcard/" both give
    // "/sdcard/a".
    return shown + (!shown.empty() && shown.back() == '/' ? "" : "/") + name;
}

Result ls(const State& state, const Words& args) {
    bool all = false, almost_all = false, long_form = false, slash = false, follow = false,
         dir_itself = false, escape = false, recursive = false;
    Words targets;
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        // Options may come after paths, until "--" ends them. Letters may be bundled, as in -lA,
        // and a letter not tested below has no effect. A lone "-" is taken as a path.
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            for (char c : a.substr(1)) {
                all |= c == 'a';
                almost_all |= c == 'A';
                long_form |= c == 'l';
                slash |= c == 'p' || c == 'F';
                follow |= c == 'L';
                dir_itself |= c == 'd';
                escape |= c == 'b';
                recursive |= c == 'R';
            }
        } else {
            targets.push_back(a);
        }
    }
    if (targets.empty()) targets.push_back("/");

    auto line = [&](const Entry& e) {
        std::string name = (escape ? escaped(e.name) : e.name) + (slash && e.dir ? "/" : "");
        if (!long_form) return name + "\n";
        std::ostringstream s;
        s << e.mode << ' ' << e.links << ' ' << e.owner << ' ' << e.size << ' ' << e.when << ' '
          << name;
        if (!e.target.empty()) s << " -> " << e.target;
        return s.str() + "\n";
    };
    Result r;
    for (size_t t = 0; t < targets.size(); ++t) {
        const auto& target = targets[t];
        DevicePath d = resolve(state, target);
        std::error_code ec;
        // This test follows links, so naming a link to a folder lists the folder's contents unless
        // -d is given.
        bool is_dir = d.fixed || (d.real && fs::is_directory(*d.real, ec));
        auto fail = [&](const std::string& problem) {
            r.err += "ls: " + target + ": " + problem + "\n";
            r.status = 1;
        };
        // Asked before existence, so a path behind a folder that cannot be entered is reported as
        // denied whether or not it is there. A failed target sets the status, and the remaining
        // ones are still listed.
        if (blocked(d)) {
            fail("Permission denied");
            continue;
        }
        if (!d.fixed && !(d.real && exists_no_follow(*d.real))) {
            fail("No such file or directory");
            continue;
        }
        if (!is_dir || dir_itself) {
            r.out += line(d.real ? describe(*d.real, target, follow) : folder_entry(target));
            continue;
        }
        if (d.real && lacks(*d.real, S_IRUSR)) {
            fail("Permission denied");
            continue;
        }
        // One folder's section; with -R each folder in it follows with its own, headed by its
        // path ("dir/sub:"), as toybox prints them.
        std::function<void(const std::string&, const std::optional<fs::path>&)> section =
            [&](const std::string& shown, const std::optional<fs::path>& real) {
                // An empty real path stands for the fixed folder, whose entries come from the
                // resolved path instead of the disk.
                std::vector<Entry> entries;
                if (!real) {
                    for (const auto& name : *d.fixed) entries.push_back(folder_entry(name));
                } else {
                    Words names;
                    for (const auto& item : fs::directory_iterator(*real, ec))
                        names.push_back(item.path().filename().string());
                    // The directory iterator gives names in no set order. Sorting by byte value
                    // keeps the output repeatable and puts capitals before small letters.
                    std::sort(names.begin(), names.end());
                    for (const auto& name : names)
                        if (name[0] != '.' || all || almost_all)
                            entries.push_back(describe(*real / name, name, follow));
                }
                // Added after the sort so that they come first. -A shows hidden names too but not
                // these two.
                if (all) entries.insert(entries.begin(), {folder_entry("."), folder_entry("..")});
                // A heading is printed when more than one section may appear. The blank line
                // before it is left out while there is no output yet.
                if (targets.size() > 1 || recursive)
                    r.out += std::string(r.out.empty() ? "" : "\n") +
                             (escape ? escaped(shown) : shown) + ":\n";
                if (long_form) {
                    long long blocks = 0;
                    // Each size is rounded up to whole units of 1024 bytes: entries of 1 and 4096
                    // bytes count 1 + 4 = 5.
                    for (const auto& e : entries) blocks += (e.size + 1023) / 1024;
                    r.out += "total " + std::to_string(blocks) + "\n";
                }
                for (const auto& e : entries) r.out += line(e);
                // Fixed folders are not descended into, so -R on /storage prints its single
                // section.
                if (!recursive || !real) return;
                // A link to a folder is not marked as a folder unless -L followed it, so plain -R
                // does not go through links. Folders that cannot be read are passed over without a
                // message.
                for (const auto& e : entries)
                    if (e.dir && e.name != "." && e.name != ".." && !lacks(*real / e.name, S_IRUSR))
                        section(shown_child(shown, e.name), *real / e.name);
            };
        section(target, d.fixed ? std::nullopt : d.real);
    }
    return r;
}

// Gathers the letters of the options into one string and returns the other words, leaving out the
// command name: "rm -r -f a" gives flags "rf" and the operand "a".
Words operands(const Words& args, std::string& flags) {
    Words out;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() > 1 && args[i][0] == '-')
            flags += args[i].substr(1);
        else
            out.push_back(args[i]);
    }
    return out;
}

Result mkdir(const State& state, const Words& args) {
    std::string flags;
    Words paths = operands(args, flags);
    bool parents = flags.find('p') != std::string::npos;
    Result r;
    // Paths are handled one by one. A failure is noted and sets the status to 1, but the later
    // paths are still tried; mv and rm work the same way.
    for (const auto& p : paths) {
        DevicePath d = resolve(state, p);
        std::error_code ec;
        std::string problem;
        if (blocked(d)) {
            problem = "Permission denied";
        } else if (d.fixed || (d.real && exists_no_follow(*d.real))) {
            // With -p an existing folder is a success, fixed folders included, but an existing
            // file in its place is still an error.
            if (!parents || !(d.fixed || fs::is_directory(*d.real, ec))) problem = "File exists";
        } else if (!d.real || !may_change(d, *d.real)) {
            // A path outside the volumes has no real counterpart, so nothing can be made there.
            problem = "Permission denied";
        } else if (parents) {
            fs::create_directories(*d.real, ec);
        } else {
            fs::create_directory(*d.real, ec);
        }
        if (ec) problem = ec.message();
        if (!problem.empty()) {
            r.err += "mkdir: '" + p + "': " + problem + "\n";
            r.status = 1;
        }
    }
    return r;
}

Result mv(const State& state, const Words& args) {
    std::string flags;
    Words paths = operands(args, flags);
    if (paths.size() < 2) return {1, "", "mv: Need 2 arguments\n"};
    const bool no_clobber = flags.find('n') != std::string::npos;
    Result r;
    DevicePath dest = resolve(state, paths.back());
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        DevicePath src = resolve(state, paths[i]);
        std::error_code ec;
        std::string problem;
        if (src.fixed || src.is_storage_root || !dest.real || blocked(src)) {
            problem = "Permission denied";
        } else if (!src.real || !exists_no_follow(*src.real)) {
            r.err += "mv: bad '" + paths[i] + "': No such file or directory\n";
            r.status = 1;
            continue;
        } else {
            fs::path to = *dest.real;
            // Moving into an existing folder keeps the source's own name: /sdcard/a moved to
            // /sdcard/dir becomes /sdcard/dir/a. This must come before the -n and permission
            // tests, which look at the final place.
            if (fs::is_directory(to, ec)) to /= src.real->filename();
            if (no_clobber && exists_no_follow(to)) continue;  // toybox skips it silently
            if (!may_change(src, *src.real) || !may_change(dest, to)) {
                problem = "Permission denied";
            } else {
                // A rename does not copy, so a move between volumes on different host file systems
                // fails with the system's message and leaves the source where it was.
                fs::rename(*src.real, to, ec);
                if (ec) problem = ec.message();
            }
        }
        if (!problem.empty()) {
            r.err += "mv: '" + paths[i] + "' to '" + paths.back() + "': " + problem + "\n";
            r.status = 1;
        }
    }
    return r;
}

Result rm(const State& state, const Words& args) {
    std::string flags;
    Words paths = operands(args, flags);
    bool force = flags.find('f') != std::string::npos;
    bool recursive = flags.find_first_of("rR") != std::string::npos;
    Result r;
    for (const auto& p : paths) {
        DevicePath d = resolve(state, p);
        std::error_code ec;
        std::string problem;
        // Fixed folders and the root of a volume are refused here whatever the flags, so "rm -rf
        // /sdcard" does not empty the storage.
        if (d.fixed || d.is_storage_root || blocked(d)) {
            problem = "Permission denied";
        } else if (!d.real || !exists_no_follow(*d.real)) {
            // -f hides just the missing path; denied or failed removals are still reported.
            if (!force) problem = "No such file or directory";
        } else if (fs::is_directory(fs::symlink_status(*d.real, ec)) && !recursive) {
            problem = "Is a directory";
        } else if (!may_change(d, *d.real) || tree_locked(*d.real)) {
            problem = "Permission denied";
        } else {
            fs::remove_all(*d.real, ec);
            if (ec) problem = ec.message();
        }
        if (!problem.empty()) {
            r.err += "rm: " + p + ": " + problem + "\n";
            r.status = 1;
        }
    }
    return r;
}

std::string viewports(const std::vector<SimDisplay>& displays) {
    std::string line = "  mViewports=[";
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        std::string w = std::to_string(d.width), h = std::to_string(d.height);
        std::string frame = "Rect(0, 0 - " + w + ", " + h + ")";
        // The text is made a std::string because the separator is a plain character pointer, and
        // two of those cannot be added.
        line += (i ? ", " : "") + std::string("DisplayViewport{type=INTERNAL, valid=true, ") +
                "isActive=true, displayId=" + d.id + ", uniqueId='local:" + d.id +
                "', physicalPort=" + d.id + ", orientation=0, logicalFrame=" + frame +
                ", physicalFrame=" + frame + ", deviceWidth=" + w + ", deviceHeight=" + h + "}";
    }
    return line + "]\n";
}

Result grep(const Words& args, const std::string& input) {
    std::string flags;
    Words rest = operands(args, flags);
    if (rest.empty()) return {2, "", "usage: grep PATTERN\n"};
    bool invert = flags.find('v') != std::string::npos;
    // The status stays 1, meaning no line selected, until the first line is printed. A missing
    // pattern gives 2 instead.
    Result r{1, "", ""};
    std::istringstream in(input);
    for (std::string line; std::getline(in, line);) {
        // The pattern is searched for as plain text, so a dot matches only a dot. Comparing with
        // invert flips the choice for -v.
        if ((line.find(rest[0]) != std::string::npos) != invert) {
            r.out += line + "\n";
            r.status = 0;
        }
    }
    return r;
}

// The words must not be empty, as the first is read at once; split_commands refuses empty stages
// and run_device_shell returns early on a blank line. The input from an earlier stage is used by
// grep alone.
Result run_command(const State& state, const Words& args, const std::string& input) {
    const std::string& name = args[0];
    if (name == "getprop") {
        // Held in a local variable so that the iterator below and the end it is compared with
        // belong to the same map.
        auto props = state.props();
        if (args.size() == 1) {
            Result r;
            for (const auto& [k, v] : props) r.out += "[" + k + "]: [" + v + "]\n";
            return r;
        }
        // A property that is not set prints the second argument as its default, or an empty line
        // without one; the status is 0 either way.
        auto it = props.find(args[1]);
        return {0, (it != props.end() ? it->second : args.size() > 2 ? args[2] : "") + "\n", ""};
    }
    if (name == "dumpsys")
        return {0, args.size() > 1 && args[1] == "display" ? viewports(state.displays()) : "", ""};
    if (name == "pkill" || name == "pgrep") return {1, "", ""};  // no process of ours matches
    if (name == "ls") return ls(state, args);
    if (name == "mkdir") return mkdir(state, args);
    if (name == "mv") return mv(state, args);
    if (name == "rm") return rm(state, args);
    if (name == "grep") return grep(args, input);
    if (name == "echo") {
        std::string text;
        for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
        return {0, text + "\n", ""};
    }
    if (name == "true") return {0, "", ""};
    if (name == "false") return {1, "", ""};
    // 127 is the status shells give for a command that was not found.
    return {127, "", "/system/bin/sh: " + name + ": inaccessible or not found\n"};
}

// Owns an open file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        // A negative value means the open failed and there is nothing to close.
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable, since two owners would close the same descriptor twice, and the second close
    // could hit a file opened since.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Copies up to `limit` bytes (or to the end); false on a read or write error, errno telling.
bool pump(int in, int out, std::uintmax_t limit, std::uintmax_t& copied) {
    char buffer[65536];
    while (limit > 0) {
        // Reads on from the descriptor's current position, so repeated calls with small limits
        // carry the file over piece by piece.
        ssize_t n = ::read(in, buffer, std::min<std::uintmax_t>(sizeof buffer, limit));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Reaching the end is a success even with part of the limit left. Callers notice it by the
        // count no longer growing.
        if (n == 0) return true;
        // A write may take fewer bytes than offered, so it is repeated until the whole block is
        // out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
        // Added to, not reset, so the caller keeps a running total across calls.
        copied += n;
        limit -= n;
    }
    return true;
}

// Last part of a path, trailing slashes ignored ("a/b/" gives "b").
std::string last_name(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Without a slash the search gives npos, and adding 1 wraps to 0, so the whole name is
    // returned.
    return path.substr(path.find_last_of('/') + 1);
}

// One push or pull of a file or folder tree, with the switch's faults acting on every file. The
// device side is held to its owner bits: folders read from it must be readable, folders written
// to must be writable.
class Copier {
  public:
    Copier(const Switch& faults, bool pushing) : faults_(faults), pushing_(pushing) {}

    // False on failure, with `error` holding adb's message after "adb: error: ".
    bool copy(const fs::path& from, const fs::path& to, const std::string& from_shown,
              const std::string& to_shown) {
        std::error_code ec;
        auto failed = [&](const std::string& why) {
            error = "failed to copy '" + from_shown + "' to '" + to_shown + "': " + why;
            return false;
        };
        // Only the device side is checked by its bits: the source when pulling, an existing target
        // folder when pushing. On the local side the host's own errors decide.
        if (!pushing_ && lacks(from, S_IRUSR)) return failed("remote Permission denied");
        if (pushing_ && fs::is_directory(to, ec) && (lacks(to, S_IWUSR) || lacks(to, S_IXUSR)))
            return failed("remote couldn't create file: Permission denied");
        if (fs::is_directory(from, ec)) {
            fs::create_directories(to, ec);
            if (ec) return failed(ec.message());
            Words names;
            for (const auto& item : fs::directory_iterator(from, ec))
                names.push_back(item.path().filename().string());
            // A fixed order makes a run repeatable, so a copy that fails partway leaves the same
            // files behind each time.
            std::sort(names.begin(), names.end());
            // The first failure ends the whole copy. The inner call has already filled in the
            // error with the paths of the failing file, so it is passed up unchanged.
            for (const auto& name : names)
                if (!copy(from / name, to / name, shown_child(from_shown, name),
                          shown_child(to_shown, name)))
                    return false;
            return true;
        }
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return failed(std::strerror(errno));
        // An existing target is emptied on opening, so a copy that is cut short leaves a short
        // file, not the old contents.
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            if (pushing_)
                return failed(std::string("remote couldn't create file: ") + std::strerror(errno));
            error = "cannot create '" + to_shown + "': " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        ::fstat(in.get(), &st);
        // Without a filter the faults hit every file; with one, it is asked about the file's last
        // name, "b" for "a/b".
        const bool faulty =
            !faults_.faults_apply_to || faults_.faults_apply_to(last_name(from_shown));
        const bool partial = faulty && faults_.partial;
        const double slow = faulty ? faults_.slow_seconds : 0;
        const auto stall = faulty ? faults_.stall_after : std::nullopt;
        bool halved = partial || slow > 0;
        std::uintmax_t size = static_cast<std::uintmax_t>(st.st_size);
        const bool trickle = faulty && faults_.rate > 0;
        const bool linked = faulty && faults_.link_mbps > 0;
        // How many bytes go out at full speed before a fault acts; a stall takes precedence over
        // the others. For 1000 bytes, a stall after 300 gives 300, a partial or slow copy 500, a
        // paced one 0, and a copy without faults 1000.
        std::uintmax_t first = stall               ? std::min<std::uintmax_t>(*stall, size)
                               : halved            ? size / 2
                               : trickle || linked ? 0
                                                   : size;
        std::uintmax_t copied = 0;
        if (!pump(in.get(), out.get(), first, copied)) return failed(std::strerror(errno));
        // Pushes the first part out to the disk before the copy stalls, breaks off or pauses.
        if (halved || stall) ::fsync(out.get());
        // Control does not come back from here, so the caller must run a stalling copy where it
        // can be ended from outside.
        if (stall)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until killed
        // The first half stays in the target, as after a lost connection.
        if (partial) return failed("connection reset");
        if (slow > 0) std::this_thread::sleep_for(std::chrono::duration<double>(slow));
        if (trickle) {
            // A tenth of the rate goes out per 100 ms: 50000 bytes a second means steps of 5000.
            // The minimum of 1 matters for rates under 10, where a step of 0 would copy nothing
            // and end the loop at once.
            const auto step =
                std::max<std::uintmax_t>(1, static_cast<std::uintmax_t>(faults_.rate / 10));
            // Runs until a step adds no bytes, which is the end of the file. The starting value
            // just has to differ from the count; at 0 the unsigned subtraction wraps to the
            // largest value, which does.
            for (std::uintmax_t before = copied - 1; copied != before;) {
                before = copied;
                if (!pump(in.get(), out.get(), step, copied)) return failed(std::strerror(errno));
                ::fsync(out.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (linked) {
            // A fixed cost per file, paid even by an empty one, so many small files take longer
            // than one file of the same total size.
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(faults_.link_file_ms));
            // The bytes arrive in steps of 50 ms of the link, so a watcher sees them grow.
            const double bytes_per_second = faults_.link_mbps * 1e6;
            // At 20 the link carries 20000000 bytes a second, so a step is 1000000 bytes.
            const auto step =
                std::max<std::uintmax_t>(1, static_cast<std::uintmax_t>(bytes_per_second / 20));
            for (std::uintmax_t before = copied - 1; copied != before;) {
                before = copied;
                if (!pump(in.get(), out.get(), step, copied)) return failed(std::strerror(errno));
                // The wait follows the bytes really moved, so a short last step costs less: 250000
                // bytes at 20000000 a second take 12.5 ms.
                std::this_thread::sleep_for(
                    std::chrono::duration<double>((copied - before) / bytes_per_second));
            }
        }
        // Takes whatever is left: the second half after a slow pause, or bytes beyond the size
        // read at the start if the file has grown. After a paced loop it usually finds just the
        // end.
        if (!pump(in.get(), out.get(), UINTMAX_MAX, copied)) return failed(std::strerror(errno));
        // Counted once the file is complete, so over a folder tree these become the totals for
        // rate_line.
        files += 1;
        bytes += copied;
        return true;
    }

    int files = 0;
    std::uintmax_t bytes = 0;
    std::string error;

  private:
    // Held by reference, so the switch must outlive the copier.
    const Switch& faults_;
    bool pushing_;
};

std::string rate_line(const std::string& what, const char* verb, int files, std::uintmax_t bytes,
                      double seconds) {
    char text[256];
    // A time of zero gives a rate of 0.0 instead of a division by zero. 2000000 bytes in 0.5
    // seconds give 4.0 MB/s.
    double rate = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    std::snprintf(text, sizeof text, ": %d file%s %s, 0 skipped. %.1f MB/s (%ju bytes in %.3fs)\n",
                  files, files == 1 ? "" : "s", verb, rate, bytes, seconds);
    // The path is joined on outside the fixed buffer, so a long one cannot be cut off.
    return what + text;
}

// Drops words that start with a dash, so options to push and pull are accepted without effect. An
// empty word is kept as a path.
Words non_options(const Words& args) {
    Words out;
    for (const auto& a : args)
        if (a.empty() || a[0] != '-') out.push_back(a);
    return out;
}

// The steady clock is not moved by changes to the system time, so the result cannot be negative.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int run_device_shell(const State& state, const std::string& command_line, const Output& output) {
    auto commands = split_commands(command_line);
    if (!commands) {
        output.err("/system/bin/sh: syntax error: unterminated quoted string or empty pipe\n");
        return 2;
    }
    // A blank line succeeds without output. Past this point the first stage has at least one word,
    // which the lines below rely on.
    if (commands->front().front().empty()) return 0;
    // A recorded display dump stands for the whole display query, grep included.
    const Words& first = commands->front().front();
    // With a recording present the rest of the line, further stages and "&&" commands included, is
    // not run.
    if (first[0] == "dumpsys" && first.size() > 1 && first[1] == "display") {
        if (auto recorded = state.file("dumpsys_display")) {
            output.out(*recorded);
            return 0;
        }
    }
    // "a && b": b runs only when a succeeded.
    Result last;
    for (const auto& stages : *commands) {
        std::string input;
        // Stages run one after another, not side by side: each gets the complete output of the one
        // before. The last stage's status stands for the pipeline, so "false | echo a" succeeds.
        for (const auto& stage : stages) {
            last = run_command(state, stage, input);
            output.err(last.err);
            input = last.out;
        }
        output.out(last.out);
        if (last.status != 0) break;
    }
    return last.status;
}

int push_files(const State& state, const std::vector<std::string>& args, const Output& output,
               const Switch& faults) {
    Words paths = non_options(args);
    if (paths.size() < 2) {
        output.err("adb: error: push requires an argument\n");
        return 1;
    }
    const std::string& remote = paths.back();
    DevicePath dest = resolve(state, remote);
    // Sources are copied in turn and the first failure ends the push; those already copied stay.
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        const fs::path local = paths[i];
        std::error_code ec;
        if (!fs::exists(local, ec)) {
            output.err("adb: error: cannot stat '" + paths[i] + "': No such file or directory\n");
            return 1;
        }
        fs::path target = dest.real.value_or(fs::path());
        std::string target_shown = remote;
        // An existing folder, or a trailing slash, means "into it": a/b.txt pushed to /sdcard/dir/
        // lands in /sdcard/dir/b.txt. Otherwise the remote path is the new name itself, also for a
        // folder.
        if (dest.real && (fs::is_directory(target, ec) || remote.back() == '/')) {
            target /= last_name(paths[i]);
            target_shown = shown_child(remote, last_name(paths[i]));
        }
        if (!dest.real || !may_change(dest, target)) {
            output.err("adb: error: failed to copy '" + paths[i] + "' to '" + target_shown +
                       "': remote couldn't create file: Permission denied\n");
            return 1;
        }
        // Missing parent folders are made after may_change has judged the nearest existing one, so
        // a refused push leaves no new folders behind.
        fs::create_directories(target.parent_path(), ec);
        // Started anew for each source, so each summary line gives the speed of its own copy.
        auto start = std::chrono::steady_clock::now();
        Copier copier(faults, true);
        if (!copier.copy(local, target, paths[i], target_shown)) {
            output.err("adb: error: " + copier.error + "\n");
            return 1;
        }
        output.out(rate_line(paths[i], "pushed", copier.files, copier.bytes, since(start)));
    }
    return 0;
}

int pull_files(const State& state, const std::vector<std::string>& args, const Output& output,
               const Switch& faults) {
    Words paths = non_options(args);
    if (paths.size() < 2) {
        output.err("adb: error: pull requires an argument\n");
        return 1;
    }
    const fs::path local = paths.back();
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        DevicePath src = resolve(state, paths[i]);
        std::error_code ec;
        if (blocked(src)) {
            output.err("adb: error: failed to stat remote object '" + paths[i] +
                       "': Permission denied\n");
            return 1;
        }
        // Fixed folders such as /storage have no real path and are reported as missing here. The
        // existence test follows links, so a link without its target fails too.
        if (!src.real || !fs::exists(*src.real, ec)) {
            output.err("adb: error: failed to stat remote object '" + paths[i] +
                       "': No such file or directory\n");
            return 1;
        }
        fs::path target = local;
        if (fs::is_directory(local, ec)) target /= last_name(paths[i]);
        // Unlike a push, a pull does not make the folder above its target. A bare name such as
        // "x.txt" has no parent part and goes to the current folder.
        if (target.has_parent_path() && !fs::is_directory(target.parent_path(), ec)) {
            output.err("adb: error: cannot create '" + target.string() +
                       "': No such file or directory\n");
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        Copier copier(faults, false);
        if (!copier.copy(*src.real, target, paths[i], target.string())) {
            output.err("adb: error: " + copier.error + "\n");
            return 1;
        }
        output.out(rate_line(paths[i], "pulled", copier.files, copier.bytes, since(start)));
    }
    return 0;
}

}  // namespace vexmir::sim
