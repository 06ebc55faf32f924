/*
 * Turns each supported adb command into an argument list and hands it, through the private run, to
 * run_command with the program path held by the object. The public methods are const and build
 * their own options, so calls share only the path and the creation flags fixed in the constructor.
 * Results come back as run_command gives them. Commands for one device put -s and the serial ahead
 * of the command word, because adb reads them as global options.
 */
#include "adb/adb.h"

#include <functional>
#include <utility>

namespace vexmir {

Adb::Adb(std::string program, unsigned long creation_flags)
    : program_(std::move(program)), creation_flags_(creation_flags) {}

CommandResult Adb::run(const std::vector<std::string>& args, CommandOptions options) const {
    // The options are this function's own copy, so the caller's stay as they were. The assignment
    // replaces any flags already in them, which makes the constructor's value the one that counts
    // for every command.
    options.creation_flags = creation_flags_;
    return run_command(program_, args, options);
}

CommandResult Adb::version(std::chrono::milliseconds timeout) const {
    return run({"version"}, {.timeout = timeout});
}

CommandResult Adb::start_server(std::chrono::milliseconds timeout) const {
    return run({"start-server"}, {.timeout = timeout});
}

CommandResult Adb::kill_server(std::chrono::milliseconds timeout) const {
    return run({"kill-server"}, {.timeout = timeout});
}

CommandResult Adb::devices(std::chrono::milliseconds timeout, AdbStderr stderr_mode) const {
    return run({"devices"},
               {.timeout = timeout, .capture_stderr = stderr_mode == AdbStderr::Capture});
}

CommandResult Adb::connect(const std::string& target, std::chrono::milliseconds timeout) const {
    return run({"connect", target}, {.timeout = timeout});
}

CommandResult Adb::pair(const std::string& target, const std::string& code,
                        std::function<bool()> stop, std::chrono::milliseconds timeout) const {
    // adb reads the code as a line, so the line end completes the answer. Merging the streams puts
    // adb's complaints into out, the one text pair_device searches for both the success word and
    // the unknown-command message.
    return run(
        {"pair", target},
        {.timeout = timeout, .input = code + "\n", .merge_stderr = true, .stop = std::move(stop)});
}

CommandResult Adb::mdns_check(std::chrono::milliseconds timeout) const {
    return run({"mdns", "check"}, {.timeout = timeout});
}

CommandResult Adb::mdns_services(std::function<bool()> stop,
                                 std::chrono::milliseconds timeout) const {
    return run({"mdns", "services"}, {.timeout = timeout, .stop = std::move(stop)});
}

CommandResult Adb::disconnect(const std::string& target, std::chrono::milliseconds timeout) const {
    return run({"disconnect", target}, {.timeout = timeout});
}

CommandResult Adb::getprop(const std::string& serial, const std::string& property,
                           std::chrono::milliseconds timeout) const {
    return run({"-s", serial, "shell", "getprop", property}, {.timeout = timeout});
}

CommandResult Adb::getprop_all(const std::string& serial, std::chrono::milliseconds timeout) const {
    return run({"-s", serial, "shell", "getprop"}, {.timeout = timeout});
}

CommandResult Adb::dumpsys_viewports(const std::string& serial,
                                     std::chrono::milliseconds timeout) const {
    return run({"-s", serial, "shell", DUMPSYS_VIEWPORTS_COMMAND}, {.timeout = timeout});
}

CommandResult Adb::pkill(const std::string& serial, const std::string& pattern,
                         std::chrono::milliseconds timeout) const {
    // With -f the pattern is compared with the full command line, so it also finds a process whose
    // own name differs but which has the text among its arguments.
    return run({"-s", serial, "shell", "pkill", "-f", pattern}, {.timeout = timeout});
}

CommandResult Adb::remove_forwards(const std::string& serial,
                                   std::chrono::milliseconds timeout) const {
    return run({"-s", serial, "forward", "--remove-all"}, {.timeout = timeout});
}

CommandResult Adb::remove_reverses(const std::string& serial,
                                   std::chrono::milliseconds timeout) const {
    return run({"-s", serial, "reverse", "--remove-all"}, {.timeout = timeout});
}

}  // namespace vexmir
