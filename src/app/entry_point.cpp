#include "entry_point.h"

#include <QApplication>

#include <cstdio>
#include <exception>

#include "dock_manager.h"
#include "launcher.h"
#include "logging.h"
#include "platform_compat.h"
#include "system_platform.h"

namespace vexmir {

std::atomic<bool> shutdown_requested{false};

namespace {

auto log() { return logging::get("main"); }

void print_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int run_main(int argc, char** argv, DockKind dock_kind) {
    print_line(std::string("Starting ") + PROGRAM_NAME + " v" + PROGRAM_VERSION);
    print_line("Checking system requirements...");
    std::filesystem::path base = executable_folder();
    logging::setup(base);
    log()->info("Starting {} v{}", PROGRAM_NAME, PROGRAM_VERSION);
    log_system_information();
    check_windows_version();

    std::vector<std::string> missing = missing_folders(base);
    if (!missing.empty()) {
        std::string message = missing_folders_message(missing);
        log()->critical(message);
        print_line(message);
        show_fatal_error("Vexmir Startup Error", message);
        return 1;
    }
    set_dpi_awareness();

    log()->info("Initializing launcher");
    Launcher launcher(dock_kind);
    QApplication app(argc, argv);
    launcher.launch();
    return 0;
}

}  // namespace

std::vector<std::string> missing_folders(const std::filesystem::path& base_folder) {
    std::vector<std::string> missing;
    for (const auto& name : REQUIRED_FOLDERS)
        if (!std::filesystem::is_directory(base_folder / name)) missing.push_back(name);
    return missing;
}

std::string missing_folders_message(const std::vector<std::string>& missing) {
    std::string joined;
    for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
    return "Vexmir failed to start.\n\nMissing required folders:\n" + joined +
           "\n\nVexmir must be installed with:\nbin/, config/, logs/\n\nPlease reinstall or "
           "extract the full build.";
}

int main_with_signal_handling(int argc, char** argv) {
    DockKind dock_kind = choose_dock_kind();
    install_interrupt_handler();
    make_stdin_nonblocking();
    int status = 1;
    try {
        status = run_main(argc, argv, dock_kind);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    print_line("[INFO] Vexmir shutdown complete");
    return status;
}

}  // namespace vexmir
