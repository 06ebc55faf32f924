// Runs the cross-compiled Win32 test program under Wine on a private Xvfb with openbox, in a
// Wine prefix inside the build tree. "--init" creates that prefix once (about 15 s); every run
// after that only starts the X server, Wine and the program, and ends Wine's server afterwards
// so that nothing outlives the test.
//
//   vexmir_wine_runner --init <prefix>
//   vexmir_wine_runner <prefix> <program.exe> [arguments...]

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "x_session.h"

namespace {

namespace fs = std::filesystem;

// Runs a program to its end and gives its exit status (128 + signal when killed).
int run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool prefix_ready(const fs::path& prefix) { return fs::exists(prefix / "system.reg"); }

void use_prefix(const fs::path& prefix) {
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // No menu entries, no .NET or HTML engine downloads: a small prefix that starts quickly.
    setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d", 1);
}

int init_prefix(const fs::path& prefix) {
    if (prefix_ready(prefix)) return 0;
    fs::create_directories(prefix.parent_path());
    use_prefix(prefix);
    vexmir::test::XSession session(true);
    int status = run({VEXMIR_WINEBOOT, "-i"});
    run({VEXMIR_WINESERVER, "-w"});
    if (status != 0 || !prefix_ready(prefix)) {
        std::fprintf(stderr, "wineboot could not create the prefix %s (status %d)\n",
                     prefix.c_str(), status);
        return 1;
    }
    return 0;
}

int run_program(const fs::path& prefix, const std::vector<std::string>& program) {
    if (!prefix_ready(prefix)) {
        std::fprintf(stderr, "no Wine prefix at %s: run the prefix set-up first\n", prefix.c_str());
        return 1;
    }
    use_prefix(prefix);
    // Tall enough for the AYN Thor's two windows one above the other at scale 0.6.
    vexmir::test::XSession session(true, "1920x1440x24");
    std::vector<std::string> command{VEXMIR_WINE};
    command.insert(command.end(), program.begin(), program.end());
    int status = run(command);
    run({VEXMIR_WINESERVER, "-k"});
    run({VEXMIR_WINESERVER, "-w"});
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "--init") return init_prefix(args[1]);
        if (args.size() >= 2) return run_program(args[0], {args.begin() + 1, args.end()});
        std::fprintf(stderr, "usage: %s --init <prefix> | <prefix> <program.exe> [args...]\n",
                     argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
