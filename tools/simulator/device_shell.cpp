// The simulated device's shell and file copies; see device_shell.h.

#include "device_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

namespace vexmir::sim {
namespace {

struct Result {
    int status = 0;
    std::string out;
    std::string err;
};

using Words = std::vector<std::string>;

// Splits a command line into pipeline stages of words the way a POSIX shell quotes them.
std::optional<std::vector<Words>> split_pipeline(const std::string& line) {
    std::vector<Words> stages(1);
    std::string word;
    bool in_word = false;
    auto flush = [&] {
        if (in_word) stages.back().push_back(word);
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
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
            flush();
            if (stages.back().empty()) return std::nullopt;
            stages.emplace_back();
        } else {
            word += c;
            in_word = true;
        }
    }
    flush();
    if (stages.size() > 1 && stages.back().empty()) return std::nullopt;
    return stages;
}

// A device path: inside the internal storage (real), one of the fixed folders above it, or
// nothing that exists.
struct DevicePath {
    std::string path;  // normalised, absolute
    std::optional<fs::path> real;
    std::optional<Words> fixed;  // entries of a fixed folder
    bool is_storage_root = false;
};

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

    static const std::vector<Words> STORAGE_ROOTS = {
        {"storage", "emulated", "0"}, {"sdcard"}, {"storage", "self", "primary"}};
    for (const auto& root : STORAGE_ROOTS) {
        if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin()))
            continue;
        std::error_code ec;
        fs::create_directories(state.storage(), ec);
        fs::path real = state.storage();
        for (size_t i = root.size(); i < parts.size(); ++i) real /= parts[i];
        d.real = real;
        d.is_storage_root = parts.size() == root.size();
        return d;
    }
    static const std::map<std::string, Words> FIXED = {{"/", {"sdcard", "storage"}},
                                                       {"/storage", {"emulated", "self"}},
                                                       {"/storage/emulated", {"0"}},
                                                       {"/storage/self", {"primary"}}};
    if (auto it = FIXED.find(d.path); it != FIXED.end()) d.fixed = it->second;
    return d;
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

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
    if ((follow ? ::stat(path.c_str(), &st) : -1) != 0 && ::lstat(path.c_str(), &st) != 0)
        return e;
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
    for (int bit = 0; bit < 9; ++bit) e.mode += (st.st_mode & (0400 >> bit)) ? rwx[bit] : '-';
    e.links = st.st_nlink;
    e.owner = "u0_a0 media_rw";
    e.size = st.st_size;
    char when[32];
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    e.when = when;
    if (type == 'l') {
        std::error_code ec;
        e.target = fs::read_symlink(path, ec).string();
    }
    return e;
}

