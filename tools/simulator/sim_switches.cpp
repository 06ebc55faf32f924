// Reading and applying switches/<key> directives; see switches.h.

#include "sim_switches.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace vexmir::sim {
namespace {

void write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A directive's text as printed: escapes resolved, ended by a line end unless empty.
std::string printed(const std::string& raw) {
    // "ok" is printed with a line end added; a text already ending in an escaped \n doesn't get a
    // second one.
    std::string text = unescape(raw);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// Binary junk and lines no caller should mistake for a real answer.
const std::string GARBAGE = std::string("\x89PNG\r\n\x1a\n\0\xff\xfe\x01", 12) +
                            "\xc3\x28\xa0\xa1 lorem ipsum 0x7f3a\n"
                            "WARNING: linker: unsupported flags DT_FLAGS_1=0x8000001\n"
                            "\x1b[31m*** noise ***\x1b[0m\n" +
                            std::string("\0\0\x10\x80", 4) + "\n";

}  // namespace

// Only text sent through Output obeys muted. The canned output in run_switched() calls write_all()
// directly and is printed regardless.
void Output::out(const std::string& text) const {
    if (!muted) write_all(STDOUT_FILENO, text);
}

void Output::err(const std::string& text) const {
    if (!muted) write_all(STDERR_FILENO, text);
}

// Knows \n, \t, \r and \x with two hex digits, so \x41 becomes A. Before any other character the
// backslash is dropped, which turns a doubled one into one; a lone backslash at the end stays.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                 std::isxdigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// Keys are tried in the given order and the first one with a file decides; later ones aren't read,
// even if that file's switch is used up. With no file at all, the result is a default Switch.
Switch load_switch(const State& state, const std::vector<std::string>& keys) {
    Switch sw;
    for (const auto& key : keys) {
        // A key is one file name under switches/: a path in its place (an adb command line
        // missing its command word) must not reach a file elsewhere.
        if (key.empty() || key.find('/') != std::string::npos) continue;
        fs::path file = state.dir() / "switches" / key;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;

        std::istringstream in(read_text(file));
        // Left unset, the switch has no upper limit on how often it applies.
        std::optional<int> times;
        int skip = 0;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only the first space separates the word from its text, so further leading spaces in
            // a stdout or stderr text are printed as given.
            auto space = line.find(' ');
            std::string word = line.substr(0, space);
            std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            // The number conversions throw on text they can't read. Catching that per line reports
            // the bad directive and still applies the others.
            try {
                if (word.empty() || word[0] == '#')
                    continue;
                else if (word == "exit")
                    sw.exit_code = std::stoi(rest);
                else if (word == "stdout")
                    sw.out = sw.out.value_or("") + printed(rest);
                else if (word == "stderr")
                    sw.err = sw.err.value_or("") + printed(rest);
                else if (word == "hang")
                    sw.hang_seconds = std::stod(rest);
                else if (word == "garbage")
                    sw.garbage = true;
                else if (word == "die")
                    sw.die = true;
                else if (word == "ignore-sigterm")
                    sw.ignore_sigterm = true;
                else if (word == "slow")
                    sw.slow_seconds = std::stod(rest);
                else if (word == "partial")
                    sw.partial = true;
                else if (word == "stall-after")
                    sw.stall_after = std::stoull(rest);
                else if (word == "rate")
                    sw.rate = std::stod(rest);
                else if (word == "link")
                    std::istringstream(rest) >> sw.link_mbps >> sw.link_file_ms;
                else if (word == "disconnect-after")
                    sw.disconnect_after = std::stod(rest);
                else if (word == "times")
                    times = std::stoi(rest);
                else if (word == "skip")
                    skip = std::stoi(rest);
                else
                    write_all(STDERR_FILENO, "simulator: unknown switch directive: " + line + "\n");
            } catch (const std::exception&) {
                write_all(STDERR_FILENO, "simulator: bad switch directive: " + line + "\n");
            }
        }
        // Calls are counted only when the file limits them; otherwise no .count file is touched.
        if (times || skip > 0) {
            int used = 0;
            // Reading and raising the count under the lock gives each concurrent invocation its
            // own number.
            state.with_lock([&] {
                fs::path count = state.dir() / "switches" / (key + ".count");
                try {
                    // On the first call the count file is missing and reads as empty, which stoi
                    // rejects with an exception, so counting starts at 0.
                    used = std::stoi(read_text(count));
                } catch (const std::exception&) {
                    used = 0;
                }
                write_text(count, std::to_string(used + 1) + "\n");
            });
            // With skip 1 and times 2, the call that finds 0 behaves normally, those that find 1
            // and 2 get the switch, and from 3 on it is normal again. Deleting the .count file
            // starts the sequence over.
            if (used < skip || (times && used >= skip + *times)) return Switch{};
        }
        return sw;
    }
    return sw;
}

// The checks run in a fixed order, and an earlier one can end the call: with both hang and die
// set, the process first waits and then kills itself.
int run_switched(const Switch& sw, Output& output, const std::function<int()>& normal,
                 const std::function<void(double)>& wait) {
    if (sw.hang_seconds > 0) wait(sw.hang_seconds);
    // SIGKILL can't be caught, so the process ends with no cleanup and no exit code of its own.
    if (sw.die) ::kill(::getpid(), SIGKILL);
    // Garbage takes the place of the whole answer: canned texts and an exit code in the same
    // switch are ignored, and the call reports success.
    if (sw.garbage) {
        write_all(STDOUT_FILENO, GARBAGE);
        return 0;
    }
    if (sw.out) write_all(STDOUT_FILENO, *sw.out);
    if (sw.err) write_all(STDERR_FILENO, *sw.err);
    // A given exit code, 0 included, ends the call before the normal work starts.
    if (sw.exit_code) return *sw.exit_code;
    // Canned text on either stream silences both for the normal run, which still happens for its
    // effects and its exit code. An empty stdout directive counts too, and so gives a silent run.
    output.muted = sw.out || sw.err;
    return normal();
}

}  // namespace vexmir::sim
