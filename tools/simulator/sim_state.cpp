// State folder access for the simulated adb and scrcpy; see state.h for why it is files only.

#include "sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vexmir::sim {
namespace {

// Holds an exclusive flock on a file for its life.
class FileLock {
  public:
    // Creates the file if needed, then waits until any other holder lets go. fd() is -1 when the
    // file could not be opened.
    explicit FileLock(const fs::path& path, int extra_flags = 0)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extra_flags, 0644)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time and drop the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // With only blanks there is no first character to keep; past this check the search for the
    // last one must succeed.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void create_default_state(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    // Built aside and renamed into place, so a concurrent first invocation sees all or nothing.
    fs::path tmp = dir.parent_path() / (".sim-state-" + std::to_string(::getpid()));
    // A folder of this name can only be left over from an earlier process with the same id.
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    write_thor_state(tmp);
    write_text(tmp / "reachable", "192.168.1.50:5555\n");
    write_text(tmp / "pair_code", "123456\n");
    for (const char* folder : {"Download", "DCIM/Camera", "Pictures", "Music", "Documents"})
        fs::create_directories(tmp / "storage" / folder, ec);
    write_text(tmp / "storage/Download/readme.txt",
               "Files of the simulated handheld's internal storage.\n");
    // Renaming onto a folder that already has files fails, so when two first invocations race, the
    // later one deletes its own copy and both use the winner's.
    fs::rename(tmp, dir, ec);
    if (ec) fs::remove_all(tmp, ec);
}

}  // namespace

fs::path locate_state_dir() {
    std::error_code ec;
    if (const char* env = std::getenv("VEXMIR_SIM_STATE"); env && *env) {
        fs::create_directories(env, ec);
        return env;
    }
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Two steps up from the program: /x/bin/adb gives /x/sim-state.
    fs::path dir = exe.parent_path().parent_path() / "sim-state";
    if (!fs::exists(dir, ec)) create_default_state(dir);
    return dir;
}

void write_thor_state(const fs::path& dir, const std::string& serial) {
    write_text(dir / "devices", serial + " device\n");
    write_text(dir / "props",
               "ro.product.model=AYN Thor\n"
               "ro.product.manufacturer=AYN\n"
               "ro.build.version.release=13\n"
               "ro.build.version.sdk=33\n"
               "ro.product.cpu.abi=arm64-v8a\n"
               "ro.product.device=thor\n");
    // displays() reads this form back: an id, a blank, then width and height joined by an x.
    write_text(dir / "displays", "0 1920x1080\n4 1240x1080\n");
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // For a missing file this copies nothing and sets only the stream's fail flag, so the result
    // is an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // The temporary file sits beside its target because a rename is atomic only within one file
    // system. The process id keeps concurrent writers out of each other's file.
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream, and so flushes it, before the rename makes the file
        // visible.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(tmp, path, ec);
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);)
        if (auto t = trim(line); !t.empty()) lines.push_back(t);
    return lines;
}

DeviceList State::devices() const {
    DeviceList list;
    for (const auto& line : read_lines(dir_ / "devices")) {
        // The state is the rest of the line: "no permissions (user in plugdev group; ...)".
        const auto gap = line.find_first_of(" \t");
        // Without a gap the whole line is the serial, and its state becomes "device". Repeated
        // serials stay as separate entries.
        std::string serial = line.substr(0, gap);
        std::string state = gap == std::string::npos ? "" : trim(line.substr(gap));
        list.emplace_back(serial, state.empty() ? "device" : state);
    }
    return list;
}

bool State::usable(const std::string& serial) const {
    for (const auto& [s, state] : devices())
        if (s == serial && state == "device") return true;
    return false;
}

std::vector<std::string> State::usable_serials() const {
    std::vector<std::string> out;
    for (const auto& [s, state] : devices())
        if (state == "device") out.push_back(s);
    return out;
}

std::map<std::string, std::string> State::props() const {
    std::map<std::string, std::string> out;
    // Only the first equals sign splits, so a value may contain more of them. Lines without one
    // are skipped, and a repeated key keeps its last value.
    for (const auto& line : read_lines(dir_ / "props"))
        if (auto eq = line.find('='); eq != std::string::npos)
            out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    return out;
}

std::vector<SimDisplay> State::displays() const {
    std::vector<SimDisplay> out;
    for (const auto& line : read_lines(dir_ / "displays")) {
        SimDisplay d;
        char x = 0;
        std::istringstream words(line);
        // For "4 1240x1080" the id takes 4, the width stops at the x, the character takes it and
        // the height takes 1080. A line that doesn't fit is skipped.
        if (words >> d.id >> d.width >> x >> d.height && x == 'x') out.push_back(d);
    }
    return out;
}

std::optional<SimDisplay> State::display(const std::string& id) const {
    for (const auto& d : displays())
        if (d.id == id) return d;
    return std::nullopt;
}

std::optional<std::string> State::file(const std::string& name) const {
    std::error_code ec;
    // Lets callers tell a missing file from an empty one, which read_text() alone cannot.
    if (!fs::exists(dir_ / name, ec)) return std::nullopt;
    return read_text(dir_ / name);
}

double State::timing(const std::string& name) const {
    for (const auto& line : read_lines(dir_ / "timings")) {
        std::istringstream in(line);
        std::string key;
        double seconds = 0;
        // The first positive value for the name wins; a zero, negative or unreadable one is passed
        // over and the search goes on.
        if (in >> key >> seconds && key == name && seconds > 0) return seconds;
    }
    return 0;
}

// The lock has a file of its own because write_text() replaces files by renaming, and a lock on a
// replaced file would no longer keep others out. It doesn't nest: calling with_lock() or
// update_devices() from inside the action blocks forever.
void State::with_lock(const std::function<void()>& action) const {
    FileLock lock(dir_ / ".lock");
    action();
}

void State::update_devices(const std::function<void(DeviceList&)>& change) const {
    with_lock([&] {
        // Read inside the lock, so that the change builds on what the last writer left. Writing
        // back spells out the state, so a bare serial comes back as "serial device".
        DeviceList list = devices();
        change(list);
        std::string text;
        for (const auto& [serial, state] : list) text += serial + " " + state + "\n";
        write_text(dir_ / "devices", text);
    });
}

void State::log_call(const std::string& program, const std::vector<std::string>& args) const {
    nlohmann::json line = nlohmann::json::array({program});
    for (const auto& a : args) line.push_back(a);
    // JSON escapes line ends inside arguments, which keeps each call on one line. Bytes that
    // aren't valid UTF-8 are replaced instead of making dump() throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Locks the log itself rather than .lock, so logging doesn't wait for state changes. This
    // works because the log is appended to in place, not renamed.
    FileLock log(dir_ / "calls.log", O_APPEND);
    if (log.fd() < 0) return;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(log.fd(), text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

}  // namespace vexmir::sim