Result ls(const State& state, const Words& args) {
    bool all = false, almost_all = false, long_form = false, slash = false, follow = false,
         dir_itself = false;
    Words targets;
    bool options = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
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
            }
        } else {
            targets.push_back(a);
        }
    }
    if (targets.empty()) targets.push_back("/");

    auto line = [&](const Entry& e) {
        std::string name = e.name + (slash && e.dir ? "/" : "");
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
        bool is_dir = d.fixed || (d.real && fs::is_directory(*d.real, ec));
        if (!d.fixed && !(d.real && exists_no_follow(*d.real))) {
            r.err += "ls: " + target + ": No such file or directory\n";
            r.status = 1;
            continue;
        }
        if (!is_dir || dir_itself) {
            r.out += line(d.real ? describe(*d.real, target, follow) : folder_entry(target));
            continue;
        }
        std::vector<Entry> entries;
        if (d.fixed) {
            for (const auto& name : *d.fixed) entries.push_back(folder_entry(name));
        } else {
            Words names;
            for (const auto& item : fs::directory_iterator(*d.real, ec))
                names.push_back(item.path().filename().string());
            std::sort(names.begin(), names.end());
            for (const auto& name : names)
                if (name[0] != '.' || all || almost_all)
                    entries.push_back(describe(*d.real / name, name, follow));
        }
        if (all) {
            entries.insert(entries.begin(), {folder_entry("."), folder_entry("..")});
        }
        if (targets.size() > 1) r.out += (t ? "\n" : "") + target + ":\n";
        if (long_form) {
            long long blocks = 0;
            for (const auto& e : entries) blocks += (e.size + 1023) / 1024;
            r.out += "total " + std::to_string(blocks) + "\n";
        }
        for (const auto& e : entries) r.out += line(e);
    }
    return r;
}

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
    for (const auto& p : paths) {
        DevicePath d = resolve(state, p);
        std::error_code ec;
        std::string problem;
        if (d.fixed || (d.real && exists_no_follow(*d.real))) {
            if (!parents || !(d.fixed || fs::is_directory(*d.real, ec))) problem = "File exists";
        } else if (!d.real) {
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
    Result r;
    DevicePath dest = resolve(state, paths.back());
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        DevicePath src = resolve(state, paths[i]);
        std::error_code ec;
        std::string problem;
        if (src.fixed || src.is_storage_root || !dest.real) {
            problem = "Permission denied";
        } else if (!src.real || !exists_no_follow(*src.real)) {
            r.err += "mv: bad '" + paths[i] + "': No such file or directory\n";
            r.status = 1;
            continue;
        } else {
            fs::path to = *dest.real;
            if (fs::is_directory(to, ec)) to /= src.real->filename();
            fs::rename(*src.real, to, ec);
            if (ec) problem = ec.message();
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
        if (d.fixed || d.is_storage_root) {
            problem = "Permission denied";
        } else if (!d.real || !exists_no_follow(*d.real)) {
            if (!force) problem = "No such file or directory";
        } else if (fs::is_directory(fs::symlink_status(*d.real, ec)) && !recursive) {
            problem = "Is a directory";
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
    Result r{1, "", ""};
    std::istringstream in(input);
    for (std::string line; std::getline(in, line);) {
        if ((line.find(rest[0]) != std::string::npos) != invert) {
            r.out += line + "\n";
            r.status = 0;
        }
    }
    return r;
}

Result run_command(const State& state, const Words& args, const std::string& input) {
    const std::string& name = args[0];
    if (name == "getprop") {
        auto props = state.props();
        if (args.size() == 1) {
            Result r;
            for (const auto& [k, v] : props) r.out += "[" + k + "]: [" + v + "]\n";
            return r;
        }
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
    return {127, "", "/system/bin/sh: " + name + ": inaccessible or not found\n"};
}

// Copies a file or a folder tree; returns the number of files and bytes copied.
std::pair<int, std::uintmax_t> copy_tree(const fs::path& from, const fs::path& to,
                                         std::error_code& ec) {
    if (!fs::is_directory(from, ec)) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return {ec ? 0 : 1, ec ? 0 : fs::file_size(to, ec)};
    }
    fs::create_directories(to, ec);
    std::pair<int, std::uintmax_t> total{0, 0};
    for (const auto& item : fs::directory_iterator(from, ec)) {
        auto [files, bytes] = copy_tree(item.path(), to / item.path().filename(), ec);
        if (ec) break;
        total.first += files;
        total.second += bytes;
    }
    return total;
}

std::string rate_line(const std::string& what, const char* verb, int files, std::uintmax_t bytes,
                      double seconds) {
    char text[256];
    double rate = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    std::snprintf(text, sizeof text, ": %d file%s %s, 0 skipped. %.1f MB/s (%ju bytes in %.3fs)\n",
                  files, files == 1 ? "" : "s", verb, rate, bytes, seconds);
    return what + text;
}

Words non_options(const Words& args) {
    Words out;
    for (const auto& a : args)
        if (a.empty() || a[0] != '-') out.push_back(a);
    return out;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int run_device_shell(const State& state, const std::string& command_line, const Output& output) {
    auto stages = split_pipeline(command_line);
    if (!stages) {
        output.err("/system/bin/sh: syntax error: unterminated quoted string or empty pipe\n");
        return 2;
    }
    if (stages->front().empty()) return 0;
    // A recorded display dump stands for the whole display query, grep included.
    const Words& first = stages->front();
    if (first[0] == "dumpsys" && first.size() > 1 && first[1] == "display") {
        if (auto recorded = state.file("dumpsys_display")) {
            output.out(*recorded);
            return 0;
        }
    }
    Result last;
    std::string input;
    for (const auto& stage : *stages) {
        last = run_command(state, stage, input);
        output.err(last.err);
        input = last.out;
    }
    output.out(last.out);
    return last.status;
}

int push_files(const State& state, const std::vector<std::string>& args, const Output& output) {
    Words paths = non_options(args);
    if (paths.size() < 2) {
        output.err("adb: error: push requires an argument\n");
        return 1;
    }
    const std::string& remote = paths.back();
    DevicePath dest = resolve(state, remote);
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        const fs::path local = paths[i];
        std::error_code ec;
        if (!fs::exists(local, ec)) {
            output.err("adb: error: cannot stat '" + paths[i] + "': No such file or directory\n");
            return 1;
        }
        if (!dest.real) {
            output.err("adb: error: failed to copy '" + paths[i] + "' to '" + remote +
                       "': remote couldn't create file: Permission denied\n");
            return 1;
        }
        fs::path target = *dest.real;
        if (fs::is_directory(target, ec) || remote.back() == '/') target /= local.filename();
        fs::create_directories(target.parent_path(), ec);
        auto start = std::chrono::steady_clock::now();
        auto [files, bytes] = copy_tree(local, target, ec);
        if (ec) {
            output.err("adb: error: failed to copy '" + paths[i] + "' to '" + remote +
                       "': remote " + ec.message() + "\n");
            return 1;
        }
        output.out(rate_line(paths[i], "pushed", files, bytes, since(start)));
    }
    return 0;
}

int pull_files(const State& state, const std::vector<std::string>& args, const Output& output) {
    Words paths = non_options(args);
    if (paths.size() < 2) {
        output.err("adb: error: pull requires an argument\n");
        return 1;
    }
    const fs::path local = paths.back();
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
        DevicePath src = resolve(state, paths[i]);
        std::error_code ec;
        if (!src.real || !fs::exists(*src.real, ec)) {
            output.err("adb: error: failed to stat remote object '" + paths[i] +
                       "': No such file or directory\n");
            return 1;
        }
        fs::path target = local;
        if (fs::is_directory(local, ec)) target /= src.real->filename();
        if (target.has_parent_path() && !fs::is_directory(target.parent_path(), ec)) {
            output.err("adb: error: cannot create '" + target.string() +
                       "': No such file or directory\n");
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        auto [files, bytes] = copy_tree(*src.real, target, ec);
        if (ec) {
            output.err("adb: error: cannot create '" + target.string() + "': " + ec.message() +
                       "\n");
            return 1;
        }
        output.out(rate_line(paths[i], "pulled", files, bytes, since(start)));
    }
    return 0;
}

}  // namespace vexmir::sim
